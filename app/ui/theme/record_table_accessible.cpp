/*
 * Gives the painted table a tree of accessible objects: the table's interface at the root, the
 * header row and shown rows under it, and captions, ticks, cells and buttons under those. Each
 * object below the root is a Part, made on demand by RecordTableAccessible::part, which registers
 * it with QAccessible and keeps its id under its kind, row, column and button. A Part holds only
 * that position and reads its answers from the table when asked. After the table's generation
 * changes, the next part() call sorts out the Parts whose position is gone and has them deleted
 * from the event loop.
 */
#include "ui/theme/record_table_accessible.h"

#include <QHeaderView>
#include <QPointer>
#include <vector>

#include "ui/theme/record_table.h"

namespace tarnwick::ui {

namespace {

using Kind = RecordTableAccessible::Kind;

// A position with no Part behind it yet: childCount needs only the number of slots, and child
// turns a single slot into a Part.
struct Slot {
  Kind kind;
  int column;  // data column (-1 for the tick box)
  int button;
};

// The parts of one shown row, in reading order.
std::vector<Slot> row_slots(const RecordTable* t, int row) {
  // The place in this list is the child index, so childCount and child must both build it here. A
  // tick column, a text column 0 and an action column 1 whose first of two labels is empty give
  // Tick, Cell 0 and Button (1, 1).
  std::vector<Slot> out;
  const RecordTableModel* m = t->recordModel();
  if (m->checkable()) out.push_back({Kind::Tick, -1, -1});
  const Record& rec = t->shownRecord(row);
  for (int dc = 0; dc < m->dataColumnCount(); ++dc) {
    const Column& c = m->column(dc);
    if (c.actions.empty()) {
      out.push_back({Kind::Cell, dc, -1});
      continue;
    }
    // b stays the index into actions even when an earlier button has no label, because actionRect
    // counts buttons the same way.
    for (int b = 0; b < int(c.actions.size()); ++b)
      if (c.actions[size_t(b)].label && !c.actions[size_t(b)].label(rec).isEmpty())
        out.push_back({Kind::Button, dc, b});
  }
  return out;
}

std::vector<Slot> header_slots(const RecordTable* t) {
  // Columns without a caption are left out, so a child index can differ from the column number.
  // Captions "Name", "" and "State" without ticks give columns 0 and 2 as children 0 and 1.
  std::vector<Slot> out;
  const RecordTableModel* m = t->recordModel();
  if (m->checkable()) out.push_back({Kind::SelectAll, -1, -1});
  for (int dc = 0; dc < m->dataColumnCount(); ++dc)
    if (!m->column(dc).header.isEmpty()) out.push_back({Kind::ColumnHeader, dc, -1});
  return out;
}

// A header the page hid (the Sync page's feed) is not offered to readers either.
bool shows_header(const RecordTable* t) { return !t->horizontalHeader()->isHidden(); }

QString cell_text(const RecordTable* t, int row, int dc) {
  // Takes the full text, not the shortened form that Column::shown may draw.
  const Column& c = t->recordModel()->column(dc);
  return c.text ? c.text(t->shownRecord(row)) : QString();
}

// One part of the table. It keeps no state but where it is; its owner (the
// table's interface) deletes it when the rows change.
class Part : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  Part(const RecordTableAccessible* owner, Kind kind, int row, int column, int button)
      : owner_(owner), table_(owner->table()), kind_(kind), row_(row), column_(column), button_(button) {}

  // Set once the table has let it go; a reader may still hold it.
  void retire() { retired_ = true; }

