#pragma once
// The content of a waste transfer note from one staged row, its template and
// the own company profile. Pure: reads only its arguments (and the clock when
// no time is given and the row's date cannot be read).
#include <string>
#include <string_view>

#include "records.h"
#include "util/time.h"

namespace tarnwick {

// {producer_details, carrier_details, consignee_details, waste_details,
// transfer_details}. `tmpl` and `profile` may be empty records (or null).
// Never fails on missing data: every absent input gives its default.
Record build_wtn_from_template(const Record& record, const Record& tmpl, const Record& profile);
Record build_wtn_from_template(const Record& record, const Record& tmpl, const Record& profile, UtcTime now);

// The transfer date for a staged date_in: its first ten characters read as
// YYYY-MM-DD give that day at midnight UTC ("2025-03-04T00:00:00+00:00");
// an empty or unreadable value gives `now` with six fraction digits.
std::string wtn_transfer_date(const Record& date_in, UtcTime now);

// One signature block {name, date, signatureData, hasSigned} for `party`
// ("producer", "carrier" or "consignee"): signed in advance when the template's
// pre_sign_<party> flag and pre_sign_config.print_name are set.
Record build_signature_block(const Record& tmpl, std::string_view party, std::string_view transfer_date);
// {producer, carrier, consignee} signature blocks.
Record build_signatures(const Record& tmpl, std::string_view transfer_date);

// The row inserted into wtn_notes, fields in their documented order. `details`
// is build_wtn_from_template's result; the signatures carry its transfer date.
Record build_wtn_row(std::string_view user_id, std::string_view admin_id, std::string_view note_number,
                     const Record& details, const Record& tmpl);

}  // namespace tarnwick
