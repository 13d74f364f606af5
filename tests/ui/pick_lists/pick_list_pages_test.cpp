// The Vehicles, Customers and Wastes pages over the fake backend: cells, empty
// lines, the search with its count (also across a reload), and the deletes.
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "pick_list_test_support.h"
#include "ui/main_window/pick_list_views.h"
#include "ui/text.h"
#include "ui/theme/theme.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace tarnwick::pltest;
using namespace Qt::StringLiterals;
using tarnwick::uitest::Gate;
using tarnwick::uitest::ScriptedPrompter;

namespace {

// Brook Haulage has a null e-mail, an empty address and no roles: three kinds of missing value
// that must look the same in the table. "Çelik" starts with a letter outside ASCII, which tests
// letter case in the search. Tests address the rows by position, so keep their order.
const Record kCustomerRows = Record::parse(R"([
  {"id": "c1", "business_name": "Acme Ltd", "default_email": "ops@acme.example", "address": "1 Dock Road",
   "roles": ["Waste Producer", "Broker"]},
  {"id": "c2", "business_name": "Brook Haulage", "default_email": null, "address": "",
   "roles": []},
  {"id": "c3", "business_name": "Çelik Metals", "default_email": "info@celik.example", "address": "Unit 4",
   "roles": ["Waste Carrier"]}
])");

// The first row has an own flag set over a customer id, a carrier id that no customer has, and a
// receiver found in the customer list. The second has null ids, one of them with the own flag set.
const Record kVehicleRows = Record::parse(R"([
  {"id": "v1", "vehicle_reg": "AB12 CDE", "customer_id": "c1", "customer_is_own": true,
   "haulier_id": "gone", "haulier_is_own": false, "receiver_id": "c3", "receiver_is_own": false},
  {"id": "v2", "vehicle_reg": "NO REG", "customer_id": null, "customer_is_own": false,
   "haulier_id": "c2", "haulier_is_own": false, "receiver_id": null, "receiver_is_own": true}
])");

// The second row mixes an empty string with nulls, and both must show as a dash.
const Record kWasteRows = Record::parse(R"([
  {"id": "w1", "waste_name": "Mixed paper", "product_ewc": null, "waste_type": "Solid",
   "waste_contained": "SKI", "recovery_code": "R3"},
  {"id": "w2", "waste_name": "Soil", "product_ewc": "17 05 04", "waste_type": "", "waste_contained": null,
   "recovery_code": null}
])");

// The count covers the "Actions" column too, so a list of headers is one longer than the texts of
// a row.
QStringList headers(RecordTable* t) {
  QStringList out;
  for (int c = 0; c < t->recordModel()->dataColumnCount(); ++c) out << t->recordModel()->column(c).header;
  return out;
}

// Clicks an action by its place in the last column, where button 0 is "Edit" and button 1 is
// "Delete". The row is counted among the rows shown, so a filter changes which record a number
// means.
void click_action(RecordTable* t, int shown_row, int button) {
  const int actions = t->recordModel()->dataColumnCount() - 1;
  const QRect r = t->actionRect(shown_row, actions, button);
  // A failed QVERIFY returns from this helper alone. The click is skipped and the test marked as
  // failed, but the calling test goes on with its next line.
  QVERIFY(!r.isEmpty());
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
}

// The vehicles page needs the customers as well, because its party cells show names looked up by
// customer id.
std::map<std::string, Record> all_lists() {
  return {{kCustomers, kCustomerRows}, {kVehicles, kVehicleRows}, {kWastes, kWasteRows}};
}

}  // namespace

// Each test makes its own window over the fake backend, opens a page with show and reads the
// page's table, count label or search entry. Tests that bring up a prompt create a
// ScriptedPrompter before the window, so it outlives the window, and queue the yes or no before
// the action that asks for it.
class PickListPagesTest : public QObject {
  Q_OBJECT
 private slots:
  // Applied once before the tests, since some of them compare widths and row heights.
  void initTestCase() { apply_theme(*qApp); }

  void vehicleCellsNameTheParties() {
    PickListWindow w(all_lists());
    auto* page = w.h->show<VehiclesView>("vehicles");
    RecordTable* t = page->table();
    QCOMPARE(headers(t),
             (QStringList{u"Registration"_s, u"Producer"_s, u"Carrier"_s, u"Receiver"_s, u"Actions"_s}));
    QCOMPARE(t->shownCount(), 2);
    // The own flag wins over a set id; an id no loaded customer has is "—".
    QCOMPARE(row_texts(t, 0), (QStringList{u"AB12 CDE"_s, u"Own Company"_s, u"—"_s, u"Çelik Metals"_s}));
    // The producer has a null id and no own flag, so the cell is a dash. The receiver also has a
    // null id, but its own flag is set and gives "Own Company".
    QCOMPARE(row_texts(t, 1), (QStringList{u"NO REG"_s, u"—"_s, u"Brook Haulage"_s, u"Own Company"_s}));
  }

