// devserver: the local stand-in of the hosted backend. See cli.h for the command line.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "catalog.h"
#include "cli.h"
#include "db.h"
#include "faults.h"
#include "jwt.h"
#include "server.h"

using namespace devserver;

namespace {

// `iat` and `exp` come from one clock reading, so the token lives exactly 3650 days (315,360,000
// seconds); leap days are not counted.
std::string anon_key(const std::string& secret) {
  const int64_t now = unix_now();
  const nlohmann::json claims = {{"iss", "supabase-demo"},
                                 {"ref", "local"},
                                 {"role", "anon"},
                                 {"iat", now},
                                 {"exp", now + 10LL * 365 * 86400}};
  return jwt_sign(claims, secret);
}

// The URL goes to a sibling ".tmp" file first and is then renamed over `path`, so a process
// waiting for the ready file doesn't find it half written. The inner block matters: it flushes and
// closes the stream before the rename.
bool write_ready_file(const std::string& path, const std::string& url) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << url << "\n";
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

int serve(Config cfg) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // With no configured size, 4 cores give 2 * 4 + 2 = 10 connections; one core is raised from 4 to
  // 8, and 32 cores are cut from 66 to 40.
  const size_t pool_size =
      cfg.db_pool > 0 ? static_cast<size_t>(cfg.db_pool) : std::clamp<size_t>(2 * cores + 2, 8, 40);
  Pool pool(cfg.db_conninfo, pool_size);
  // The database may still be starting: try for a while before giving up.
  for (int attempt = 0;; ++attempt) {
    try {
      // The result is dropped at once; this call only tests that a connection can be had. After
      // the first failure there are up to 60 more tries, half a second apart, which adds about 30
      // seconds to the time spent inside `acquire`.
      pool.acquire(std::chrono::seconds(5));
      break;
    } catch (const DbUnavailable& e) {
      if (attempt >= 60) {
        std::cerr << "devserver: " << e.what() << "\n";
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  CatalogHolder catalog(pool);
  try {
    // Loading the schema here makes an unreadable one end the process before the port is bound or
    // announced.
    catalog.get();
  } catch (const std::exception& e) {
    std::cerr << "devserver: cannot read the schema: " << e.what() << "\n";
    return 1;
  }
  FaultRegistry faults;
  // Half the pool per caller: one caller's slow queries leave the other half to the rest.
  CallerSlots caller_slots(cfg.caller_slots > 0 ? static_cast<size_t>(cfg.caller_slots)
                                                : std::max<size_t>(2, pool_size / 2));
  FailureWindow by_account(static_cast<size_t>(cfg.sign_in_failures_per_account),
                           std::chrono::seconds(cfg.sign_in_window_seconds),
                           std::chrono::milliseconds(cfg.sign_in_slow_down_ms));
  FailureWindow by_address(static_cast<size_t>(cfg.sign_in_failures_per_address),
                           std::chrono::seconds(cfg.sign_in_window_seconds));
  Context ctx;
  ctx.caller_slots = &caller_slots;
  ctx.sign_in_by_account = &by_account;
  ctx.sign_in_by_address = &by_address;
  // `cfg` is moved from here on, so the pool and the limits above must read it first and later
  // code must use `ctx.cfg`.
  ctx.cfg = std::move(cfg);
  ctx.pool = &pool;
  ctx.catalog = &catalog;
  ctx.faults = ctx.cfg.faults_secret ? &faults : nullptr;

  HttpServer server(ctx);
  const int port = server.bind();
  if (port <= 0) {
    std::cerr << "devserver: cannot listen on " << ctx.cfg.host << ":" << ctx.cfg.port << "\n";
    return 1;
  }
  const std::string host =
      ctx.cfg.host.find(':') != std::string::npos ? "[" + ctx.cfg.host + "]" : ctx.cfg.host;
  ctx.cfg.public_url = "http://" + host + ":" + std::to_string(port);

  // SIGINT/SIGTERM end the server cleanly; every other thread has them blocked.
  std::thread signals([&server] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
  });
  signals.detach();

  if (!write_ready_file(ctx.cfg.ready_file, ctx.cfg.public_url)) {
    std::cerr << "devserver: cannot write " << ctx.cfg.ready_file << "\n";
    return 1;
  }
  std::cerr << "devserver: listening on " << ctx.cfg.public_url << "\n";
  server.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a connection the client has closed then returns an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // New threads inherit this mask, so it must be set before `serve` starts one; otherwise a signal
  // could end the process instead of reaching `sigwait`.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    Command cmd = parse_command_line(args);
    if (cmd.name == "mint-anon-key") {
      std::cout << anon_key(cmd.cfg.jwt_secret) << "\n";
      return 0;
    }
    return serve(std::move(cmd.cfg));
  } catch (const UsageError& e) {
    std::cerr << "devserver: " << e.what() << "\n" << usage_text();
    return 2;
  }
}
