/*
 * Submits waste movements through a submit engine, by schedule or on demand, and lists them with
 * status and readiness. Loads run in a worker and engine reports arrive through the relay; both
 * end in plain members. The show methods and fillTable copy those members into widgets and do
 * nothing while the widgets do not exist, so state can change before the first showing and
 * buildContent replays it. A load passes from _load_dwt_data through _on_dwt_loaded,
 * _apply_dwt_filters and _rebuild_dwt_table to fillTable. Rows point into dwt_all_ by index, so a
 * change to that list must be followed by a new filter pass.
 */
#include "ui/main_window/dwt_view.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "companion/log_file.h"
#include "data/data_common.h"
#include "data/dwt_data.h"
#include "dwt/engine.h"
#include "dwt/interrupted_run.h"
#include "settings/settings.h"
#include "ui/dialogs/prompts.h"
#include "ui/gui_queue.h"
#include "ui/main_window/list_page_parts.h"
#include "ui/text.h"
#include "ui/theme/palette.h"
#include "ui/theme/record_table.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "ui/tray/companion_bus.h"
#include "util/time.h"

namespace tarnwick::ui {

namespace {

// A leading '#' marks a hex value; anything else, an empty string included, is looked up as a
// palette name. The empty test must come first, since front() on an empty view is undefined.
QColor colour_of(std::string_view c) { return !c.empty() && c.front() == '#' ? qcolor(c) : light_color(c); }

// Everything one load brings back, handed from the worker to the GUI thread as a single value.
struct Loaded {
  Record wtns, dockets, api_code, log;
  Record interrupted;  // a run left under way by an earlier start: its notice or outcome
};

// A run an earlier start of the program left unfinished, read against the log
// just loaded; null when there is none to speak of.
Record interrupted_run_report(const std::string& admin, const Record& log) {
  try {
    // Without a recorded start there is nothing to settle, so the log is not consulted.
    if (!read_started_run(settings().load())) return nullptr;
    const InterruptedRun left = settle_interrupted_run(settings(), admin, log, now_utc(), kDwtTriggerTimeout);
    // Only these two states are worth a line on the page. Any other falls through to the null
    // below, which _load_dwt_data skips with is_set.
    if (left.state == InterruptedRun::State::Waiting || left.state == InterruptedRun::State::Finished)
      return dwt_interrupted_reply(left);
  } catch (const std::exception&) {
    // The settings file could not be written: the engine's next run settles it.
  }
  return nullptr;
}

std::vector<Column> dwt_columns() {
  std::vector<Column> cols;
  for (std::size_t c = 0; c < 8; ++c) {
    Column col = text_column(kDwtCols[c], c);
    // The status column is bold and takes its colour from the row's "st", which fillTable sets to
    // the colour name for that record's DWT status. Column 7 has one fixed subdued colour.
    if (c == 6) {
      col.bold = true;
      col.color = [](const Record& r) { return light_color(field_text(r, "st")); };
    } else if (c == 7) {
      col.color = [](const Record&) { return light_color("SUBTLE"); };
    }
    cols.push_back(std::move(col));
  }
  // kDwtCols[8] gives only the header and width here. The cell is a flat button whose label "rd"
  // and colour "rdc" are worked out per record in fillTable; the column text repeats the label.
  Column ready;
  ready.header = to_qstring(kDwtCols[8].header);
  ready.width = kDwtCols[8].width;
  ready.text = [](const Record& r) { return field_qstring(r, "rd"); };
  ready.actions.push_back(ActionButton::flat(
      QStringLiteral("readiness"), [](const Record& r) { return field_qstring(r, "rd"); },
      [](const Record& r) { return light_color(field_text(r, "rdc")); }, 110, 22, 9, true));
  cols.push_back(std::move(ready));
  Column actions;
  actions.header = QStringLiteral("Actions");
  actions.width = 120;
  actions.text = [](const Record& r) {
    // The type is tested before get<bool>(), which throws on a value that is not a boolean. A
    // missing or false flag gives an empty text.
    return field(r, "flag").is_boolean() && field(r, "flag").get<bool>() ? QStringLiteral("Flag Resubmit")
                                                                         : QString();
  };
  ActionButton flag =
      ActionButton::raised(QStringLiteral("flag"), QStringLiteral("Flag Resubmit"), 96, 24, 9);
  // Replaces the fixed caption with the per-row text, so a row that cannot be flagged has an empty
  // label.
  flag.label = actions.text;
  actions.actions.push_back(std::move(flag));
  cols.push_back(std::move(actions));
  return cols;
}

QFrame* divider(QWidget* parent) {
  auto* d = new QFrame(parent);
  d->setObjectName(QStringLiteral("Separator"));
  d->setFixedSize(1, 22);
  return d;
}

}  // namespace

// setStyleSheet replaces the label's whole style sheet, so any other rule set on the label itself
// is lost.
void set_label_colour(QLabel* label, std::string_view colour) {
  label->setStyleSheet(QStringLiteral("color: %1;").arg(colour_of(colour).name()));
}

// auto_on_ has to be read before the last two steps, which decide from it whether the engine
// starts and what the next-run text says.
DwtView::DwtView(PageHost& win) : Page(win, QStringLiteral("dwt")), relay_(win) {
  // The schedule, the engine and the loads run from the start; the widgets wait
  // until the page is first shown and then show what is held.
  buildWhenShown();
  {
    const Record saved = settings().get("dwt_auto_submit_enabled", false);
    // A missing setting or one of another type counts as off, so submission never starts by itself
    // on an unclear value.
    auto_on_ = saved.is_boolean() && saved.get<bool>();
  }
  // With the page as context object, the delayed call is dropped if the page is destroyed first.
  QTimer::singleShot(kFirstLoadDelayMs, this, &DwtView::_load_dwt_data);
  // A submission's new WTNs and dockets are listed the next time the page shows.
  reloadOnNewRecords([this] { _load_dwt_data(); });
  tick_timer_ = new QTimer(this);
  tick_timer_->setInterval(kNextRunTickMs);
  connect(tick_timer_, &QTimer::timeout, this, &DwtView::_tick_dwt_next_run);
  tick_timer_->start();
  if (auto_on_) _start_dwt_engine();
  // Sets the text now; otherwise it would stay empty until the first timer tick, 30 seconds later.
  _tick_dwt_next_run();
}

// Builds all widgets first and only then applies the held state, because the show methods reach
// into several cards.
void DwtView::buildContent() {
  QWidget* head = addHeader(QStringLiteral("DWT Submit"),
                            QStringLiteral("Government Digital Waste Tracking submissions"));
  refresh_btn_ = add_header_button(head, QStringLiteral("\u21BA  Refresh"), QStringLiteral("RefreshButton"));
  connect(refresh_btn_, &QPushButton::clicked, this, &DwtView::_load_dwt_data);

  QVBoxLayout* lay = add_scrolling_body(*this);
  QWidget* body = lay->parentWidget();
  banner_ = new Card(colour_of("RAISED"), 10, body);
  banner_->setObjectName(QStringLiteral("DwtBanner"));
  auto* banner_lay = new QHBoxLayout(banner_);
  banner_lay->setContentsMargins(14, 8, 14, 8);
  banner_lbl_ = make_label(QString(), 10, false, {}, banner_);
  banner_lbl_->setObjectName(QStringLiteral("DwtBannerText"));
  banner_lbl_->setWordWrap(true);
  banner_lay->addWidget(banner_lbl_, 1);
  lay->addWidget(banner_);

  lay->addWidget(buildStatusCard(body));
  lay->addWidget(buildRunsCard(body));
  lay->addWidget(buildFilterCard(body));
  summary_ = make_label(QString(), 10, false, "SUBTLE", body);
  summary_->setObjectName(QStringLiteral("DwtSummary"));
  lay->addWidget(summary_);
  lay->addWidget(buildTableCard(body), 1);

  // What happened before the page was first shown.
  applyCredentialStory();
  showStatus();
  showLastRun();
  showSubmitButton();
  next_run_lbl_->setText(next_run_text_);
  set_line(summary_, summary_text_, summary_tone_);
  // Before any load has drawn the table, it keeps the kDwtNotLoaded message it was created with.
  if (table_filled_) fillTable();
}

// The relay is cut first, so that nothing the engine reports while stopping reaches a
// half-destroyed page. The engine object itself may live on, since a "Submit Now" worker holds its
// own reference.
DwtView::~DwtView() {
  relay_.cut();
  if (_dwt_engine) {
    _dwt_engine->stop();
    _dwt_engine->disconnect();
  }
}

// Ends the scheduled activity but keeps the engine object; releasing it and cutting the relay are
// left to the destructor.
void DwtView::shutdown() {
  tick_timer_->stop();
  _stop_dwt_engine();
}

void DwtView::sharedDataChanged(const SharedData&) {
  // Tests whether the optional holds a value, not whether the credentials are good: a load that
  // found none stores false and still passes. Before the first successful load there are no
  // records to filter.
  if (_dwt_credentials_ok) _apply_dwt_filters();
}

QWidget* DwtView::buildStatusCard(QWidget* parent) {
  Card* card = make_card(parent, QStringLiteral("DwtStatusCard"));
  auto* lay = new QVBoxLayout(card);
  lay->setContentsMargins(16, 14, 16, 14);
  lay->setSpacing(10);

  auto* top = new QHBoxLayout;
  status_lbl_ = make_label(QString(), 12, true, {}, card);
  status_lbl_->setObjectName(QStringLiteral("DwtStatusLabel"));
  top->addWidget(status_lbl_);
  top->addStretch(1);
  submit_btn_ = make_button(QStringLiteral("\u27F3  Submit Now"), "plain", 130, 32, 11, true, card);
  submit_btn_->setObjectName(QStringLiteral("SubmitNowButton"));
  connect(submit_btn_, &QPushButton::clicked, this, &DwtView::_dwt_submit_now);
  top->addWidget(submit_btn_);
  lay->addLayout(top);

  auto* mid = new QHBoxLayout;
  mid->setSpacing(12);
  auto_switch_ = new Switch(QStringLiteral("Auto-submit to DWT"), card);
  auto_switch_->setOnColor(light_color("GREEN"));
  auto_switch_->setAccessibleName(QStringLiteral("Auto-submit to DWT"));
  set_font(auto_switch_, 10);
  {
    // The held value is set with signals blocked and before the handler is connected, so showing
    // it does not count as a toggle that saves the setting and starts or stops the engine.
    QSignalBlocker block(auto_switch_);
    auto_switch_->setChecked(auto_on_);
  }
  // The handler reads the switch itself, so the signal's argument is not needed.
  connect(auto_switch_, &Switch::toggled, this, [this](bool) { _on_dwt_auto_toggle(); });
  mid->addWidget(auto_switch_);
  mid->addWidget(divider(card));
  next_run_lbl_ = make_label(QString(), 10, false, "SUBTLE", card);
  next_run_lbl_->setObjectName(QStringLiteral("DwtNextRun"));
  mid->addWidget(next_run_lbl_);
  mid->addStretch(1);
  lay->addLayout(mid);

  last_run_lbl_ = make_label(QString(), 10, false, {}, card);
  last_run_lbl_->setObjectName(QStringLiteral("DwtLastRun"));
  last_run_lbl_->setWordWrap(true);
  last_run_lbl_->setMaximumWidth(900);
  lay->addWidget(last_run_lbl_);
  return card;
}

QWidget* DwtView::buildRunsCard(QWidget* parent) {
  Card* card = make_card(parent, QStringLiteral("DwtRunsCard"));
  auto* lay = new QVBoxLayout(card);
  lay->setContentsMargins(16, 12, 16, 12);
  lay->setSpacing(6);
  lay->addWidget(make_label(QStringLiteral("RECENT RUNS"), 9, true, "MUTED", card));
  runs_box_ = new QWidget(card);
  runs_box_->setObjectName(QStringLiteral("DwtRuns"));
  runs_lay_ = new QVBoxLayout(runs_box_);
  runs_lay_->setContentsMargins(0, 0, 0, 0);
  runs_lay_->setSpacing(4);
  lay->addWidget(runs_box_);
  // Draws the log held so far, which may have been loaded before this card existed.
  _dwt_rebuild_log(log_);
  return card;
}

QWidget* DwtView::buildFilterCard(QWidget* parent) {
  Card* card = make_card(parent, QStringLiteral("DwtFilterCard"));
  auto* lay = new QHBoxLayout(card);
  lay->setContentsMargins(16, 10, 16, 10);
  lay->setSpacing(12);
  lay->addWidget(make_label(QStringLiteral("Show:"), 10, true, "MUTED", card));
  status_group_ = new QButtonGroup(this);
  const std::pair<const char*, std::string_view> options[] = {
      {"Needs Attention", kDwtAttention}, {"Submitted", kDwtSubmitted}, {"All", kDwtAllStatuses}};
  for (const auto& [label, value] : options) {
    auto* b = new QRadioButton(QString::fromUtf8(label), card);
    set_font(b, 10);
    b->setProperty("status", to_qstring(value));
    b->setChecked(value == _dwt_status_filter);
    // The id is taken before the push_back, so it equals the button's index in status_btns_: 0, 1
    // and 2. The idToggled handler relies on this to find the button.
    status_group_->addButton(b, int(status_btns_.size()));
    status_btns_.push_back(b);
    lay->addWidget(b);
  }
  // toggled, not clicked: a screen reader's Toggle checks a radio button without a click.
  connect(status_group_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
    // Choosing another option toggles twice, once off for the old button and once on for the new.
    // Acting only on the second filters the table once.
    if (!on) return;
    _dwt_status_filter = status_btns_[std::size_t(id)]->property("status").toString().toStdString();
    _apply_dwt_filters();
  });
  lay->addWidget(divider(card));
  all_mine_switch_ = new Switch(QStringLiteral("Show all mine (ignore receiver match)"), card);
  all_mine_switch_->setOnColor(light_color("BLUE"));
  all_mine_switch_->setAccessibleName(QStringLiteral("Show all mine (ignore receiver match)"));
  set_font(all_mine_switch_, 10);
  {
    QSignalBlocker block(all_mine_switch_);
    all_mine_switch_->setChecked(_dwt_show_all_mine);
  }
  connect(all_mine_switch_, &Switch::toggled, this, [this](bool on) {
    _dwt_show_all_mine = on;
    _apply_dwt_filters();
  });
  lay->addWidget(all_mine_switch_);
  lay->addStretch(1);
  return card;
}