  // A part is a place in the table: it stays valid while that place exists,
  // whatever records come and go, and then shows what lies there now.
  bool isValid() const override {
    // Has to come first: everything below goes through table_, which turns null when the table is
    // destroyed.
    if (!table_ || retired_) return false;
    const RecordTableModel* m = table_->recordModel();
    if ((kind_ == Kind::HeaderRow || kind_ == Kind::SelectAll || kind_ == Kind::ColumnHeader) &&
        !shows_header(table_))
      return false;
    if ((kind_ == Kind::Tick || kind_ == Kind::SelectAll) && !m->checkable()) return false;
    // The range is checked before the Button test below, since column() uses at() and would throw
    // on a bad index. The row check guards shownRecord in the same way.
    if ((kind_ == Kind::ColumnHeader || kind_ == Kind::Cell || kind_ == Kind::Button) &&
        (column_ < 0 || column_ >= m->dataColumnCount()))
      return false;
    if (kind_ == Kind::Row || kind_ == Kind::Tick || kind_ == Kind::Cell || kind_ == Kind::Button)
      if (row_ < 0 || row_ >= table_->shownCount()) return false;
    // Whether a button exists depends on the record as well: new data in the same row can empty
    // its label, and the place is then gone.
    if (kind_ == Kind::Button) {
      const auto& actions = m->column(column_).actions;
      if (button_ < 0 || button_ >= int(actions.size()) || !actions[size_t(button_)].label ||
          actions[size_t(button_)].label(table_->shownRecord(row_)).isEmpty())
        return false;
    }
    return true;
  }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return owner_->window(); }

