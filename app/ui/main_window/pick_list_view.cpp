/*
 * Lays out a pick-list page and keeps its table, search and row count in step. A shared-data load
 * reaches rebuild(), from which a subclass can hand its rows to showRows(); typing goes to
 * applySearch(), and both end in updateCount(). Button clicks and the Delete key arrive through
 * the table's actionTriggered signal, which opens the form or asks the delete question. A
 * confirmed delete does not touch the table itself: it asks the window to load its data again, and
 * the new rows come back the same way.
 */
#include "ui/main_window/pick_list_view.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "picklists/pick_list_cells.h"
#include "ui/dialogs/prompts.h"
#include "ui/text.h"
#include "ui/theme/forms.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"

namespace tarnwick::ui {

namespace {
// Action names, not button texts: the columns, the Delete key and the handler in the constructor
// must use the same two.
const QString kEdit = QStringLiteral("edit");
const QString kDelete = QStringLiteral("delete");

// The shared table (Tab, arrows and Enter press its buttons), and Delete asks
// to delete the row the keyboard is on.
class PickListTable : public RecordTable {
 public:
  using RecordTable::RecordTable;

 protected:
  // Sends the same signal as the row's Delete button, so both ways pass through one question. The
  // bounds check leaves the key to the base class when the keyboard is on no row that is shown.
  void keyPressEvent(QKeyEvent* e) override {
    const int row = keyItem().row;
    if (e->key() == Qt::Key_Delete && row >= 0 && row < shownCount()) {
      emit actionTriggered(kDelete, shownRecord(row));
      e->accept();
      return;
    }
    RecordTable::keyPressEvent(e);
  }
};
}  // namespace

Column PickListView::textColumn(const QString& header, int width,
                                std::function<QString(const Record&)> text) {
  Column c;
  c.header = header;
  c.width = width;
  c.text = std::move(text);
  c.points = 10;
  c.fit_content = true;
  return c;
}

// The lambda keeps the pointer, not a copy of the text, so key must outlive the column; a string
// literal does.
Column PickListView::cellColumn(const QString& header, int width, const char* key) {
  return textColumn(header, width, [key](const Record& r) { return to_qstring(cell_text(field(r, key))); });
}

Column PickListView::actionsColumn() {
  Column c;
  c.header = QStringLiteral("Actions");
  c.width = 140;
  c.actions = {ActionButton::raised(kEdit, QStringLiteral("Edit"), 54, 26, 10),
               ActionButton::ghost_danger(kDelete, QStringLiteral("Delete"), 60, 26, 10)};
  return c;
}

PickListView::PickListView(PageHost& win, PickListTexts texts, std::vector<Column> columns)
    : Page(win, texts.key), texts_(std::move(texts)) {
  QWidget* header = addHeader(texts_.title, texts_.subtitle);
  add_ = make_button(texts_.add_text, "primary", texts_.add_width, 34, 11, true, header);
  add_->setObjectName(QStringLiteral("PickListAdd"));
  if (auto* row = qobject_cast<QHBoxLayout*>(header->layout())) row->addWidget(add_);
  connect(add_, &QPushButton::clicked, this, [this] { openForm(Record()); });

  // The search row: typing filters the rows at once.
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("PickListSearchBar"));
  auto* bar_lay = new QHBoxLayout(bar);
  bar_lay->setContentsMargins(24, 0, 24, 10);
  bar_lay->setSpacing(12);
  QLabel* caption = make_label(texts_.search_caption, 10, false, "MUTED", bar);
  caption->setObjectName(QStringLiteral("PickListSearchCaption"));
  bar_lay->addWidget(caption);
  search_ = new QLineEdit(bar);
  search_->setObjectName(QStringLiteral("PickListSearch"));
  search_->setPlaceholderText(texts_.search_placeholder);
  name_field(caption, search_);
  search_->setClearButtonEnabled(true);
  search_->setFixedHeight(34);
  search_->setMaximumWidth(360);
  set_font(search_, 11);
  bar_lay->addWidget(search_, 1);
  count_ = make_label(QString(), 10, false, "MUTED", bar);
  count_->setObjectName(QStringLiteral("PickListCount"));
  bar_lay->addWidget(count_);
  bar_lay->addStretch(1);
  pageLayout()->addWidget(bar);
  connect(search_, &QLineEdit::textChanged, this, &PickListView::applySearch);
  // Escape in the search entry empties it.
  auto* clear = new QAction(search_);
  clear->setShortcut(Qt::Key_Escape);
  // Limited to the entry, so Escape elsewhere on the page keeps its own meaning.
  clear->setShortcutContext(Qt::WidgetShortcut);
  search_->addAction(clear);
  connect(clear, &QAction::triggered, search_, &QLineEdit::clear);

