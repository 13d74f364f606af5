#pragma once
// What every handler shares: the settings, the database pool, the schema cache, the
// fault registry and the counters.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "caller_limits.h"
#include "catalog.h"
#include "db.h"

namespace devserver {

class FaultRegistry;

struct Config {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string db_conninfo;
  std::string jwt_secret;
  std::string ready_file;
  int access_token_ttl = 3600;
  std::optional<std::string> faults_secret;  // set: faults and /__admin exist
  int dwt_delay_ms = 0;
  int threads = 0;  // 0: chosen from the core count
  int db_pool = 0;  // 0: chosen from the core count
  size_t max_body_bytes = 10u * 1024 * 1024;
  int caller_slots = 0;  // one caller's requests in the database at once; 0: half the pool
  // Time from a request's first byte until its headers must be complete.
  int header_timeout_ms = 10000;
  // Failed (or still checking) password sign-ins per window: from one address, the
  // cap after which every attempt gets 429; on one account, the count after which its
  // checks are spaced `sign_in_slow_down_ms` apart, from every address, never refused.
  int sign_in_failures_per_account = 10;
  int sign_in_failures_per_address = 30;
  int sign_in_window_seconds = 300;
  int sign_in_slow_down_ms = 1000;
  std::string public_url;  // "http://127.0.0.1:PORT", known once bound
};

struct Stats {
  std::atomic<uint64_t> connections{0};
  std::atomic<uint64_t> requests{0};
};

// Access-token lifetimes set per user through the admin endpoint.
class TokenTtls {
 public:
  void set(const std::string& user_id, int seconds) {
    std::lock_guard<std::mutex> l(mu_);
    ttl_[user_id] = seconds;
  }
  int get(const std::string& user_id, int fallback) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = ttl_.find(user_id);
    return it == ttl_.end() ? fallback : it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, int> ttl_;
};

struct Context {
  Config cfg;
  Pool* pool = nullptr;
  CatalogHolder* catalog = nullptr;
  FaultRegistry* faults = nullptr;
  TokenTtls ttls;
  Stats stats;
  CallerSlots* caller_slots = nullptr;
  FailureWindow* sign_in_by_account = nullptr;
  FailureWindow* sign_in_by_address = nullptr;
};

}  // namespace devserver
