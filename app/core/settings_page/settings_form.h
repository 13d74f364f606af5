#pragma once
// The Settings page's fields: their initial texts from the stored settings, and
// the values that saving stores, with the fallbacks for text that does not read.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records.h"

namespace tarnwick {

// One row of the column mapping (_FIELD_DEFS).
struct FieldDef {
  std::string_view label;
  std::string_view key;  // the col_idx_ setting
  bool required;
};

// _FIELD_DEFS, in the order the mapping table lists them.
inline constexpr std::array<FieldDef, 13> kFieldDefs = {{
    {"Company Name", "col_idx_company_name", true},
    {"Net Weight", "col_idx_net_weight", true},
    {"Ticket ID", "col_idx_ticket_id", true},
    {"Date In", "col_idx_date_in", false},
    {"Date Out", "col_idx_date_out", false},
    {"Tare Weight", "col_idx_tare_weight", false},
    {"Gross Weight", "col_idx_gross_weight", false},
    {"Vehicle Reg", "col_idx_vehicle_reg", false},
    {"Haulier/Carrier", "col_idx_haulier_name", false},
    {"Consignee/Receiver", "col_idx_consignee_name", false},
    {"Product/Waste Name", "col_idx_product_name", false},
    {"EWC Code", "col_idx_product_code", false},
    {"Comments/Notes", "col_idx_comments", false},
}};

// Index of the Ticket ID row in kFieldDefs.
inline constexpr size_t kTicketIdField = 2;

// A whole number written in decimal ([+-] digits, nothing around it after
// trimming white space) that fits an int; nullopt for anything else.
std::optional<int> parse_whole_number(std::string_view text);

// The reading rule of a mapping combo box: the text before the first " — "
// (or all of it), trimmed, as a whole number. nullopt when it does not read.
std::optional<int> read_column_text(std::string_view text);
// The same, but only a column (0 or more) counts.
std::optional<int> column_of_text(std::string_view text);
// A stored col_idx_ value as a column: a whole number 0 or more (an integral
// float counts); nullopt for anything else, text included.
std::optional<int> saved_column(const Record& value);

// Initial texts of the page's entries, from the stored values (a missing key
// is passed as null).
std::string initial_watch_folder(const Record& v);
std::string initial_skip_rows(const Record& v);
std::string initial_weight_unit(const Record& v);  // "kg" or "tonnes"
std::string initial_poll_interval(const Record& v);
std::string initial_dwt_mode(const Record& v);  // "hourly" or "daily"
std::string initial_dwt_hours(const Record& v);
std::string initial_dwt_time(const Record& v);
// The combo box text before a sample is loaded: the column in decimal, or "".
std::string initial_column_text(const Record& v);

// What the page's controls hold when Save is pressed.
struct SettingsForm {
  std::string watch_folder;
  std::array<std::string, kFieldDefs.size()> columns;  // combo texts, kFieldDefs order
  std::string skip_rows;
  std::string weight_unit;  // the chosen radio button's value
  std::string poll_interval;
  std::string dwt_mode;  // the chosen radio button's value
  std::string dwt_hours;
  std::string dwt_time;
};

// Saving's value rules, one per field.
int skip_rows_value(std::string_view text);                        // 0 when it does not read; never below 0
std::optional<double> poll_interval_value(std::string_view text);  // nullopt keeps the stored value
Record dwt_hours_value(std::string_view text);                     // the number when above 0, else 1
std::string dwt_time_value(std::string_view text);                 // "HH:MM", else "02:00"

inline constexpr std::string_view kDefaultDwtTime = "02:00";

// The settings to store, in the order the page stores them; nullopt when the
// Ticket ID column is missing and nothing may be stored.
std::optional<std::vector<std::pair<std::string, Record>>> settings_to_store(const SettingsForm& form);

// The "Ticket ID required" box.
inline constexpr std::string_view kTicketRequiredTitle = "Ticket ID required";
inline constexpr std::string_view kTicketRequiredText =
    "Please map the Ticket ID column before saving.\n\n"
    "Ticket ID is used to prevent duplicate records from being imported. Without it, re-uploading "
    "the same file would create duplicate waste movements in your account.";

// The saved label after a save, and how long it stays.
inline constexpr std::string_view kSavedText = "✓ Saved";
inline constexpr std::string_view kSavedRestartedText = "✓ Saved — sync restarted with new settings";
inline constexpr int kSavedLabelMs = 3000;

// "Tarnwick Divovu  v{version}", or the bare name without a version.
std::string version_line(std::string_view version);

}  // namespace tarnwick
