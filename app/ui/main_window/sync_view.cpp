/*
 * Shows folder-watch sync on one page: a status card with its controls, a feed of this session's
 * events, and the import review below them. A background poller and the one-off Sync Now pass are
 * both engines from makeEngine, whose callbacks come back through relay_ as entries, errors and
 * status reports. state_ decides what the state label and the Start/Stop button say, and
 * applyState copies it to the widgets after a change. Each poller carries a generation number, 0
 * being kept for Sync Now, so that late reports of a replaced poller can be told apart. Stopped
 * pollers wait in retired_ until their last report or until shutdown().
 */
#include "ui/main_window/sync_view.h"

#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "backend/supabase_client.h"
#include "folder_watch/engine.h"
#include "settings/settings.h"
#include "ui/dialogs/pick_list_forms.h"
#include "ui/dialogs/prompts.h"
#include "ui/dialogs/template_editor.h"
#include "ui/main_window/import_review.h"
#include "ui/main_window/sync_columns.h"
#include "ui/text.h"
#include "ui/theme/palette.h"
#include "ui/theme/record_table.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "ui/tray/companion_bus.h"
#include "util/unicode.h"

namespace tarnwick::ui {

namespace {

// The feed shows what the log holds, with each entry's cells worked out once.
constexpr const char* kCells = "__cells";

// Stores the cells as [text, color] pairs, in the order of the feed's columns. The entry is taken
// by value, so the caller's record stays without the extra key.
Record with_cells(Record entry) {
  Record cells = Record::array();
  for (const auto& c : review::feed_cells(entry)) cells.push_back(Record::array({c.text, c.color}));
  entry[kCells] = std::move(cells);
  return entry;
}

// The lambdas read kCells by column position and expect strings there, so every record given to
// the feed must have gone through with_cells first.
std::vector<Column> feed_columns() {
  std::vector<Column> cols;
  const auto& layout = review::feed_columns();
  for (size_t i = 0; i < layout.size(); ++i) {
    Column c;
    c.header = QString::fromUtf8(layout[i].name);
    if (c.header.isEmpty()) c.header = QStringLiteral("OK");
    c.width = layout[i].width;
    c.points = 10;
    c.text = [i](const Record& r) { return to_qstring(r[kCells][i][0].get_ref<const std::string&>()); };
    c.color = [i](const Record& r) { return light_color(r[kCells][i][1].get_ref<const std::string&>()); };
    // elide_cells wraps the c.text set above and copies the width and font as they are now, so it
    // has to come after them. A column 100 wide leaves 86 pixels for its text.
    if (i == 0)
      c.fit_content = true;  // the ticket reference is shown whole
    else
      elide_cells(c);
    cols.push_back(std::move(c));
  }
  return cols;
}

// A missing value or one of another type counts as unset and gives dflt, so a hand-edited settings
// file cannot make the page fail here.
bool setting_bool(std::string_view key, bool dflt) {
  const Record v = settings().get(key);
  return v.is_boolean() ? v.get<bool>() : dflt;
}

// Called from the switches' slots, and Qt does not support exceptions leaving a slot, so a failed
// write ends here as a line on stderr.
void store_setting(std::string_view key, Record value) {
  try {
    settings().set(key, std::move(value));
  } catch (const std::exception& e) {
    // The store keeps the value for this run; the file could not take it.
    std::fprintf(stderr, "Settings could not be saved: %s\n", e.what());
  }
}

// Returns an empty string when the setting is absent, is not a string or holds only whitespace;
// callers test for empty alone.
std::string watch_folder_setting() {
  const Record v = settings().get("watch_folder");
  return v.is_string() ? trim_ws(v.get_ref<const std::string&>()) : std::string();
}

}  // namespace

SyncView::SyncView(PageHost& win) : Page(win, QStringLiteral("sync")), relay_(win) {
  addHeader(QStringLiteral("Sync"), QStringLiteral("Folder watch  ·  Import review"));
  actions_btn_ = make_button(QStringLiteral("⚡  Actions ▾"), "secondary", 130, 32, 11, false, header());
  actions_btn_->setObjectName(QStringLiteral("SyncActionsButton"));
  if (auto* row = qobject_cast<QHBoxLayout*>(header()->layout())) row->addWidget(actions_btn_);
  connect(actions_btn_, &QPushButton::clicked, this, &SyncView::_show_sync_actions_menu);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("SyncScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget(scroll);
  auto* lay = new QVBoxLayout(body);
  lay->setContentsMargins(24, 0, 24, 24);
  lay->setSpacing(10);
  scroll->setWidget(body);
  pageLayout()->addWidget(scroll, 1);

  // Status card.
  auto* status = new Card(light_color("CARD"), 12, body);
  status->setObjectName(QStringLiteral("SyncStatusCard"));
  auto* status_lay = new QVBoxLayout(status);
  status_lay->setContentsMargins(20, 12, 20, 10);
  status_lay->setSpacing(4);
  auto* controls = new QHBoxLayout;
  state_lbl_ = make_label(QStringLiteral("● NOT RUNNING"), 12, true, "MUTED", status);
  state_lbl_->setObjectName(QStringLiteral("SyncStateLabel"));
  controls->addWidget(state_lbl_);
  controls->addStretch(1);
  sync_now_btn_ = make_button(QStringLiteral("⟳  Sync Now"), "plain", 110, 32, 11, true, status);
  sync_now_btn_->setObjectName(QStringLiteral("SyncNowButton"));
  controls->addWidget(sync_now_btn_);
  controls->addSpacing(8);
  start_btn_ = make_button(QStringLiteral("▶  Start Sync"), "primary", 120, 32, 11, true, status);
  start_btn_->setObjectName(QStringLiteral("SyncStartStopButton"));
  controls->addWidget(start_btn_);
  status_lay->addLayout(controls);
  connect(sync_now_btn_, &QPushButton::clicked, this, &SyncView::_sync_now);
  connect(start_btn_, &QPushButton::clicked, this, &SyncView::_toggle_sync);

  auto* foot = new QHBoxLayout;
  foot->setSpacing(0);
  auto_poll_ = new Switch(QStringLiteral("Auto-poll"), status);
  auto_poll_->setObjectName(QStringLiteral("AutoPollSwitch"));
  set_font(auto_poll_, 11);
  auto_poll_->setTextColor(light_color("MUTED"));
  auto_poll_->setOnColor(light_color("GREEN"));
  // Restored before toggled is connected further down, so loading the stored value neither writes
  // it back nor runs the toggle's side effects. The same holds for the auto-match switch.
  auto_poll_->setChecked(setting_bool("auto_poll_enabled", true));
  foot->addWidget(auto_poll_);
  foot->addSpacing(16);
  auto* vline = new QFrame(status);
  vline->setObjectName(QStringLiteral("Separator"));
  vline->setFixedSize(1, 18);
  foot->addWidget(vline);
  foot->addSpacing(16);
  auto_match_ = new Switch(QStringLiteral("Auto-match on sync"), status);
  auto_match_->setObjectName(QStringLiteral("AutoMatchSwitch"));
  set_font(auto_match_, 11);
  auto_match_->setTextColor(light_color("MUTED"));
  auto_match_->setOnColor(light_color("BLUE"));
  auto_match_->setChecked(setting_bool("auto_match_after_sync", false));
  foot->addWidget(auto_match_);
  foot->addSpacing(16);
  last_lbl_ = make_label(QStringLiteral("Set a Watch Folder in Settings, then press Start Sync."), 10, false,
                         "SUBTLE", status);
  last_lbl_->setObjectName(QStringLiteral("SyncLastEventLabel"));
  last_lbl_->setMinimumWidth(0);
  // With the Ignored policy a long status message cannot widen the page, which has no horizontal
  // scroll bar to reach the rest.
  last_lbl_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  foot->addWidget(last_lbl_, 1);
  status_lay->addLayout(foot);
  connect(auto_poll_, &Switch::toggled, this, &SyncView::_on_auto_poll_toggle);
  connect(auto_match_, &Switch::toggled, this, &SyncView::_on_auto_match_sync_toggle);
  lay->addWidget(status);

  // Activity card.
  auto* activity = new Card(light_color("CARD"), 12, body);
  activity->setObjectName(QStringLiteral("SyncActivityCard"));
  auto* act_lay = new QVBoxLayout(activity);
  act_lay->setContentsMargins(12, 10, 12, 10);
  act_lay->setSpacing(4);
  auto* act_head = new QHBoxLayout;
  act_head->setContentsMargins(4, 0, 4, 0);
  act_head->addWidget(
      make_label(QStringLiteral("RECENT ACTIVITY (this session)"), 9, true, "MUTED", activity));
  act_head->addStretch(1);
  clear_btn_ = make_button(QStringLiteral("Clear"), "flat", 56, 22, 10, false, activity);
  clear_btn_->setObjectName(QStringLiteral("ClearActivityButton"));
  act_head->addWidget(clear_btn_);
  act_lay->addLayout(act_head);
  connect(clear_btn_, &QPushButton::clicked, this, &SyncView::_clear_activity_log);
  feed_ = new RecordTable(feed_columns(), activity);
  feed_->setObjectName(QStringLiteral("ActivityFeed"));
  feed_->setAccessibleName(QStringLiteral("Recent activity"));
  feed_->horizontalHeader()->setAccessibleName(QStringLiteral("Recent activity columns"));
  feed_->horizontalHeader()->hide();
  feed_->setRowHeight(33);
  feed_->setRowRadius(6);
  // At 33 pixels a row this shows about two entries at a time; older ones are reached by
  // scrolling.
  feed_->setFixedHeight(80);
  feed_->setEmptyMessage(QStringLiteral("Sync activity will appear here once running."), 11);
  act_lay->addWidget(feed_);
  lay->addWidget(activity);

  review_ = new ImportReview(*this, win);
  lay->addWidget(review_);
  lay->addStretch(1);

  // The switch was set without its signal, so the Start button's visibility has to be brought in
  // line by hand, as do the label and button texts.
  _apply_auto_poll_ui();
  applyState();
}

// The engine callbacks capture this, so the relay is cut in the destructor's body, before any
// member they use is destroyed.
SyncView::~SyncView() { relay_.cut(); }

// gen is captured by value and comes back with each status report: 0 marks a Sync Now pass,
// anything else the poller started under that number. The callbacks end in widget calls, which Qt
// allows on the GUI thread only, so they must not be handed over without relay_.
std::unique_ptr<FolderWatchEngine> SyncView::makeEngine(const Record& config, std::uint64_t gen) {
  FolderWatchOptions options;
  // The window's client outlives every pass; the engine only borrows it.
  options.client = std::shared_ptr<SupabaseClient>(&client(), [](SupabaseClient*) {});
  return std::make_unique<FolderWatchEngine>(
      config, relay_.bind([this](const Record& entry) { _on_sync_entry(entry); }),
      relay_.bind([this](const std::string& message) { _on_sync_error(message); }),
      relay_.bind(
          [this, gen](bool connected, const std::string& message) { onStatus(gen, connected, message); }),
      std::move(options));
}

// Keeps an engine that was already told to stop alive under its own number, until onStatus
// receives its disconnected report or shutdown() clears the list. A null engine is ignored.
void SyncView::retire(std::unique_ptr<FolderWatchEngine> engine, std::uint64_t gen) {
  if (engine) retired_.emplace_back(gen, std::move(engine));
}

void SyncView::_start_sync() {
  const std::string watch = watch_folder_setting();
  if (watch.empty()) {
    state_.no_folder();
    last_lbl_->setText(QStringLiteral("Set a Watch Folder in Settings → Data Source."));
    applyState();
    return;
  }
  // Must run before engine_gen_ takes the new number below, since the old engine is filed under
  // the old one. The move leaves sync_engine_ null.
  if (sync_engine_) {  // a start while polling replaces the poller
    sync_engine_->stop();
    retire(std::move(sync_engine_), engine_gen_);
  }
  // One snapshot feeds both the engine's config and the countdown, so the two cannot disagree if
  // the settings change in between.
  const Record snapshot = settings().load();
  const Record config = review::_build_sync_config(watch, snapshot);
  // The number has to exist before the engine does, because the status callback captures it.
  const std::uint64_t gen = state_.start(review::countdown_start(snapshot));
  sync_engine_ = makeEngine(config, gen);
  // Set before start(), so that the new poller's first report already matches the current number
  // and is not taken for a superseded one.
  engine_gen_ = gen;
  sync_engine_->start();
  applyState();
  emit companion_bus().syncStarted();
}

// Also valid with no engine, for instance after the poller ended by itself: the state, label and
// bus signal are still brought to stopped.
void SyncView::_stop_sync() {
  if (sync_engine_) {
    sync_engine_->stop();
    retire(std::move(sync_engine_), engine_gen_);
  }
  state_.stop();
  last_lbl_->setText(QStringLiteral("Sync stopped."));
  applyState();
  emit companion_bus().syncStopped();
}

// Follows state_ rather than the engine pointer, as the button's colour does, so a click does what
// the button shows.
void SyncView::_toggle_sync() {
  if (state_.polling())
    _stop_sync();
  else
    _start_sync();
}

void SyncView::_sync_now() {
  const std::string watch = watch_folder_setting();
  if (watch.empty()) {
    show_warning(this, QStringLiteral("No Watch Folder"),
                 QStringLiteral("Set a Watch Folder in Settings → Data Source first."));
    return;
  }
  const Record config = review::_build_sync_config(watch, settings().load());
  // Disabled until _on_sync_now_done, so the button cannot start a second pass while one runs. A
  // poller may be running alongside; this method leaves it alone.
  sync_now_btn_->setEnabled(false);
  sync_now_btn_->setText(QStringLiteral("⟳  Syncing…"));
  state_.manual_begin();
  applyState();
  // Shared because the work lambda must keep the engine alive after this method returns. Success
  // and failure both end in _on_sync_now_done, otherwise the button would stay disabled.
  std::shared_ptr<FolderWatchEngine> engine = makeEngine(config, 0);
  ordered([engine] { engine->run_once(); }, [this] { _on_sync_now_done(); },
          [this](const QString&) { _on_sync_now_done(); });
}

void SyncView::_on_sync_now_done() {
  sync_now_btn_->setEnabled(true);
  sync_now_btn_->setText(QStringLiteral("⟳  Sync Now"));
  state_.manual_done();
  applyState();
  // The pass is over, so the review is refreshed with a shorter delay than the 3000 that
  // _on_sync_entry asks for while more entries may follow.
  review_->scheduleRefreshAfterSync(600);
}

// Takes reports from Sync Now passes, the current poller and retired ones. Say poller 1 was
// replaced by poller 2: a late disconnect from 1 leaves the label alone, but still reaches state_
// and frees engine 1 from retired_. If 1 was stopped with no successor, sync_engine_ is null and
// its closing message is shown.
void SyncView::onStatus(std::uint64_t gen, bool connected, const std::string& message) {
  // A replaced poller's last words arrive after its successor's first ones and
  // must not cover them.
  const bool superseded = gen != 0 && sync_engine_ && engine_gen_ != gen;
  if (!superseded) last_lbl_->setText(to_qstring(message));
  if (gen == 0) {
    state_.manual_status(connected);
  } else {
    state_.poller_status(gen, connected);
    if (!connected) {
      // Its last report: the poller's thread is ending.
      if (sync_engine_ && engine_gen_ == gen) sync_engine_.reset();
      // The line above covers a poller that ended without being stopped here; this one covers
      // those that _stop_sync or a restart put aside.
      std::erase_if(retired_, [gen](const auto& r) { return r.first == gen; });
    }
  }
  applyState();
  // Sent after state_ has taken the report, so listeners get the polling flag as it is now.
  emit companion_bus().syncStatus(state_.polling(), connected, to_qstring(message));
}

// Only the log's copy carries the prepared cells; the bus and the duplicate check get the entry as
// it came. Ticket references noted as duplicates gather until takePendingDuplicates collects them.
void SyncView::_on_sync_entry(const Record& entry) {
  sync_log_.add(with_cells(entry));
  review::note_duplicate(dupe_tickets_pending_, entry);
  last_lbl_->setText(to_qstring(review::last_event_text(entry)));
  scheduleFeedRebuild();
  state_.entry_arrived();
  review_->scheduleRefreshAfterSync(3000);
  emit companion_bus().syncEntry(entry);
}

// An error becomes a feed row of its own, stamped with the local time, such as 14:05:09, when it
// is handled here. The last-event label is left as it was.
void SyncView::_on_sync_error(const std::string& message) {
  sync_log_.add(with_cells(
      review::error_entry(message, QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString())));
  scheduleFeedRebuild();
  emit companion_bus().syncError(to_qstring(message));
}

// Empties only the log behind the feed; pending duplicates and the review stay. Redrawing directly
// also clears feed_dirty_, so a rebuild still queued does nothing.
void SyncView::_clear_activity_log() {
  sync_log_.clear();
  _rebuild_feed();
}

void SyncView::scheduleFeedRebuild() {
  // A pass over a big file hands its entries over in one burst: the feed is
  // redrawn once for all of them, as soon as the burst has been taken in.
  if (feed_dirty_) return;
  feed_dirty_ = true;
  // A zero timer fires once the events already waiting are handled. With this as its context it is
  // dropped if the view is destroyed first.
  QTimer::singleShot(0, this, [this] {
    if (feed_dirty_) _rebuild_feed();
  });
}

void SyncView::_rebuild_feed() {
  feed_dirty_ = false;
  std::vector<Record> rows;
  rows.reserve(sync_log_.shown());
  for (size_t i = 0; i < sync_log_.shown(); ++i) rows.push_back(sync_log_.at(i));
  feed_->setRecords(std::move(rows));
}

void SyncView::_tick_countdown() {
  ++countdown_ticks_;
  state_.tick();
  applyState();
}

// Safe to call after any change of state_, even on each countdown tick, since texts are set only
// when they differ. The button's kind changes only together with its text, so button_text() must
// differ between polling and not polling.
void SyncView::applyState() {
  const auto& l = state_.label();
  if (state_lbl_->text() != to_qstring(l.text)) state_lbl_->setText(to_qstring(l.text));
  set_tone(state_lbl_, l.color);
  const QString button = to_qstring(state_.button_text());
  if (start_btn_->text() != button) {
    start_btn_->setText(button);
    set_kind(start_btn_, state_.polling() ? "danger" : "primary");
  }
}

// Without auto-poll there is no Start/Stop button; Sync Now remains available.
void SyncView::_apply_auto_poll_ui() { start_btn_->setVisible(auto_poll_->isChecked()); }

void SyncView::_on_auto_poll_toggle(bool on) {
  store_setting("auto_poll_enabled", on);
  // Hiding the button while a poller runs would leave no way to stop it from this card, so it is
  // stopped first. Switching auto-poll on only brings the button back and starts nothing.
  if (!on && state_.polling()) _stop_sync();
  _apply_auto_poll_ui();
}

void SyncView::_on_auto_match_sync_toggle(bool on) { store_setting("auto_match_after_sync", on); }

// Reads the switch, not the settings, so the choice holds for this run even when it could not be
// written to the file.
bool SyncView::autoMatchOnSync() const { return auto_match_->isChecked(); }

// Swapping empties the pending list, so each noted duplicate is handed out once; a second call
// with no new entries in between returns nothing.
std::vector<std::string> SyncView::takePendingDuplicates() {
  std::vector<std::string> out;
  out.swap(dupe_tickets_pending_);
  return out;
}

void SyncView::_show_sync_actions_menu() {
  // Made when first asked for: many sessions never open it.
  if (!actions_menu_) {
    actions_menu_ = new QMenu(this);
    actions_menu_->setObjectName(QStringLiteral("SyncActionsMenu"));
    actions_menu_->setTearOffEnabled(false);
    set_font(actions_menu_, 10);
    actions_menu_->addAction(QStringLiteral("👥  Add Customer"), this,
                             [this] { _open_customer_form(this->win(), Record()); });
    actions_menu_->addAction(QStringLiteral("♻  Add Waste Type"), this,
                             [this] { _open_waste_form(this->win(), Record()); });
    actions_menu_->addAction(QStringLiteral("🚛  Add Vehicle"), this,
                             [this] { _open_vehicle_form(this->win(), Record()); });
    actions_menu_->addSeparator();
    actions_menu_->addAction(QStringLiteral("📋  Quick Create Import Template"), this,
                             &SyncView::_quick_create_import_template);
  }
  // At the mouse pointer; opened from the keyboard, under the button instead.
  const bool by_mouse = actions_btn_->rect().contains(actions_btn_->mapFromGlobal(QCursor::pos()));
  actions_menu_->popup(by_mouse ? QCursor::pos()
                                : actions_btn_->mapToGlobal(QPoint(0, actions_btn_->height())));
}

void SyncView::_quick_create_import_template() {
  PageHost* host = &win();
  QPointer<QWidget> target(host->widget());
  const SharedData& d = host->shared();
  // The callback captures the host and not this page, and checks the guarded widget before it uses
  // the raw host pointer, because the dialog may finish after the window is gone.
  open_dialog(host->widget(), Record(), d.customers, d.wastes, d.season_tickets, d.own_profile,
              [target, host] {
                if (target) host->_load_data();
              });
}

// Unlike _stop_sync, this destroys the engines at once instead of keeping them for a last report,
// and sends no syncStopped to the bus. The current poller is told to stop before it is destroyed;
// retired ones were told when they were put aside.
void SyncView::shutdown() {
  if (sync_engine_) sync_engine_->stop();
  sync_engine_.reset();
  retired_.clear();
  state_.stop();
  review_->shutdown();
}

}  // namespace tarnwick::ui