QWidget* DwtView::buildTableCard(QWidget* parent) {
  Card* card = make_card(parent, QStringLiteral("DwtTableCard"));
  auto* lay = new QVBoxLayout(card);
  lay->setContentsMargins(0, 0, 0, 0);
  table_ = make_list_table(dwt_columns(), card, QStringLiteral("DWT records"), kDwtNotLoaded);
  connect(table_, &RecordTable::actionTriggered, this, &DwtView::onTableAction);
  lay->addWidget(table_, 1);
  return card;
}

// Finds the button by the "status" property set in buildFilterCard, not by its visible label.
QRadioButton* DwtView::statusButton(std::string_view value) const {
  return button_with(status_btns_, "status", value);
}

// Stores text and tone even without a label, for buildContent to show later. After a failed load
// the tone is RED; "Loading…" comes with an empty tone, so RED stays until the next result sets
// another.
void DwtView::setSummary(const QString& text, std::string_view tone) {
  summary_text_ = text;
  if (!tone.empty()) summary_tone_ = std::string(tone);  // an empty tone keeps the last one
  if (summary_) set_line(summary_, text, tone);
}

// Creates the engine without starting its schedule; _start_dwt_engine does that.
std::shared_ptr<DwtSubmitEngine> DwtView::makeEngine() {
  // Reports come from the engine's thread (or a worker): the relay hands them
  // to the GUI queue, for this page only while it lives.
  DwtEngineOptions options;
  // Not owned: the window's client outlives the page and its engine.
  options.client = std::shared_ptr<SupabaseClient>(std::shared_ptr<void>(), &client());
  // The callbacks are told apart by position: run started, run done, run error, scheduler status.
  // Text is converted to QString on the way to the page's methods.
  return std::make_shared<DwtSubmitEngine>(
      relay_.bind([this] { _on_dwt_run_start(); }),
      relay_.bind([this](const Record& r) { _on_dwt_run_done(r); }),
      relay_.bind([this](const std::string& m) { _on_dwt_run_error(QString::fromStdString(m)); }),
      relay_.bind(
          [this](bool running, const std::string& m) { _on_dwt_status(running, QString::fromStdString(m)); }),
      std::move(options));
}

