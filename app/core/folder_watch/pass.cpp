/*
 * Runs one pass over the watch folder and makes the checks that come before a run's first pass.
 * prepare reads the configuration, confirms the folder and the account, and gives nothing once it
 * has set a failing status. run_pass takes the folder's lock, lists the files and hands them one
 * by one to process_file. Its PassResult tells the caller why a pass ended early, while trouble
 * with a single file goes only to st.error.
 */
#include "folder_watch/pass.h"

#include <fmt/format.h>

#include <exception>
#include <mutex>
#include <set>
#include <vector>

#include "folder_watch/file_moves.h"
#include "folder_watch/pass_lock.h"
#include "folder_watch/stage_file.h"
#include "folder_watch/watch_entries.h"
#include "util/cancel.h"

namespace tarnwick::folder_watch_detail {

namespace fs = std::filesystem;

namespace {

std::string reason_of(const std::error_code& ec) { return ec.message(); }

}  // namespace

PassResult run_pass(State& st, const FolderWatchConfig& cfg, const UserIds& ids,
                    const std::function<bool()>& cancelled) {
  PassResult res;
  // Held until run_pass returns, so listing, staging and moving all happen under one lock.
  // `cancelled` matters only to this wait; the file loop asks CancelScope.
  WatchFolderPassLock lock(cfg.watch_folder, cancelled);
  // Tested before owns(), which is false for a busy folder too; what remains below is a wait given
  // up.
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
      // st.mu covers only the comparison with the links already reported; the messages go out
      // after it is released.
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
  // Set before the loop, so a pass that stops at file 2 of 5 still reports 5.
  res.listed = files.size();

  PassContext ctx{
      st, cfg, resolve_col_map(cfg.col_map), cfg.watch_folder / "processed", cfg.watch_folder / "errors",
      ids};
  for (const auto& file : files) {
    if (CancelScope::cancelled() || ctx.signed_out || ctx.account_outage) break;
    try {
      // Both moved and left go on to the next file, as does an exception below.
      if (process_file(ctx, file) == FileOutcome::stop_pass) break;
    } catch (const fs::filesystem_error& e) {
      std::string msg = reason_of(e.code());
      // path2 is set when the failed operation had two paths, such as a move.
      if (!e.path2().empty()) msg = fmt::format("cannot move to {}: {}", native_path_text(e.path2()), msg);
      st.error(fmt::format("{}: {}", utf8_of(file.filename()), msg));
    } catch (const std::exception& e) {
      st.error(fmt::format("{}: {}", utf8_of(file.filename()), e.what()));
    } catch (...) {
      st.error(fmt::format("{}: unexpected failure", utf8_of(file.filename())));
    }
  }
  res.signed_out = ctx.signed_out;
  res.account_outage = ctx.account_outage;
  return res;
}

std::optional<Prepared> prepare(State& st, bool poller) {
  Prepared p;
  p.cfg = read_folder_watch_config(st.config);
  p.watch_text = native_path_text(p.cfg.watch_folder);
  std::error_code ec;
  // With ec given, a folder that cannot be queried counts as not found instead of throwing.
  if (p.cfg.watch_folder.empty() || !fs::is_directory(p.cfg.watch_folder, ec)) {
    st.status(false, "Watch folder not found: " + p.watch_text);
    return std::nullopt;
  }
  p.ids = pass_ids(st);
  if (p.ids.status == AccountIds::Status::NotSignedIn) {
    st.status(false, kNotSignedIn);
    return std::nullopt;
  }
  // After a cancel an outage is not reported, and preparation goes on.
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

}  // namespace tarnwick::folder_watch_detail