  auto* card = new Card(light_color("CARD"), 12, this);
  card->setObjectName(QStringLiteral("PickListCard"));
  auto* card_lay = new QVBoxLayout(card);
  card_lay->setContentsMargins(0, 0, 0, 0);
  columns.push_back(actionsColumn());
  table_ = new PickListTable(std::move(columns), card);
  table_->setObjectName(QStringLiteral("RecordTable"));
  table_->setAccessibleName(texts_.title);
  table_->horizontalHeader()->setAccessibleName(texts_.title + QStringLiteral(" columns"));
  table_->setRowHeight(kRowHeight);
  table_->setHeaderHeight(kHeaderHeight);
  table_->setHeaderFont(9, true);
  table_->setMinimumHeight(kHeaderHeight + kBodyHeight);
  // After table_ is set, since rowShown() reads the columns through it.
  table_->setFilter([this](const Record& r) { return rowShown(r); }, false);
  card_lay->addWidget(table_);
  auto* card_row = new QHBoxLayout;
  card_row->setContentsMargins(24, 0, 24, 24);
  card_row->addWidget(card);
  pageLayout()->addLayout(card_row, 1);

  connect(table_, &RecordTable::actionTriggered, this, [this](const QString& action, const Record& rec) {
    if (action == kEdit)
      openForm(rec);  // the form gets its own copy
    else if (action == kDelete)
      deleteWithQuestion(field_text(rec, "id"));
  });
  // Nothing is loaded yet, so this leaves the count blank rather than showing an empty list's
  // text.
  updateCount();
}

void PickListView::sharedDataChanged(const SharedData& shared) { rebuild(shared); }

void PickListView::showRows(const Record& rows) {
  // Raised before updateCount(), which leaves the label blank while it is 0.
  ++rebuilds_;
  table_->setRecords(rows);
  updateCount();
}

// Searches the text the columns show, not the raw record, so a formatted value is found by what
// the user reads. Columns with buttons or without a text function take no part; an empty needle
// passes every row.
bool PickListView::rowShown(const Record& rec) const {
  if (needle_.empty()) return true;
  const RecordTableModel* m = table_->recordModel();
  std::vector<std::string> cells;
  for (int c = 0; c < m->dataColumnCount(); ++c) {
    const Column& col = m->column(c);
    if (col.actions.empty() && col.text) cells.push_back(to_std_string(col.text(rec)));
  }
  return row_matches(cells, needle_);
}

void PickListView::applySearch(const QString& typed) {
  // Set before the filter goes in again, because the predicate reads needle_ each time it is run.
  needle_ = search_needle(to_std_string(typed));
  table_->setFilter([this](const Record& r) { return rowShown(r); }, false);
  updateCount();
}

void PickListView::updateCount() {
  const int shown = table_->shownCount();
  const int total = table_->totalCount();
  const bool searching = !needle_.empty();
  if (rebuilds_ == 0) {
    count_->clear();
    return;
  }
  count_->setText(to_qstring(shown_count_text(size_t(shown), size_t(total), searching, texts_.nouns)));
  // Rows exist but none passes the search: say so instead of "No … yet".
  table_->setEmptyMessage(total > 0 && shown == 0 ? QStringLiteral("No matches.") : texts_.empty_text, 11);
}

// The worker gets copies of the function pointer and the id, so it needs nothing of the page; the
// client is taken by reference. Only success reloads; a failure leaves the rows as they are.
void PickListView::deleteWithQuestion(const std::string& id) {
  if (!ask_yes_no(win().widget(), texts_.delete_title, texts_.delete_question)) return;
  // Two deletes under way are both reported.
  ordered(
      [remove = texts_.delete_row, &c = client(), id] { remove(c, id); }, [this] { win()._load_data(); },
      [this](const QString& error) { show_error(win().widget(), QStringLiteral("Delete Error"), error); });
}

}  // namespace tarnwick::ui
