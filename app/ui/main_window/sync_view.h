#pragma once
// The Sync page (key "sync"): starting and stopping the folder watch, Sync Now,
// the engine's state, the activity feed of this session, the Auto-poll and
// Auto-match switches, the Actions menu, and the Import Review card below.
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "records.h"
#include "review/sync_rules.h"
#include "ui/engine_relay.h"
#include "ui/main_window/page.h"

class QLabel;
class QPushButton;
class QMenu;

namespace tarnwick {
class FolderWatchEngine;
}

namespace tarnwick::ui {

class ImportReview;
class RecordTable;
class Switch;

class SyncView : public Page {
  Q_OBJECT
 public:
  explicit SyncView(PageHost& win);
  ~SyncView() override;

  // The countdown to the next poll, ticked every second by the main window.
  void _tick_countdown();
  int countdownTicks() const { return countdown_ticks_; }

  void _start_sync();
  void _stop_sync();
  void _toggle_sync();
  void _sync_now();
  void _on_sync_now_done();
  void _on_sync_entry(const Record& entry);
  void _on_sync_error(const std::string& message);
  void _clear_activity_log();
  // Redraws the feed now; entries ask for it through a redraw that a burst shares.
  void _rebuild_feed();
  void _on_auto_poll_toggle(bool on);
  void _on_auto_match_sync_toggle(bool on);
  void _show_sync_actions_menu();
  void _quick_create_import_template();
  void shutdown() override;

  // _dupe_tickets_pending: taken and emptied by Import Review's refresh after a sync.
  std::vector<std::string> takePendingDuplicates();
  const std::vector<std::string>& pendingDuplicates() const { return dupe_tickets_pending_; }
  bool autoMatchOnSync() const;

  // State and widgets, for the tests.
  bool syncRunning() const { return state_.polling(); }
  long long countdown() const { return state_.countdown(); }
  bool hasEngine() const { return sync_engine_ != nullptr; }
  const review::ActivityLog& activityLog() const { return sync_log_; }
  QLabel* stateLabel() const { return state_lbl_; }
  QLabel* lastEventLabel() const { return last_lbl_; }
  QPushButton* startStopButton() const { return start_btn_; }
  QPushButton* syncNowButton() const { return sync_now_btn_; }
  QPushButton* actionsButton() const { return actions_btn_; }
  QPushButton* clearButton() const { return clear_btn_; }
  Switch* autoPollSwitch() const { return auto_poll_; }
  Switch* autoMatchSwitch() const { return auto_match_; }
  RecordTable* feed() const { return feed_; }
  ImportReview* importReview() const { return review_; }
  // The Actions menu, built with the page; popped up at the mouse pointer.
  QMenu* actionsMenu() const { return actions_menu_; }  // null until first opened

 private:
  // Engine reports, tagged with the generation of the poller that sent them (0 for Sync Now).
  void onStatus(std::uint64_t gen, bool connected, const std::string& message);
  void applyState();
  void scheduleFeedRebuild();
  void _apply_auto_poll_ui();
  std::unique_ptr<FolderWatchEngine> makeEngine(const Record& config, std::uint64_t gen);
  void retire(std::unique_ptr<FolderWatchEngine> engine, std::uint64_t gen);

  EngineRelay relay_;  // the engines' reports reach the page only while it lives
  review::SyncState state_;
  review::ActivityLog sync_log_;
  std::vector<std::string> dupe_tickets_pending_;
  std::unique_ptr<FolderWatchEngine> sync_engine_;  // _sync_engine
  std::uint64_t engine_gen_ = 0;
  // Stopped pollers still finishing their pass; dropped when they report their end.
  std::vector<std::pair<std::uint64_t, std::unique_ptr<FolderWatchEngine>>> retired_;
  int countdown_ticks_ = 0;
  bool feed_dirty_ = false;

  QPushButton* actions_btn_ = nullptr;
  QMenu* actions_menu_ = nullptr;
  QLabel* state_lbl_ = nullptr;
  QPushButton* start_btn_ = nullptr;
  QPushButton* sync_now_btn_ = nullptr;
  Switch* auto_poll_ = nullptr;
  Switch* auto_match_ = nullptr;
  QLabel* last_lbl_ = nullptr;
  QPushButton* clear_btn_ = nullptr;
  RecordTable* feed_ = nullptr;
  ImportReview* review_ = nullptr;
};

}  // namespace tarnwick::ui
