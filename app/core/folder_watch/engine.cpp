#include "folder_watch/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "backend/backend_error.h"
#include "backend/supabase_client.h"
#include "folder_watch/csv.h"
#include "folder_watch/existing_tickets.h"
#include "folder_watch/file_moves.h"
#include "folder_watch/mapping.h"
#include "folder_watch/pass_lock.h"
#include "folder_watch/staging_window.h"
#include "folder_watch/watch_entries.h"
#include "folder_watch/watch_files.h"
#include "util/cancel.h"
#include "util/engine_lifecycle.h"
#include "util/json.h"
#include "util/stop_event.h"
#include "util/text.h"
#include "util/unicode.h"
#include "util/uuid.h"

namespace tarnwick {

namespace fs = std::filesystem;
using namespace std::chrono;

using folder_watch_detail::busy_folder_text;
using folder_watch_detail::ensure_subfolders;
using folder_watch_detail::fetch_existing_tickets;
using folder_watch_detail::local_fmt;
using folder_watch_detail::outage_text;
using folder_watch_detail::TicketReadFailed;

namespace {

constexpr const char* kNotSignedIn = "Not signed in — please log in again.";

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

std::string reason_of(const std::error_code& ec) { return ec.message(); }

}  // namespace

// ---------------------------------------------------------------------------
// Shared state: the thread and every run_once work on it, never on the engine
// object, so a pass never touches an engine that is being destroyed.

struct FolderWatchEngine::State {
  Record config;
  SyncCallback on_sync;
  ErrorCallback on_error;
  StatusCallback on_status;
  FolderWatchOptions opt;
  LifecycleCore life;
  CallbackGate& gate = life.gate;

  std::mutex mu;  // guards reported_links
  // Links told about: one message while a link stays, not one every pass.
  std::set<std::string> reported_links;

  void sync(const Record& entry) {
    gate.call([&] {
      try {
        if (on_sync) on_sync(entry);
      } catch (...) {
        // the receiver's failure does not change what was staged
      }
    });
  }
  void error(const std::string& message) {
    gate.call([&] {
      try {
        if (on_error) on_error(message);
      } catch (...) {
      }
    });
  }
  void status(bool connected, const std::string& message) {
    gate.call([&] {
      try {
        if (on_status) on_status(connected, message);
      } catch (...) {
      }
    });
  }
  void clear_running(std::uint64_t gen) { life.clear_running(gen); }

