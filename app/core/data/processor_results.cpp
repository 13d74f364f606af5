// The processor's result: counts, one error line per failed row, and the
// usage count of each template a written row used.
#include <algorithm>

#include "data/processor_plan.h"
#include "data/templates_data.h"

namespace tarnwick::processor_detail {

Record tally_results(SupabaseClient& client, const std::vector<RowPlan>& plans) {
  Record result = {{"wtn_count", 0}, {"docket_count", 0}, {"fail_count", 0}, {"errors", Record::array()}};
  int wtns = 0, dockets = 0, fails = 0;
  Record& errors = result["errors"];
  std::vector<std::string> used;
  for (const auto& p : plans) {
    if (!p.failure.empty()) {
      ++fails;
      errors.push_back("Record " + p.id + ": " + p.failure);
      continue;
    }
    ++(p.docket ? dockets : wtns);
    if (!p.template_id.empty() && std::find(used.begin(), used.end(), p.template_id) == used.end())
      used.push_back(p.template_id);
  }
  for (const auto& tid : used) _increment_template_usage(client, tid);

  result["wtn_count"] = wtns;
  result["docket_count"] = dockets;
  result["fail_count"] = fails;
  return result;
}

}  // namespace tarnwick::processor_detail
