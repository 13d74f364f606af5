#pragma once
// A small button beside a date entry that drops a month calendar down under the
// entry. The day picked (a click, or Enter in the calendar) is written into the
// entry as DD/MM/YYYY; the entry reads that as well as YYYY-MM-DD. The calendar
// opens on the entry's date when it holds one, else on today; Escape closes it
// and leaves the entry as it was. Picking only fills the entry: what the entry
// does with a date (apply a range) stays the page's business.
#include <QDate>
#include <QPushButton>

class QCalendarWidget;
class QLineEdit;
class QMenu;

namespace tarnwick::ui {

class DateDropDown : public QPushButton {
  Q_OBJECT
 public:
  DateDropDown(QLineEdit* entry, const QString& accessible_name, QWidget* parent = nullptr);

  // Drops the calendar down (what a press does); returns at once.
  void open();
  // The calendar and its menu are made when first needed (a page holds a few
  // of these, and a calendar is some fifty widgets).
  QCalendarWidget* calendar();
  QMenu* menu();

 signals:
  void picked(const QDate& day);

 private:
  void pick(const QDate& day);
  void build();
  QLineEdit* entry_;
  QString accessible_name_;
  QMenu* menu_ = nullptr;
  QCalendarWidget* calendar_ = nullptr;
};

}  // namespace tarnwick::ui
