#pragma once
// The processor's pieces shared by its batch path, its per-row path and its
// tally; internal to the data layer.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "backend/supabase_client.h"
#include "data/processor.h"
#include "records.h"
#include "util/time.h"

namespace tarnwick::processor_detail {

// One staged row's way through the batch.
struct RowPlan {
  const Record* rec = nullptr;
  std::string id;  // the staged row's id as text ("?" when it has none)
  const Record* tmpl = nullptr;
  bool docket = false;
  UtcTime now{};
  std::string number;       // issued before the writes, in row order
  std::string failure;      // set: the row failed (with this message)
  std::string template_id;  // set and the row succeeded: counts as used
};

inline constexpr const char* kStopped = "not written: the submission was stopped before this row was sent";

// A number function's answer as text; empty when it gave nothing usable.
std::string number_text(const Record& v);

// What the batch path ended with.
enum class BatchPath { Done, Missing };

// Writes the rows through process_staged_batch; Missing when the backend
// lacks it (then nothing was sent).
BatchPath write_in_batches(SupabaseClient& client, std::vector<RowPlan>& plans,
                           const ProcessorOptions& options, const std::string& user, const std::string& admin,
                           const Record& profile, const std::string& prefix,
                           const std::function<void()>& row_done);

// The fall-back: numbers first in row order, then each row's own requests on
// up to options.concurrency threads.
void write_per_row(SupabaseClient& client, std::vector<RowPlan>& plans,
                   const std::vector<std::size_t>& note_rows, const std::vector<std::size_t>& docket_rows,
                   const ProcessorOptions& options, const AccountIds& account, const Record& profile,
                   const std::string& prefix, const std::function<void()>& row_done);

// {wtn_count, docket_count, fail_count, errors}; counts each used template once.
Record tally_results(SupabaseClient& client, const std::vector<RowPlan>& plans);

}  // namespace tarnwick::processor_detail
