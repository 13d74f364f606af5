#pragma once
// RecordTable: the one table widget of every page. A QTableView over a model of
// records, a proxy for the page's filter and a delegate that paints the rows the
// way the pages describe them: alternating SURFACE and CARD rows, a RAISED header
// bar, an optional tick-box column with select-all, and action cells drawn as
// buttons ("Edit", "Delete", "Flag Resubmit", the readiness button). Screen
// readers see its rows, ticks and buttons through record_table_accessible.h;
// give each table an accessible name (setAccessibleName) saying what it lists.
// One file per job: record_table.cpp (set-up, content, ticks), _model (the
// records and the filter), _paint, _header, _geometry, _input (keys, mouse).
#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "records.h"

namespace tarnwick::ui {

// One button inside an action cell. A row whose label is empty has no button.
struct ActionButton {
  QString action;  // reported by RecordTable::actionTriggered
  std::function<QString(const Record&)> label;
  int width = 50;
  int height = 24;
  double points = 9;
  bool bold = false;
  int radius = 6;
  QColor fill;    // invalid: transparent
  QColor hover;   // invalid: same as fill
  QColor border;  // invalid: none
  QColor text;
  std::function<QColor(const Record&)> text_color;  // overrides text per row

  // RAISED with a one-pixel BORDER outline and TEXT text ("Edit", "Flag Resubmit").
  static ActionButton raised(QString action, QString label, int width, int height, double points);
  // Transparent, RED text and outline, a soft red hover ("Delete").
  static ActionButton ghost_danger(QString action, QString label, int width, int height, double points);
  // Transparent with a RAISED hover; text and colour per row (readiness).
  static ActionButton flat(QString action, std::function<QString(const Record&)> label,
                           std::function<QColor(const Record&)> color, int width, int height, double points,
                           bool bold);
};

struct Column {
  QString header;
  int width = 100;
  std::function<QString(const Record&)> text;  // cell text; unused for action cells
  std::function<QColor(const Record&)> color;  // default TEXT
  double points = 9;
  bool bold = false;
  std::function<bool(const Record&)> bold_if;  // per-row bold, overrides `bold`
  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
  bool fit_content = false;  // grow to the widest text instead of clipping it
  // A text wider than the column is drawn ending in "…"; the whole text stays the
  // cell's text (read by screen readers) and its tooltip. Off only for a column
  // whose texts must never be shortened (they are then clipped).
  bool elide = true;
  // When set, what is drawn instead of `text`: a shortened form of it (say its
  // first characters and "…"). `text` stays what readers and the tooltip get.
  std::function<QString(const Record&)> shown;
  std::vector<ActionButton> actions;  // non-empty: an action cell
};

class RecordTable;

class RecordTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit RecordTableModel(std::vector<Column> columns, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  void setCheckable(bool on);
  bool checkable() const { return checkable_; }
  void setRecords(std::vector<Record> rows);
  const std::vector<Record>& records() const { return rows_; }
  const Record& record(int row) const { return rows_.at(size_t(row)); }
  bool isChecked(int row) const { return checked_.at(size_t(row)) != 0; }
  void setChecked(int row, bool on);
  void clearChecks();
  // The data column behind a model column, or -1 for the tick column.
  int dataColumn(int model_column) const { return checkable_ ? model_column - 1 : model_column; }
  const Column& column(int data_column) const { return columns_.at(size_t(data_column)); }
  int dataColumnCount() const { return int(columns_.size()); }

 signals:
  void checkedChanged();

 private:
  std::vector<Column> columns_;
  struct Fonts {
    QFont normal, bold;
  };
  std::vector<Fonts> fonts_;
  std::vector<Record> rows_;
  std::vector<char> checked_;
  bool checkable_ = false;
};

class RecordFilterProxy : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void setRecordFilter(std::function<bool(const Record&)> f);

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

 private:
  std::function<bool(const Record&)> filter_;
};

class RecordTableDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit RecordTableDelegate(RecordTable* table);
  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex& index) const override;

 private:
  RecordTable* table_;
};

// The header bar: RAISED, bold MUTED captions, and the select-all box over the
// tick column.
class RecordHeader : public QHeaderView {
  Q_OBJECT
 public:
  explicit RecordHeader(RecordTable* table);
  QSize sizeHint() const override;

