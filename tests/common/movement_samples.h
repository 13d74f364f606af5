/*
 * Derives each row from its index by remainders and divisions, so the same n gives the same rows
 * apart from the dates, which count back from today. wtns() and dockets() draw on the same name
 * and waste tables, with shifted indices in dockets() so that the two lists do not run in step.
 */
#pragma once
// Movement rows as the backend returns them, many at once, for the pages'
// benchmark and screenshots: WTNs and dockets spread over the last months,
// with a few hazardous wastes, season tickets and missing values.
#include <cstdio>
#include <string>

#include "records.h"
#include "util/time.h"

namespace samples {

// Both builders index this with % 8, so the number of entries and that divisor must change
// together.
inline const char* const kProducers[] = {"Northfield Construction Ltd",
                                         "Allround Skips Ltd",
                                         "Greenway Haulage Ltd",
                                         "Bright Metals",
                                         "Cole & Sons",
                                         "Dunmore Haulage",
                                         "Eastbridge Council",
                                         "Walk-in customer"};
// Runs parallel to kEwc: one index picks a name and its code. Index 5 is the entry that wtns()
// marks hazardous, and both builders use % 7.
inline const char* const kWastes[] = {
    "Mixed construction waste", "Soil and stones", "Wood", "Metals", "Plasterboard", "Asbestos", "Cardboard"};
inline const char* const kEwc[] = {"17 09 04", "17 05 04",  "17 02 01", "17 04 07",
                                   "17 08 02", "17 06 05*", "15 01 01"};

// Subtracting in sys_days carries over month and year ends: 1 January less one day is 31 December.
inline std::string day_text(int days_back) {
  const auto d = std::chrono::year_month_day{std::chrono::sys_days{tarnwick::today_local()} -
                                             std::chrono::days{days_back}};
  return tarnwick::fmt_iso_date(d);
}

// `n` WTN rows, newest first.
inline tarnwick::Record wtns(int n) {
  tarnwick::Record rows = tarnwick::Record::array();
  for (int i = 0; i < n; ++i) {
    char ref[32];
    std::snprintf(ref, sizeof ref, "TAR-%06d", 100000 - i);
    const int w = i % 7;
    // Twenty rows share a day, so row 45 is dated two days back. The submitted test comes before
    // the error test: row 39 divides by both 3 and 13 and is submitted, while row 13 is an error.
    // dwt_id is null unless the row is submitted.
    rows.push_back(tarnwick::Record{
        {"id", "w" + std::to_string(i)},
        {"note_number", ref},
        {"status", i % 11 == 0 ? "draft" : "complete"},
        {"created_at", day_text(i / 20) + "T09:15:00+00:00"},
        {"producer_details", {{"name", kProducers[i % 8]}}},
        {"waste_details", {{"waste_name", kWastes[w]}, {"waste_ewc", kEwc[w]}, {"is_hazardous", w == 5}}},
        {"transfer_details", {{"transfer_date", day_text(i / 20)}, {"net_weight", 2000 + (i * 137) % 18000}}},
        {"consignee_details", {{"name", "Tarnwick Demo Recycling Ltd"}}},
        {"carrier_details", {{"name", "Greenway Haulage Ltd"}, {"vehicle_reg", "AB12 CDE"}}},
        {"dwt_status", i % 3 == 0 ? "submitted" : (i % 13 == 0 ? "error" : "pending")},
        {"dwt_id", i % 3 == 0 ? tarnwick::Record("DWT-" + std::to_string(9000000 + i)) : tarnwick::Record()},
    });
  }
  return rows;
}

// `n` docket rows, newest first; every fourth on a season ticket.
inline tarnwick::Record dockets(int n) {
  tarnwick::Record rows = tarnwick::Record::array();
  for (int i = 0; i < n; ++i) {
    const bool season = i % 4 == 0;
    const int w = (i + 3) % 7;
    // Row 0 takes producer 1 and waste 3, "Metals" with "17 04 07". The ticket id and the embedded
    // ticket are set or null together.
    rows.push_back(tarnwick::Record{
        {"id", "d" + std::to_string(i)},
        {"docket_number", 5000 - i},
        {"company_name", kProducers[(i + 1) % 8]},
        {"product_name", kWastes[w]},
        {"ewc_code", kEwc[w]},
        {"net_weight_kg", 1500 + (i * 91) % 9000},
        {"date_in", day_text(i / 25) + "T11:40:00"},
        {"status", "active"},
        {"created_at", day_text(i / 25) + "T11:41:00+00:00"},
        {"season_ticket_id", season ? tarnwick::Record("st1") : tarnwick::Record()},
        {"season_ticket", season ? tarnwick::Record{{"note_number", "ST-TAR-0001"}} : tarnwick::Record()},
        {"dwt_status", "pending"},
    });
  }
  return rows;
}

}  // namespace samples
