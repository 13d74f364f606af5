#include "folder_watch/existing_tickets.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <future>
#include <optional>
#include <vector>

#include "folder_watch/staging_window.h"
#include "util/cancel.h"
#include "util/json.h"
#include "util/text.h"
#include "util/unicode.h"

namespace tarnwick::folder_watch_detail {

std::string outage_text(const BackendError& e) {
  if (e.kind() == BackendError::Kind::NotSignedIn) return fmt::format("not signed in ({})", e.what());
  return fmt::format("backend unreachable ({})", e.what());
}

namespace {

constexpr long long kPageSize = 1000;

// One page of one source's tickets; throws TicketReadFailed (BackendError when
// cancelled). With `total`, also asks how many rows the source holds in all.
Record read_page(SupabaseClient& c, const char* table, const char* select, const std::string& admin_id,
                 long long offset, const std::shared_ptr<const CancelFlag>& cancel,
                 std::optional<long long>* total = nullptr) {
  std::optional<Record> rows;
  try {
    Request req = c.table(table)
                      .select(select)
                      .eq("primary_admin_id", admin_id)
                      .order("id")
                      .range(offset, offset + kPageSize - 1)
                      .to_request(c.base_url());
    req.timeout = c.options().request_timeout;
    req.connect_timeout = c.options().connect_timeout;
    req.cancel = cancel;
    if (total) req.header("Prefer", "count=exact");
    const Response resp = c.send_authorized(std::move(req));
    if (!resp.ok()) throw backend_error_from(resp);
    rows = parse_record(resp.body);
    if (total) {
      // "0-999/25000": the count after the slash, when the service gave one.
      const std::string range = resp.header("Content-Range");
      const auto slash = range.rfind('/');
      if (slash != std::string::npos) {
        const std::string n = range.substr(slash + 1);
        if (!n.empty() && n.size() < 16 &&
            std::all_of(n.begin(), n.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
          *total = std::stoll(n);
      }
    }
  } catch (const BackendError& e) {
    if (e.kind() == BackendError::Kind::Cancelled) throw;
    throw TicketReadFailed(stops_pass(e) ? outage_text(e) : e.what(), stops_pass(e));
  } catch (const std::exception& e) {
    throw TicketReadFailed(e.what(), false);
  }
  // Only a whole list is an answer: anything else may hide used tickets.
  if (!rows || !rows->is_array())
    throw TicketReadFailed(fmt::format("{}: the answer is not a list of rows", table), false);
  return std::move(*rows);
}

// Pages asked for at once after the first: the first page also tells how many
// rows there are, so a large account costs two round trips, not one per
// thousand rows, and no page past the end is asked for.
constexpr long long kPagesAtOnce = 8;

std::vector<std::string> read_source(SupabaseClient& c, const char* table, const char* select,
                                     const char* key, const std::string& admin_id,
                                     const std::shared_ptr<const CancelFlag>& cancel) {
  std::vector<std::string> out;
  auto take = [&](const Record& rows) {
    for (const auto& r : rows) {
      const Record& v = field(r, key);
      std::string text;
      if (v.is_string())
        text = trim_ws(v.get_ref<const std::string&>());
      else if (v.is_number())
        text = text_of(v);
      if (!text.empty()) out.push_back(std::move(text));
    }
    return static_cast<long long>(rows.size()) == kPageSize;
  };
  std::optional<long long> total;
  if (!take(read_page(c, table, select, admin_id, 0, cancel, &total))) return out;
  // Without a count, one page after another until a short one.
  const long long known_pages = total ? (*total + kPageSize - 1) / kPageSize : 0;
  for (long long first = 1;; first += kPagesAtOnce) {
    // Rows added since the count may need pages beyond it: one at a time then.
    const long long wave = first < known_pages ? std::min(kPagesAtOnce, known_pages - first) : 1;
    std::vector<std::future<Record>> pages;
    for (long long p = first; p < first + wave; ++p)
      pages.push_back(std::async(std::launch::async, [&c, table, select, &admin_id, p, cancel] {
        return read_page(c, table, select, admin_id, p * kPageSize, cancel);
      }));
    bool more = true;
    std::exception_ptr failure;
    for (auto& f : pages) {
      try {
        Record rows = f.get();
        if (more) more = take(rows);  // pages after a short one hold nothing new
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
    if (!more) return out;
    if (wave < kPagesAtOnce) first -= kPagesAtOnce - wave;
  }
}

}  // namespace

std::set<std::string> fetch_existing_tickets(SupabaseClient& c, const std::string& admin_id) {
  const auto cancel = CancelScope::flag();
  auto dockets = std::async(std::launch::async, [&] {
    return read_source(c, "tw_dockets", "weighbridge_ref", "weighbridge_ref", admin_id, cancel);
  });
  std::exception_ptr staged_failure, dockets_failure;
  std::vector<std::string> staged, docket_refs;
  try {
    staged = read_source(c, "wtn_import_staging", "ticket_id:mapped_data->>ticket_id", "ticket_id", admin_id,
                         cancel);
  } catch (...) {
    staged_failure = std::current_exception();
  }
  try {
    docket_refs = dockets.get();
  } catch (...) {
    dockets_failure = std::current_exception();
  }
  auto rank = [](const std::exception_ptr& e) {
    if (!e) return 0;
    try {
      std::rethrow_exception(e);
    } catch (const TicketReadFailed& f) {
      return f.unreachable ? 2 : 1;
    } catch (...) {
      return 3;  // cancelled
    }
  };
  if (staged_failure || dockets_failure)
    std::rethrow_exception(rank(staged_failure) >= rank(dockets_failure) ? staged_failure : dockets_failure);
  std::set<std::string> out(std::make_move_iterator(staged.begin()), std::make_move_iterator(staged.end()));
  out.insert(std::make_move_iterator(docket_refs.begin()), std::make_move_iterator(docket_refs.end()));
  return out;
}

}  // namespace tarnwick::folder_watch_detail
