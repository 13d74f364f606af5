// The Waste Movements and DWT Submit pages against the local backend, signed in
// as a fresh account: "Load More" past the 1000 rows of one request, and a flag
// for resubmission that reaches the database and comes back on the page.
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "integration_support.h"
#include "settings/settings.h"
#include "ui/main_window/dwt_view.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/movements_view.h"
#include "ui/theme/record_table.h"
#include "ui/theme/widgets.h"
#include "ui_test_support.h"

using namespace tarnwick;
using namespace tarnwick::ui;
namespace ts = tarnwick::testing;
using tarnwick::uitest::MainWindowHarness;
using tarnwick::uitest::ScriptedPrompter;

// Each test writes its rows to public.wtn_notes by SQL under the id of a new site's user, then
// opens the main window on that site and works one page through its own widgets. The rows go in
// before the window is built, so the page's first load already finds them. Loads finish in the
// background, so the tests poll with qWaitFor for up to 60 seconds before they compare anything.
// Without a configured backend the skip in initTestCase leaves out the whole class.
class PagesRoadTest : public QObject {
  Q_OBJECT
  QTemporaryDir home_;
 private slots:
  void initTestCase() {
    // The settings home moves to a temporary directory that goes away with the test object.
    settings().reset_home(home_.path().toStdString());
    if (!uitest::backend_configured()) QSKIP("local backend not configured");
  }

  void loadMoreReadsPastOneRequest() {
    auto site = uitest::local_site();
    // Makes RD-00001 to RD-01100, each a second older than the one before: g = 1 is one second
    // ago, g = 1100 is 1100 seconds ago. The distinct times give a strict age order, so the last
    // 100 are the ones a newest-first request of 1000 leaves out.
    ts::sql_exec(
        "insert into public.wtn_notes (user_id, created_by, primary_admin_id, note_number, note_type, "
        "status, "
        "producer_details, transfer_details, created_at) "
        "select $1::uuid, $1::uuid, $1::uuid, 'RD-' || lpad(g::text, 5, '0'), 'single', 'complete', "
        "'{\"name\":\"Road Co\"}', jsonb_build_object('transfer_date', to_char(now(), 'YYYY-MM-DD'), "
        "'net_weight', 1000), now() - g * interval '1 second' from generate_series(1, 1100) g",
        {site->user_id});
    MainWindowHarness h(site);
    auto* page = h.show<MovementsView>("movements");
    QVERIFY(QTest::qWaitFor([&] { return page->loaded().size() == 1000; }, 60000));
    QVERIFY(!page->loadMoreButton()->isHidden());
    page->loadMoreButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return page->loaded().size() == 1100; }, 60000));
    // The second request brings the last 100 rows, so nothing is left to offer.
    QVERIFY(page->loadMoreButton()->isHidden());
    page->presetButton("all")->click();
    QCOMPARE(page->table()->shownCount(), 1100);
    // The oldest note, beyond the first request's 1000, is among them.
    const auto& recs = page->loaded().records();
    QVERIFY(
        std::any_of(recs.begin(), recs.end(), [](const MovementRecord& m) { return m.ref == "RD-01100"; }));
  }

  void flagResubmitReachesTheDatabase() {
    auto site = uitest::local_site();
    // The returned id is kept so that this very row can be read back after the click.
    const auto made = ts::sql_exec(
        "insert into public.wtn_notes (user_id, created_by, primary_admin_id, note_number, note_type, "
        "status, "
        "dwt_status, dwt_id, producer_details, consignee_details) "
        "values ($1::uuid, $1::uuid, $1::uuid, 'RD-FLAG', 'single', 'complete', 'submitted', 'DWT-77', "
        "'{\"name\":\"Road Co\"}', '{\"name\":\"Elsewhere Ltd\"}') returning id::text",
        {site->user_id});
    const std::string id = made[0]["id"].get<std::string>();
    MainWindowHarness h(site);
    auto* page = h.show<DwtView>("dwt");
    QVERIFY(QTest::qWaitFor([&] { return page->loaded().size() == 1; }, 60000));
    page->allMineSwitch()->click();  // the consignee is not this account's company
    page->statusButton("")->click();
    RecordTable* t = page->table();
    QCOMPARE(t->shownCount(), 1);
    ScriptedPrompter prompts;
    // The answer is set before the click, so a yes/no question raised by it is met at once.
    prompts.answer_yes_no(true);
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->actionRect(0, 9, 0).center());
    // The count is tested first, so shownRecord(0) is not asked for while the table is empty.
    QVERIFY(QTest::qWaitFor(
        [&] { return t->shownCount() == 1 && field_text(t->shownRecord(0), "c6") == "Edited - Resubmit"; },
        60000));
    // The page's wording could change without a write, so the stored value is read separately.
    const auto row = ts::sql_exec("select dwt_status from public.wtn_notes where id = $1::uuid", {id});
    QCOMPARE(row[0]["dwt_status"].get<std::string>(), std::string("pending_resubmission"));
    QCOMPARE(prompts.count("error"), 0);
  }
};

QTEST_MAIN(PagesRoadTest)
#include "pages_road_test.moc"
