#pragma once
// Shared pieces of the engine tests: throwaway folders, CSV files aged past the
// settle time, a thread-safe recorder of callbacks, and backend look-ups.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/supabase_client.h"
#include "fakes.h"
#include "integration_support.h"
#include "records.h"
#include "temp_files.h"

namespace engine_test {

namespace fs = std::filesystem;
using tarnwick::Record;

using fake::names_in;
using fake::read_file;
using fake::TempDir;
using fake::write_file;

// The usual column map of the test files:
// company,ticket,net,tare,gross,vehicle,product,haulier,consignee,date_in,comments
inline Record standard_col_map() {
  return Record{{"company_name", 0},   {"ticket_id", 1},   {"net_weight", 2},   {"tare_weight", 3},
                {"gross_weight", 4},   {"vehicle_reg", 5}, {"product_name", 6}, {"haulier_name", 7},
                {"consignee_name", 8}, {"date_in", 9},     {"comments", 10},    {"product_code", -1},
                {"date_out", -1}};
}

inline std::string csv_row(const std::string& company, const std::string& ticket, double net) {
  return company + "," + ticket + "," + std::to_string(net) +
         ",1000,3000,AB12 CDE,Soil,Haul Ltd,Tip Co,05/03/2025 14:07:09,note\r\n";
}

// Everything the engines report, safe to read while they run.
class Recorder {
 public:
  struct Status {
    bool connected;
    std::string message;
  };

  void on_sync(const Record& e) {
    push([&] { entries_.push_back(e); });
  }
  void on_error(const std::string& m) {
    push([&] { errors_.push_back(m); });
  }
  void on_status(bool c, const std::string& m) {
    push([&] { statuses_.push_back({c, m}); });
  }

  std::vector<Record> entries() const { return locked(entries_); }
  std::vector<std::string> errors() const { return locked(errors_); }
  std::vector<Status> statuses() const { return locked(statuses_); }

  // Waits (generously) until `pred` holds over the recorder; false on time-out.
  bool wait_until(const std::function<bool(const Recorder&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred_unlocked(pred); });
  }
  bool has_status(const std::string& message) const {
    std::lock_guard lock(mu_);
    return has_status_unlocked(message);
  }

 private:
  template <class F>
  void push(F f) {
    {
      std::lock_guard lock(mu_);
      f();
    }
    cv_.notify_all();
  }
  template <class T>
  T locked(const T& v) const {
    std::lock_guard lock(mu_);
    return v;
  }
  bool has_status_unlocked(const std::string& message) const {
    for (const auto& s : statuses_)
      if (s.message == message) return true;
    return false;
  }
  bool pred_unlocked(const std::function<bool(const Recorder&)>& pred) {
    // pred reads through the public accessors, which lock: hand it a snapshot.
    Recorder snap;
    snap.entries_ = entries_;
    snap.errors_ = errors_;
    snap.statuses_ = statuses_;
    return pred(snap);
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Record> entries_;
  std::vector<std::string> errors_;
  std::vector<Status> statuses_;
};

using fake::eventually;

// A signed-in client of a fresh account.
struct SignedIn {
  tarnwick::testing::Account account;
  std::shared_ptr<tarnwick::SupabaseClient> client;
};

inline std::shared_ptr<tarnwick::SupabaseClient> client_for(const tarnwick::testing::Account& a,
                                                            tarnwick::ClientOptions opts = {}) {
  auto c = std::make_shared<tarnwick::SupabaseClient>(tarnwick::testing::backend_url(),
                                                      tarnwick::testing::anon_key(), nullptr, opts);
  c->sign_in_with_password(a.email, a.password);
  return c;
}

// A signed-in client whose every request is shown to `on_request` first.
inline std::shared_ptr<tarnwick::SupabaseClient> spied_client_for(
    const tarnwick::testing::Account& a, std::function<void(const tarnwick::Request&)> on_request) {
  auto spy = std::make_shared<fake::SpyTransport>(std::make_shared<tarnwick::CurlTransport>(),
                                                  std::move(on_request));
  auto c = std::make_shared<tarnwick::SupabaseClient>(tarnwick::testing::backend_url(),
                                                      tarnwick::testing::anon_key(), spy);
  c->sign_in_with_password(a.email, a.password);
  return c;
}

inline SignedIn signed_in_owner(tarnwick::ClientOptions opts = {}) {
  SignedIn s;
  s.account = tarnwick::testing::create_account();
  s.client = client_for(s.account, opts);
  return s;
}

// A connection cut on a kept-alive connection is retried once by the HTTP
// client, so "close" faults are added two at a time. This spends whatever a
// pass left of them with plain requests (no retry), until a real answer comes.
inline void drain_close_faults(const tarnwick::testing::Account& a, const std::string& method,
                               const std::string& path) {
  const std::string token = tarnwick::testing::sign_in(a);
  for (int i = 0; i < 4; ++i) {
    auto r = tarnwick::testing::http_request(method, path, method == "GET" ? "" : "[]",
                                             tarnwick::testing::api_headers(token));
    if (r.status != 0) return;
  }
}

// ticket id -> how many staged rows of the account carry it.
inline std::map<std::string, int> staged_ticket_counts(const std::string& admin_id) {
  auto rows = tarnwick::testing::sql_exec(
      "select coalesce(mapped_data->>'ticket_id', '') as t, count(*)::text as n from "
      "public.wtn_import_staging "
      "where primary_admin_id = $1::uuid group by 1",
      {admin_id});
  std::map<std::string, int> out;
  for (const auto& r : rows) out[r["t"].get<std::string>()] = std::stoi(r["n"].get<std::string>());
  return out;
}

inline int staged_count(const std::string& admin_id) {
  auto rows = tarnwick::testing::sql_exec(
      "select count(*)::text as n from public.wtn_import_staging where primary_admin_id = $1::uuid",
      {admin_id});
  return std::stoi(rows.at(0)["n"].get<std::string>());
}

}  // namespace engine_test
