#pragma once
// DWT records: WTNs and dockets flattened for the DWT Submit page, their status
// labels, the readiness check run before anything is sent, and the receiver match
// (only the receiving site submits a movement).
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records.h"

namespace tarnwick {

struct DwtRecord {
  std::string kind;  // "wtn" or "docket"; flagging reads it
  std::string id;
  std::string ref;
  std::string customer;
  std::string consignee_name;
  std::string consignee_license;
  std::string waste;
  double net_kg = 0.0;
  std::string dwt_status;  // "pending" when the row has none
  std::string dwt_id;
  std::string type_label;  // "WTN" or "Docket"
  std::optional<std::chrono::year_month_day> date;
  Record raw_data;     // the whole source row
  std::string source;  // same value as kind; the readiness check reads it

  bool operator==(const DwtRecord&) const = default;
};

DwtRecord _normalize_dwt_wtn(const Record& w);
DwtRecord _normalize_dwt_docket(const Record& d);

struct Readiness {
  std::string status;  // "ready", "warnings" or "errors"
  std::vector<std::string> errors, warnings;
};

// The thirteen field rules in their fixed order, one message per failed rule.
Readiness _validate_dwt_readiness(const DwtRecord& r);

// True when the record's consignee is the account's own company by name or by
// licence (trimmed, lower-cased, whole texts), or when the profile has neither.
bool _dwt_is_receiver_match(const DwtRecord& rec, const Record& profile);

struct DwtStatusStyle {
  std::string_view value;
  std::string_view label;
  std::string_view colour;  // palette name
};
// _DWT_STATUS_LABELS
inline constexpr std::array<DwtStatusStyle, 4> kDwtStatusLabels{{
    {"pending", "Pending", "MUTED"},
    {"submitted", "Submitted", "GREEN"},
    {"error", "Error", "RED"},
    {"pending_resubmission", "Edited - Resubmit", "AMBER"},
}};

// The label shown for a status value; an unknown value is shown as it is.
std::string dwt_status_label(std::string_view status);
// Palette name of the status colour; MUTED for an unknown value.
std::string_view dwt_status_colour(std::string_view status);

}  // namespace tarnwick
