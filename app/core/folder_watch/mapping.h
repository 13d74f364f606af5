#pragma once
// A CSV data row becomes a staged record's mapped_data and raw_data; the
// validation and the ticket reference the folder watch needs for each row.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "folder_watch/file_names.h"
#include "records.h"

namespace tarnwick {

// The thirteen mapped_data keys, in their stored order.
inline constexpr std::array<std::string_view, 13> kMappedFields = {
    "company_name", "haulier_name", "consignee_name", "product_name", "product_code",
    "gross_weight", "tare_weight",  "net_weight",     "date_in",      "date_out",
    "ticket_id",    "vehicle_reg",  "comments"};

// A column map resolved once per file: the 0-based column of each field of
// kMappedFields (same order), -1 when not mapped.
struct ColumnMap {
  std::array<int, kMappedFields.size()> index;
  ColumnMap() { index.fill(-1); }
  // -1 for a field name that is not one of the thirteen.
  int of(std::string_view field_name) const;
};

// Reads a column map record ({"company_name": 0, …}). A field that is missing,
// null or not a number counts as -1; a fractional number is cut to a whole one.
ColumnMap resolve_col_map(const Record& col_map);

// Cell rule: the cell's text without surrounding white space, or `dflt` when
// the index is negative or past the row's last cell.
std::string _get_col(const std::vector<std::string>& row, int index, std::string_view dflt = "");

// Weight rule on a cell's text: commas dropped, then a plain decimal number
// (sign, digits with an optional point, optional exponent) in kilograms,
// times 1000 for the unit "tonnes"; anything else, or a number too large to
// hold, gives 0.
double weight_value(std::string_view text, std::string_view weight_unit);

// Date rule: the first of the seven accepted day-first / year-first formats
// that matches the whole text, as "YYYY-MM-DDTHH:MM:SS"; "" when none does.
std::string _ts(std::string_view text);

Record _build_mapped_row(const std::vector<std::string>& row, const Record& col_map,
                         std::string_view weight_unit);
Record _build_mapped_row(const std::vector<std::string>& row, const ColumnMap& cols,
                         std::string_view weight_unit);

// {"validation_status": "valid" | "invalid", "validation_errors": [messages]}.
Record validate_mapped(const Record& mapped);

// Every cell of the row under its 0-based column index ("0", "1", …), untrimmed.
// The rvalue form moves the cells instead of copying them.
Record build_raw_data(const std::vector<std::string>& row);
Record build_raw_data(std::vector<std::string>&& row);
// Appends the JSON text of build_raw_data(row), byte for byte, without building it.
void append_raw_data_json(std::string& out, const std::vector<std::string>& row);

// The text that identifies a row for the duplicate test and the activity feed:
// the trimmed ticket cell, or "{batch_name}-{row_number}" when the ticket
// column is not mapped or the cell is empty.
std::string ticket_reference(const std::vector<std::string>& row, int ticket_col, std::string_view batch_name,
                             long long row_number);
std::string ticket_reference(const std::vector<std::string>& row, const ColumnMap& cols,
                             std::string_view batch_name, long long row_number);

}  // namespace tarnwick