  SupabaseClient& client() { return opt.client ? *opt.client : get_client(); }
  LocalTime local_now() const { return opt.local_now ? opt.local_now() : tarnwick::now_local(); }
  steady_clock::time_point steady_now() const {
    return opt.steady_now ? opt.steady_now() : steady_clock::now();
  }
};

namespace {

using State = FolderWatchEngine::State;

struct UserIds {
  std::string user_id;
  std::string admin_id;
};

// Asked at every pass: the pass stages and checks duplicates under these ids,
// so a profile that could not be read is an outage, never "no owner".
AccountIds resolve_ids(State& st) {
  try {
    return resolve_account_of_session(st.client());
  } catch (const BackendError& e) {
    AccountIds ids;
    ids.status = e.kind() == BackendError::Kind::Cancelled ? AccountIds::Status::Outage
                                                           : AccountIds::Status::NotSignedIn;
    ids.reason = e.what();
    return ids;
  } catch (const std::exception& e) {
    AccountIds ids;
    ids.reason = e.what();
    return ids;
  }
}

std::string account_outage_text(const AccountIds& ids) {
  return fmt::format(
      "The account could not be confirmed, the backend did not answer ({}) — nothing was read from the watch "
      "folder; the pass will be tried again",
      ids.reason);
}

std::optional<UserIds> resolve_user(State& st) {
  const AccountIds ids = resolve_ids(st);
  if (!ids.ok()) return std::nullopt;
  return UserIds{ids.user_id, ids.admin_id};
}

Record staged_entry(const std::string& ref, const Record& mapped, bool valid, const std::string& ts) {
  return Record{{"tx_id", ref},
                {"status", valid ? "Staged" : "Invalid"},
                {"ok", valid},
                {"net_kg", field(mapped, "net_weight")},
                {"tare_kg", field(mapped, "tare_weight")},
                {"gross_kg", field(mapped, "gross_weight")},
                {"vehicle", field(mapped, "vehicle_reg")},
                {"product", field(mapped, "product_name")},
                {"account", field(mapped, "company_name")},
                {"haulier", field(mapped, "haulier_name")},
                {"consignee", field(mapped, "consignee_name")},
                {"comments", field(mapped, "comments")},
                {"date_in", field(mapped, "date_in")},
                {"ts", ts}};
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
void insert_staged_rows(SupabaseClient& c, const std::string& rows) {
  Request req = c.table("wtn_import_staging").insert(Record::array()).to_request(c.base_url());
  req.body = rows;
  for (auto& [name, value] : req.headers)
    if (iequals_ascii(name, "Prefer")) value = "return=minimal";
  req.timeout = c.options().request_timeout;
  req.connect_timeout = c.options().connect_timeout;
  const Response resp = c.send_authorized(std::move(req));
  if (!resp.ok()) throw backend_error_from(resp);
}

enum class FileOutcome { moved, left, stop_pass };

struct PassContext {
  State& st;
  const FolderWatchConfig& cfg;
  ColumnMap cols;
  fs::path processed;
  fs::path errors;
  UserIds ids;
};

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
  // The used tickets are read while the rows are mapped and written out: the
  // rows do not depend on them until they are sent.
  auto used_future =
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
      const CsvRow& row = rows[i];
      Prepared& p = prepared[i];
      const long long row_number = static_cast<long long>(ctx.cfg.skip_rows) + static_cast<long long>(i) + 1;
      p.ref = ticket_reference(row, ctx.cols, batch_name, row_number);
      try {
        Record mapped = _build_mapped_row(row, ctx.cols, ctx.cfg.weight_unit);
        Record validation = validate_mapped(mapped);
        const bool valid = field(validation, "validation_status") == "valid";
        p.entry = staged_entry(p.ref, mapped, valid, local_fmt(st.local_now(), false));
        Record payload{{"user_id", ctx.ids.user_id},
                       {"primary_admin_id", ctx.ids.admin_id},
                       {"batch_id", batch_id},
                       {"batch_name", batch_name},
                       {"source_filename", name},
                       {"row_number", row_number},
                       {"raw_data", build_raw_data(row)},
                       {"mapped_data", std::move(mapped)},
                       {"validation_status", field(validation, "validation_status")},
                       {"validation_errors", field(validation, "validation_errors")},
                       {"status", "staged"}};
        p.payload = payload.dump(-1, ' ', false, Record::error_handler_t::replace);
      } catch (const std::exception& e) {
        p.payload.clear();
        p.failure = e.what();
      }
    }
  };
  // A large file is mapped on a few threads: each row on its own, so the
  // order and the outcome are those of one thread.
  constexpr size_t kRowsPerThread = 100;
  const size_t threads = std::clamp<size_t>(rows.size() / kRowsPerThread, 1,
                                            std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
  {
    std::vector<std::future<void>> parts;
    const size_t step = (rows.size() + threads - 1) / threads;
    for (size_t t = 1; t < threads; ++t)
      parts.push_back(std::async(std::launch::async, prepare_rows, std::min(rows.size(), t * step),
                                 std::min(rows.size(), (t + 1) * step)));
    prepare_rows(0, std::min(rows.size(), step));
    for (auto& f : parts) f.get();
  }

  std::set<std::string> used;
  try {
    used = used_future.get();
  } catch (const BackendError&) {
    return FileOutcome::stop_pass;  // cancelled
  } catch (const TicketReadFailed& e) {
    if (e.unreachable) {
      st.error(fmt::format("{}: {} — the file stays in the watch folder and will be retried next poll", name,
                           e.what()));
      return FileOutcome::stop_pass;
    }
    // Staging without knowing every used ticket would stage them again.
    st.error(
        fmt::format("{}: the tickets already used could not be read ({}) — nothing was staged; the file "
                    "stays in the watch folder and will be retried next poll",
                    name, e.what()));
    return FileOutcome::left;
  }

  StagingWindow::Hooks hooks;
  hooks.insert = [&](const std::string& batch) { insert_staged_rows(st.client(), batch); };
  hooks.sync = [&](const Record& entry) { st.sync(entry); };
  hooks.row_failed = [&](size_t i, const std::string& message) {
    st.error(fmt::format("{} row {}: {}", name, i + 1, message));
  };
  hooks.outage = [&](size_t i, const BackendError& e) {
    st.error(fmt::format("{} row {}: {} — the file stays in the watch folder and will be retried next poll",
                         name, i + 1, outage_text(e)));
  };
  hooks.already_staged = [&](const std::string& ref) {
    return duplicate_entry(ref, local_fmt(st.local_now(), false));
  };
  StagingWindow window(std::move(hooks), used, st.opt.staging_batch_rows);

  for (size_t i = 0; i < prepared.size(); ++i) {
    Prepared& p = prepared[i];
    // Whether an earlier row of this file with the same ticket was staged
    // decides whether this one is a duplicate.
    if (window.holds(p.ref) && !window.flush()) return FileOutcome::stop_pass;
    if (used.count(p.ref)) {
      window.duplicate(duplicate_entry(p.ref, local_fmt(st.local_now(), false)));
      continue;
    }
    if (!p.failure.empty() || p.payload.empty()) {
      window.failed(i, p.failure);
    } else {
      // A row that would take the request past its byte cap starts the next one.
      if (!window.fits(p.payload.size()) && !window.flush()) return FileOutcome::stop_pass;
      window.stage(i, p.ref, std::move(p.payload), std::move(p.entry));
    }
    if (window.full() && !window.flush()) return FileOutcome::stop_pass;
  }
  if (!window.flush()) return FileOutcome::stop_pass;
  const bool all_ok = window.all_ok();

  const std::string target_name = stamped_file_name(name, !all_ok, st.local_now());
  move_into(file, (all_ok ? ctx.processed : ctx.errors) / path_from_utf8(target_name));
  return FileOutcome::moved;
}

struct PassResult {
  // Every CSV file the pass listed, whatever became of it: what Sync Now reports.
  size_t listed = 0;
  std::optional<std::string> fatal;  // the run must end with this status
  bool cancelled = false;
  bool busy = false;  // another process or PC was working on the folder
};

PassResult run_pass(State& st, const FolderWatchConfig& cfg, const UserIds& ids,
                    const std::function<bool()>& cancelled) {
  PassResult res;
  WatchFolderPassLock lock(cfg.watch_folder, cancelled);
  if (lock.busy()) {
    res.busy = true;
    st.error(busy_folder_text(cfg.watch_folder, lock.holder()));
    return res;
  }
  if (!lock.owns()) {
    res.cancelled = true;
    return res;
  }
  if (auto err = ensure_subfolders(cfg.watch_folder)) {
    res.fatal = *err;
    return res;
  }
  std::vector<fs::path> files;
  try {
    WatchListing listing = list_watch_folder(cfg.watch_folder);
    files = std::move(listing.files);
    std::vector<std::string> fresh;
    {
      std::lock_guard<std::mutex> g(st.mu);
      std::set<std::string> now(listing.links.begin(), listing.links.end());
      for (const auto& name : listing.links)
        if (!st.reported_links.count(name)) fresh.push_back(name);
      st.reported_links = std::move(now);  // one that went away is told about again if it comes back
    }
    for (const auto& name : fresh)
      st.error(fmt::format(
          "{}: skipped — it is a link, and only files lying in the watch folder are imported", name));
  } catch (const fs::filesystem_error& e) {
    res.fatal = fmt::format("Cannot list watch folder {}: {}", native_path_text(cfg.watch_folder),
                            reason_of(e.code()));
    return res;
  }
  res.listed = files.size();

  PassContext ctx{
      st, cfg, resolve_col_map(cfg.col_map), cfg.watch_folder / "processed", cfg.watch_folder / "errors",
      ids};
  for (const auto& file : files) {
    if (CancelScope::cancelled()) break;
    try {
      if (process_file(ctx, file) == FileOutcome::stop_pass) break;
    } catch (const fs::filesystem_error& e) {
      std::string msg = reason_of(e.code());
      if (!e.path2().empty()) msg = fmt::format("cannot move to {}: {}", native_path_text(e.path2()), msg);
      st.error(fmt::format("{}: {}", utf8_of(file.filename()), msg));
    } catch (const std::exception& e) {
      st.error(fmt::format("{}: {}", utf8_of(file.filename()), e.what()));
    } catch (...) {
      st.error(fmt::format("{}: unexpected failure", utf8_of(file.filename())));
    }
  }
  return res;
}

// Steps 1 to 4 of a run: the configuration, the folder, the user, the subfolders.
struct Prepared {
  FolderWatchConfig cfg;
  std::string watch_text;
  AccountIds ids;
};

// A poller goes on when the account could not be confirmed (its passes ask
// again); a single pass ends, saying why.
std::optional<Prepared> prepare(State& st, bool poller) {
  Prepared p;
  p.cfg = read_folder_watch_config(st.config);
  p.watch_text = native_path_text(p.cfg.watch_folder);
  std::error_code ec;
  if (p.cfg.watch_folder.empty() || !fs::is_directory(p.cfg.watch_folder, ec)) {
    st.status(false, "Watch folder not found: " + p.watch_text);
    return std::nullopt;
  }
  p.ids = resolve_ids(st);
  if (p.ids.status == AccountIds::Status::NotSignedIn) {
    st.status(false, kNotSignedIn);
    return std::nullopt;
  }
  if (p.ids.status == AccountIds::Status::Outage && !CancelScope::cancelled()) {
    if (!poller) {
      st.status(false, account_outage_text(p.ids));
      return std::nullopt;
    }
    st.error(account_outage_text(p.ids));
  }
  if (auto err = ensure_subfolders(p.cfg.watch_folder)) {
    st.status(false, *err);
    return std::nullopt;
  }
  return p;
}

milliseconds interval_of(double seconds) {
  const double capped = std::min(seconds, 366.0 * 86400.0);
  return milliseconds(std::max<long long>(1, std::llround(capped * 1000.0)));
}

// Runs under its loop's cancel scope (see EngineLifecycle::start).
void poll_loop(const std::shared_ptr<State>& st, const std::shared_ptr<StopEvent>& stop, std::uint64_t gen) {
  try {
    auto prepared = prepare(*st, true);
    if (!prepared) {
      st->clear_running(gen);
      return;
    }
    st->status(true, "Watching " + prepared->watch_text);
    const auto interval = interval_of(prepared->cfg.poll_interval_seconds);
    AccountIds ids = prepared->ids;
    for (bool first = true; !stop->is_set(); first = false) {
      // Once per pass: a seat user's pass never runs under an owner id guessed during a blip.
      if (!first) ids = resolve_ids(*st);
      if (stop->is_set()) break;
      if (ids.status == AccountIds::Status::NotSignedIn) {
        st->status(false, kNotSignedIn);
        st->clear_running(gen);
        return;
      }
      if (ids.ok()) {
        auto res =
            run_pass(*st, prepared->cfg, UserIds{ids.user_id, ids.admin_id}, [&] { return stop->is_set(); });
        if (res.fatal) {
          st->status(false, *res.fatal);
          st->clear_running(gen);
          return;
        }
      } else if (!first) {
        st->error(account_outage_text(ids));
      }
      if (stop->wait_for(interval)) break;
    }
    st->status(false, "Stopped");
  } catch (const std::exception& e) {
    st->status(false, e.what());
  } catch (...) {
    st->status(false, "The folder watch stopped after an unexpected failure");
  }
  st->clear_running(gen);
}

}  // namespace