// Does nothing when the engine is already running, so repeated calls do not start a second loop.
void DwtView::_start_dwt_engine() {
  if (_dwt_engine && _dwt_engine->running) return;
  // A stopped engine starts again with a fresh loop; keeping it (instead of a
  // new one) lets a "Submit Now" run under way on it still report back.
  if (!_dwt_engine) _dwt_engine = makeEngine();
  _dwt_engine->start();
}

void DwtView::_stop_dwt_engine() {
  if (_dwt_engine) _dwt_engine->stop();
}

void DwtView::_on_dwt_auto_toggle() {
  // Before the page is first shown there is no switch, and the held value stands in for it.
  const bool on = auto_switch_ ? auto_switch_->isChecked() : auto_on_;
  auto_on_ = on;
  // A failed save is reported but does not undo the toggle: auto_on_ and the engine follow the
  // switch for this session, while the next start reads the settings again.
  try {
    settings().set("dwt_auto_submit_enabled", on);
  } catch (const std::exception& e) {
    show_error(this, QStringLiteral("Error"),
               QStringLiteral("Could not save the setting:\n%1").arg(to_qstring(e.what())));
  }
  if (on)
    _start_dwt_engine();
  else
    _stop_dwt_engine();
  // The label follows the switch at once rather than at the next tick.
  _tick_dwt_next_run();
}

