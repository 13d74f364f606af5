#pragma once
// The rows of one file on their way to the Import queue, sent many per
// request while every row keeps its own outcome. Reports (staged entries,
// duplicate entries, row errors) are queued in row order and given out when
// the rows before them have been sent, so the activity list reads as if each
// row had been sent on its own. A request the backend refuses is sent again
// row by row, so exactly the refusing rows are reported as failed; an outage
// (no answer, a gateway's 502/503/504) stops the pass at the first row that
// was not staged. A row refused as a unique violation of its ticket (23505)
// is reported as already staged. The backend may also check the used tickets
// itself in the same request (stage_rows): it then answers which rows it did
// not stage, and those are reported as duplicates.
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backend/backend_error.h"
#include "records.h"

namespace tarnwick {

class StagingWindow {
 public:
  struct Hooks {
    // Stages the rows in one request: `body` is the JSON array of the rows'
    // payloads between body_prefix and body_suffix. Gives the positions (among
    // the rows sent) that the backend found already used and did not stage.
    // Throws BackendError. Through send_ahead it runs on a thread of its own
    // (under the caller's cancel flag), never two at once.
    std::function<std::vector<std::size_t>(std::string body)> insert;
    std::string body_prefix, body_suffix;
    std::function<void(const Record& entry)> sync;
    // A row that could not be staged: refused, or failed to map (0-based row index).
    std::function<void(std::size_t row, const std::string& message)> row_failed;
    // The pass stops here: the backend could not be reached for this row.
    std::function<void(std::size_t row, const BackendError& e)> outage;
    // The report for a row whose ticket the database already holds (another
    // PC or pass staged it since the duplicate read): a duplicate, not a failure.
    std::function<Record(const std::string& ref)> already_staged;
    // With a backend that checks the used tickets itself (see stage_rows): the
    // answer that says the backend lacks that check, before any request was
    // answered; and the report when its check could not be made (nothing of
    // the request was staged, the file waits for the next pass).
    std::function<bool(const BackendError& e)> function_missing;
    std::function<void(std::size_t row, bool first, const BackendError& e)> check_failed;
  };
  // Rows and body bytes per request. A day's export (hundreds of rows) goes
  // in one request. The byte cap keeps a request under the 1 MiB that common
  // gateways take by default (the local stand-in takes 10 MiB; PostgREST sets
  // no limit of its own); a request refused for its size would still be sent
  // again row by row. 1000 rows of a wide export stay within it and insert in
  // well under a second, far from any statement time-out.
  static constexpr std::size_t kMaxRows = 1000;
  static constexpr std::size_t kMaxBytes = 1000 * 1000;

  StagingWindow(Hooks hooks, std::set<std::string>& used, std::size_t max_rows = kMaxRows);
  ~StagingWindow();
  StagingWindow(const StagingWindow&) = delete;
  StagingWindow& operator=(const StagingWindow&) = delete;

  void duplicate(Record entry);
  void failed(std::size_t row, std::string message);
  // `payload`: the row's JSON text as sent, written once.
  void stage(std::size_t row, std::string ref, std::string payload, Record entry);

  // Whether a row with this ticket waits to be sent: a later row with the same
  // ticket is a duplicate only once that one is staged, so flush first.
  bool holds(const std::string& ref) const { return refs_.count(ref) > 0; }
  bool full() const { return inserts_ >= max_rows_ || bytes_ >= kMaxBytes; }
  // Whether a row of this size still fits the request being gathered.
  bool fits(std::size_t bytes) const { return inserts_ == 0 || bytes_ + bytes <= kMaxBytes; }
  // Sends what waits and gives out the reports in order. False when the pass
  // must stop (an outage was reported, or the transfer was cancelled).
  bool flush();
  // The same, except that with a backend that checks the used tickets itself
  // the request may still be on its way when this returns: the rows after it
  // are gathered and written out meanwhile, and the next send_ahead or flush
  // reports its rows once it is answered and then sends them at once.
  // Requests still go one after another, each after the rows of the one
  // before it are reported; a row whose ticket that one staged is then
  // answered as used by the backend.
  bool send_ahead();
  // No row failed so far.
  bool all_ok() const { return all_ok_; }
  // Why the last flush() gave false: the backend lacks the function (nothing
  // was reported or staged), or its check could not be made (the file waits).
  bool function_missing() const { return missing_; }
  bool check_failed() const { return left_; }

 private:
  enum class Kind { Duplicate, Failed, Stage };
  struct Item {
    Kind kind;
    std::size_t row = 0;
    std::string ref;
    std::string payload;
    Record entry;  // the report for a duplicate or a staged row
    std::string message;
  };
  struct Group {
    std::vector<Item> items;
    std::size_t inserts = 0, bytes = 0;
    bool ask_first = false;
  };
  struct Answer {
    std::vector<std::size_t> dups;
    std::exception_ptr error;
  };
  struct Pending {
    Group group;
    std::future<Answer> answer;
    std::promise<bool> go;  // after `answer`: gone first, so a send never set off ends
  };
  Group take();
  Answer ask(std::string body);
  std::unique_ptr<Pending> prepare(Group g);
  bool settle_pending();
  // The reports of a group from its request's answer (or its rows one by one).
  // With `staged`, the tickets of the rows the answer staged are handed out
  // there (to be taken into the used ones later) instead of taken in now.
  bool settle(Group& g, Answer a, std::vector<std::string*>* staged = nullptr);
  // The report of a row the backend answered for: staged, or found used.
  void report_staged(const Item& it, bool used);
  bool stage_alone(const Item& it);
  // The outcome of a row sent on its own: `failure` is its request's error, or
  // null when the request answered with `dups`.
  bool settle_alone(const Item& it, const std::exception_ptr& failure, const std::vector<std::size_t>& dups);
  std::string body_of(const std::vector<Item>& items, std::size_t bytes) const;

  Hooks hooks_;
  std::set<std::string>& used_;
  std::size_t max_rows_;
  std::vector<Item> items_;
  std::set<std::string> refs_;
  std::size_t inserts_ = 0;
  std::size_t bytes_ = 0;
  bool all_ok_ = true;
  bool answered_ = false;  // a request of this window was answered
  bool missing_ = false;
  bool left_ = false;
  std::unique_ptr<Pending> pending_;  // the request on its way (see send_ahead)
};

// No answer, no session, a cancelled transfer, or a gateway saying the
// service behind it is unavailable (502, 503, 504): the row was not refused.
bool stops_pass(const BackendError& e);

// The database already holds a staged row with this ticket for the account.
bool is_already_staged(const BackendError& e);

}  // namespace tarnwick