  void customerAndWasteCells() {
    PickListWindow w(all_lists());
    RecordTable* c = w.h->show<CustomersView>("customers")->table();
    QCOMPARE(headers(c),
             (QStringList{u"Business Name"_s, u"Email"_s, u"Address"_s, u"Roles"_s, u"Actions"_s}));
    // The Roles cell drops the word "Waste": "Waste Producer" shows as "Producer", while "Broker"
    // stays whole.
    QCOMPARE(row_texts(c, 0),
             (QStringList{u"Acme Ltd"_s, u"ops@acme.example"_s, u"1 Dock Road"_s, u"Producer, Broker"_s}));
    // The null e-mail, the empty address and the empty role list all show as the same dash.
    QCOMPARE(row_texts(c, 1), (QStringList{u"Brook Haulage"_s, u"—"_s, u"—"_s, u"—"_s}));
    RecordTable* t = w.h->show<WastesView>("wastes")->table();
    QCOMPARE(headers(t), (QStringList{u"Waste Name"_s, u"EWC Code"_s, u"Type"_s, u"Container"_s,
                                      u"D/R Code"_s, u"Actions"_s}));
    QCOMPARE(row_texts(t, 0), (QStringList{u"Mixed paper"_s, u"—"_s, u"Solid"_s, u"SKI"_s, u"R3"_s}));
    QCOMPARE(row_texts(t, 1), (QStringList{u"Soil"_s, u"17 05 04"_s, u"—"_s, u"—"_s, u"—"_s}));
  }

  void columnWidthsGrowForLongTexts() {
    // A copy, so the long name stays inside this test.
    Record rows = kCustomerRows;
    rows[0]["business_name"] = std::string(120, 'W');
    PickListWindow w({{kCustomers, rows}});
    RecordTable* t = w.h->show<CustomersView>("customers")->table();
    QVERIFY(t->columnWidth(0) > 240);  // not cut
    // The e-mail texts were not lengthened, so their column stays at 180 while the name column
    // grows.
    QCOMPARE(t->columnWidth(1), 180);
    QCOMPARE(t->rowHeightPx(), 38);
  }

  void emptyListsShowTheirLines() {
    PickListWindow w({});
    struct Case {
      const char* key;
      QString line;
    } cases[] = {
        {"vehicles", u"No vehicles yet. Click '+ Add Vehicle' to add one."_s},
        {"customers", u"No customers yet. Click '+ Add Customer' to add one."_s},
        {"wastes", u"No waste types yet. Click '+ Add Waste' to add one."_s},
    };
    for (const auto& c : cases) {
      // The shared base type is enough here, as the loop reads nothing that belongs to a single
      // page.
      auto* page = w.h->show<PickListView>(c.key);
      QCOMPARE(page->table()->shownCount(), 0);
      QCOMPARE(page->table()->emptyMessage(), c.line);
    }
  }

  void nothingIsDrawnBeforeTheFirstLoad() {
    // The site is put together by hand because the gate has to be in place before the window
    // exists; the window's first load would otherwise be past it.
    auto site = uitest::fake_site();
    Gate gate;
    site->backend->intercept = [&gate](const Request& r) -> std::optional<Response> {
      // Holds the customers request alone, which is enough to keep the first load unfinished.
      // Other requests go on to the fake backend.
      if (r.method == "GET" && fake::FakeBackend::path_of(r.url) == std::string("/rest/v1/") + kCustomers)
        gate.wait();
      return std::nullopt;
    };
    uitest::MainWindowHarness h(site);
    // Makes sure the load has started and is being held, so the blank page seen below is the
    // loading state.
    QVERIFY(gate.wait_for_waiters(1, 30000));
    auto* page = h.show<CustomersView>("customers");
    QCOMPARE(page->table()->emptyMessage(), QString());  // no "No customers yet" while loading
    QCOMPARE(page->countLabel()->text(), QString());
    gate.open();
    QVERIFY(h.wait_loaded());
    QCOMPARE(page->table()->emptyMessage(), u"No customers yet. Click '+ Add Customer' to add one."_s);
    // A count of zero appears once the load has finished; until then the label is empty, so "no
    // customers" and "not known yet" look different.
    QCOMPARE(page->countLabel()->text(), u"0 customers"_s);
  }

