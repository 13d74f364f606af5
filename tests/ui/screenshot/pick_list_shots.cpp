/*
 * Puts the pick-list forms and the customers page into the states worth showing and saves a PNG of
 * each. pick_list_shot chooses the branch by key and folds the results of its saves into one bool.
 * The bulk case makes its backend calls on a worker thread through off_gui, then calls reload,
 * because the ids to delete and the final count are read from the window's shared lists.
 */
#include "pick_list_shots.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <atomic>
#include <cstdio>
#include <thread>

#include "data/pick_lists.h"
#include "shot_support.h"
#include "ui/dialogs/ewc_browser.h"
#include "ui/dialogs/pick_list_forms.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/pick_list_views.h"
#include "ui/theme/forms.h"

using namespace tarnwick;
using namespace tarnwick::ui;

using shots::save;
using shots::settle;
using shots::wait_until;

namespace {

// Gives a null record when the list is empty or not an array, the same value that opens the
// customer form for a new entry.
Record first_of(const Record& list) { return list.is_array() && !list.empty() ? list[0] : Record(); }

// Runs `work` on a thread while the GUI keeps drawing.
void off_gui(const std::function<void()>& work) {
  // Set by the worker and read by the GUI loop, hence atomic. `work` must not touch widgets or
  // throw, as an exception leaving a std::thread ends the process.
  std::atomic<bool> done{false};
  std::thread t([&] {
    work();
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  t.join();
}

bool reload(MainWindow& main) {
  int loads = 0;
  // Connected before the load starts, so that even a signal sent at once is counted.
  auto c = QObject::connect(&main, &MainWindow::dataLoaded, &main, [&loads] { ++loads; });
  main._load_data();
  const bool ok = wait_until([&] { return loads > 0; }, 60000);
  // The lambda refers to the local `loads`, so the connection must not outlive this call.
  QObject::disconnect(c);
  return ok;
}

bool many(MainWindow& main, const QDir& dir) {
  constexpr int kMany = 500;
  const size_t before = main.shared().customers.size();
  off_gui([&] {
    // Names run from "Shot Customer 1000 Recycling Ltd" to "Shot Customer 1499 Recycling Ltd"; the
    // fixed width of the number makes the search below predictable.
    for (int i = 0; i < kMany; ++i)
      create_customer(main.client(), "Shot Customer " + std::to_string(1000 + i) + " Recycling Ltd",
                      std::to_string(i + 1) + " Industrial Estate, Tarnwick", "TW1 1AA",
                      "office" + std::to_string(i) + "@example.test", "", "", "", "", "",
                      Record::array({"Waste Producer", "Waste Carrier"}));
  });
  bool ok = reload(main);
  main._show_view("customers");
  ok &= save(&main, dir, QStringLiteral("many_customers.png"));
  auto* page = qobject_cast<CustomersView*>(main._views.at("customers"));
  // Apart from case, this text is in the added names 1200 to 1299, so in 100 of the 500.
  page->searchEntry()->setText(QStringLiteral("customer 12"));
  ok &= save(&main, dir, QStringLiteral("many_customers_search.png"));
  page->searchEntry()->clear();
  FormDialog* v = open_vehicle_form(main, first_of(main.shared().vehicles));
  ok &= save(v, dir, QStringLiteral("many_vehicle_form.png"));
  auto* producer = v->findChildren<QComboBox*>().value(0);
  if (producer) {
    producer->showPopup();
    settle(300);
    // The popup is a top-level window of its own, so a grab of the form would not contain it.
    ok &= save(producer->view()->window(), dir, QStringLiteral("many_vehicle_form_popup.png"));
    producer->hidePopup();
  }
  v->reject();
  // Back to the account as it was.
  Record added = Record::array();
  // Position 0 makes rfind a test for the prefix alone. The prefix must belong to these rows only,
  // since each customer that carries it is deleted.
  for (const Record& c : main.shared().customers)
    if (field_text(c, "business_name").rfind("Shot Customer ", 0) == 0) added.push_back(c["id"]);
  off_gui([&] {
    for (const Record& id : added) delete_customer(main.client(), id.get<std::string>());
  });
  // With 40 customers at the start there are 540 in between, and the shot succeeds only if the
  // count is 40 again.
  ok &= reload(main) && main.shared().customers.size() == before;
  return ok;
}

}  // namespace

// These keys must match the branches of pick_list_shot; main treats a name refused here as another
// kind of page.
bool is_pick_list_shot(const std::string& key) {
  return key == "customer_form" || key == "vehicle_form" || key == "waste_form" || key == "ewc_browser" ||
         key == "many";
}

bool pick_list_shot(MainWindow& main, const QDir& dir, const std::string& key) {
  const QString name = QString::fromStdString(key) + QStringLiteral(".png");
  if (key == "customer_form") {
    // The demo's broker shows the broker number row.
    Record broker = first_of(main.shared().customers);
    // The last customer with a broker number wins; with none, the first customer stays.
    for (const Record& c : main.shared().customers)
      if (field_text(c, "broker_reg_no") != "") broker = c;
    FormDialog* d = open_customer_form(main, broker);
    bool ok = save(d, dir, name);
    QScrollBar* bar = d->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    ok &= save(d, dir, QStringLiteral("customer_form_roles.png"));
    d->reject();
    d = open_customer_form(main, Record());
    d->saveButton()->click();  // the refusal's error line
    ok &= save(d, dir, QStringLiteral("customer_form_error.png"));
    d->reject();
    return ok;
  }
  if (key == "vehicle_form") {
    FormDialog* d = open_vehicle_form(main, first_of(main.shared().vehicles));
    const bool ok = save(d, dir, name);
    d->reject();
    return ok;
  }
  // Both keys open the waste form, because the browser is reached through its button.
  if (key == "waste_form" || key == "ewc_browser") {
    FormDialog* d = open_waste_form(main, first_of(main.shared().wastes));
    bool ok = true;
    if (key == "waste_form") {
      ok = save(d, dir, name);
    } else {
      d->findChild<QPushButton*>(QStringLiteral("EwcBrowse"))->click();
      // Looked up after the click, since the click is what opens the browser.
      EwcBrowser* b = d->findChild<EwcBrowser*>();
      if (!b) return false;
      ok &= save(b, dir, name);
      b->searchEntry()->setText(QStringLiteral("paper"));
      ok &= save(b, dir, QStringLiteral("ewc_browser_search.png"));
      b->searchEntry()->setText(QStringLiteral("zzzz"));
      ok &= save(b, dir, QStringLiteral("ewc_browser_none.png"));
      b->reject();
      ok &= save(d, dir, QStringLiteral("waste_form_after_browse.png"));
    }
    d->reject();
    return ok;
  }
  if (key == "many") return many(main, dir);
  return false;
}
