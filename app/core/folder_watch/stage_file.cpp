#include "folder_watch/stage_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "backend/backend_error.h"
#include "backend/supabase_client.h"
#include "folder_watch/csv.h"
#include "folder_watch/existing_tickets.h"
#include "folder_watch/file_moves.h"
#include "folder_watch/file_names.h"
#include "folder_watch/staging_window.h"
#include "folder_watch/watch_entries.h"
#include "util/cancel.h"
#include "util/json.h"
#include "util/text.h"
#include "util/uuid.h"

namespace tarnwick::folder_watch_detail {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// How a file looked when last seen, process-wide, so that a file whose time
// stamp cannot be trusted (a clock ahead of ours) still counts as settled once
// it has looked the same for the settle time.
struct Look {
  std::uintmax_t size = 0;
  fs::file_time_type mtime{};
  bool operator==(const Look&) const = default;
};

class SettleTracker {
 public:
  bool settled(const std::string& key, const Look& look, fs::file_time_type file_now,
               steady_clock::time_point steady, milliseconds settle) {
    std::lock_guard lock(mu_);
    auto [it, fresh] = seen_.try_emplace(key, Entry{look, steady});
    if (!fresh && !(it->second.look == look)) it->second = Entry{look, steady};
    if (settle.count() <= 0) return true;
    if (file_now - look.mtime >= settle) return true;
    return steady - it->second.since >= settle;
  }
  void forget(const std::string& key) {
    std::lock_guard lock(mu_);
    seen_.erase(key);
  }

 private:
  struct Entry {
    Look look;
    steady_clock::time_point since;
  };
  std::mutex mu_;
  std::map<std::string, Entry> seen_;
};

SettleTracker& settle_tracker() {
  static SettleTracker* t = new SettleTracker;  // outlives any pass at exit
  return *t;
}

std::optional<Look> look_at(const fs::path& p) {
  std::error_code ec;
  Look l;
  l.size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  l.mtime = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return l;
}

// The report of a staged row, its values taken from the row's mapped fields
// (which are not read again: the row's JSON is written already).
Record staged_entry(const std::string& ref, Record&& mapped, bool valid, std::string ts) {
  auto take = [&mapped](std::string_view key) -> Record {
    if (mapped.is_object())
      for (auto& [k, v] : mapped.get_ref<Record::object_t&>())
        if (k == key) return std::move(v);
    return nullptr;
  };
  // Keys are fixed and distinct: appended without a key search each.
  Record e = Record::object();
  auto& obj = e.get_ref<Record::object_t&>();
  obj.reserve(14);
  obj.emplace_back("tx_id", ref);
  obj.emplace_back("status", valid ? "Staged" : "Invalid");
  obj.emplace_back("ok", valid);
  obj.emplace_back("net_kg", take("net_weight"));
  obj.emplace_back("tare_kg", take("tare_weight"));
  obj.emplace_back("gross_kg", take("gross_weight"));
  obj.emplace_back("vehicle", take("vehicle_reg"));
  obj.emplace_back("product", take("product_name"));
  obj.emplace_back("account", take("company_name"));
  obj.emplace_back("haulier", take("haulier_name"));
  obj.emplace_back("consignee", take("consignee_name"));
  obj.emplace_back("comments", take("comments"));
  obj.emplace_back("date_in", take("date_in"));
  obj.emplace_back("ts", std::move(ts));
  return e;
}

Record duplicate_entry(const std::string& ref, const std::string& ts) {
  return Record{{"tx_id", ref},
                {"status", "Duplicate"},
                {"ok", true},
                {"net_kg", 0.0},
                {"tare_kg", 0.0},
                {"gross_kg", 0.0},
                {"vehicle", "—"},
                {"product", "—"},
                {"account", fmt::format("Ticket {} already staged — skipped to avoid duplicate import", ref)},
                {"haulier", "—"},
                {"consignee", "—"},
                {"comments", ""},
                {"date_in", ""},
                {"ts", ts}};
}

// One insert of one or many rows (one transaction: all or none). The answer
// carries nothing the pass needs, so the rows are not sent back (return=minimal).
void insert_staged_rows(SupabaseClient& c, std::string rows) {
  Request req = c.table("wtn_import_staging").insert(Record::array()).to_request(c.base_url());
  req.body = std::move(rows);
  for (auto& [name, value] : req.headers)
    if (iequals_ascii(name, "Prefer")) value = "return=minimal";
  req.timeout = c.options().request_timeout;
  req.connect_timeout = c.options().connect_timeout;
  const Response resp = c.send_authorized(std::move(req));
  if (!resp.ok()) throw backend_error_from(resp);
}

// The rows through stage_rows, which checks the used tickets and stages the
// rest in one transaction; gives the positions it found used. It is called as
// stage_rows_body, which takes the same body as its one argument: the API
// then hands the body to the database as it is, instead of taking the
// arguments out of it and parsing the rows once more. An answer that cannot
// be read leaves the rows' fate unknown: the pass stops as for an outage, and
// the next pass finds what was staged.
std::vector<std::size_t> call_stage_rows(SupabaseClient& c, std::string body) {
  Request req;
  req.method = "POST";
  req.url = c.base_url() + "/rest/v1/rpc/stage_rows_body";
  req.header("Accept", "application/json");
  req.header("Content-Type", "application/json");
  req.body = std::move(body);
  req.timeout = c.options().request_timeout;
  req.connect_timeout = c.options().connect_timeout;
  const Response resp = c.send_authorized(std::move(req));
  if (!resp.ok()) throw backend_error_from(resp);
  const std::optional<Record> answer = parse_record(resp.body);
  std::vector<std::size_t> dups;
  bool readable = answer && answer->is_object() && field(*answer, "duplicates").is_array() &&
                  field(*answer, "staged").is_number_unsigned();
  if (readable)
    for (const auto& d : field(*answer, "duplicates")) {
      if (!d.is_number_unsigned()) {
        readable = false;
        break;
      }
      dups.push_back(d.get<std::size_t>());
    }
  if (!readable)
    throw BackendError(BackendError::Kind::Network, resp.status, "",
                       "the backend's answer to the staged rows could not be read");
  return dups;
}

// The backend has no stage_rows_body (a project without its migration).
bool stage_rows_missing(const BackendError& e) {
  return e.kind() == BackendError::Kind::Http &&
         (e.code() == "PGRST202" || (e.status() == 404 && e.code().empty()));
}

}  // namespace

