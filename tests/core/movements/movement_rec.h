/*
 * Builds a filled record from an id and a date, so a test spells out only the fields it is about.
 */
#pragma once
// A movement record with the fields the list tests care about.
#include <optional>
#include <string>

#include "movements/movements.h"

inline tarnwick::MovementRecord rec(std::string id, std::optional<std::chrono::year_month_day> date,
                                    std::string ref = "REF", std::string producer = "Producer",
                                    std::string waste = "Soil", double kg = 1000) {
  tarnwick::MovementRecord m;
  m.id = std::move(id);
  m.ref = std::move(ref);
  m.producer = std::move(producer);
  m.waste = std::move(waste);
  // Fixed for all records made here; the search test counts on "17 05" finding its whole sample.
  m.ewc = "17 05 04";
  m.net_kg = kg;
  m.status = "Complete";
  m.type_label = "WTN";
  m.date = date;
  return m;
}
