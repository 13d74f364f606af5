#pragma once
// The few tables the engines touch, in memory, for FakeBackend::rest: the
// profile row (its answer chosen by the test), staged rows (inserted one by
// one or many per request, read back as ticket ids), dockets (none).
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fake_backend.h"

namespace fake {

class FakeTables {
 public:
  // The a_tw_profiles answer; default: an owner (no primary_admin_id).
  std::function<Response()> profile = [] {
    return json_response(200, Record{{"primary_admin_id", nullptr}});
  };
  // Called for every staging insert with its rows; an answer replaces the normal 201.
  std::function<std::optional<Response>(const Record& rows)> on_insert;
  // Called for every read of staged rows' or dockets' tickets with the path; an
  // answer (or a throw) replaces the normal one.
  std::function<std::optional<Response>(const std::string& path)> on_read;

  // A row staged before the test, so its ticket counts as used.
  void seed(const std::string& ticket) {
    std::lock_guard lock(mu_);
    staged_.push_back(Record{{"mapped_data", Record{{"ticket_id", ticket}}}});
  }
  std::vector<Record> staged() {
    std::lock_guard lock(mu_);
    return staged_;
  }
  int insert_requests() {
    std::lock_guard lock(mu_);
    return insert_requests_;
  }

  Response handle(const Request& r) {
    const std::string path = FakeBackend::path_of(r.url);
    if (path == "/rest/v1/a_tw_profiles") return profile();
    if (r.method == "GET" && on_read &&
        (path == "/rest/v1/tw_dockets" || path == "/rest/v1/wtn_import_staging"))
      if (auto answer = on_read(path)) return *answer;
    if (path == "/rest/v1/tw_dockets") return json_response(200, Record::array());
    if (path == "/rest/v1/wtn_import_staging" && r.method == "GET") {
      std::lock_guard lock(mu_);
      Record out = Record::array();
      // One page holds everything here: the tests stay far below 1000 rows.
      for (const auto& row : staged_)
        out.push_back(Record{{"ticket_id", row["mapped_data"].value("ticket_id", "")}});
      return json_response(200, out);
    }
    if (path == "/rest/v1/wtn_import_staging" && r.method == "POST") {
      Record body = Record::parse(r.body, nullptr, false);
      Record rows = body.is_array() ? body : Record::array({body});
      {
        std::lock_guard lock(mu_);
        ++insert_requests_;
      }
      if (on_insert)
        if (auto answer = on_insert(rows)) return *answer;
      std::lock_guard lock(mu_);
      for (auto& row : rows) staged_.push_back(row);
      Response resp;
      resp.status = 201;
      return resp;
    }
    return json_response(404, Record{{"message", "no such table here"}});
  }

 private:
  std::mutex mu_;
  std::vector<Record> staged_;
  int insert_requests_ = 0;
};

}  // namespace fake
