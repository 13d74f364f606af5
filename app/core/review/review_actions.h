#pragma once
// Matching and submitting staged rows: which rows get which template, and the
// texts the Import Review card shows about it.
#include <string>
#include <utility>
#include <vector>

#include "records.h"

namespace tarnwick::review {

// What an auto-match over the loaded rows would assign.
struct AutoMatchPlan {
  std::vector<std::pair<std::string, std::string>> pairs;  // (row id, template id), load order
  std::vector<std::string> names;                          // distinct chosen names, sorted
  int unmatched = 0;                                       // rows that were asked
  int still = 0;                                           // of those, rows that got no template
};
// Every unmatched row of `rows`, in order, asked of find_matching_template
// over `templates` (the loaded candidates).
AutoMatchPlan plan_auto_match(const Record& rows, const Record& templates);

// The texts of Auto Match.
std::string auto_match_none_text(int still);
std::string auto_match_done_text(const AutoMatchPlan& plan, int duplicate_ids);

// "1 WTN and 2 dockets", "3 WTNs", "0 records".
std::string process_summary(long long wtns, long long dockets);
// The "Processing Complete" text from the processor's result: the summary and
// at most five failures.
std::string process_result_text(const Record& result);
// Whether the run created any WTN or docket.
bool process_created_any(const Record& result);

// Questions and boxes with a number in them.
std::string submit_assigned_question(int n);
std::string submit_without_template_question(int n);
std::string delete_question(int n);
std::string clear_invalid_question(int n);
std::string template_applied_text(const std::string& name, int n);
// "Duplicate Tickets Skipped" text for the pending ticket ids.
std::string duplicates_skipped_text(const std::vector<std::string>& tickets);

}  // namespace tarnwick::review