void move_into(const fs::path& file, const fs::path& target) {
  // Checked again at the move: the subfolder may have been swapped for a link since.
  if (auto problem = subfolder_problem(target.parent_path())) throw std::runtime_error(*problem);
  move_no_replace(file, target);
  settle_tracker().forget(utf8_of(file));
}

FileOutcome process_file(PassContext& ctx, const fs::path& file) {
  State& st = ctx.st;
  const std::string name = utf8_of(file.filename());
  const std::string key = utf8_of(file);

  // Still being written: reading it now would stage part of it and move the
  // rest of its rows out of reach.
  const auto before = look_at(file);
  if (!before) return FileOutcome::left;  // gone since the listing
  if (!settle_tracker().settled(key, *before, fs::file_time_type::clock::now(), st.steady_now(),
                                st.opt.settle_time))
    return FileOutcome::left;

  std::vector<CsvRow> rows;
  try {
    rows = st.opt.read_rows ? st.opt.read_rows(file, ctx.cfg.skip_rows)
                            : read_data_rows(file, ctx.cfg.skip_rows);
  } catch (const FileLockedError&) {
    st.error(fmt::format("{}: file is locked by another application — will retry next poll", name));
    return FileOutcome::left;
  }
  if (const auto after = look_at(file); !after || !(*after == *before)) return FileOutcome::left;

  if (rows.empty()) {
    fs::path target = ctx.processed / file.filename();
    std::error_code ec;
    // A reused export name would otherwise stay stuck in the watch folder.
    if (fs::exists(fs::symlink_status(target, ec)))
      target = ctx.processed / path_from_utf8(stamped_file_name(name, false, st.local_now()));
    move_into(file, target);
    return FileOutcome::moved;
  }
  // Through stage_rows the backend checks the used tickets in the same request
  // as the insert. Without it they are read while the rows are mapped and
  // written out: the rows do not depend on them until they are sent.
  const bool through_function = stages_through_function(st);
  if (!through_function && ctx.ids.admin_id.empty()) {
    // Started for stage_rows, which the backend turned out to lack.
    const AccountIds ids = resolve_ids(st);
    if (!ids.ok()) {
      if (ids.status == AccountIds::Status::NotSignedIn) ctx.signed_out = true;
      if (ids.status == AccountIds::Status::Outage && !CancelScope::cancelled())
        ctx.account_outage = account_outage_text(ids);
      return FileOutcome::stop_pass;
    }
    ctx.ids = UserIds{ids.user_id, ids.admin_id};
  }
  std::future<std::set<std::string>> used_future;
  if (!through_function)
    used_future =
        std::async(std::launch::async, [&st, admin = ctx.ids.admin_id, cancel = CancelScope::flag()] {
          CancelScope scope(cancel);
          return fetch_existing_tickets(st.client(), admin);
        });

  const std::string batch_id = new_uuid();
  const std::string batch_name = batch_name_of(name);
  struct Prepared {
    std::string ref;
    std::string payload;  // the row's JSON as sent; empty when it could not be mapped
    Record entry;
    std::string failure;
  };
  std::vector<Prepared> prepared(rows.size());
  auto prepare_rows = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const CsvRow& row = rows[i];  // freed once written
      Prepared& p = prepared[i];
      const long long row_number = static_cast<long long>(ctx.cfg.skip_rows) + static_cast<long long>(i) + 1;
      p.ref = ticket_reference(row, ctx.cols, batch_name, row_number);
      try {
        Record mapped = _build_mapped_row(row, ctx.cols, ctx.cfg.weight_unit);
        Record validation = validate_mapped(mapped);
        const bool valid = field(validation, "validation_status") == "valid";
        std::string ts = local_fmt(st.local_now(), false);
        // Through stage_rows the file's own columns go once in p_common and
        // the backend fills in the ids. The row's JSON is written in one go,
        // the text the record of these keys would give, without building it;
        // the report then takes its values from the mapped fields.
        std::string& out = p.payload;
        // Room for about what the row before took: one allocation, little to spare.
        thread_local std::size_t last_size = 512;
        out.reserve(last_size + last_size / 8);
        out += '{';
        if (!through_function) {
          out += "\"user_id\":";
          append_json_string(out, ctx.ids.user_id);
          out += ",\"primary_admin_id\":";
          append_json_string(out, ctx.ids.admin_id);
          out += ",\"batch_id\":";
          append_json_string(out, batch_id);
          out += ",\"batch_name\":";
          append_json_string(out, batch_name);
          out += ",\"source_filename\":";
          append_json_string(out, name);
          out += ',';
        }
        out += "\"row_number\":";
        out += std::to_string(row_number);
        out += ",\"raw_data\":";
        append_raw_data_json(out, row);
        out += ",\"mapped_data\":";
        append_json(out, mapped);
        out += ",\"validation_status\":";
        append_json(out, field(validation, "validation_status"));
        out += ",\"validation_errors\":";
        append_json(out, field(validation, "validation_errors"));
        if (!through_function) out += ",\"status\":\"staged\"";
        out += '}';
        last_size = out.size();
        p.entry = staged_entry(p.ref, std::move(mapped), valid, std::move(ts));
        CsvRow().swap(rows[i]);  // not read again
      } catch (const std::exception& e) {
        p.payload.clear();
        p.failure = e.what();
      }
    }
  };
  // A large file is mapped on a few threads, in blocks taken in row order,
  // while the rows already mapped are sent: each row on its own, so the order
  // and the outcome are those of one thread.
  constexpr size_t kBlockRows = 64;
  const size_t blocks = (rows.size() + kBlockRows - 1) / kBlockRows;
  const size_t threads =
      std::clamp<size_t>(blocks, 1, std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
  struct Mapping {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<char> ready;
    std::atomic<size_t> next{0};
    std::atomic<bool> abandon{false};
  } mapping;
  mapping.ready.assign(blocks, 0);
  auto map_block = [&](size_t b) {
    prepare_rows(b * kBlockRows, std::min(rows.size(), (b + 1) * kBlockRows));
    std::lock_guard lock(mapping.mu);
    mapping.ready[b] = 1;
    mapping.cv.notify_all();
  };
  auto map_blocks = [&] {
    for (size_t b; !mapping.abandon && (b = mapping.next++) < blocks;) map_block(b);
  };
  // Declared after what they work on, so any way out of here waits for them first.
  std::vector<std::future<void>> mappers;
  struct Abandon {
    Mapping& m;
    ~Abandon() { m.abandon = true; }
  };
  // The pass's own thread maps too (it is running already; helpers on a busy
  // machine may wait for a processor), so helpers only ever shorten the wait.
  for (size_t t = 1; t < threads; ++t) mappers.push_back(std::async(std::launch::async, map_blocks));
  const Abandon abandon{mapping};
  size_t mapped_rows = 0;
  auto wait_mapped = [&](size_t i) {
    if (i < mapped_rows) return;
    const size_t b = i / kBlockRows;
    for (;;) {
      {
        std::unique_lock lock(mapping.mu);
        if (mapping.ready[b]) break;
        if (mapping.next >= blocks) {
          mapping.cv.wait(lock, [&] { return mapping.ready[b] != 0; });
          break;
        }
      }
      if (const size_t k = mapping.next++; k < blocks) map_block(k);
    }
    // Blocks finish out of order: only the leading run of finished ones counts.
    std::lock_guard lock(mapping.mu);
    size_t k = mapped_rows / kBlockRows;
    while (k < blocks && mapping.ready[k]) ++k;
    mapped_rows = std::min(rows.size(), k * kBlockRows);
  };

  std::set<std::string> used;
  if (!through_function) {
    try {
      used = used_future.get();
    } catch (const BackendError&) {
      return FileOutcome::stop_pass;  // cancelled
    } catch (const TicketReadFailed& e) {
      if (e.unreachable) {
        st.error(fmt::format("{}: {} — the file stays in the watch folder and will be retried next poll",
                             name, e.what()));
        return FileOutcome::stop_pass;
      }
      // Staging without knowing every used ticket would stage them again.
      st.error(
          fmt::format("{}: the tickets already used could not be read ({}) — nothing was staged; the file "
                      "stays in the watch folder and will be retried next poll",
                      name, e.what()));
      return FileOutcome::left;
    }
  }

  StagingWindow::Hooks hooks;
  if (through_function) {
    hooks.insert = [&](std::string body) { return call_stage_rows(st.client(), std::move(body)); };
    hooks.body_prefix = "{\"p_common\":" +
                        Record{{"batch_id", batch_id},
                               {"batch_name", batch_name},
                               {"source_filename", name},
                               {"status", "staged"}}
                            .dump(-1, ' ', false, Record::error_handler_t::replace) +
                        ",\"p_rows\":";
    hooks.body_suffix = "}";
    hooks.function_missing = stage_rows_missing;
    hooks.check_failed = [&](size_t i, bool first, const BackendError& e) {
      if (first)
        st.error(
            fmt::format("{}: {} — nothing was staged; the file stays in the watch folder and will be retried "
                        "next poll",
                        name, e.what()));
      else
        st.error(
            fmt::format("{} row {}: {} — rows from here on were not staged; the file stays in the watch "
                        "folder and will be retried next poll",
                        name, i + 1, e.what()));
    };
  } else {
    hooks.insert = [&](std::string rows) {
      insert_staged_rows(st.client(), std::move(rows));
      return std::vector<size_t>{};
    };
  }
  hooks.sync = [&](const Record& entry) { st.sync(entry); };
  hooks.row_failed = [&](size_t i, const std::string& message) {
    st.error(fmt::format("{} row {}: {}", name, i + 1, message));
  };
  hooks.outage = [&](size_t i, const BackendError& e) {
    if (e.kind() == BackendError::Kind::NotSignedIn) ctx.signed_out = true;
    st.error(fmt::format("{} row {}: {} — the file stays in the watch folder and will be retried next poll",
                         name, i + 1, outage_text(e)));
  };
  hooks.already_staged = [&](const std::string& ref) {
    return duplicate_entry(ref, local_fmt(st.local_now(), false));
  };
  StagingWindow window(std::move(hooks), used, st.opt.staging_batch_rows);

  // Why the window stopped: a backend without stage_rows has seen and staged
  // nothing yet, so the file starts again the other way.
  auto stopped = [&] {
    if (window.function_missing()) {
      st.stage_rows_missing = true;
      return process_file(ctx, file);
    }
    return window.check_failed() ? FileOutcome::left : FileOutcome::stop_pass;
  };
  for (size_t i = 0; i < prepared.size(); ++i) {
    wait_mapped(i);
    Prepared& p = prepared[i];
    // Whether an earlier row of this file with the same ticket was staged
    // decides whether this one is a duplicate (stage_rows tells that itself).
    if (!through_function && window.holds(p.ref) && !window.flush()) return stopped();
    if (used.count(p.ref)) {
      window.duplicate(duplicate_entry(p.ref, local_fmt(st.local_now(), false)));
      continue;
    }
    if (!p.failure.empty() || p.payload.empty()) {
      window.failed(i, p.failure);
    } else {
      // A row that would take the request past its byte cap starts the next one.
      if (!window.fits(p.payload.size()) && !window.send_ahead()) return stopped();
      window.stage(i, p.ref, std::move(p.payload), std::move(p.entry));
    }
    if (window.full() && !window.send_ahead()) return stopped();
  }
  if (!window.flush()) return stopped();
  const bool all_ok = window.all_ok();

  const std::string target_name = stamped_file_name(name, !all_ok, st.local_now());
  move_into(file, (all_ok ? ctx.processed : ctx.errors) / path_from_utf8(target_name));
  return FileOutcome::moved;
}

}  // namespace tarnwick::folder_watch_detail