  // Parents are fetched through part() too, so going down to a child and back up ends at the same
  // object.
  QAccessibleInterface* parent() const override {
    switch (kind_) {
      case Kind::HeaderRow:
      case Kind::Row:
      case Kind::Empty:
        return const_cast<RecordTableAccessible*>(owner_);
      case Kind::SelectAll:
      case Kind::ColumnHeader:
        return owner_->part(Kind::HeaderRow);
      default:
        return owner_->part(Kind::Row, row_);
    }
  }
  int childCount() const override {
    if (!isValid()) return 0;
    if (kind_ == Kind::HeaderRow) return int(header_slots(table_).size());
    if (kind_ == Kind::Row) return int(row_slots(table_, row_).size());
    return 0;
  }
  QAccessibleInterface* child(int index) const override {
    if (!isValid() || index < 0) return nullptr;
    if (kind_ == Kind::HeaderRow) {
      const auto items = header_slots(table_);
      if (index >= int(items.size())) return nullptr;
      // The row is -1 and the button is left at its default of -1. These values are part of the
      // lookup key, so a caption asked for with other values would get a second Part.
      return owner_->part(items[size_t(index)].kind, -1, items[size_t(index)].column);
    }
    if (kind_ == Kind::Row) {
      const auto items = row_slots(table_, row_);
      if (index >= int(items.size())) return nullptr;
      const Slot& s = items[size_t(index)];
      return owner_->part(s.kind, row_, s.column, s.button);
    }
    return nullptr;
  }
  int indexOfChild(const QAccessibleInterface* c) const override {
    // Comparing pointers works because part() hands back the same object for the same position as
    // long as that object is kept.
    for (int i = 0; i < childCount(); ++i)
      if (child(i) == c) return i;
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < childCount(); ++i)
      if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
    return nullptr;
  }

  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    if (t == QAccessible::Name) return name();
    // The row's name is its cell texts joined together, so "Delete" is described by the record it
    // would act on.
    if (t == QAccessible::Description && (kind_ == Kind::Button || kind_ == Kind::Tick)) {
      // Which row a button acts on, for a reader that lists buttons alone.
      return owner_->part(Kind::Row, row_)->text(QAccessible::Name);
    }
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}

  // Answers in screen coordinates. Header parts are mapped from the header or its viewport, all
  // others from the table's viewport. A row scrolled out of view still gets a rectangle, lying
  // outside the viewport, which state() uses to tell that it is offscreen.
  QRect rect() const override {
    if (!isValid()) return {};
    QWidget* vp = table_->viewport();
    QHeaderView* header = table_->horizontalHeader();
    switch (kind_) {
      case Kind::HeaderRow:
        return QRect(header->mapToGlobal(QPoint(0, 0)), header->size());
      case Kind::SelectAll:
        return QRect(header->viewport()->mapToGlobal(table_->selectAllRect().topLeft()),
                     table_->selectAllRect().size());
      case Kind::ColumnHeader: {
        // Sections count the tick column: in a checkable table data column 2 is section 3.
        const int mc = table_->modelColumnOf(column_);
        const QRect r(header->sectionViewportPosition(mc), 0, header->sectionSize(mc), header->height());
        return QRect(header->viewport()->mapToGlobal(r.topLeft()), r.size());
      }
      case Kind::Row: {
        // The same band that is painted as the row's fill, so it can reach past the last column to
        // the viewport's right edge.
        const QRect r = table_->rowFillRect(table_->rowViewportPosition(row_), table_->rowHeight(row_));
        return QRect(vp->mapToGlobal(r.topLeft()), r.size());
      }
      case Kind::Tick:
        return QRect(vp->mapToGlobal(table_->tickRect(row_).topLeft()), table_->tickRect(row_).size());
      case Kind::Cell: {
        const QRect r = table_->visualRect(table_->proxy()->index(row_, table_->modelColumnOf(column_)));
        return QRect(vp->mapToGlobal(r.topLeft()), r.size());
      }
      case Kind::Button: {
        const QRect r = table_->actionRect(row_, column_, button_);
        return QRect(vp->mapToGlobal(r.topLeft()), r.size());
      }
      case Kind::Empty:
        return QRect(vp->mapToGlobal(QPoint(0, 0)), vp->size());
    }
    return {};
  }

  QAccessible::Role role() const override {
    switch (kind_) {
      case Kind::HeaderRow:
      case Kind::Row:
        return QAccessible::Row;
      case Kind::SelectAll:
      case Kind::Tick:
        return QAccessible::CheckBox;
      case Kind::ColumnHeader:
        return QAccessible::ColumnHeader;
      case Kind::Cell:
        return QAccessible::Cell;
      case Kind::Button:
        return QAccessible::Button;
      case Kind::Empty:
        return QAccessible::StaticText;
    }
    return QAccessible::NoRole;
  }

  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    // Header parts are exempt because the header lies outside the table's viewport, and the
    // intersection test would call them offscreen even in plain view.
    if (!table_->isVisible() ||
        !rect().intersects(QRect(table_->viewport()->mapToGlobal(QPoint(0, 0)), table_->viewport()->size())))
      s.offscreen = kind_ != Kind::HeaderRow && kind_ != Kind::SelectAll && kind_ != Kind::ColumnHeader;
    if (kind_ == Kind::Tick || kind_ == Kind::SelectAll) {
      s.checkable = true;
      s.checked = kind_ == Kind::Tick ? table_->isChecked(row_) : table_->selectAllChecked();
    }
    if (!table_->isEnabled()) s.disabled = true;
    return s;
  }

  void* interface_cast(QAccessible::InterfaceType t) override {
    // The cast matters: the result is a void pointer, and the action base sits at a different
    // address in the object than the first base. Kinds without actions answer null, so readers do
    // not offer to press them.
    if (t == QAccessible::ActionInterface && !actionNames().isEmpty())
      return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  QStringList actionNames() const override {
    if (kind_ == Kind::Button) return {pressAction()};
    if (kind_ == Kind::Tick || kind_ == Kind::SelectAll) return {toggleAction()};
    return {};
  }
  void doAction(const QString& action) override {
    if (!isValid() || !table_->isEnabled()) return;
    QPointer<RecordTable> t = table_;
    // Copied out because the queued call may run after this Part has been deleted; the lambda
    // therefore captures no this. With the table as context object, the call is dropped if the
    // table goes first.
    const int row = row_, column = column_, button = button_;
    if (kind_ == Kind::Button && action == pressAction()) {
      // Later, as a click is: what the press opens must not run inside this call.
      QMetaObject::invokeMethod(
          t, [t, row, column, button] { t->triggerAction(row, column, button); }, Qt::QueuedConnection);
    } else if (kind_ == Kind::Tick && action == toggleAction()) {
      // Ticks change at once, unlike a button press, which is queued.
      t->setChecked(row, !t->isChecked(row));
    } else if (kind_ == Kind::SelectAll && action == toggleAction()) {
      t->setAllShownChecked(!t->selectAllChecked());
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // Called from text() after isValid() has passed, so the column and button indexes are used here
  // without a check of their own.
  QString name() const {
    switch (kind_) {
      case Kind::HeaderRow:
        return QStringLiteral("Header");
      case Kind::SelectAll:
        return QStringLiteral("Select all");
      case Kind::ColumnHeader:
        return table_->recordModel()->column(column_).header;
      case Kind::Row: {
        // Ticks and buttons are left out, and so are empty cells: "A", "" and "B" read as "A, B".
        QStringList texts;
        for (const Slot& s : row_slots(table_, row_))
          if (s.kind == Kind::Cell)
            if (const QString t = cell_text(table_, row_, s.column); !t.isEmpty()) texts << t;
        return texts.join(QStringLiteral(", "));
      }
      case Kind::Tick:
        return QStringLiteral("Select");
      case Kind::Cell:
        return cell_text(table_, row_, column_);
      case Kind::Button: {
        const ActionButton& b = table_->recordModel()->column(column_).actions[size_t(button_)];
        return b.label ? b.label(table_->shownRecord(row_)) : QString();
      }
      case Kind::Empty:
        return table_->emptyMessage();
    }
    return {};
  }

  // Not owned. The owner's destructor deletes the Parts it still lists, so they do not outlive it.
  const RecordTableAccessible* owner_;
  QPointer<RecordTable> table_;
  Kind kind_;
  // -1 where the kind has no such coordinate.
  int row_, column_, button_;
  bool retired_ = false;
};

// Qt tries the class name of the object and then those of its base classes, so a subclass of
// RecordTable ends up here as well. Null leaves the object to other factories.
QAccessibleInterface* factory(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String(RecordTable::staticMetaObject.className()))
    if (auto* t = qobject_cast<RecordTable*>(object)) return new RecordTableAccessible(t);
  return nullptr;
}

}  // namespace

