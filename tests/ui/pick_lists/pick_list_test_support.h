#pragma once
// What the pick-list tests share: a main window over the fake backend holding
// given pick lists, the writes the pages sent, and finding a form's fields by
// the names their captions give them.
#include <QAccessible>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "records.h"
#include "ui/theme/forms.h"
#include "ui/theme/record_table.h"
#include "ui_test_support.h"

namespace tarnwick::pltest {

inline constexpr const char* kCustomers = "wtn_pick_list_customers_v2";
inline constexpr const char* kVehicles = "wtn_pick_list_vehicles";
inline constexpr const char* kWastes = "wtn_pick_list_wastes";
inline constexpr const char* kEwc = "wtn_ref_ewc_codes";
inline constexpr const char* kDr = "dwt_dr_codes";

struct Write {
  std::string method;  // POST, PATCH, DELETE
  std::string table;
  std::string query;
  Record body;
};

// A signed-in window over the fake holding `tables`, after its first load.
struct PickListWindow {
  explicit PickListWindow(std::map<std::string, Record> tables);
  std::shared_ptr<uitest::FakeSite> site;
  std::unique_ptr<uitest::MainWindowHarness> h;
  ui::MainWindow& win() const { return *h->window; }
  // Non-GET requests to the pick-list tables so far.
  std::vector<Write> writes() const;
  // Reads of a table so far.
  int reads(const std::string& table) const { return site->reads_of(table); }
  // Replaces a table between loads (no worker may be reading it).
  void setTable(const std::string& table, Record rows);
};

// The accessible name Qt gives a widget.
QString accessible_name(QWidget* w);
// The widget of that type with that name inside `root`: the name screen
// readers get, or the one its caption gave it (on Linux a drop-down's name is
// its current text and the caption reaches it as its label).
template <class W>
W* named(QWidget* root, const QString& name) {
  for (W* w : root->findChildren<W*>())
    if (accessible_name(w) == name || w->accessibleName() == name) return w;
  return nullptr;
}
// The widgets Tab reaches from `root`, in order.
std::vector<QWidget*> tab_order(QWidget* root);
// The open (visible) form dialogs of the window.
std::vector<ui::FormDialog*> open_forms(ui::MainWindow& win);
ui::FormDialog* the_open_form(ui::MainWindow& win);

// The texts of a shown row's data cells (the Actions cell left out).
QStringList row_texts(ui::RecordTable* t, int shown_row);

// A refusal such as the backend gives it.
Response refusal(int status, const std::string& message);

}  // namespace tarnwick::pltest