 protected:
  void paintSection(QPainter* p, const QRect& rect, int logical) const override;
  void paintEvent(QPaintEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  RecordTable* table_;
};

class RecordTable : public QTableView {
  Q_OBJECT
 public:
  explicit RecordTable(std::vector<Column> columns, QWidget* parent = nullptr);

  // Layout.
  void setCheckable(bool on, std::string id_key = "id");
  void setRowHeight(int px);
  int rowHeightPx() const { return row_height_; }
  void setRowRadius(int px);
  int rowRadius() const { return row_radius_; }
  void setHeaderHeight(int px);
  void setHeaderFont(double points, bool bold = true);
  QFont headerFont() const { return header_font_; }
  void setEmptyMessage(const QString& text, double points = 11);
  QString emptyMessage() const { return empty_message_; }
  static constexpr int kTickColumnWidth = 30;
  static constexpr int kTickBox = 15;

  // Content. setRecords clears every tick and the select-all box.
  void setRecords(std::vector<Record> rows);
  void setRecords(const Record& array);
  void setFilter(std::function<bool(const Record&)> f, bool clear_checks = true);
  int shownCount() const;
  int totalCount() const;
  const Record& shownRecord(int shown_row) const;

  // Ticks, by shown row; the ids are read from the id key of each record.
  bool isChecked(int shown_row) const;
  void setChecked(int shown_row, bool on);
  void setAllShownChecked(bool on);
  bool selectAllChecked() const { return select_all_; }
  void clearChecks();
  std::vector<std::string> checkedIds() const;
  std::vector<Record> checkedRecords() const;

  // Where the button of an action cell is drawn, in viewport coordinates; an
  // empty rect when that row has no such button.
  QRect actionRect(int shown_row, int data_column, int button) const;
  QRect tickRect(int shown_row) const;
  QRect selectAllRect() const;  // in header coordinates

  // Does what a click on that button does (also for the accessibility tree).
  void triggerAction(int shown_row, int data_column, int button);
  // Changes whenever the shown rows or columns may have changed.
  quint64 generation() const { return generation_; }

  RecordTableModel* recordModel() const { return model_; }
  RecordFilterProxy* proxy() const { return proxy_; }
  int modelColumnOf(int data_column) const { return model_->checkable() ? data_column + 1 : data_column; }

  // For the delegate: the button under the mouse, if any.
  struct Hit {
    int row = -1, column = -1, button = -1;
    bool operator==(const Hit&) const = default;
  };
  Hit hovered() const { return hovered_; }
  QFont buttonFont(const ActionButton& b) const;
  Hit hitTest(const QPoint& viewport_pos) const;
  // The keyboard: Tab reaches the table; arrows move between its tick boxes and
  // buttons (Up/Down by row, Left/Right within one), Space or Enter presses.
  // The item under the keyboard, ringed while the table has focus.
  Hit keyItem() const { return key_item_; }
  void setKeyItem(Hit item);
  // The band a shown row's fill covers, in viewport coordinates: from the first
  // column to the last or to the viewport's right edge, whichever is further.
  QRect rowFillRect(int y, int height) const;
  // Fills that band in the row's alternating colour (rounded when asked).
  void paintRowFill(QPainter* p, int shown_row, int y, int height) const;

 signals:
  void actionTriggered(const QString& action, const tarnwick::Record& record);
  void checkedChanged();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  friend class RecordHeader;
  void applyColumnWidths();
  int columnsEnd() const;  // right edge of the last column, viewport coordinates
  QRect buttonRect(const QRect& cell, const std::vector<ActionButton>& buttons, const Record& rec,
                   int button) const;

  RecordTableModel* model_;
  RecordFilterProxy* proxy_;
  RecordHeader* header_;
  std::string id_key_ = "id";
  int row_height_ = 34;
  int row_radius_ = 0;
  QFont header_font_;
  QString empty_message_;
  QFont empty_font_;
  bool select_all_ = false;
  Hit hovered_;
  Hit pressed_;
  quint64 generation_ = 0;
  Hit key_item_;
  // The tick box (column -1) and the buttons of a shown row, in reading order.
  std::vector<Hit> keyItems(int shown_row) const;
  void activate(const Hit& item);
  mutable std::map<std::pair<int, bool>, QFont> button_fonts_;
};

}  // namespace tarnwick::ui
