// The customer, vehicle and waste forms over the fake backend: what each save
// writes, the refusals, the choices and their start, the dialog closing as its
// save starts, and a refused write that reopens the form with the user's values.
#include "ui/dialogs/pick_list_forms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

#include "pick_list_test_support.h"
#include "ui/main_window/main_window.h"
#include "ui/theme/theme.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace tarnwick::pltest;
using namespace Qt::StringLiterals;
using tarnwick::uitest::Gate;
using tarnwick::uitest::ScriptedPrompter;

namespace {

// Rows c1 and c3 share a name, and c4 and c5 are named like the two fixed choices, "(None)" and
// "Own Company". Each party box lists the two fixed choices first, so row n stands at index n + 2:
// c1 at 2, c5 at 6. Tests pick by index, so reordering these rows changes what they pick. The raw
// string needs its j delimiter because "(None)" holds a bracket followed by a quote, which would
// end a plain one.
const Record kCustomerRows = Record::parse(R"j([
  {"id": "c1", "business_name": "Acme Ltd"},
  {"id": "c2", "business_name": "Brook Haulage"},
  {"id": "c3", "business_name": "Acme Ltd"},
  {"id": "c4", "business_name": "(None)"},
  {"id": "c5", "business_name": "Own Company"}
])j");

// The D/R box starts with a blank choice, so row n stands at index n + 1: D1 at 1, R1 at 2, R10 at
// 3, R13 at 4. R1 is also the beginning of R10 and R13, so a stored code matched by its beginning
// could land on the wrong row. The R10 description is long enough to be cut in the box.
const Record kDrRows = Record::parse(R"([
  {"code": "D1", "description": "Deposit into or on to land"},
  {"code": "R1", "description": "Use principally as a fuel"},
  {"code": "R10", "description": "Land treatment for agricultural/ecological improvement"},
  {"code": "R13", "description": "Storage of waste pending R1-R12"}
])");

// Saves and waits for the write and the reload after it.
const Write* save_and_wait(PickListWindow& w, FormDialog* dlg, std::vector<Write>& writes) {
  // Taken before the click, so a reload that finishes quickly still counts as a new one.
  const int loads = w.h->loads;
  dlg->saveButton()->click();
  // The wait is for the load count, because the reload comes after the write has been accepted. A
  // form that refuses its input, or a write the backend refuses, brings no reload, so the wait
  // runs its full 30 seconds and the caller gets a null pointer. Callers therefore check the
  // result before they read it.
  if (!QTest::qWaitFor([&] { return w.h->loads > loads; }, 30000)) return nullptr;
  // The writes go into the caller's vector because the returned pointer points into it. The vector
  // must outlive the pointer and stay unchanged while the pointer is in use.
  writes = w.writes();
  // The last write is the one returned; earlier ones stay in the vector.
  return writes.empty() ? nullptr : &writes.back();
}

