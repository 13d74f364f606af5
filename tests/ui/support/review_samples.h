/*
 * Builds records from an index alone, with no clock or random source, so the same arguments give
 * the same data in every run. staged_rows takes template ids from review_templates plus one,
 * "gone", that is not among them, so the two used together hold rows with a known, an absent and
 * an unknown template. activity_entry stands apart and numbers its tickets from 100000 + i.
 */
#pragma once
// Made-up staged rows, templates and activity entries for pictures and
// benchmarks of the Sync page: varied categories, badges, long names and a
// few duplicate ticket ids.
#include <string>

#include "records.h"

namespace tarnwick::samples {

inline Record review_templates() {
  return Record::array({{{"id", "t-skip"}, {"name", "Skip Hire — Mixed General"}, {"priority", 10}},
                        {{"id", "t-soil"}, {"name", "Clean Soil"}, {"priority", 5}},
                        {{"id", "t-dock"}, {"name", "Season Ticket Docket"}, {"priority", 1}}});
}

// The properties cycle with different periods, so they combine differently down the list. Zero or
// a negative n gives an empty array.
inline Record staged_rows(int n) {
  static const char* companies[] = {"Acme Waste Ltd", "Bright Metals Recycling Group", "Cole & Sons",
                                    "Dunmore Haulage", ""};
  static const char* products[] = {"Mixed Municipal Waste", "Soil and Stones", "Scrap Metal", "Wood"};
  static const char* templates[] = {"t-skip", "", "t-soil", "", "t-dock", "gone"};
  Record rows = Record::array();
  for (int i = 0; i < n; ++i) {
    // Rows 5, 42, 79 and 116 take the TKT-DUP form. Rows 5 and 116 both leave remainder 2, so an
    // id first repeats when n is at least 117.
    const std::string ticket =
        i % 37 == 5 ? "TKT-DUP-" + std::to_string(i % 3) : "TKT-" + std::to_string(100000 + i);
    // An invalid row also gets a blank company name. It outranks the warnings case: row 124 meets
    // both tests and comes out invalid.
    const bool invalid = i % 11 == 3;
    // Row 39 is the last from weighbridge_1200 and row 40 the first from 1201. The day runs from
    // 01 to 28 and starts again; row 8 gives 09 and row 9 gives 10.
    rows.push_back(Record{{"id", "row-" + std::to_string(i)},
                          {"source_filename", "weighbridge_" + std::to_string(1200 + i / 40) + ".csv"},
                          {"status", "staged"},
                          {"validation_status", invalid ? "invalid" : (i % 13 == 7 ? "warnings" : "valid")},
                          {"template_id", templates[i % 6][0] ? Record(templates[i % 6]) : Record(nullptr)},
                          {"mapped_data",
                           {{"ticket_id", ticket},
                            {"company_name", invalid ? "" : companies[i % 4]},
                            {"product_name", products[i % 4]},
                            {"net_weight", 8000.0 + 37.5 * i},
                            {"date_in", "2025-03-" + std::string(i % 28 < 9 ? "0" : "") +
                                            std::to_string(i % 28 + 1) + "T08:15:00"},
                            {"vehicle_reg", "AB12 CDE"}}}});
  }
  return rows;
}

inline Record activity_entry(int i) {
  // In each run of nine, 4 is a duplicate, which is still ok but weighs nothing, and 7 is invalid
  // with ok false; the rest are staged.
  const int kind = i % 9;
  if (kind == 4)
    return Record{{"tx_id", "TKT-" + std::to_string(100000 + i)},
                  {"status", "Duplicate"},
                  {"ok", true},
                  {"net_kg", 0.0},
                  {"vehicle", "—"},
                  {"product", "—"},
                  {"account", "Ticket TKT-" + std::to_string(100000 + i) +
                                  " already staged — skipped to avoid duplicate import"},
                  {"haulier", "—"},
                  {"consignee", "—"},
                  {"ts", "09:15:27"}};
  return Record{{"tx_id", "TKT-" + std::to_string(100000 + i)},
                {"status", kind == 7 ? "Invalid" : "Staged"},
                {"ok", kind != 7},
                {"net_kg", 8000.0 + 37.5 * i},
                {"vehicle", "AB12 CDE"},
                {"product", "Mixed Municipal Waste"},
                {"account", kind == 7 ? "" : "Acme Waste Ltd"},
                {"haulier", "Dunmore Haulage"},
                {"consignee", "Tarnwick Transfer"},
                {"ts", "09:15:27"}};
}

}  // namespace tarnwick::samples
