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
using tarnwick::uitest::ScriptedPrompter;

namespace {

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
    if (!uitest::backend_configured()) QSKIP("no local backend configured");
  }

  void formsWriteAndPagesShow() {
    ScriptedPrompter prompts;
    uitest::MainWindowHarness h(uitest::local_site());
    QVERIFY(h.wait_loaded());
    QVERIFY(!h->shared().dr_codes.empty());

    FormDialog* c = open_customer_form(*h.window, Record());
    named<QLineEdit>(c, "BUSINESS NAME *")->setText("  Road Test Ltd ");
    named<QLineEdit>(c, "POSTCODE")->setText("TW1 1AA");
    QVERIFY(save_and_reload(h, c));
    auto* customers = h.show<CustomersView>("customers");
    QCOMPARE(customers->table()->shownCount(), 1);
    QCOMPARE(row_texts(customers->table(), 0), (QStringList{"Road Test Ltd", "—", "—", "—"}));
    QCOMPARE(h->shared().customers[0]["postcode"], Record("TW1 1AA"));
    QVERIFY(h->shared().customers[0]["address"].is_null());

    FormDialog* v = open_vehicle_form(*h.window, Record());
    named<QLineEdit>(v, "VEHICLE REGISTRATION *")->setText("rd12 tst");
    named<QComboBox>(v, "PRODUCER (Waste Generator)")->setCurrentIndex(2);
    named<QComboBox>(v, "RECEIVER (Consignee)")->setCurrentIndex(1);
    QVERIFY(save_and_reload(h, v));
    auto* vehicles = h.show<VehiclesView>("vehicles");
    QCOMPARE(row_texts(vehicles->table(), 0), (QStringList{"RD12 TST", "Road Test Ltd", "—", "Own Company"}));

    FormDialog* w = open_waste_form(*h.window, Record());
    named<QLineEdit>(w, "WASTE NAME *")->setText("Card");
    auto* dr = named<QComboBox>(w, "D/R CODE");
    dr->setCurrentIndex(dr->findText("R13", Qt::MatchStartsWith));
    QVERIFY(save_and_reload(h, w));
    auto* wastes = h.show<WastesView>("wastes");
    QCOMPARE(row_texts(wastes->table(), 0), (QStringList{"Card", "—", "—", "—", "R13"}));

    // Deleting the customer leaves the vehicle naming an id that is gone.
    prompts.answer_yes_no(true);
    h.show<CustomersView>("customers");
    const QRect r = customers->table()->actionRect(0, 4, 1);
    const int loads = h.loads;
    QTest::mouseClick(customers->table()->viewport(), Qt::LeftButton, {}, r.center());
    QTRY_COMPARE_WITH_TIMEOUT(h.loads, loads + 1, 60000);
    QCOMPARE(prompts.count("error"), 0);
    QCOMPARE(customers->table()->shownCount(), 0);
    QCOMPARE(row_texts(vehicles->table(), 0), (QStringList{"RD12 TST", "—", "—", "Own Company"}));
  }
};

QTEST_MAIN(PickListsRoadTest)
#include "pick_lists_road_test.moc"
