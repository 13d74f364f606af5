// A child process for the engine tests: signs in, then runs single passes of
// the folder watch over one folder, printing every report as one line on
// stdout as it happens, so that the parent can kill it at a chosen moment.
//
//   engine_child --watch DIR [--passes N] [--skip N] [--drop-privileges] [--poll] [--hold]
// With --poll it starts the poller instead, waits for its first report that it
// is not working, then prints whether `running` is still set. With --hold it
// only takes the folder's pass lock, prints HELD, and keeps it until killed.
// Environment: TARNWICK_SUPABASE_URL, TARNWICK_SUPABASE_ANON_KEY,
// TW_CHILD_EMAIL, TW_CHILD_PASSWORD.
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "backend/supabase_client.h"
#include "child_process.h"
#include "folder_watch/engine.h"
#include "folder_watch/pass_lock.h"

namespace {

void emit(const std::string& line) { fake::write_line(line); }

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string watch;
  int passes = 1;
  int skip = 0;
  bool drop = false;
  bool poll = false;
  bool hold = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--watch" && i + 1 < argc)
      watch = argv[++i];
    else if (a == "--passes" && i + 1 < argc)
      passes = std::atoi(argv[++i]);
    else if (a == "--skip" && i + 1 < argc)
      skip = std::atoi(argv[++i]);
    else if (a == "--drop-privileges")
      drop = true;
    else if (a == "--poll")
      poll = true;
    else if (a == "--hold")
      hold = true;
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (watch.empty()) return 2;
  if (drop) {
    // nobody / nogroup: a file without read permission is then really unreadable.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      std::perror("dropping privileges");
      return 3;
    }
  }
  if (hold) {
    tarnwick::WatchFolderPassLock lock(watch);
    emit(lock.owns() ? "HELD" : "BUSY");
    for (;;) ::pause();
  }
  try {
    auto client = std::make_shared<tarnwick::SupabaseClient>(env("TARNWICK_SUPABASE_URL"),
                                                             env("TARNWICK_SUPABASE_ANON_KEY"));
    client->sign_in_with_password(env("TW_CHILD_EMAIL"), env("TW_CHILD_PASSWORD"));
    emit("READY");
    tarnwick::Record col_map{{"company_name", 0}, {"ticket_id", 1},    {"net_weight", 2},
                             {"tare_weight", 3},  {"gross_weight", 4}, {"vehicle_reg", 5},
                             {"product_name", 6}, {"haulier_name", 7}, {"consignee_name", 8},
                             {"date_in", 9},      {"comments", 10}};
    tarnwick::Record config{{"watch_folder", watch}, {"col_map", col_map}, {"skip_rows", skip}};
    tarnwick::FolderWatchOptions opt;
    opt.client = client;
    std::mutex mu;
    std::condition_variable cv;
    bool not_working = false;
    tarnwick::FolderWatchEngine engine(
        config,
        [](const tarnwick::Record& e) {
          emit("SYNC " + e["tx_id"].get<std::string>() + " " + e["status"].get<std::string>());
        },
        [](const std::string& m) { emit("ERROR " + m); },
        [&](bool c, const std::string& m) {
          emit(std::string("STATUS ") + (c ? "1 " : "0 ") + m);
          if (c) return;
          {
            std::lock_guard lock(mu);
            not_working = true;
          }
          cv.notify_all();
        },
        opt);
    if (poll) {
      engine.start();
      {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return not_working; })) {
          emit("FAILED no report that the poller stopped");
          return 1;
        }
      }
      // The loop clears `running` right after its last report; nothing
      // announces it, so look for a while.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (engine.running.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      emit(std::string("RUNNING ") + (engine.running.load() ? "1" : "0"));
    } else {
      for (int p = 0; p < passes; ++p) {
        engine.run_once();
        emit("PASS");
      }
    }
    emit("DONE");
  } catch (const std::exception& e) {
    emit(std::string("FAILED ") + e.what());
    return 1;
  }
  return 0;
}