void DwtView::applyCredentialStory() {
  // The optional has three cases: no load has succeeded yet, credentials absent, credentials
  // present. Together with load_failed_ they select one story for the banner, idle line and
  // button.
  const DwtCredentialStory story =
      dwt_credential_story(dwt_credentials_state(_dwt_credentials_ok, load_failed_));
  // A run under way keeps the button until it reports back.
  if (!submitting_) submit_enabled_ = story.submit_enabled;
  // The widgets below are created together in buildContent, so banner_ stands for all of them. The
  // button state above is updated first and is therefore kept even without widgets.
  if (!banner_) return;
  banner_lbl_->setText(QString::fromStdString(story.banner.text));
  set_label_colour(banner_lbl_, story.banner.colour);
  banner_->setFill(colour_of(story.banner.fill));
  // The idle text is only a placeholder; once a run has reported, later loads leave that report in
  // place.
  if (!last_run_) {
    last_run_lbl_->setText(QString::fromStdString(story.idle_last_run));
    set_label_colour(last_run_lbl_, "SUBTLE");
  }
  submit_btn_->setEnabled(submit_enabled_);
}

void DwtView::showStatus() {
  if (!status_lbl_) return;
  const ColouredText st = dwt_scheduler_status(engine_running_);
  status_lbl_->setText(QString::fromStdString(st.text));
  set_label_colour(status_lbl_, st.colour);
}

