/*
 * Drops a month calendar under a date entry and writes the chosen day back into it. The menu and
 * calendar are built on first use and then kept; every opening sets the calendar again from the
 * entry's text. A pick fills the entry, closes the menu and then emits picked, in that order. The
 * entry is only pointed to, so it must outlive any use of the button.
 */
#include "ui/theme/date_drop_down.h"

#include <QCalendarWidget>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QWidgetAction>

#include "ui/theme/theme.h"
#include "util/time.h"

namespace tarnwick::ui {

DateDropDown::DateDropDown(QLineEdit* entry, const QString& accessible_name, QWidget* parent)
    : QPushButton(QStringLiteral("\u25BE"), parent), entry_(entry), accessible_name_(accessible_name) {
  setObjectName(QStringLiteral("DateDropDown"));
  setAccessibleName(accessible_name);
  setToolTip(accessible_name);
  set_kind(this, "secondary");
  set_font(this, 10);
  setFixedSize(30, 30);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  // Not setMenu(): a button's own menu runs a nested loop, so an accessible
  // press would not return until the menu closed.
  connect(this, &QPushButton::clicked, this, &DateDropDown::open);
}

void DateDropDown::build() {
  // menu_ doubles as the built flag, so a second call neither makes new widgets nor connects the
  // signals twice.
  if (menu_) return;
  menu_ = new QMenu(this);
  calendar_ = new QCalendarWidget(menu_);
  calendar_->setObjectName(QStringLiteral("DateDropDownCalendar"));
  calendar_->setAccessibleName(accessible_name_);
  calendar_->setGridVisible(false);
  calendar_->setFirstDayOfWeek(Qt::Monday);
  calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  set_font(calendar_, 10);
  auto* holder = new QWidgetAction(menu_);
  holder->setDefaultWidget(calendar_);
  menu_->addAction(holder);
  connect(calendar_, &QCalendarWidget::clicked, this, &DateDropDown::pick);
  connect(calendar_, &QCalendarWidget::activated, this, &DateDropDown::pick);
  // Runs however the menu closes, by a pick, Escape or a click elsewhere, so the keyboard is back
  // in the entry each time.
  connect(menu_, &QMenu::aboutToHide, this, [this] { entry_->setFocus(Qt::PopupFocusReason); });
}

QCalendarWidget* DateDropDown::calendar() {
  build();
  return calendar_;
}

QMenu* DateDropDown::menu() {
  build();
  return menu_;
}

void DateDropDown::open() {
  build();
  // Today stands unless the entry's text parses: both 05/03/2024 and 2024-03-05 open on 5 March
  // 2024.
  QDate day = QDate::currentDate();
  if (const auto d = parse_uk_or_iso_date(entry_->text().toStdString()))
    day = QDate(int(d->year()), int(unsigned(d->month())), int(unsigned(d->day())));
  calendar_->setSelectedDate(day);
  calendar_->setCurrentPage(day.year(), day.month());
  // popup() returns at once, unlike exec(); the point is the entry's bottom left corner.
  menu_->popup(entry_->mapToGlobal(QPoint(0, entry_->height())));
  // The arrow keys move by day at once.
  QTimer::singleShot(0, calendar_, [c = calendar_] { c->setFocus(Qt::PopupFocusReason); });
}

void DateDropDown::pick(const QDate& day) {
  if (!day.isValid()) return;
  entry_->setText(day.toString(QStringLiteral("dd/MM/yyyy")));
  // Closed before the signal, so listeners run with the menu gone and the entry already filled.
  menu_->close();
  emit picked(day);
}

}  // namespace tarnwick::ui
