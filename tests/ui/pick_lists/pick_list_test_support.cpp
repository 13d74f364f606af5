/*
 * Fills a fake site's tables, puts a main window over it, then reads back what the window sent and
 * what it shows. The tables go in before the harness is built, so the first load already finds
 * them. After that, writes() filters the requests the backend has recorded, and the free functions
 * inspect the window's widgets and rows as they stand at the moment of the call.
 */
#include "pick_list_test_support.h"

#include <QtTest>

#include "ui/gui_queue.h"
#include "ui/main_window/main_window.h"

namespace tarnwick::pltest {

PickListWindow::PickListWindow(std::map<std::string, Record> tables) : site(uitest::fake_site()) {
  site->tables = std::move(tables);
  h = std::make_unique<uitest::MainWindowHarness>(site);
  if (!h->wait_loaded()) qWarning("the first data load did not arrive");
}

std::vector<Write> PickListWindow::writes() const {
  std::vector<Write> out;
  for (const Request& r : site->backend->requests()) {
    if (r.method == "GET") continue;
    const std::string path = fake::FakeBackend::path_of(r.url);
    for (const char* t : {kCustomers, kVehicles, kWastes}) {
      // The whole path must match, so a write to another table is dropped without a trace in the
      // result.
      if (path != std::string("/rest/v1/") + t) continue;
      out.push_back({r.method, t, fake::FakeBackend::query_of(r.url),
                     r.body.empty() ? Record() : Record::parse(r.body)});
    }
  }
  return out;
}

void PickListWindow::setTable(const std::string& table, Record rows) {
  if (!ui::wait_for_workers(60000)) qWarning("workers still running");
  site->tables[table] = std::move(rows);
}

QString accessible_name(QWidget* w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a ? a->text(QAccessible::Name) : QString();
}

std::vector<QWidget*> tab_order(QWidget* root) {
  std::vector<QWidget*> out;
  // The focus chain is a ring, so the walk ends when it comes back to `root`.
  for (QWidget* w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain())
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(root) && w->isEnabled()) out.push_back(w);
  return out;
}

std::vector<ui::FormDialog*> open_forms(ui::MainWindow& win) {
  std::vector<ui::FormDialog*> out;
  for (ui::FormDialog* d : win.findChildren<ui::FormDialog*>())
    if (d->isVisible()) out.push_back(d);
  return out;
}

ui::FormDialog* the_open_form(ui::MainWindow& win) {
  auto forms = open_forms(win);
  // Null both when no form is open and when two or more are.
  return forms.size() == 1 ? forms.front() : nullptr;
}

QStringList row_texts(ui::RecordTable* t, int shown_row) {
  QStringList out;
  const ui::RecordTableModel* m = t->recordModel();
  for (int c = 0; c < m->dataColumnCount(); ++c)
    if (m->column(c).actions.empty()) out << m->column(c).text(t->shownRecord(shown_row));
  return out;
}

Response refusal(int status, const std::string& message) {
  return fake::json_response(status, Record{{"code", "23514"}, {"message", message}});
}

}  // namespace tarnwick::pltest