void DwtView::showLastRun() {
  // Without a report the label keeps the idle text from applyCredentialStory.
  if (!last_run_lbl_ || !last_run_) return;
  last_run_lbl_->setText(QString::fromStdString(last_run_->text));
  set_label_colour(last_run_lbl_, last_run_->colour);
}

void DwtView::showSubmitButton() {
  if (!submit_btn_) return;
  submit_btn_->setEnabled(submit_enabled_);
  submit_btn_->setText(submitting_ ? QStringLiteral("\u27F3  Submitting\u2026")
                                   : QStringLiteral("\u27F3  Submit Now"));
}

void DwtView::_dwt_submit_now() {
  // The flags are set before the work is queued, so the button is already disabled and reads
  // "Submitting…" while the run waits or works. submitting_ also keeps a load that finishes
  // meanwhile from enabling it again.
  submitting_ = true;
  submit_enabled_ = false;
  showSubmitButton();
  // The engine is created if needed but not started, so an immediate run works with auto-submit
  // off and does not switch the schedule on.
  if (!_dwt_engine) _dwt_engine = makeEngine();
  // The worker holds the engine, so a run outlasting the page stays safe. The
  // button comes back when run_once returns, whatever the run reported (a run
  // already under way reports only through the status).
  ordered([engine = _dwt_engine] { engine->run_once(); }, [this] { resetSubmitButton(); },
          [this](const QString&) { resetSubmitButton(); });
}

