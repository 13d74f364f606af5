#pragma once
// The backend's process_staged_batch in memory, for the client's own tests:
// each staged row gets at most one record, numbers are drawn in row order as
// rows are written, a row already written is answered as done, and single rows
// can be refused. It can also write a batch and then lose the answer.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "fake_account.h"

namespace fake {

struct StagedBatchStore {
  struct Written {
    std::string kind, number, id;
    Record record;
  };
  std::mutex mu;
  std::map<std::string, Written> written;  // by staging id
  std::map<std::string, int> note_counters;
  int docket_counter = 0;
  int calls = 0;
  int records_inserted = 0;
  // Rows refused with this message.
  std::map<std::string, std::string> refuse;
  // The next this many calls are carried out, then their answers are lost.
  int lose_answers = 0;
  // Called with each call's rows before it is carried out.
  std::function<void(const Record& rows)> on_call;

  // Answers the batch function; nullopt for any other request.
  std::optional<Response> answer(const Seen& s) {
    if (s.path != "/rest/v1/rpc/process_staged_batch") return std::nullopt;
    const Record& rows = s.body["p_rows"];
    if (on_call) on_call(rows);
    Record out = Record::array();
    bool lose = false;
    {
      std::lock_guard lock(mu);
      ++calls;
      for (const auto& item : rows) {
        const std::string sid = item["staging_id"].get<std::string>();
        const std::string kind = item["kind"].get<std::string>();
        if (auto it = written.find(sid); it != written.end()) {
          out.push_back({{"staging_id", sid},
                         {"outcome", "done"},
                         {"kind", it->second.kind},
                         {"id", it->second.id},
                         {"number", it->second.number}});
          continue;
        }
        if (auto r = refuse.find(sid); r != refuse.end()) {
          out.push_back({{"staging_id", sid},
                         {"outcome", "failed"},
                         {"kind", kind},
                         {"error", r->second},
                         {"code", "23514"}});
          continue;
        }
        Written w;
        w.kind = kind;
        w.record = item["record"];
        if (kind == "docket") {
          w.number = std::to_string(++docket_counter);
        } else {
          char digits[16];
          std::snprintf(digits, sizeof digits, "%06d", ++note_counters[item["prefix"].get<std::string>()]);
          w.number = item["prefix"].get<std::string>() + "-" + digits;
        }
        w.id = (kind == "docket" ? "D" : "N") + std::to_string(++records_inserted);
        out.push_back({{"staging_id", sid},
                       {"outcome", "written"},
                       {"kind", kind},
                       {"id", w.id},
                       {"number", w.number}});
        written.emplace(sid, std::move(w));
      }
      if (lose_answers > 0) {
        --lose_answers;
        lose = true;
      }
    }
    if (lose) network_failure();
    return json_response(200, out);
  }
};

}  // namespace fake
