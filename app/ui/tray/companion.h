#pragma once
// The all-day companion around the main window: the tray icon from sign-in to
// exit, closing to the tray while the watch runs, tray messages for what needs
// a person, the log lines of what the pages report, the keys people reach for,
// and the window's remembered size and place.
#include <QObject>
#include <QPointer>
#include <memory>

#include "companion/notifications.h"

class QTimer;
class QFileSystemWatcher;

namespace tarnwick::ui {

class MainWindow;
class TrayController;

struct CompanionOptions {
  // Started by the sign-in entry (--autostart).
  bool started_at_logon = false;
  // Use the platform's tray when it has one.
  bool use_system_tray = true;
  // No tray here, but close to the stand-in as if there were (tests).
  bool stand_in_counts_as_tray = false;
};

// The page keys Ctrl+1 … Ctrl+7 show, in the sidebar's order.
inline constexpr const char* kPageKeys[] = {"sync",   "movements",       "dwt", "vehicles", "customers",
                                            "wastes", "import_templates"};

class Companion : public QObject {
  Q_OBJECT
 public:
  Companion(MainWindow& window, CompanionOptions options);
  ~Companion() override;

  TrayController* tray() const { return tray_; }
  NotificationPolicy& notices() { return policy_; }
  // Whether closing the window now hides it to the tray.
  bool closesToTray() const;
  // Shows the window in front.
  void open();
  // The quiet check of the outage rule (every minute by its own timer).
  void checkQuiet();
  // Saves the window's size, place and maximised state.
  void savePlacement();

  // The first-close texts.
  static QString trayHintTitle();
  static QString trayHintText();

 private:
  bool onCloseRequested();
  void restorePlacement();
  void installKeys();
  void reloadFront();
  void focusSearch();
  void watchErrorsFolder();
  void errorsFolderChanged();
  void notify(const std::optional<Notice>& n);

  MainWindow& win_;
  CompanionOptions opts_;
  TrayController* tray_ = nullptr;
  NotificationPolicy policy_;
  QTimer* quiet_timer_ = nullptr;
  QFileSystemWatcher* errors_watch_ = nullptr;
  QString errors_folder_;
  QStringList errors_seen_;
  bool errors_listing_ = false;
};

// Makes the companion of a new main window (owned by the window).
Companion* attach_companion(MainWindow& window, CompanionOptions options);

}  // namespace tarnwick::ui
