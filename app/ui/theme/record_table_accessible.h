#pragma once
// What a screen reader (or anything driving the program through the
// accessibility tree) sees of a RecordTable: its cells are painted, so the
// table describes itself: a header row (the select-all box by name, the column
// captions), one row per shown record with its tick box, its text cells and
// its action buttons ("Edit", "Delete", ...) that can be pressed, and the
// empty-table message when nothing is shown.
#include <QAccessibleWidget>
#include <map>
#include <tuple>
#include <vector>

namespace tarnwick::ui {

class RecordTable;

class RecordTableAccessible : public QAccessibleWidget {
 public:
  explicit RecordTableAccessible(RecordTable* table);
  ~RecordTableAccessible() override;

  RecordTable* table() const;
  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QString text(QAccessible::Text t) const override;

  // A part of the table by what it is; made once and kept while its place exists.
  enum class Kind { HeaderRow, SelectAll, ColumnHeader, Row, Tick, Cell, Button, Empty };
  QAccessibleInterface* part(Kind kind, int row = -1, int column = -1, int button = -1) const;

 private:
  void dropPartsIfStale() const;
  void dropParts() const;
  void deleteParts(const std::vector<QAccessible::Id>& ids) const;
  mutable std::map<std::tuple<int, int, int, int>, QAccessible::Id> parts_;
  // Parts of older rows: deleted from the event loop, never inside a call that
  // one of them may be making.
  mutable std::vector<QAccessible::Id> retired_;
  mutable quint64 generation_ = 0;
};

// Installs the factory that gives every RecordTable this interface. Idempotent.
void install_record_table_accessibility();

}  // namespace tarnwick::ui
