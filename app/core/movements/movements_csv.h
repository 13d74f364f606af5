#pragma once
// The shown movements as a CSV file a spreadsheet opens safely: UTF-8 with a
// byte-order mark, fields quoted as RFC 4180 says, CR LF line ends, and text
// cells that a spreadsheet would read as a formula prefixed with an apostrophe.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "movements/movement_list.h"

namespace tarnwick {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// A text cell: prefixed with ' when it starts with a tab or a CR, or when its
// first character past any white space (Unicode spaces, no-break ones included,
// and zero-width marks) is =, +, -, or @: spreadsheets trim those spaces on
// import and then read " =1+1" as a formula.
std::string neutralise_formula(std::string_view text);
// Quoted (inner quotes doubled) when it holds a comma, a quote, a CR or an LF.
std::string csv_field(std::string_view text);

// The header row of the table's columns and one row per shown record, in the
// order given: dates as YYYY-MM-DD (empty when unknown), tonnes as plain numbers
// with three decimals, every other cell as the table shows it, uncut.
std::string movements_csv(const MovementList& list, const std::vector<std::size_t>& shown);

// "waste-movements-2025-03-05.csv".
std::string movements_csv_file_name(year_month_day today);

}  // namespace tarnwick