// One press can lead here twice, from the run's report and again when run_once returns. It only
// sets fixed values, so the repeat does no harm.
void DwtView::resetSubmitButton() {
  submitting_ = false;
  submit_enabled_ = true;
  showSubmitButton();
}

// Setting last_run_ also ends the idle text, since applyCredentialStory writes that only while
// last_run_ is empty.
void DwtView::setLastRun(const ColouredText& line) {
  last_run_ = line;
  showLastRun();
}

void DwtView::_on_dwt_run_start() { setLastRun(dwt_run_start_line()); }

void DwtView::_on_dwt_run_done(const Record& result) {
  resetSubmitButton();
  const ColouredText line = dwt_run_done_line(result);
  setLastRun(line);
  emit companion_bus().dwtRun(dwt_reply_failed(result), QString::fromStdString(line.text));
  // Fetches the list again only after a real result; a failed reply or a mere notice leaves the
  // rows as they are.
  if (!dwt_reply_failed(result) && !dwt_reply_is_notice(result)) _load_dwt_data();
}

// Takes the same path as a finished run but always announces a failure on the bus and does not
// reload.
void DwtView::_on_dwt_run_error(const QString& message) {
  resetSubmitButton();
  const ColouredText line = dwt_run_error_line(message.toStdString());
  setLastRun(line);
  emit companion_bus().dwtRun(true, QString::fromStdString(line.text));
}

void DwtView::_on_dwt_status(bool running, const QString& message) {
  engine_running_ = running;
  showStatus();
  const ColouredText st = dwt_scheduler_status(running);
  // With an empty message only the scheduler text is logged; otherwise the message follows it
  // after a dash.
  log_event(LogKind::dwt, message.isEmpty() ? st.text : st.text + " — " + message.toStdString());
  // A "Submit Now" while a run is under way starts nothing: say so where runs are reported.
  if (const auto line = dwt_status_line(message.toStdString())) setLastRun(*line);
}

void DwtView::_tick_dwt_next_run() {
  // The due time is asked of the engine class, not of an object, so this works before an engine
  // exists. With auto-submit off the text is empty.
  next_run_text_ = auto_on_
                       ? QString::fromStdString(dwt_next_run_text(true, DwtSubmitEngine::next_run_due_at()))
                       : QString();
  if (next_run_lbl_) next_run_lbl_->setText(next_run_text_);
}

