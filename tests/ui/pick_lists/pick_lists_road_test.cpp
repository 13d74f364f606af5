// The pick-list pages and forms against the local backend, as a fresh account:
// a customer, a vehicle naming it and a waste saved through the forms appear on
// their pages after the reload; deleting the customer leaves the vehicle's
// producer as "—". Skipped when no local backend is configured.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "pick_list_test_support.h"
#include "ui/dialogs/pick_list_forms.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/pick_list_views.h"
#include "ui/theme/theme.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace tarnwick::pltest;
using namespace Qt::StringLiterals;
using tarnwick::uitest::ScriptedPrompter;

namespace {

// Returns true once a load has finished after the click, or false after 60 s. The load count is
// read before the click, so a reload that ends quickly still counts as a new one.
bool save_and_reload(uitest::MainWindowHarness& h, FormDialog* dlg) {
  const int loads = h.loads;
  dlg->saveButton()->click();
  return QTest::qWaitFor([&] { return h.loads > loads; }, 60000);
}

}  // namespace

class PickListsRoadTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    apply_theme(*qApp);
    // A skip in initTestCase makes Qt Test skip the test functions of the class too.
    if (!uitest::backend_configured()) QSKIP("no local backend configured");
  }

  void formsWriteAndPagesShow() {
    // Declared before the window, so it is destroyed after it and can answer prompts for the
    // window's whole life.
    ScriptedPrompter prompts;
    uitest::MainWindowHarness h(uitest::local_site());
    QVERIFY(h.wait_loaded());
    QVERIFY(!h->shared().dr_codes.empty());

    FormDialog* c = open_customer_form(*h.window, Record());
    // The spaces around the name must be gone when the page shows it.
    named<QLineEdit>(c, u"BUSINESS NAME *"_s)->setText(u"  Road Test Ltd "_s);
    named<QLineEdit>(c, u"POSTCODE"_s)->setText(u"TW1 1AA"_s);
    QVERIFY(save_and_reload(h, c));
    auto* customers = h.show<CustomersView>("customers");
    QCOMPARE(customers->table()->shownCount(), 1);
    QCOMPARE(row_texts(customers->table(), 0), (QStringList{u"Road Test Ltd"_s, u"—"_s, u"—"_s, u"—"_s}));
    QCOMPARE(h->shared().customers[0]["postcode"], Record("TW1 1AA"));
    // A field left blank is stored as null, not as an empty string.
    QVERIFY(h->shared().customers[0]["address"].is_null());

    FormDialog* v = open_vehicle_form(*h.window, Record());
    named<QLineEdit>(v, u"VEHICLE REGISTRATION *"_s)->setText(u"rd12 tst"_s);
    // Entries are picked by position, which needs an account with no other customers: the row
    // below shows that 2 is the new customer and 1 is "Own Company".
    named<QComboBox>(v, u"PRODUCER (Waste Generator)"_s)->setCurrentIndex(2);
    named<QComboBox>(v, u"RECEIVER (Consignee)"_s)->setCurrentIndex(1);
    QVERIFY(save_and_reload(h, v));
    auto* vehicles = h.show<VehiclesView>("vehicles");
    QCOMPARE(row_texts(vehicles->table(), 0),
             (QStringList{u"RD12 TST"_s, u"Road Test Ltd"_s, u"—"_s, u"Own Company"_s}));

    FormDialog* w = open_waste_form(*h.window, Record());
    named<QLineEdit>(w, u"WASTE NAME *"_s)->setText(u"Card"_s);
    auto* dr = named<QComboBox>(w, u"D/R CODE"_s);
    // Only the start is matched because the entry may say more than the code; the page shows "R13"
    // alone.
    dr->setCurrentIndex(dr->findText(u"R13"_s, Qt::MatchStartsWith));
    QVERIFY(save_and_reload(h, w));
    auto* wastes = h.show<WastesView>("wastes");
    QCOMPARE(row_texts(wastes->table(), 0), (QStringList{u"Card"_s, u"—"_s, u"—"_s, u"—"_s, u"R13"_s}));

    // Deleting the customer leaves the vehicle naming an id that is gone.
    prompts.answer_yes_no(true);
    h.show<CustomersView>("customers");
    // Column 4 follows the four text columns and holds the buttons; button 1 is Delete.
    const QRect r = customers->table()->actionRect(0, 4, 1);
    const int loads = h.loads;
    QTest::mouseClick(customers->table()->viewport(), Qt::LeftButton, {}, r.center());
    QTRY_COMPARE_WITH_TIMEOUT(h.loads, loads + 1, 60000);
    QCOMPARE(prompts.count("error"), 0);
    QCOMPARE(customers->table()->shownCount(), 0);
    // The same table is read again without reopening its page, so the reload after the delete must
    // have reached it.
    QCOMPARE(row_texts(vehicles->table(), 0), (QStringList{u"RD12 TST"_s, u"—"_s, u"—"_s, u"Own Company"_s}));
  }
};

QTEST_MAIN(PickListsRoadTest)
#include "pick_lists_road_test.moc"
