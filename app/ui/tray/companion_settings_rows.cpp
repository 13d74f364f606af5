/*
 * Builds the settings rows for all-day running and stores each switch as it is toggled. Three
 * switches write their flag directly. The sign-in switch first changes the system's autostart
 * entry through the caller, and its flag is stored from what the entry then holds. When the rows
 * are first shown, that entry is also queried, and the switch is corrected if the two differ.
 */
#include "ui/tray/companion_settings_rows.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "companion/companion_settings.h"
#include "companion/log_file.h"
#include "settings/settings.h"
#include "settings_page/desktop_shortcut.h"
#include "ui/caller.h"
#include "ui/theme/forms.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "util/files.h"

namespace tarnwick::ui {

namespace {

// Settings that cannot be read give the setting's own default, so the page can still be built.
bool stored_flag(const CompanionSetting& s) {
  try {
    return companion_flag(settings().load(), s);
  } catch (...) {
    return s.dflt;
  }
}

void store_flag(const CompanionSetting& s, bool on) {
  try {
    settings().set(s.key, on);
  } catch (const std::exception& e) {
    log_event(LogKind::failure, std::string("Could not save the settings: ") + e.what());
  }
}

}  // namespace

// Prefers the folder of the running log, so the path shown is the one being written to. Without a
// log it is "logs" next to the settings file.
std::filesystem::path CompanionSettingsRows::logFolder() {
  if (LogFile* l = program_log()) return l->folder();
  // Beside the settings file, wherever the store is.
  return settings().file_path().parent_path() / "logs";
}

CompanionSettingsRows::CompanionSettingsRows(Caller& calls, QWidget* parent,
                                             std::shared_ptr<Autostart> autostart)
    : QWidget(parent), calls_(calls), autostart_(std::move(autostart)) {
  setObjectName(QStringLiteral("CompanionSettings"));
  // Held by shared pointer because the work functions below take their own copy, which keeps the
  // object alive even if these rows are destroyed while a call is running.
  if (!autostart_) autostart_ = std::shared_ptr<Autostart>(make_platform_autostart());
  open_folder_ = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };

  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(20, 16, 20, 0);
  lay->setSpacing(10);
  auto* cap = make_caption(QStringLiteral("RUNNING ALL DAY"), this);
  cap->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(cap);

  auto make_switch = [this, lay](const QString& text, const CompanionSetting& s, const char* name) {
    auto* sw = new Switch(text, this);
    sw->setObjectName(QString::fromLatin1(name));
    // Set before the toggled connections are made at the end of the constructor. Otherwise merely
    // building the page would write flags back and change the sign-in entry.
    sw->setChecked(stored_flag(s));
    lay->addWidget(sw);
    return sw;
  };
  start_with_windows_ = make_switch(QStringLiteral("Start Divovu when I sign in to Windows"),
                                    kStartWithWindows, "StartWithWindows");
  start_watching_ = make_switch(QStringLiteral("Start watching when the program starts"),
                                kStartWatchingAtStart, "StartWatching");
  auto* hint = make_label(QStringLiteral("Uses the remembered session (“Remember me on this device”); the "
                                         "password is never stored. Started at sign-in, Divovu stays in the "
                                         "notification area."),
                          9, false, "SUBTLE", this);
  hint->setWordWrap(true);
  // The indent of 36 + 8 = 44 and the text width of 520 - 44 = 476 together make 520, so both use
  // the same expression.
  hint->setFixedWidth(520 - (Switch::kTrackWidth + 8));
  // Indented by a row of its own, not by the label's margins: a wrapped label
  // asks for the height of its text at its whole width, and the rows below it
  // were cut by the difference.
  auto* hint_row = new QHBoxLayout;
  hint_row->setContentsMargins(Switch::kTrackWidth + 8, 0, 0, 0);
  hint_row->addWidget(hint);
  hint_row->addStretch(1);
  lay->addLayout(hint_row);
  keep_watching_ = make_switch(QStringLiteral("Keep watching when the window is closed"),
                               kKeepWatchingWhenClosed, "KeepWatching");
  notifications_ = make_switch(QStringLiteral("Show notifications for problems that need a person"),
                               kNotificationsEnabled, "Notifications");

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 4, 0, 0);
  row->setSpacing(12);
  open_log_ = make_button(QStringLiteral("📄  Open log folder"), "", 180, 34, 11, false, this);
  open_log_->setObjectName(QStringLiteral("OpenLogFolderButton"));
  open_log_->setAccessibleName(QStringLiteral("Open log folder"));
  auto* where = make_label(QString::fromStdString(path_utf8(logFolder())), 9, false, "SUBTLE", this);
  where->setObjectName(QStringLiteral("LogFolderPath"));
  where->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(open_log_);
  row->addWidget(where, 1);
  lay->addLayout(row);
  problem_ = make_label(QString(), 10, false, "RED", this);
  problem_->setObjectName(QStringLiteral("CompanionProblem"));
  problem_->setWordWrap(true);
  problem_->hide();
  lay->addWidget(problem_);

  // This switch does not store its flag here: the change to the entry can fail, and the flag is
  // written only once the entry has been read back.
  connect(start_with_windows_, &Switch::toggled, this, &CompanionSettingsRows::applyAutostart);
  connect(start_watching_, &Switch::toggled, this, [](bool on) { store_flag(kStartWatchingAtStart, on); });
  connect(keep_watching_, &Switch::toggled, this, [](bool on) { store_flag(kKeepWatchingWhenClosed, on); });
  connect(notifications_, &Switch::toggled, this, [](bool on) { store_flag(kNotificationsEnabled, on); });
  connect(open_log_, &QPushButton::clicked, this, &CompanionSettingsRows::openLogFolder);
}