void DwtView::_load_dwt_data() {
  setSummary(QStringLiteral("Loading\u2026"), {});
  call(
      QStringLiteral("load"),
      [&c = client()] {
        const std::string admin = data_detail::resolve_admin_id(c, "");
        Loaded l;
        l.wtns = fetch_dwt_wtns(c, admin);
        l.dockets = fetch_dwt_dockets(c, admin);
        l.api_code = fetch_dwt_credentials(c, admin);
        l.log = fetch_dwt_log(c, admin);
        // Must follow the log fetch, because an unfinished run is judged against the log just
        // read.
        l.interrupted = interrupted_run_report(admin, l.log);
        return l;
      },
      [this](Loaded l) {
        _on_dwt_loaded(l.wtns, l.dockets, l.api_code, l.log);
        // Shown directly and not through _on_dwt_run_done, which would announce it on the
        // companion bus and could begin another load from inside this one.
        if (is_set(l.interrupted)) setLastRun(dwt_run_done_line(l.interrupted));
      },
      [this](const QString& error) {
        // A failed load replaces only the summary and the credentials story. Records, table and
        // loaded_at_ keep what the last good load left.
        setSummary(to_qstring(kDwtLoadError) + error, "RED");
        // Has to be set before applyCredentialStory, which derives its state from it.
        load_failed_ = true;
        applyCredentialStory();
      });
}

void DwtView::_on_dwt_loaded(const Record& wtns, const Record& dockets, const Record& api_code,
                             const Record& log) {
  // Only a non-empty string counts as credentials; null, another type or "" stores false. This
  // tells that a code is present, not that it is accepted.
  _dwt_credentials_ok = api_code.is_string() && !api_code.get_ref<const std::string&>().empty();
  load_failed_ = false;
  loaded_at_ = now_local();
  applyCredentialStory();
  _dwt_rebuild_log(log);
  // From here until _apply_dwt_filters the old indexes in shown_, table_shown_ and readiness_ no
  // longer match the list, so nothing between may use them.
  dwt_all_.clear();
  if (wtns.is_array())
    for (const auto& w : wtns) dwt_all_.push_back(_normalize_dwt_wtn(w));
  // Dockets follow the WTNs in one list: with 3 WTNs and 2 dockets, indexes 0 to 2 are WTNs and 3
  // to 4 are dockets. A value that is not an array adds nothing.
  if (dockets.is_array())
    for (const auto& d : dockets) dwt_all_.push_back(_normalize_dwt_docket(d));
  _apply_dwt_filters();
}

