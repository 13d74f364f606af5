/*
 * Plans the automatic matching of staged rows to templates and words the messages and questions
 * around matching, processing and deleting them. plan_auto_match only reads its input and returns
 * the id pairs to apply, with the counts and names that auto_match_done_text then reports. The
 * process functions read their counts from a result record through count_of, so a missing count is
 * taken as 0. The question functions only build text and change no record.
 */
#include "review/review_actions.h"

#include <fmt/format.h>

#include <algorithm>

#include "review/review_rows.h"
#include "templates/matching.h"

namespace tarnwick::review {

AutoMatchPlan plan_auto_match(const Record& rows, const Record& templates) {
  AutoMatchPlan plan;
  if (!rows.is_array()) return plan;
  for (const auto& r : rows) {
    // Rows that are not unmatched are left out of every count, so unmatched equals still plus the
    // number of pairs.
    if (!is_unmatched(r)) continue;
    ++plan.unmatched;
    auto [id, name] = find_matching_template(templates, field(r, "mapped_data"));
    if (id.is_null()) {
      ++plan.still;
      continue;
    }
    // Each pair holds the row's id first and the template's id second, both as text.
    plan.pairs.emplace_back(text_of(field(r, "id")), text_of(id));
    std::string n = text_of(name);
    // Several rows can match one template, so a name is added only once; two templates with the
    // same name also share one entry.
    if (std::find(plan.names.begin(), plan.names.end(), n) == plan.names.end()) plan.names.push_back(n);
  }
  std::sort(plan.names.begin(), plan.names.end());
  return plan;
}

std::string auto_match_none_text(int still) {
  return fmt::format(
      "No records matched any template rules ({} still need attention).\n\n"
      "Check that your templates have matching rules configured in the web app, or use Edit on a row to "
      "correct its data and try again.",
      still);
}

std::string auto_match_done_text(const AutoMatchPlan& plan, int duplicate_ids) {
  // The number counts rows and the list below it names templates, so three rows matched to one
  // template give "Matched 3 record(s) to:" and a single bullet.
  std::string t = fmt::format("Matched {} record(s) to:", plan.pairs.size());
  for (const auto& n : plan.names) t += "\n  • " + n;
  if (plan.still > 0)
    t += fmt::format(
        "\n\n{} record(s) still need attention — use Edit to correct their data, or assign a template "
        "manually.",
        plan.still);
  // This note does not depend on still, so it also appears when every row found a template.
  if (duplicate_ids > 0)
    t += fmt::format("\n\n⚠ {} duplicate ticket ID(s) detected among staged records.", duplicate_ids);
  return t;
}

// A zero count is left out: 1 and 2 give "1 WTN and 2 dockets", 0 and 3 give "3 dockets".
std::string process_summary(long long wtns, long long dockets) {
  std::vector<std::string> parts;
  if (wtns) parts.push_back(fmt::format("{} WTN{}", wtns, wtns == 1 ? "" : "s"));
  if (dockets) parts.push_back(fmt::format("{} docket{}", dockets, dockets == 1 ? "" : "s"));
  if (parts.empty()) return "0 records";
  return parts.size() == 2 ? parts[0] + " and " + parts[1] : parts[0];
}

namespace {
long long count_of(const Record& result, const char* key) {
  const Record& v = field(result, key);
  // A count sent as text or as a boolean is not a number here and gives 0.
  return v.is_number() ? v.get<long long>() : 0;
}
}  // namespace

std::string process_result_text(const Record& result) {
  std::string t =
      "Created " + process_summary(count_of(result, "wtn_count"), count_of(result, "docket_count")) + ".";
  const long long fails = count_of(result, "fail_count");
  if (fails > 0) {
    t += fmt::format("\n\n{} failed:", fails);
    const Record& errors = field(result, "errors");
    // At most five errors are listed while the line above keeps the full count, so "12 failed:"
    // can stand over five bullets. Without an error list the count stands alone.
    if (errors.is_array())
      for (size_t i = 0; i < errors.size() && i < 5; ++i) t += "\n  • " + text_of(errors[i]);
  }
  return t;
}

// One created record is enough, even when others in the same run failed.
bool process_created_any(const Record& result) {
  return count_of(result, "wtn_count") > 0 || count_of(result, "docket_count") > 0;
}

std::string submit_assigned_question(int n) {
  return fmt::format(
      "Create WTNs / dockets for {} template-assigned record(s)?\n\nThis will move them into Waste "
      "Movements.",
      n);
}

std::string submit_without_template_question(int n) {
  return fmt::format(
      "Create WTNs for {} record(s) with NO template assigned?\n\n"
      "⚠ These will be basic WTNs using only the data imported from your CSV — "
      "producer/carrier/consignee company details and EWC codes will be missing.\n\n"
      "Consider assigning Import Templates first for better data quality.\n\n"
      "Continue anyway?",
      n);
}

std::string delete_question(int n) {
  return fmt::format("Permanently delete {} record(s) from the staging queue?\n\nThis cannot be undone.", n);
}

std::string clear_invalid_question(int n) {
  return fmt::format(
      "Permanently delete {} invalid record(s) from the staging queue?\n\n"
      "Only records with validation errors will be removed — matched and processed records are not "
      "affected.\n\n"
      "This cannot be undone.",
      n);
}

std::string template_applied_text(const std::string& name, int n) {
  // The name is passed as an argument, so braces in it are printed and not read as placeholders.
  return fmt::format("'{}'  applied to {} record(s).", name, n);
}

std::string duplicates_skipped_text(const std::vector<std::string>& tickets) {
  std::string sample;
  for (size_t i = 0; i < tickets.size() && i < 8; ++i) {
    if (i) sample += ", ";
    sample += tickets[i];
  }
  // With 10 tickets the first 8 are listed, followed by " (+2 more)"; with exactly 8 there is no
  // suffix. The test also keeps the unsigned subtraction from wrapping round.
  std::string more = tickets.size() > 8 ? fmt::format(" (+{} more)", tickets.size() - 8) : "";
  return fmt::format(
      "{} ticket(s) were skipped because they have already been imported into your account:\n\n{}{}\n\n"
      "Re-uploading the same file will not create duplicate records.",
      tickets.size(), sample, more);
}

}  // namespace tarnwick::review