RecordTableAccessible::RecordTableAccessible(RecordTable* table)
    : QAccessibleWidget(table, QAccessible::Table) {
  // Starting from the current generation spares the first part() call a pointless sweep.
  generation_ = table->generation();
}

RecordTableAccessible::~RecordTableAccessible() {
  // An id is either in parts_ or in retired_, never in both, as the sweep moves it from one to the
  // other. Both lists have to be emptied here.
  dropParts();
  deleteParts(retired_);
}

RecordTable* RecordTableAccessible::table() const { return static_cast<RecordTable*>(widget()); }

void RecordTableAccessible::deleteParts(const std::vector<QAccessible::Id>& ids) const {
  // By id: one already gone is passed over.
  for (QAccessible::Id id : ids) QAccessible::deleteAccessibleInterface(id);
}

void RecordTableAccessible::dropParts() const {
  std::vector<QAccessible::Id> ids;
  // The ids are copied and the map cleared before anything is deleted, so no lookup can meet an id
  // that is on its way out.
  for (const auto& [key, id] : parts_) ids.push_back(id);
  parts_.clear();
  deleteParts(ids);
}

void RecordTableAccessible::dropPartsIfStale() const {
  // The counter makes the usual call cheap; the sweep below runs once per change, however many
  // parts are asked for.
  if (table()->generation() == generation_) return;
  generation_ = table()->generation();
  // Parts whose place is gone are let go. The caller may be one of them (a
  // row asked for its child), so they are deleted once the event loop is back.
  std::vector<QAccessible::Id> ids;
  // When five shown rows become three, the Parts of rows 3 and 4 are let go, while those of rows 0
  // to 2 stay and now speak for the records lying there. The cast holds because part() is the one
  // place that fills parts_, and it registers nothing but Parts.
  for (auto it = parts_.begin(); it != parts_.end();) {
    auto* p = static_cast<Part*>(QAccessible::accessibleInterface(it->second));
    if (p && p->isValid()) {
      ++it;
      continue;
    }
    // Keeps it invalid even if its row comes back before the deletion runs; by then a new Part may
    // stand for that position.
    if (p) p->retire();
    ids.push_back(it->second);
    it = parts_.erase(it);
  }
  // A non-empty list means a deletion is already queued, and it will take the ids added now as
  // well.
  const bool first = retired_.empty();
  retired_.insert(retired_.end(), ids.begin(), ids.end());
  if (first && !retired_.empty())
    QMetaObject::invokeMethod(
        table(),
        [this] {
          std::vector<QAccessible::Id> gone;
          // Emptied before deleting, so that the next sweep finds an empty list and queues a
          // deletion of its own.
          gone.swap(retired_);
          deleteParts(gone);
        },
        Qt::QueuedConnection);
}