  void headerButtonsAndNames() {
    PickListWindow w({});
    struct Case {
      const char* key;
      QString add;
      int width;
      QString search;
    } cases[] = {
        {"vehicles", u"+ Add Vehicle"_s, 130, u"Search vehicles"_s},
        {"customers", u"+ Add Customer"_s, 140, u"Search customers"_s},
        {"wastes", u"+ Add Waste"_s, 120, u"Search waste types"_s},
    };
    // The accessible name of the button has to equal its text, while the search entry needs a name
    // that says what it searches.
    for (const auto& c : cases) {
      auto* page = w.h->show<PickListView>(c.key);
      QCOMPARE(page->addButton()->text(), c.add);
      QCOMPARE(page->addButton()->width(), c.width);
      QCOMPARE(accessible_name(page->addButton()), c.add);
      QCOMPARE(accessible_name(page->searchEntry()), c.search);
      // The focus policy is a set of flags, so the Tab bit is tested and not the whole value.
      QVERIFY(page->searchEntry()->focusPolicy() & Qt::TabFocus);
    }
  }

  void searchFiltersAnyShownColumnAndCounts() {
    PickListWindow w(all_lists());
    auto* page = w.h->show<CustomersView>("customers");
    // Without a search the count is a plain total; the "1 of 3" form appears once text is typed.
    QCOMPARE(page->countLabel()->text(), u"3 customers"_s);
    struct Case {
      QString typed;
      QStringList names;
      QString count;
    } cases[] = {
        {u"çelik"_s, {u"Çelik Metals"_s}, u"1 of 3 customers"_s},  // Unicode letter case
        {u"  BROKER "_s, {u"Acme Ltd"_s}, u"1 of 3 customers"_s},  // the Roles column, trimmed
        {u"example"_s, {u"Acme Ltd"_s, u"Çelik Metals"_s}, u"2 of 3 customers"_s},  // the e-mail column
        {u"nobody"_s, {}, u"0 of 3 customers"_s},
        {u""_s, {u"Acme Ltd"_s, u"Brook Haulage"_s, u"Çelik Metals"_s}, u"3 customers"_s},
    };
    // Each text replaces the one before it on the same page, so the cases also check that the
    // filter lets rows come back: from none for "nobody" to all three for the empty text.
    for (const auto& c : cases) {
      page->searchEntry()->setText(c.typed);
      QStringList shown;
      for (int r = 0; r < page->table()->shownCount(); ++r)
        shown << field_qstring(page->table()->shownRecord(r), "business_name");
      QCOMPARE(shown, c.names);
      QCOMPARE(page->countLabel()->text(), c.count);
    }
    // The last case left the search empty, so it is filled again to see the line for no matches,
    // which differs from the line for an empty list.
    page->searchEntry()->setText(u"nobody"_s);
    QCOMPARE(page->table()->emptyMessage(), u"No matches."_s);
    // The window is made active before the entry takes the focus, so the Escape key reaches an
    // entry that really has it.
    w.win().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.win()));
    page->searchEntry()->setFocus();
    QTest::keyClick(page->searchEntry(), Qt::Key_Escape);  // empties the search
    QCOMPARE(page->searchEntry()->text(), QString());
    QCOMPARE(page->table()->shownCount(), 3);
  }

  void searchSurvivesAReload() {
    PickListWindow w(all_lists());
    auto* page = w.h->show<VehiclesView>("vehicles");
    // Matches both rows through different columns: v1 by its producer and v2 by its receiver.
    page->searchEntry()->setText(u"own company"_s);
    QCOMPARE(page->table()->shownCount(), 2);
    page->searchEntry()->setText(u"brook"_s);  // a carrier, by the customer's name
    QCOMPARE(page->table()->shownCount(), 1);

    // v3 has c2 as its carrier and so matches "brook", while v4 has no parties. With v2 that makes
    // 2 of 4 after the reload.
    Record more = kVehicleRows;
    more.push_back(Record::parse(R"({"id": "v3", "vehicle_reg": "XY99 ZZZ", "haulier_id": "c2"})"));
    more.push_back(Record::parse(R"({"id": "v4", "vehicle_reg": "QQ11 QQQ"})"));
    // Changes what the backend will answer; the page shows the old rows until the load below has
    // finished.
    w.setTable(kVehicles, more);
    const int loads = w.h->loads;
    w.win()._load_data();
    QTRY_COMPARE_WITH_TIMEOUT(w.h->loads, loads + 1, 30000);
    QCOMPARE(page->searchEntry()->text(), u"brook"_s);
    QCOMPARE(page->table()->shownCount(), 2);
    QCOMPARE(page->table()->totalCount(), 4);
    QCOMPARE(page->countLabel()->text(), u"2 of 4 vehicles"_s);
  }

  void deleteAnsweredNoChangesNothing() {
    ScriptedPrompter prompts;
    PickListWindow w(all_lists());
    auto* page = w.h->show<WastesView>("wastes");
    // Queued before the click, because the question is asked during it: the count is compared
    // directly afterwards, without waiting.
    prompts.answer_yes_no(false);
    const int loads = w.h->loads;
    click_action(page->table(), 1, 1);
    QCOMPARE(prompts.count("yes_no"), 1);
    QCOMPARE(prompts.prompts().back().title, u"Delete Waste"_s);
    QCOMPARE(prompts.prompts().back().text, u"Delete this waste type? This cannot be undone."_s);
    // Gives a delete started by mistake time to reach the backend before the writes are counted.
    QVERIFY(ui::wait_for_workers(30000));
    QCOMPARE(int(w.writes().size()), 0);
    QCOMPARE(w.h->loads, loads);
  }

  void deleteAnsweredYesDeletesThatRowAndReloads() {
    ScriptedPrompter prompts;
    PickListWindow w(all_lists());
    auto* page = w.h->show<VehiclesView>("vehicles");
    prompts.answer_yes_no(true);
    const int loads = w.h->loads;
    // The second shown row is v2, so the id in the delete query proves that the clicked row was
    // taken and not the first one.
    click_action(page->table(), 1, 1);
    QCOMPARE(prompts.prompts().back().title, u"Delete Vehicle"_s);
    QTRY_COMPARE_WITH_TIMEOUT(w.h->loads, loads + 1, 30000);
    const auto writes = w.writes();
    // One write in total: the delete is sent once and the reload writes nothing.
    QCOMPARE(int(writes.size()), 1);
    QCOMPARE(writes[0].method, std::string("DELETE"));
    QCOMPARE(writes[0].table, std::string(kVehicles));
    QVERIFY(writes[0].query.find("id=eq.v2") != std::string::npos);
    QCOMPARE(prompts.count("error"), 0);
  }

  void refusedDeleteShowsDeleteErrorAndKeepsTheRow() {
    ScriptedPrompter prompts;
    PickListWindow w(all_lists());
    // Refuses deletes alone, so the page can still load its rows first.
    w.site->backend->intercept = [](const Request& r) -> std::optional<Response> {
      if (r.method == "DELETE") return refusal(409, "update or delete violates foreign key constraint");
      return std::nullopt;
    };
    auto* page = w.h->show<CustomersView>("customers");
    prompts.answer_yes_no(true);
    const int loads = w.h->loads;
    click_action(page->table(), 0, 1);
    QTRY_COMPARE_WITH_TIMEOUT(prompts.count("error"), 1, 30000);
    QCOMPARE(prompts.prompts().back().title, u"Delete Error"_s);
    QVERIFY(prompts.prompts().back().text.contains(u"violates foreign key constraint"_s));
    // A reload started after the error would run on a worker, so the load count is compared once
    // the workers are done.
    QVERIFY(ui::wait_for_workers(30000));
    QCOMPARE(w.h->loads, loads);  // nothing reloaded
    QCOMPARE(page->table()->shownCount(), 3);
    // The row the delete was aimed at is still first in the table.
    QCOMPARE(field_qstring(page->table()->shownRecord(0), "id"), u"c1"_s);
  }

  void editOpensTheFormWithACopy() {
    PickListWindow w(all_lists());
    auto* page = w.h->show<CustomersView>("customers");
    // The third row and its first button, "Edit", so the form must open on Çelik Metals.
    click_action(page->table(), 2, 0);
    FormDialog* dlg = nullptr;
    QTRY_VERIFY((dlg = the_open_form(w.win())) != nullptr);
    QCOMPARE(dlg->windowTitle(), u"Edit Customer"_s);
    auto* name = named<QLineEdit>(dlg, u"BUSINESS NAME *"_s);
    QVERIFY(name);
    QCOMPARE(name->text(), u"Çelik Metals"_s);
    name->setText(u"Changed"_s);
    // The typed name stays in the form. The window's shared list still holds the old name, so
    // leaving the form without saving has nothing to undo.
    QCOMPARE(field_qstring(w.win().shared().customers[2], "business_name"), u"Çelik Metals"_s);
    dlg->reject();
  }

  void keyboardReachesTheRowsAndTheirActions() {
    ScriptedPrompter prompts;
    PickListWindow w(all_lists());
    auto* page = w.h->show<CustomersView>("customers");
    RecordTable* t = page->table();
    const std::vector<QWidget*> order = tab_order(&w.win());
    // A widget that Tab can't reach gives the size of the order. The three checks form a chain
    // that ends below that size, so together they prove that the button, the entry and the table
    // are all reached.
    auto at = [&order](QWidget* x) { return int(std::find(order.begin(), order.end(), x) - order.begin()); };
    QVERIFY(at(page->addButton()) < at(page->searchEntry()));
    QVERIFY(at(page->searchEntry()) < at(t));
    QVERIFY(at(t) < int(order.size()));

    w.win().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.win()));
    // The focus is given with the reason Tab would give, so the table can respond as it does to a
    // keyboard user and put its key position on the first row.
    t->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(t->hasFocus());
    QCOMPARE(t->keyItem().row, 0);
    // Moves from row 0 to row 1 and stays on the same action, so Return opens the form for Brook
    // Haulage.
    QTest::keyClick(t, Qt::Key_Down);  // the next row's "Edit"
    QTest::keyClick(t, Qt::Key_Return);
    FormDialog* dlg = nullptr;
    QTRY_VERIFY((dlg = the_open_form(w.win())) != nullptr);
    QCOMPARE(named<QLineEdit>(dlg, u"BUSINESS NAME *"_s)->text(), u"Brook Haulage"_s);
    dlg->reject();
    // Waits until the form has closed, so the next key goes to the table and not to a dialog that
    // is still going away.
    QTRY_VERIFY(open_forms(w.win()).empty());

    prompts.answer_yes_no(false);
    // The Delete key asks about the current row without first moving to its button.
    QTest::keyClick(t, Qt::Key_Delete);
    QCOMPARE(prompts.count("yes_no"), 1);
    QCOMPARE(prompts.prompts().back().title, u"Delete Customer"_s);
  }

  void screenReadersSeeRowsAndPressTheirButtons() {
    ScriptedPrompter prompts;
    PickListWindow w(all_lists());
    auto* page = w.h->show<WastesView>("wastes");
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(page->table());
    QCOMPARE(table->text(QAccessible::Name), u"Wastes"_s);
    // Child 0 is the header row, so child 2 is the second data row, Soil.
    QAccessibleInterface* row = table->child(2);  // after the header row
    QStringList names;
    // The two buttons follow the five data cells as children of the row: "Edit" is child 5 and
    // "Delete" child 6.
    for (int i = 0; i < row->childCount(); ++i) names << row->child(i)->text(QAccessible::Name);
    QCOMPARE(names, (QStringList{u"Soil"_s, u"17 05 04"_s, u"—"_s, u"—"_s, u"—"_s, u"Edit"_s, u"Delete"_s}));
    prompts.answer_yes_no(false);
    row->child(6)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Polled, as the press may be carried out after doAction has returned.
    QTRY_COMPARE(prompts.count("yes_no"), 1);
    QCOMPARE(prompts.prompts().back().title, u"Delete Waste"_s);
  }

  void addButtonsOpenEmptyForms() {
    PickListWindow w({});
    struct Case {
      const char* key;
      QString title;
    } cases[] = {
        {"vehicles", u"Add Vehicle"_s}, {"customers", u"Add Customer"_s}, {"wastes", u"Add Waste Type"_s}};
    for (const auto& c : cases) {
      w.h->show<PickListView>(c.key)->addButton()->click();
      FormDialog* dlg = nullptr;
      QTRY_VERIFY((dlg = the_open_form(w.win())) != nullptr);
      QCOMPARE(dlg->windowTitle(), c.title);
      QCOMPARE(dlg->heading()->text(), c.title);
      dlg->reject();
      // The next turn looks for the open form again, so this one has to be gone first.
      QTRY_VERIFY(open_forms(w.win()).empty());
    }
  }
};

// Supplies main with an application object and runs the slots above; the .moc include that follows
// holds the generated code for the class in this source file.
QTEST_MAIN(PickListPagesTest)
#include "pick_list_pages_test.moc"
