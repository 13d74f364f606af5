#pragma once
// The notification-area icon: picture and tooltip follow the folder watch's
// state, its menu offers Open, Sync Now, Start/Stop Sync and Quit, and it
// shows the companion's messages. Where the platform has no tray (the
// offscreen tests, a desktop without one) the same menu and state stand in,
// and messages are only recorded.
#include <QIcon>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "companion/notifications.h"
#include "companion/tray_state.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tarnwick::ui {

class TrayController : public QObject {
  Q_OBJECT
 public:
  // `use_system_tray` false keeps the stand-in even where a tray exists.
  explicit TrayController(QObject* parent = nullptr, bool use_system_tray = true);
  ~TrayController() override;

  TrayState& state() { return state_; }
  // Redraws picture, tooltip and menu from the state.
  void apply();
  void showNotice(const Notice& n);

  QMenu* menu() const { return menu_.get(); }
  QAction* openAction() const { return open_; }
  QAction* syncNowAction() const { return sync_now_; }
  QAction* toggleAction() const { return toggle_; }
  QAction* quitAction() const { return quit_; }
  QString toolTip() const { return tooltip_; }
  const QIcon& icon() const { return icon_; }
  bool hasSystemTray() const { return tray_ != nullptr; }
  // The last message shown (title, text), for the tests.
  QString lastMessageTitle() const { return msg_title_; }
  QString lastMessageText() const { return msg_text_; }
  int messagesShown() const { return messages_; }

  // The picture for a state: the program's icon with a coloured dot.
  static QIcon iconFor(TrayLook look);

 signals:
  void openRequested();
  void syncNowRequested();
  void toggleRequested();
  void quitRequested();

 private:
  TrayState state_;
  std::unique_ptr<QMenu> menu_;
  QAction* open_ = nullptr;
  QAction* sync_now_ = nullptr;
  QAction* toggle_ = nullptr;
  QAction* quit_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QString tooltip_, msg_title_, msg_text_;
  QIcon icon_;
  int messages_ = 0;
  std::optional<TrayLook> drawn_;
};

}  // namespace tarnwick::ui