QAccessibleInterface* RecordTableAccessible::part(Kind kind, int row, int column, int button) const {
  // Must precede the lookup, or an object whose place is gone could be handed out again.
  dropPartsIfStale();
  const auto key = std::make_tuple(int(kind), row, column, button);
  if (auto it = parts_.find(key); it != parts_.end()) return QAccessible::accessibleInterface(it->second);
  auto* p = new Part(this, kind, row, column, button);
  // Registering passes ownership to QAccessible, which is why the map holds ids and not pointers,
  // and why deletion goes by id.
  parts_[key] = QAccessible::registerAccessibleInterface(p);
  return p;
}

int RecordTableAccessible::childCount() const {
  const RecordTable* t = table();
  const int rows = t->shownCount();
  const bool empty_text = rows == 0 && !t->emptyMessage().isEmpty();
  // With the header shown, three rows give 4 children; no rows but a message give 2. child() must
  // follow the same order and conditions.
  return (shows_header(t) ? 1 : 0) + rows + (empty_text ? 1 : 0);
}

QAccessibleInterface* RecordTableAccessible::child(int index) const {
  const RecordTable* t = table();
  if (shows_header(t)) {
    if (index == 0) return part(Kind::HeaderRow);
    // From here on index is a shown row: with a header, child 1 is row 0.
    --index;
  }
  if (index >= 0 && index < t->shownCount()) return part(Kind::Row, index);
  if (index == 0 && t->shownCount() == 0 && !t->emptyMessage().isEmpty()) return part(Kind::Empty);
  return nullptr;
}

int RecordTableAccessible::indexOfChild(const QAccessibleInterface* c) const {
  for (int i = 0; i < childCount(); ++i)
    if (child(i) == c) return i;
  return -1;
}

QAccessibleInterface* RecordTableAccessible::childAt(int x, int y) const {
  // Finds only the header row, a row or the empty message; that Part's own childAt leads on to the
  // cell or button.
  for (int i = 0; i < childCount(); ++i)
    if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
  return nullptr;
}

QString RecordTableAccessible::text(QAccessible::Text t) const {
  // An empty table describes itself by its message, so a reader on the table hears it without
  // stepping into the children.
  if (t == QAccessible::Description && table()->shownCount() == 0) return table()->emptyMessage();
  const QString own = QAccessibleWidget::text(t);
  if (t == QAccessible::Name && own.isEmpty()) return QStringLiteral("Table");
  return own;
}

void install_record_table_accessibility() {
  static bool installed = false;
  if (installed) return;
  // Should run before a table is first queried, because Qt keeps the interface it has once made
  // for an object.
  installed = true;
  QAccessible::installFactory(factory);
}

}  // namespace tarnwick::ui
