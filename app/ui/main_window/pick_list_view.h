#pragma once
// What the Vehicles, Customers and Wastes pages share: the header with its add
// button, a search entry with the count of shown rows, the table card, the
// Edit and Delete cells and the delete question. Each page gives its columns,
// its form and its delete.
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "picklists/table_search.h"
#include "records.h"
#include "ui/main_window/page.h"
#include "ui/theme/record_table.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnwick {
class SupabaseClient;
}

namespace tarnwick::ui {

// Worker thread: deletes one row by id (a data-layer function).
using DeleteRow = void (*)(SupabaseClient& client, const std::string& id);

struct PickListTexts {
  QString key, title, subtitle;
  QString add_text;
  int add_width = 130;
  QString empty_text;          // the table's line while the list is empty
  QString search_caption;      // the search entry's label, and so its name
  QString search_placeholder;  // what the search looks through
  CountNouns nouns;
  QString delete_title, delete_question;
  DeleteRow delete_row = nullptr;
};

class PickListView : public Page {
  Q_OBJECT
 public:
  PickListView(PageHost& win, PickListTexts texts, std::vector<Column> columns);

  // Redraws after every shared-data load.
  void sharedDataChanged(const SharedData& shared) override;
  int rebuilds() const { return rebuilds_; }

  RecordTable* table() const { return table_; }
  QLineEdit* searchEntry() const { return search_; }
  QLabel* countLabel() const { return count_; }
  QPushButton* addButton() const { return add_; }

  static constexpr int kRowHeight = 38;
  static constexpr int kHeaderHeight = 36;
  static constexpr int kBodyHeight = 450;

 protected:
  // The page's redraw from the data held now.
  virtual void rebuild(const SharedData& shared) = 0;
  // The page's form, empty (null) or with a copy of a row's record.
  virtual void openForm(const Record& rec) = 0;

  // Shows the rows in their loaded order; the search stays as typed.
  void showRows(const Record& rows);
  // Asks, then deletes the row on a worker and reloads; "Delete Error" when refused.
  void deleteWithQuestion(const std::string& id);

  // The Edit and Delete cell that ends every pick-list table.
  static Column actionsColumn();
  // A data column: text at font 10, not cut (it takes the room it needs).
  static Column textColumn(const QString& header, int width, std::function<QString(const Record&)> text);
  // A data column of the record's value under `key`, "—" when there is none.
  static Column cellColumn(const QString& header, int width, const char* key);

 private:
  void applySearch(const QString& typed);
  void updateCount();
  bool rowShown(const Record& rec) const;

  PickListTexts texts_;
  RecordTable* table_ = nullptr;
  QLineEdit* search_ = nullptr;
  QLabel* count_ = nullptr;
  QPushButton* add_ = nullptr;
  std::string needle_;
  int rebuilds_ = 0;
};

}  // namespace tarnwick::ui
