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
#include "engine_recorder.h"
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

using fake::Recorder;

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
