/*
 * Keeps the tray menu, the icon and its messages in step with the sync state. The owner updates
 * the state and then calls apply(), which refreshes only what differs from what was last drawn.
 * User actions leave as signals, and nothing is carried out here. Without a system tray the menu,
 * icon and message records are still maintained, and only the platform calls are skipped.
 */
#include "ui/tray/tray_controller.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "ui/theme/theme.h"

namespace tarnwick::ui {

// The menu is held by a unique pointer because a QMenu can only have a widget as parent, and this
// object is not one.
TrayController::TrayController(QObject* parent, bool use_system_tray)
    : QObject(parent), menu_(std::make_unique<QMenu>()) {
  menu_->setObjectName(QStringLiteral("TrayMenu"));
  menu_->setAccessibleName(QStringLiteral("Tarnwick Divovu"));
  open_ = menu_->addAction(QStringLiteral("Open"));
  menu_->addSeparator();
  sync_now_ = menu_->addAction(QStringLiteral("⟳  Sync Now"));
  toggle_ = menu_->addAction(QStringLiteral("▶  Start Sync"));
  menu_->addSeparator();
  quit_ = menu_->addAction(QStringLiteral("Quit"));
  menu_->setDefaultAction(open_);
  connect(open_, &QAction::triggered, this, &TrayController::openRequested);
  connect(sync_now_, &QAction::triggered, this, &TrayController::syncNowRequested);
  connect(toggle_, &QAction::triggered, this, &TrayController::toggleRequested);
  connect(quit_, &QAction::triggered, this, &TrayController::quitRequested);

  if (use_system_tray && QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new QSystemTrayIcon(this);
    tray_->setContextMenu(menu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      // A right click is not handled here, since the context menu answers it.
      if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) emit openRequested();
    });
    connect(tray_, &QSystemTrayIcon::messageClicked, this, &TrayController::openRequested);
  }
  apply();
  if (tray_) tray_->show();
}

TrayController::~TrayController() {
  // The menu is a member and goes before the child tray icon does, so the icon is taken off the
  // screen while its menu still exists.
  if (tray_) tray_->hide();
}

QIcon TrayController::iconFor(TrayLook look) {
  QIcon out;
  const QIcon base = app_icon();
  const QColor dot = look == TrayLook::watching ? QColor(0x16, 0xA3, 0x4A)
                     : look == TrayLook::error  ? QColor(0xDC, 0x26, 0x26)
                                                : QColor(0x94, 0xA3, 0xB8);
  for (int size : {16, 20, 24, 32, 48, 64}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (!base.isNull()) {
      base.paint(&p, QRect(0, 0, size, size));
    } else {
      p.setBrush(QColor(0x16, 0xA3, 0x4A));
      p.setPen(Qt::NoPen);
      p.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), size / 5.0, size / 5.0);
    }
    // The state dot at the lower right, ringed so it shows on any taskbar.
    const qreal d = size * 0.46;
    p.setBrush(dot);
    p.setPen(QPen(Qt::white, qMax(1.0, size / 16.0)));
    p.drawEllipse(QRectF(size - d - 0.5, size - d - 0.5, d, d));
    // Painting must end before the pixmap is handed to the icon.
    p.end();
    out.addPixmap(pm);
  }
  return out;
}

void TrayController::apply() {
  const TrayLook look = state_.look();
  // Drawing every size is costly next to a comparison, so reports that leave the look unchanged
  // reuse the icon.
  if (drawn_ != look) {
    icon_ = iconFor(look);
    drawn_ = look;
    if (tray_) tray_->setIcon(icon_);
  }
  const QString tip = QString::fromStdString(state_.tooltip());
  if (tip != tooltip_) {
    tooltip_ = tip;
    if (tray_) tray_->setToolTip(tip);
  }
  toggle_->setText(state_.polling() ? QStringLiteral("■  Stop Sync") : QStringLiteral("▶  Start Sync"));
}

// The text and count are recorded even when there is no tray to show them.
void TrayController::showNotice(const Notice& n) {
  msg_title_ = QString::fromStdString(n.title);
  msg_text_ = QString::fromStdString(n.message);
  ++messages_;
  if (tray_)
    tray_->showMessage(msg_title_, msg_text_,
                       n.warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information, 10000);
}

}  // namespace tarnwick::ui
