// A child process for the processing kill test: signs in, loads the account's
// staged rows, templates and profile as Import Review does, and submits them
// all, printing a line per row done so the parent can kill it mid-submission.
//
//   processor_child
// Environment: TARNWICK_SUPABASE_URL, TARNWICK_SUPABASE_ANON_KEY,
// TW_CHILD_EMAIL, TW_CHILD_PASSWORD.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "backend/supabase_client.h"
#include "child_process.h"
#include "data/pick_lists.h"
#include "data/processor.h"
#include "data/staging.h"
#include "data/templates_data.h"

namespace {

void emit(const std::string& line) { fake::write_line(line); }

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

int main() {
  try {
    tarnwick::SupabaseClient client(env("TARNWICK_SUPABASE_URL"), env("TARNWICK_SUPABASE_ANON_KEY"));
    client.sign_in_with_password(env("TW_CHILD_EMAIL"), env("TW_CHILD_PASSWORD"));
    const tarnwick::Record records = tarnwick::fetch_staged_records(client, "", 1000);
    const tarnwick::Record templates = tarnwick::fetch_import_templates_full(client);
    const tarnwick::Record profile = tarnwick::fetch_own_profile(client);
    emit("READY " + std::to_string(records.size()));
    tarnwick::ProcessorOptions options;
    options.batch_rows = 25;  // several batches, so kills land between them as well as inside
    options.progress = [](std::size_t done, std::size_t) { emit("ROW " + std::to_string(done)); };
    const tarnwick::Record res =
        tarnwick::process_staged_records(client, records, templates, profile, options);
    emit("DONE " + res.dump());
  } catch (const std::exception& e) {
    emit(std::string("FAILED ") + e.what());
    return 1;
  }
  return 0;
}