// ---------------------------------------------------------------------------

FolderWatchEngine::FolderWatchEngine(Record config, SyncCallback on_sync, ErrorCallback on_error,
                                     StatusCallback on_status)
    : FolderWatchEngine(std::move(config), std::move(on_sync), std::move(on_error), std::move(on_status),
                        FolderWatchOptions{}) {}

FolderWatchEngine::FolderWatchEngine(Record config, SyncCallback on_sync, ErrorCallback on_error,
                                     StatusCallback on_status, FolderWatchOptions options)
    : state_(std::make_shared<State>()) {
  state_->config = std::move(config);
  state_->on_sync = std::move(on_sync);
  state_->on_error = std::move(on_error);
  state_->on_status = std::move(on_status);
  state_->opt = std::move(options);
  life_ = std::make_unique<EngineLifecycle>(std::shared_ptr<LifecycleCore>(state_, &state_->life), running,
                                            state_->opt.destroy_grace);
}

// The lifecycle shuts down (the loops' transfers cancelled, so they end within
// moments) and waits; one that does not (a disk that hangs) finishes on its
// own with the state it holds.
FolderWatchEngine::~FolderWatchEngine() = default;

void FolderWatchEngine::start() {
  // A stopped loop may still be finishing its pass: its own stop signal keeps
  // it from looping again, and the pass lock keeps it from overlapping the new one.
  life_->start([st = state_](const LoopRun& run) { poll_loop(st, run.stop, run.generation); });
}