void DwtView::_dwt_rebuild_log(const Record& log) {
  // The address test avoids copying log_ onto itself when buildRunsCard passes the member. The log
  // is kept even when there is no layout yet to draw it in.
  if (&log != &log_) log_ = log;
  if (!runs_lay_) return;
  // takeAt hands over the layout item but does not delete its widget, so both are deleted here;
  // otherwise old lines would stay visible in the box.
  while (QLayoutItem* item = runs_lay_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (!log.is_array() || log.empty()) {
    runs_lay_->addWidget(make_label(to_qstring(kDwtNoRuns), 10, false, "SUBTLE", runs_box_));
    return;
  }
  for (const auto& entry : log) {
    const ColouredText line = dwt_log_line(entry);
    runs_lay_->addWidget(make_label(QString::fromStdString(line.text), 10, false, line.colour, runs_box_));
  }
}

// Works on the records already loaded, without a fetch. The own profile is read afresh each time,
// since the receiver match depends on it.
void DwtView::_apply_dwt_filters() {
  shown_ = filter_dwt_records(dwt_all_, _dwt_status_filter, _dwt_show_all_mine, win().shared().own_profile);
  _rebuild_dwt_table(shown_);
}

void DwtView::_rebuild_dwt_table(const std::vector<std::size_t>& shown) {
  setSummary(QString::fromStdString(with_loaded_at(dwt_summary(shown.size(), dwt_all_.size()), loaded_at_)),
             "SUBTLE");
  // Sized to all records so that readiness_[i] belongs to dwt_all_[i], though only shown records
  // are checked. With 5 records and shown {1, 4}, entries 1 and 4 are computed and the other three
  // stay default.
  readiness_.assign(dwt_all_.size(), Readiness{});
  for (std::size_t i : shown) readiness_[i] = _validate_dwt_readiness(dwt_all_[i]);
  table_shown_ = shown;
  table_filled_ = true;
  fillTable();
}

void DwtView::fillTable() {
  if (!table_) return;
  // The message depends on the total, so an empty list can be told apart from one whose records
  // are all filtered out.
  table_->setEmptyMessage(to_qstring(dwt_empty_text(dwt_all_.size())), 11);
  std::vector<Record> rows;
  rows.reserve(table_shown_.size());
  for (std::size_t i : table_shown_) {
    const DwtRecord& r = dwt_all_[i];
    const ColouredText button = readiness_button(readiness_[i]);
    // The index leads a click back to its record in onTableAction, which accepts only an unsigned
    // number in range.
    Record row = {{"i", i}, {"id", r.id}};
    const auto cells = dwt_cells(r);
    const auto cut = dwt_shown_cells(r);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      row["c" + std::to_string(c)] = cells[c];
      // The full cell is stored under "c" plus its number, and a shortened form under "s" only
      // where it differs. If just cell 2 is cut, the row has c2 and s2 but no s0 or s1.
      if (cut[c] != cells[c]) row["s" + std::to_string(c)] = cut[c];
    }
    // The keys "st", "rd", "rdc" and "flag" are read by the column functions in dwt_columns;
    // rename them in both places.
    row["st"] = std::string(dwt_status_colour(r.dwt_status));
    row["rd"] = button.text;
    row["rdc"] = button.colour;
    row["flag"] = dwt_can_flag(r);
    rows.push_back(std::move(row));
  }
  table_->setRecords(std::move(rows));
}

void DwtView::onTableAction(const QString& action, const Record& row) {
  const Record& i = field(row, "i");
  // A row without a usable index, or one beyond the current list, is ignored instead of reading
  // past the end.
  if (!i.is_number_unsigned() || i.get<std::size_t>() >= dwt_all_.size()) return;
  const std::size_t index = i.get<std::size_t>();
  // The action names are those given to the buttons in dwt_columns. Flagging is checked against
  // the record again, not taken from the row's stored flag.
  if (action == QLatin1String("readiness"))
    _show_dwt_readiness(dwt_all_[index], readiness_[index]);
  else if (action == QLatin1String("flag") && dwt_can_flag(dwt_all_[index]))
    _flag_dwt_resubmit(dwt_all_[index]);
}

void DwtView::_show_dwt_readiness(const DwtRecord& rec, const Readiness& readiness) {
  const ReadinessBox box = readiness_box(rec, readiness);
  if (box.information)
    show_info(this, QString::fromStdString(box.title), QString::fromStdString(box.text));
  else
    show_warning(this, QString::fromStdString(box.title), QString::fromStdString(box.text));
}

void DwtView::_flag_dwt_resubmit(const DwtRecord& rec) {
  if (!ask_yes_no(this, to_qstring(kDwtFlagTitle), QString::fromStdString(dwt_flag_question(rec)))) return;
  // The worker runs after this method has returned, so id and kind are copied into it. Success
  // reloads the list, so the new status comes from the stored data and not from a local edit.
  ordered([&c = client(), id = rec.id, kind = rec.kind] { flag_dwt_resubmit(c, id, kind); },
          [this] { _load_dwt_data(); },
          [this](const QString& error) {
            show_error(this, QStringLiteral("Error"),
                       QString::fromStdString(dwt_flag_error(error.toStdString())));
          });
}

}  // namespace tarnwick::ui