void CompanionSettingsRows::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The exchange lets only the first showing go on, so returning to the page does not repeat the
  // query.
  if (std::exchange(queried_, true)) return;
  // What the sign-in entry really holds wins over the stored flag (read on a
  // worker, the first time the rows are seen).
  auto a = autostart_;
  calls_.call(
      QStringLiteral("companion_autostart_query"), [a] { return a->enabled(); },
      [this](bool entry) {
        // A disabled switch means applyAutostart() is still at work. The answer to this query may
        // predate the user's change, so it is dropped.
        if (entry == start_with_windows_->isChecked() || !start_with_windows_->isEnabled()) return;
        // Without the blocker, correcting the switch would emit toggled and rewrite the very entry
        // that was just read.
        const QSignalBlocker quiet(start_with_windows_);
        start_with_windows_->setChecked(entry);
      },
      [](const QString&) {});
}

// Changes the sign-in entry to match the switch. The switch stays disabled until one of the two
// handlers runs, so a second change cannot overlap the first.
void CompanionSettingsRows::applyAutostart(bool on) {
  start_with_windows_->setEnabled(false);
  problem_->hide();
  const std::filesystem::path exe = path_from_utf8(QCoreApplication::applicationFilePath().toStdString());
  auto a = autostart_;
  calls_.call(
      QStringLiteral("companion_autostart"),
      [a, exe, on] {
        if (on)
          a->enable(exe);
        else
          a->disable();
        // Reads the entry back instead of assuming success. If on is true but the entry reads
        // false, false is stored and autostartApplied(true, false) is emitted.
        return a->enabled();
      },
      [this, on](bool now) {
        start_with_windows_->setEnabled(true);
        store_flag(kStartWithWindows, now);
        emit autostartApplied(on, now == on);
      },
      [this, on](const QString& failure) {
        start_with_windows_->setEnabled(true);
        const QSignalBlocker quiet(start_with_windows_);
        // Puts the switch back to its state before the click, with signals blocked so that this
        // does not start another change. The stored flag was not touched, so it needs no undoing.
        start_with_windows_->setChecked(!on);
        problem_->setText(QStringLiteral("Could not change the start at sign-in: ") + failure);
        problem_->show();
        log_event(LogKind::failure, problem_->text().toStdString());
        emit autostartApplied(on, false);
      });
}

void CompanionSettingsRows::openLogFolder() {
  // Qt's separators: a file URL made from a Windows path keeps its backslashes as %5C.
  const QString folder = QDir::fromNativeSeparators(QString::fromStdString(path_utf8(logFolder())));
  // The folder may not have been created yet, and the opener needs one that exists. For an
  // existing folder this changes nothing.
  QDir().mkpath(folder);
  open_folder_(folder);
}

}  // namespace tarnwick::ui