void FolderWatchEngine::stop() {
  life_->stop();
  notify_pass_lock_waiters();
}

void FolderWatchEngine::disconnect() { life_->disconnect(); }

void FolderWatchEngine::shutdown() {
  life_->shutdown();
  notify_pass_lock_waiters();
}

void FolderWatchEngine::run_once() {
  // Only the shared state from here on: the engine may be destroyed meanwhile.
  const auto st = state_;
  life_->run_once([&st] {
    const auto cancel = CancelScope::flag();
    try {
      if (auto prepared = prepare(*st, false)) {
        if (!prepared->ids.ok()) return;  // cancelled while asking
        st->status(true, "Scanning " + prepared->watch_text + "…");
        auto res = run_pass(*st, prepared->cfg, UserIds{prepared->ids.user_id, prepared->ids.admin_id},
                            [&] { return cancel->cancelled(); });
        if (res.fatal)
          st->status(false, *res.fatal);
        else if (res.busy)
          st->status(false,
                     "Manual sync skipped — the watch folder is in use by another copy of the program.");
        else if (res.listed > 0)
          st->status(false, fmt::format("Manual sync complete — processed {} file(s).", res.listed));
        else
          st->status(false, "Manual sync complete — no new files found.");
      }
    } catch (const std::exception& e) {
      st->status(false, e.what());
    } catch (...) {
      st->status(false, "The manual sync stopped after an unexpected failure");
    }
  });
}

std::optional<std::pair<std::string, std::string>> FolderWatchEngine::_resolve_user() {
  auto ids = resolve_user(*state_);
  if (!ids) return std::nullopt;
  return std::make_pair(ids->user_id, ids->admin_id);
}

std::set<std::string> FolderWatchEngine::_fetch_existing_tickets(const std::string& admin_id) {
  return fetch_existing_tickets(state_->client(), admin_id);
}

void FolderWatchEngine::_process_file(const fs::path& file, const fs::path& processed, const fs::path& errors,
                                      const Record& col_map, int skip_rows, const std::string& weight_unit,
                                      const std::string& user_id, const std::string& admin_id) {
  FolderWatchConfig cfg = read_folder_watch_config(
      Record{{"col_map", col_map}, {"skip_rows", skip_rows}, {"weight_unit", weight_unit}});
  cfg.watch_folder = file.parent_path();
  WatchFolderPassLock lock(cfg.watch_folder);
  if (lock.busy()) {
    state_->error(busy_folder_text(cfg.watch_folder, lock.holder()));
    return;
  }
  PassContext ctx{*state_, cfg, resolve_col_map(cfg.col_map), processed, errors, UserIds{user_id, admin_id}};
  process_file(ctx, file);
}

}  // namespace tarnwick
