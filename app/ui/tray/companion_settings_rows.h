#pragma once
// The Settings page's rows for running all day: start at sign-in to Windows,
// start watching at program start, keep watching when the window is closed,
// tray messages on or off, and "Open log folder". Each switch takes effect
// (and is stored) at once, as the Sync page's switches do.
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "companion/autostart.h"

class QLabel;
class QPushButton;

namespace tarnwick::ui {

class Caller;
class Switch;

class CompanionSettingsRows : public QWidget {
  Q_OBJECT
 public:
  // `autostart` null uses the platform's (the Run key on Windows).
  CompanionSettingsRows(Caller& calls, QWidget* parent, std::shared_ptr<Autostart> autostart = {});

  Switch* startWithWindowsSwitch() const { return start_with_windows_; }
  Switch* startWatchingSwitch() const { return start_watching_; }
  Switch* keepWatchingSwitch() const { return keep_watching_; }
  Switch* notificationsSwitch() const { return notifications_; }
  QPushButton* openLogFolderButton() const { return open_log_; }
  QLabel* problemLabel() const { return problem_; }

  // Where "Open log folder" goes; tests replace the opening.
  static std::filesystem::path logFolder();
  void setFolderOpener(std::function<void(const QString&)> open) { open_folder_ = std::move(open); }

 signals:
  // The sign-in entry was written or removed (or failed: `ok` false).
  void autostartApplied(bool on, bool ok);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void applyAutostart(bool on);
  void openLogFolder();

  Caller& calls_;
  std::shared_ptr<Autostart> autostart_;
  Switch* start_with_windows_ = nullptr;
  Switch* start_watching_ = nullptr;
  Switch* keep_watching_ = nullptr;
  Switch* notifications_ = nullptr;
  QPushButton* open_log_ = nullptr;
  QLabel* problem_ = nullptr;
  std::function<void(const QString&)> open_folder_;
  bool queried_ = false;
};

}  // namespace tarnwick::ui
