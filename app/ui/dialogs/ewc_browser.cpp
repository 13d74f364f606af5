/*
 * Shows the EWC codes in a searchable list and hands the chosen one back to the form beneath. Each
 * change of the search text goes through refresh() to the model, which keeps the loaded codes
 * fixed in index_ and replaces only shown_, the positions that match. Clicks, activations and
 * Enter in the search entry all end in pick(), which turns the row into a position, emits picked()
 * and closes the dialog. _open_ewc_browser() connects that signal to the form's widgets.
 */
#include "ui/dialogs/ewc_browser.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/text.h"
#include "ui/theme/theme.h"

namespace tarnwick::ui {

namespace {}  // namespace

// shown_ is filled by searching index_, so index_ has to stay declared before it in the class. The
// empty search gives the rows shown at the start.
EwcListModel::EwcListModel(const Record& ewc_codes, QObject* parent)
    : QAbstractListModel(parent), index_(ewc_codes), shown_(index_.search({})) {}

int EwcListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is itself a row and has no rows below it.
  return parent.isValid() ? 0 : int(shown_.size());
}

QVariant EwcListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(shown_.size())) return {};
  const size_t i = shown_[size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:  // long descriptions are cut in the row
      return to_qstring(index_.entryText(i));
    case Qt::SizeHintRole:
      return QSize(0, kRowHeight);
    default:
      return {};
  }
}

void EwcListModel::setSearch(const QString& typed) {
  std::vector<size_t> next = index_.search(typed.toStdString());
  // An unchanged result skips the reset, which would clear the view's selection and current row
  // although the same rows stay.
  if (next == shown_) return;
  beginResetModel();
  // Swapped between the begin and end calls, so that the view drops its old indexes before the row
  // count changes.
  shown_ = std::move(next);
  endResetModel();
}

QString EwcListModel::emptyText() const { return to_qstring(index_.emptyText()); }

EwcBrowser::EwcBrowser(const Record& ewc_codes, QWidget* parent)
    : QDialog(parent), model_(new EwcListModel(ewc_codes, this)) {
  setObjectName(QStringLiteral("EwcBrowser"));
  setAttribute(Qt::WA_StyledBackground);
  setWindowTitle(QStringLiteral("Browse EWC Codes"));
  setModal(true);
  resize(560, 500);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(20, 18, 20, 18);
  root->setSpacing(0);
  root->addWidget(make_label(QStringLiteral("Browse EWC Codes"), 14, true, "TEXT", this));
  root->addSpacing(12);
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("EwcSearch"));
  search_->setPlaceholderText(QStringLiteral("Search by code or description…"));
  search_->setAccessibleName(QStringLiteral("Search by code or description"));
  search_->setFixedHeight(38);
  set_font(search_, 11);
  root->addWidget(search_);
  root->addSpacing(10);

  // The list and the "nothing found" line share one place; refresh() chooses which of them is
  // visible.
  stack_ = new QStackedWidget(this);
  list_ = new QListView(stack_);
  list_->setObjectName(QStringLiteral("EwcList"));
  list_->setAccessibleName(QStringLiteral("EWC codes"));
  list_->setModel(model_);
  list_->setUniformItemSizes(true);  // one row's height serves all: no pass over every code
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setMouseTracking(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setTextElideMode(Qt::ElideRight);
  set_font(list_, 10);
  stack_->addWidget(list_);
  empty_ = make_label(QString(), 11, false, "SUBTLE", stack_);
  empty_->setObjectName(QStringLiteral("EwcEmpty"));
  empty_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  empty_->setWordWrap(true);
  empty_->setContentsMargins(4, 8, 4, 0);
  stack_->addWidget(empty_);
  root->addWidget(stack_, 1);

  connect(search_, &QLineEdit::textChanged, this, &EwcBrowser::refresh);
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& i) { pick(i.row()); });
  connect(list_, &QListView::activated, this, [this](const QModelIndex& i) { pick(i.row()); });
  search_->installEventFilter(this);
  // Run once by hand, as textChanged has not fired yet: this puts up the message straight away
  // when there are no rows to show.
  refresh({});
  search_->setFocus();
}

void EwcBrowser::refresh(const QString& typed) {
  model_->setSearch(typed);
  const bool none = model_->rowCount() == 0;
  empty_->setText(none ? model_->emptyText() : QString());
  stack_->setCurrentWidget(none ? static_cast<QWidget*>(empty_) : list_);
}

void EwcBrowser::pick(int row) {
  // A click can also count as an activation: one pick only.
  if (done_ || row < 0 || row >= model_->rowCount()) return;
  // Set before the signal goes out, so that a second call arriving during the emit or the closing
  // returns early.
  done_ = true;
  // A row counts only the shown codes, while the index wants a position in the loaded list. With
  // shown_ holding 4 and 9, row 1 gives position 9, used for both code and description.
  const size_t i = model_->codeAt(row);
  emit picked(to_qstring(model_->codes().code(i)), to_qstring(model_->codes().description(i)));
  accept();
}

bool EwcBrowser::eventFilter(QObject* obj, QEvent* e) {
  // From the search entry, Down moves into the list and Enter picks the first match.
  if (obj == search_ && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Down && model_->rowCount() > 0) {
      list_->setFocus();
      list_->setCurrentIndex(model_->index(0));
      // Returning true consumes the key, so neither the entry nor the dialog acts on it as well.
      // For Enter this keeps the dialog's own handling of the key out of the pick. With no rows,
      // both keys go on to the base class.
      return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && model_->rowCount() > 0) {
      pick(0);
      return true;
    }
  }
  return QDialog::eventFilter(obj, e);
}

// The returned pointer is good only until the browser closes, since it deletes itself then. The
// connection ends with ewc, its context object, but desc is not watched: it must live as long as
// ewc does.
EwcBrowser* _open_ewc_browser(QLineEdit* ewc, QLabel* desc, QWidget* parent_dlg, const Record& ewc_codes) {
  auto* b = new EwcBrowser(ewc_codes, parent_dlg);
  b->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(b, &EwcBrowser::picked, ewc, [ewc, desc](const QString& code, const QString& description) {
    ewc->setText(code);
    desc->setText(description);
  });
  b->open();
  return b;
}

}  // namespace tarnwick::ui
