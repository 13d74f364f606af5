#pragma once
// The EWC browser: a searchable list of the loaded EWC codes over the waste
// form. A click (or Enter) on a code fills the form's EWC entry and the
// description line under it and closes the browser.
#include <QAbstractListModel>
#include <QDialog>
#include <vector>

#include "picklists/ewc_search.h"
#include "records.h"

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;

namespace tarnwick::ui {

// The codes that pass the search, as a list model: a keystroke only swaps the
// positions shown, the view draws just the rows in sight.
class EwcListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit EwcListModel(const Record& ewc_codes, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  void setSearch(const QString& typed);
  const EwcIndex& codes() const { return index_; }
  // Position in the loaded list of a shown row.
  size_t codeAt(int row) const { return shown_.at(size_t(row)); }
  QString emptyText() const;

  static constexpr int kRowHeight = 34;

 private:
  EwcIndex index_;
  std::vector<size_t> shown_;
};

class EwcBrowser : public QDialog {
  Q_OBJECT
 public:
  EwcBrowser(const Record& ewc_codes, QWidget* parent);
  QLineEdit* searchEntry() const { return search_; }
  QListView* list() const { return list_; }
  QLabel* emptyLine() const { return empty_; }
  EwcListModel* model() const { return model_; }
  // Picks a shown row, as a click on it does.
  void pick(int row);

 signals:
  void picked(const QString& code, const QString& description);

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override;

 private:
  void refresh(const QString& typed);

  EwcListModel* model_;
  QLineEdit* search_;
  QListView* list_;
  QLabel* empty_;
  QStackedWidget* stack_;
  bool done_ = false;
};

// _open_ewc_browser: the browser over the waste form; a pick sets `ewc` to the
// code and `desc` to its description. Gives the open browser (deleted on close).
EwcBrowser* _open_ewc_browser(QLineEdit* ewc, QLabel* desc, QWidget* parent_dlg, const Record& ewc_codes);

}  // namespace tarnwick::ui