// Keeps the order of the box and any repeated texts, so a comparison also covers duplicates and
// position.
QStringList items(QComboBox* c) {
  QStringList out;
  for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  return out;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test builds its own PickListWindow, so tables, writes and load
// counts don't carry over from one test to the next.
class PickListFormsTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs once before the tests, so the sizes they compare are measured with the theme applied.
  void initTestCase() { apply_theme(*qApp); }

  // ---- customer ----

  void customerWithOnlyATrimmedName() {
    PickListWindow w({});
    FormDialog* dlg = open_customer_form(w.win(), Record());
    QCOMPARE(dlg->windowTitle(), u"Add Customer"_s);
    QCOMPARE(dlg->saveButton()->text(), u"Save Customer"_s);
    QCOMPARE(dlg->size(), QSize(540, 660));
    auto* name = named<QLineEdit>(dlg, u"BUSINESS NAME *"_s);
    QVERIFY(name);
    QCOMPARE(name->placeholderText(), u"Required"_s);
    name->setText(u"  Acme Ltd  "_s);
    std::vector<Write> writes;
    const Write* wr = save_and_wait(w, dlg, writes);
    QVERIFY(wr);
    QCOMPARE(wr->method, std::string("POST"));
    // The body of a POST may be an array of rows or a single object; this takes the row from
    // either shape.
    const Record& b = wr->body.is_array() ? wr->body[0] : wr->body;
    QCOMPARE(b["business_name"], Record("Acme Ltd"));
    // Fields left blank are sent as null, not as empty strings. The key is passed as the message,
    // so a failure names the field.
    for (const char* k : {"address", "postcode", "default_email", "cc_email", "waste_license_no", "sic_code",
                          "waste_carrier_no", "broker_reg_no"})
      QVERIFY2(b[k].is_null(), k);
    // Having no roles is stored as an empty array, unlike the text fields, which become null.
    QCOMPARE(b["roles"], Record::array());
  }

  void customerWithoutANameIsRefused() {
    PickListWindow w({});
    FormDialog* dlg = open_customer_form(w.win(), Record());
    named<QLineEdit>(dlg, u"ADDRESS"_s)->setText(u"1 Dock Road"_s);
    // A space and a tab count as no name. The address is filled in, so the refusal can come from
    // the name alone and not from an untouched form.
    named<QLineEdit>(dlg, u"BUSINESS NAME *"_s)->setText(u" \t "_s);
    dlg->saveButton()->click();
    QCOMPARE(dlg->errorLine()->text(), u"Business name is required."_s);
    QVERIFY(dlg->isVisible());
    // A write would run on a worker, so counting before the workers finish could miss one that had
    // just started.
    QVERIFY(ui::wait_for_workers(30000));
    QCOMPARE(int(w.writes().size()), 0);
    dlg->reject();
  }

  void customerRolesTickOnlyKnownNamesAndSaveInOrder() {
    PickListWindow w({});
    // "Haulier" is not among the role boxes, and the receiver is stored ahead of the producer. The
    // form ticks two boxes and saves them in box order, so the three stored roles come back as
    // "Waste Producer", "Waste Receiver".
    const Record stored = Record::parse(R"({"id": "c9", "business_name": "Acme", "address": " 1 Road ",
        "roles": ["Haulier", "Waste Receiver", "Waste Producer"]})");
    FormDialog* dlg = open_customer_form(w.win(), stored);
    QCOMPARE(dlg->windowTitle(), u"Edit Customer"_s);
    QStringList ticked;
    // Collects the ticked boxes in the order the form holds them, not in the order of the stored
    // roles.
    for (QCheckBox* b : dlg->findChildren<QCheckBox*>())
      if (b->isChecked()) ticked << b->text();
    QCOMPARE(ticked, (QStringList{u"Waste Producer"_s, u"Waste Receiver"_s}));
    std::vector<Write> writes;
    const Write* wr = save_and_wait(w, dlg, writes);
    QVERIFY(wr);
    QCOMPARE(wr->method, std::string("PATCH"));
    // The row to change is named in the query of the PATCH, not looked for in its body.
    QVERIFY(wr->query.find("id=eq.c9") != std::string::npos);
    QCOMPARE(wr->body["roles"], Record::parse(R"(["Waste Producer", "Waste Receiver"])"));
    // Saving trims the stored address too, although nobody edited it: " 1 Road " becomes "1 Road".
    QCOMPARE(wr->body["address"], Record("1 Road"));
  }

  void untickingBrokerHidesAndClearsTheNumber() {
    PickListWindow w({});
    FormDialog* dlg = open_customer_form(w.win(), Record());
    named<QLineEdit>(dlg, u"BUSINESS NAME *"_s)->setText(u"Acme"_s);
    QCheckBox* broker = named<QCheckBox>(dlg, u"Broker"_s);
    QVERIFY(broker);
    // The field exists while it is hidden and can be found by its caption, so the test checks the
    // pointer first and the visibility after it.
    auto* number = named<QLineEdit>(dlg, u"BROKER REG NO."_s);
    QVERIFY(number);
    QVERIFY(!number->isVisible());
    broker->click();
    QVERIFY(number->isVisible());
    number->setText(u"BR-1234"_s);
    broker->click();
    QVERIFY(!number->isVisible());
    QCOMPARE(number->text(), u"BR-1234"_s);  // kept while hidden
    // The hidden field still holds BR-1234 at this point. The null in the body shows that the save
    // goes by the tick and not by the text left in the field.
    std::vector<Write> writes;
    const Write* wr = save_and_wait(w, dlg, writes);
    QVERIFY(wr);
    const Record& b = wr->body.is_array() ? wr->body[0] : wr->body;
    QVERIFY(b["broker_reg_no"].is_null());
    QCOMPARE(b["roles"], Record::array());
  }

  void tickedBrokerSavesTheTrimmedNumber() {
    PickListWindow w({});
    // The stored "Broker" role ticks the box as the form opens, so the number is visible without a
    // click.
    FormDialog* dlg = open_customer_form(
        w.win(),
        Record::parse(R"({"id": "c1", "business_name": "A", "roles": ["Broker"], "broker_reg_no": "X"})"));
    auto* number = named<QLineEdit>(dlg, u"BROKER REG NO."_s);
    QVERIFY(number->isVisible());
    number->setText(u"  CBDU123 "_s);
    std::vector<Write> writes;
    const Write* wr = save_and_wait(w, dlg, writes);
    QVERIFY(wr);
    QCOMPARE(wr->body["broker_reg_no"], Record("CBDU123"));
    QCOMPARE(wr->body["roles"], Record::parse(R"(["Broker"])"));
  }

  void everyCustomerFieldIsNamedAndReachable() {
    PickListWindow w({});
    FormDialog* dlg = open_customer_form(w.win(), Record());
    // The broker number is left out because a new form has Broker unticked and the field hidden.
    const QStringList captions{u"BUSINESS NAME *"_s, u"ADDRESS"_s,          u"POSTCODE"_s,
                               u"EMAIL"_s,           u"CC EMAIL"_s,         u"WASTE LICENCE NO."_s,
                               u"SIC CODE"_s,        u"WASTE CARRIER NO."_s};
    const std::vector<QWidget*> order = tab_order(dlg);
    // Starts below index 0, so the first caption may stand at the very start of the tab order.
    int last = -1;
    for (const QString& c : captions) {
      auto* e = named<QLineEdit>(dlg, c);
      QVERIFY2(e, qPrintable(c));
      // A widget missing from the tab order gives the end position, which equals the size and
      // fails the first half of the check below. The second half makes each position larger than
      // the one before it.
      const int at = int(std::find(order.begin(), order.end(), e) - order.begin());
      QVERIFY2(at < int(order.size()) && at > last, qPrintable(c));  // reached, in reading order
      last = at;
    }
    // Then the four role boxes, and the save button last.
    for (const char* role : {"Waste Producer", "Waste Carrier", "Waste Receiver", "Broker"}) {
      // Goes on from the position of the last caption, so the role boxes must come after the text
      // fields as well as in their own order.
      const int at =
          int(std::find(order.begin(), order.end(), named<QCheckBox>(dlg, QLatin1StringView(role))) -
              order.begin());
      QVERIFY2(at < int(order.size()) && at > last, role);
      last = at;
    }
    // The cast gives both sides the same type, which QCOMPARE needs.
    QCOMPARE(order.back(), static_cast<QWidget*>(dlg->saveButton()));
    dlg->reject();
  }

  // ---- vehicle ----

  void vehicleRegistrationIsTrimmedAndUpperCased_data() {
    // The outer spaces go and the inner one stays, so " ab12 cde " is stored as "AB12 CDE". An
    // empty or blank registration is not refused, as a missing customer or waste name is; it is
    // stored as "NO REG".
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("lower case") << " ab12 cde "
                                << "AB12 CDE";
    QTest::newRow("empty") << ""
                           << "NO REG";
    QTest::newRow("white space") << "   "
                                 << "NO REG";
  }
  void vehicleRegistrationIsTrimmedAndUpperCased() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    // Customers are loaded and on offer, so the null id and the false flag checked at the end come
    // from leaving the producer box at its start.
    PickListWindow w({{kCustomers, kCustomerRows}});
    FormDialog* dlg = open_vehicle_form(w.win(), Record());
    QCOMPARE(dlg->size(), QSize(500, 440));
    auto* reg = named<QLineEdit>(dlg, u"VEHICLE REGISTRATION *"_s);
    QVERIFY(reg);
    QCOMPARE(reg->placeholderText(), u"e.g. AB12 CDE  or  No Reg"_s);
    reg->setText(typed);
    std::vector<Write> writes;
    const Write* wr = save_and_wait(w, dlg, writes);
    QVERIFY(wr);
    // A new vehicle is posted, so its body may be an array as well.
    const Record& b = wr->body.is_array() ? wr->body[0] : wr->body;
    QCOMPARE(b["vehicle_reg"], Record(stored.toStdString()));
    QVERIFY(b["customer_id"].is_null());
    QCOMPARE(b["customer_is_own"], Record(false));
  }

  void vehicleChoicesAndTheirStart() {
    PickListWindow w({{kCustomers, kCustomerRows}});
    // Own flag over a set id; a deleted customer's id; a duplicate name.
    const Record v = Record::parse(R"({"id": "v1", "vehicle_reg": "AB1", "customer_id": "c2",
        "customer_is_own": true, "haulier_id": "gone", "haulier_is_own": false,
        "receiver_id": "c3", "receiver_is_own": false})");
    FormDialog* dlg = open_vehicle_form(w.win(), v);
    QCOMPARE(dlg->windowTitle(), u"Edit Vehicle"_s);
    auto* producer = named<QComboBox>(dlg, u"PRODUCER (Waste Generator)"_s);
    auto* carrier = named<QComboBox>(dlg, u"CARRIER (Haulier)"_s);
    auto* receiver = named<QComboBox>(dlg, u"RECEIVER (Consignee)"_s);
    QVERIFY(producer && carrier && receiver);
    // The fixed choices come first and the customers follow in loaded order. Repeated names and
    // names equal to a fixed choice are kept, so index 5 is a second "(None)" and index 6 a second
    // "Own Company".
    QCOMPARE(items(producer), (QStringList{u"(None)"_s, u"Own Company"_s, u"Acme Ltd"_s, u"Brook Haulage"_s,
                                           u"Acme Ltd"_s, u"(None)"_s, u"Own Company"_s}));
    QCOMPARE(producer->currentText(), u"Own Company"_s);
    // Compared by index because the text "(None)" also stands at index 5.
    QCOMPARE(carrier->currentIndex(), 0);  // "(None)": no loaded customer has that id
    QCOMPARE(receiver->currentText(), u"Acme Ltd"_s);
  }

  void vehicleChoicesResolveAsOffered() {
    PickListWindow w({{kCustomers, kCustomerRows}});
    // The record starts with the id of a customer that isn't loaded, so the save has to replace
    // that id with null and not pass it through.
    FormDialog* dlg = open_vehicle_form(
        w.win(), Record::parse(R"({"id": "v1", "vehicle_reg": "AB1", "haulier_id": "gone"})"));
    auto* producer = named<QComboBox>(dlg, u"PRODUCER (Waste Generator)"_s);
    auto* carrier = named<QComboBox>(dlg, u"CARRIER (Haulier)"_s);
    auto* receiver = named<QComboBox>(dlg, u"RECEIVER (Consignee)"_s);
    // A choice is resolved by its text, not by its position. Index 4 shows row c3, but the text
    // "Acme Ltd" finds c1 first and c1 is saved. In the same way, index 5 gives a null id with a
    // false own flag, and index 6 a null id with a true one.
    producer->setCurrentIndex(4);  // the second "Acme Ltd": the first one's id
    carrier->setCurrentIndex(5);   // a customer named "(None)": nobody
    receiver->setCurrentIndex(6);  // a customer named "Own Company": the own company
    std::vector<Write> writes;
    const Write* wr = save_and_wait(w, dlg, writes);
    QVERIFY(wr);
    QCOMPARE(wr->method, std::string("PATCH"));
    QCOMPARE(wr->body["customer_id"], Record("c1"));
    QCOMPARE(wr->body["customer_is_own"], Record(false));
    QVERIFY(wr->body["haulier_id"].is_null());  // the deleted customer's id is gone
    QCOMPARE(wr->body["haulier_is_own"], Record(false));
    QVERIFY(wr->body["receiver_id"].is_null());
    QCOMPARE(wr->body["receiver_is_own"], Record(true));
  }

  // ---- waste ----

  void wasteChoicesStartFromTheStoredValues() {
    PickListWindow w({{kDr, kDrRows}});
    // "solid" in lower case is not one of the offered types, while "IBC" and "R1" are found among
    // the choices of their boxes.
    const Record stored = Record::parse(R"({"id": "w1", "waste_name": "Soil", "waste_type": "solid",
        "waste_contained": "IBC", "recovery_code": "R1"})");
    FormDialog* dlg = open_waste_form(w.win(), stored);
    QCOMPARE(dlg->windowTitle(), u"Edit Waste Type"_s);
    QCOMPARE(dlg->size(), QSize(540, 600));
    auto* type = named<QComboBox>(dlg, u"WASTE TYPE"_s);
    auto* contained = named<QComboBox>(dlg, u"CONTAINED IN"_s);
    auto* dr = named<QComboBox>(dlg, u"D/R CODE"_s);
    QVERIFY(type && contained && dr);
    QCOMPARE(type->currentText(), u"solid"_s);  // kept though not a choice
    QCOMPARE(contained->currentText(), u"IBC"_s);
    QCOMPARE(dr->currentText(), u"R1 – Use principally as a fuel"_s);  // not R10
    // The description is cut after 50 characters, so "improvement" ends as "improve". The code and
    // the dash before it don't count towards the 50.
    QCOMPARE(dr->itemText(3), u"R10 – Land treatment for agricultural/ecological improve"_s);
    // The first choice is blank and stands for no code.
    QCOMPARE(dr->itemText(0), QString());
    std::vector<Write> writes;
    const Write* wr = save_and_wait(w, dlg, writes);
    QVERIFY(wr);
    // A type outside the offered list survives a save that nobody edited. For the D/R box the bare
    // code is written, not the label with its description.
    QCOMPARE(wr->body["waste_type"], Record("solid"));
    QCOMPARE(wr->body["waste_contained"], Record("IBC"));
    QCOMPARE(wr->body["recovery_code"], Record("R1"));
  }

  void wasteDrChoiceSaves_data() {
    // Positions in the D/R box, where the blank choice takes 0: R13 is the fourth row and so
    // stands at 4.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("stored");  // empty: null
    QTest::newRow("empty choice") << 0 << "";
    QTest::newRow("R13") << 4 << "R13";
    QTest::newRow("D1") << 1 << "D1";
  }
  void wasteDrChoiceSaves() {
    QFETCH(int, index);
    QFETCH(QString, stored);
    PickListWindow w({{kDr, kDrRows}});
    FormDialog* dlg = open_waste_form(w.win(), Record());
    named<QLineEdit>(dlg, u"WASTE NAME *"_s)->setText(u"Paper"_s);
    named<QComboBox>(dlg, u"D/R CODE"_s)->setCurrentIndex(index);
    std::vector<Write> writes;
    const Write* wr = save_and_wait(w, dlg, writes);
    QVERIFY(wr);
    const Record& b = wr->body.is_array() ? wr->body[0] : wr->body;
    // An empty expected text stands for null here, since a null value and an empty string are
    // different values in the body.
    if (stored.isEmpty())
      QVERIFY(b["recovery_code"].is_null());
    else
      QCOMPARE(b["recovery_code"], Record(stored.toStdString()));
  }

  void newWasteWithOnlyANameStoresNulls() {
    // The D/R codes are loaded but none is chosen, so the null code checked below comes from the
    // blank choice.
    PickListWindow w({{kDr, kDrRows}});
    FormDialog* dlg = open_waste_form(w.win(), Record());
    QCOMPARE(dlg->windowTitle(), u"Add Waste Type"_s);
    QCOMPARE(named<QLineEdit>(dlg, u"EWC CODE"_s)->placeholderText(), u"e.g. 15 01 01"_s);
    named<QLineEdit>(dlg, u"WASTE NAME *"_s)->setText(u" Paper "_s);
    std::vector<Write> writes;
    const Write* wr = save_and_wait(w, dlg, writes);
    QVERIFY(wr);
    const Record& b = wr->body.is_array() ? wr->body[0] : wr->body;
    QCOMPARE(b["waste_name"], Record("Paper"));
    // The untouched boxes for type, container and code give null in the same way as the empty text
    // fields.
    for (const char* k :
         {"waste_description", "product_ewc", "waste_type", "waste_contained", "recovery_code"})
      QVERIFY2(b[k].is_null(), k);
  }

  void wasteWithoutANameIsRefused() {
    PickListWindow w({});
    FormDialog* dlg = open_waste_form(w.win(), Record());
    // Fills another field, so the form is not empty and the missing name is the one reason to
    // refuse it.
    named<QLineEdit>(dlg, u"DESCRIPTION"_s)->setText(u"something"_s);
    dlg->saveButton()->click();
    QCOMPARE(dlg->errorLine()->text(), u"Waste name is required."_s);
    QVERIFY(dlg->isVisible());
    QVERIFY(ui::wait_for_workers(30000));
    QCOMPARE(int(w.writes().size()), 0);
    dlg->reject();
  }

  // ---- the frame ----

  void theDialogClosesAsItsSaveStarts() {
    PickListWindow w({});
    Gate gate;
    // The gate holds the POST inside the backend. Returning nullopt lets the fake backend answer
    // as usual, so the loads are not held up.
    w.site->backend->intercept = [&gate](const Request& r) -> std::optional<Response> {
      if (r.method == "POST") gate.wait();
      return std::nullopt;
    };
    FormDialog* dlg = open_customer_form(w.win(), Record());
    QVERIFY(dlg->isModal());
    QCOMPARE(dlg->saveButton()->height(), 42);
    QCOMPARE(dlg->saveButton()->width(), dlg->scrollArea()->width());  // full width
    named<QLineEdit>(dlg, u"BUSINESS NAME *"_s)->setText(u"Slow Ltd"_s);
    // Read before the click, so the check made while the POST is held and the one after its
    // release share the same starting count.
    const int loads = w.h->loads;
    dlg->saveButton()->click();
    // Waits until the POST is really being held. Without this, the checks below could run before
    // the write had reached the backend and would say nothing about the order.
    QVERIFY(gate.wait_for_waiters(1, 30000));
    QVERIFY(open_forms(w.win()).empty());  // closed before the backend answered
    // The reload depends on the answer, so the count stands still while the POST is held.
    QCOMPARE(w.h->loads, loads);
    // Releases the POST. The save can now finish and bring exactly one reload.
    gate.open();
    QTRY_COMPARE_WITH_TIMEOUT(w.h->loads, loads + 1, 30000);
  }

  void refusedSaveShowsSaveErrorAndReopensWithTheValues_data() {
    // "customer" edits a stored row and "new customer" adds one, so the refusal is met by both a
    // PATCH and a POST.
    QTest::addColumn<QString>("form");
    QTest::newRow("customer") << "customer";
    QTest::newRow("new customer") << "new customer";
    QTest::newRow("vehicle") << "vehicle";
    QTest::newRow("waste") << "waste";
  }
  void refusedSaveShowsSaveErrorAndReopensWithTheValues() {
    QFETCH(QString, form);
    // Declared before the window, so it is destroyed after it and is in place for the window's
    // whole life.
    ScriptedPrompter prompts;
    PickListWindow w({{kCustomers, kCustomerRows}, {kDr, kDrRows}});
    // Refuses both kinds of save and lets other requests through, so the lists still load and fill
    // the boxes.
    w.site->backend->intercept = [](const Request& r) -> std::optional<Response> {
      if (r.method == "PATCH" || r.method == "POST") return refusal(400, "new row violates check constraint");
      return std::nullopt;
    };
    FormDialog* dlg = nullptr;
    QLineEdit* entry = nullptr;
    QString caption;
    // Each branch changes one more control besides the text entry, so the reopened form has to
    // bring back ticks and choices as well as text.
    if (form == u"new customer"_s) {
      dlg = open_customer_form(w.win(), Record());
      caption = u"BUSINESS NAME *"_s;
      named<QCheckBox>(dlg, u"Waste Carrier"_s)->click();
    } else if (form == u"customer"_s) {
      dlg = open_customer_form(w.win(), Record::parse(R"({"id": "c2", "business_name": "Brook"})"));
      caption = u"BUSINESS NAME *"_s;
      named<QCheckBox>(dlg, u"Waste Carrier"_s)->click();
    } else if (form == u"vehicle"_s) {
      dlg = open_vehicle_form(w.win(), Record::parse(R"({"id": "v1", "vehicle_reg": "AB1"})"));
      caption = u"VEHICLE REGISTRATION *"_s;
      // Index 3 is "Brook Haulage": two fixed choices, then c1 at 2 and c2 at 3.
      named<QComboBox>(dlg, u"CARRIER (Haulier)"_s)->setCurrentIndex(3);
    } else {
      dlg = open_waste_form(w.win(), Record::parse(R"({"id": "w1", "waste_name": "Soil"})"));
      caption = u"WASTE NAME *"_s;
      named<QComboBox>(dlg, u"D/R CODE"_s)->setCurrentIndex(4);
    }
    entry = named<QLineEdit>(dlg, caption);
    entry->setText(u"TYPED 1"_s);
    const int loads = w.h->loads;
    // The pointer turns null if the dialog is deleted, so the check after the click works whether
    // the closed dialog is hidden or already gone.
    const QPointer<FormDialog> first(dlg);
    dlg->saveButton()->click();
    QVERIFY(first.isNull() || !first->isVisible());  // closed as the save started
    QTRY_COMPARE_WITH_TIMEOUT(prompts.count("error"), 1, 30000);
    QCOMPARE(prompts.prompts().back().title, u"Save Error"_s);
    QVERIFY(prompts.prompts().back().text.startsWith(u"Could not save:"_s));
    QVERIFY(prompts.prompts().back().text.contains(u"new row violates check constraint"_s));
    FormDialog* again = nullptr;
    // Polled, because the form may reopen some time after the error prompt has been counted.
    QTRY_VERIFY((again = the_open_form(w.win())) != nullptr);
    // The reopened form keeps its kind: a refused new customer is still being added, and the
    // others are still being edited.
    QCOMPARE(again->windowTitle().startsWith(u"Edit"_s), form != u"new customer"_s);
    QCOMPARE(named<QLineEdit>(again, caption)->text(), u"TYPED 1"_s);
    QVERIFY(again->errorLine()->text().contains(u"new row violates check constraint"_s));
    // The ending matches both "customer" and "new customer".
    if (form.endsWith(u"customer"_s)) QVERIFY(named<QCheckBox>(again, u"Waste Carrier"_s)->isChecked());
    if (form == u"vehicle"_s)
      QCOMPARE(named<QComboBox>(again, u"CARRIER (Haulier)"_s)->currentText(), u"Brook Haulage"_s);
    if (form == u"waste"_s) QCOMPARE(named<QComboBox>(again, u"D/R CODE"_s)->currentIndex(), 4);
    QCOMPARE(w.h->loads, loads);  // no reload after a refused write

    // Saving again goes to the same entry.
    QVERIFY(ui::wait_for_workers(30000));
    w.site->backend->intercept = nullptr;
    std::vector<Write> writes;
    // The second save goes through the reopened form, since the first dialog has closed.
    const Write* wr = save_and_wait(w, again, writes);
    QVERIFY(wr);
    QCOMPARE(wr->method, std::string(form == u"new customer"_s ? "POST" : "PATCH"));
  }

  void entryPointsOpenEmptyForms() {
    PickListWindow w({});
    // The form is looked up among the window's open forms, and the lookup is polled in case it
    // isn't there at once.
    _open_vehicle_form(w.win());
    FormDialog* dlg = nullptr;
    QTRY_VERIFY((dlg = the_open_form(w.win())) != nullptr);
    QCOMPARE(dlg->windowTitle(), u"Add Vehicle"_s);
    QCOMPARE(named<QLineEdit>(dlg, u"VEHICLE REGISTRATION *"_s)->text(), QString());
    dlg->reject();
  }
};

// Supplies main with an application object and runs the class. The .moc file is included below
// because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(PickListFormsTest)
#include "pick_list_forms_test.moc"
