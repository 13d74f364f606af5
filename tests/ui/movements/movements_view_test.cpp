// The Waste Movements page over the in-memory backend: the first load, the date
// presets and the typed range, the drop-downs, the search on every keystroke,
// "Load More" past the per-request cap, failures on the summary line, the CSV
// export read back, and keyboard and accessibility.
#include "ui/main_window/movements_view.h"

#include <QAccessible>
#include <QCalendarWidget>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>
#include <mutex>
#include <regex>
#include <thread>

#include "folder_watch/csv.h"
#include "settings/settings.h"
#include "ui/main_window/main_window.h"
#include "ui/theme/date_drop_down.h"
#include "ui/theme/palette.h"
#include "ui/theme/record_table.h"
#include "ui_test_support.h"
#include "util/time.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace Qt::StringLiterals;
using tarnwick::uitest::FakeSite;
using tarnwick::uitest::MainWindowHarness;
using tarnwick::uitest::ScriptedPrompter;

namespace {

std::string iso(std::chrono::year_month_day d) { return fmt_iso_date(d); }
std::chrono::year_month_day today() { return today_local(); }
std::chrono::year_month_day days_ago(int n) {
  return std::chrono::year_month_day{std::chrono::sys_days{today()} - std::chrono::days{n}};
}

Record wtn(const std::string& id, const std::string& note, const std::string& producer, const Record& date,
           double kg = 1000, const std::string& waste = "Soil", const std::string& ewc = "17 05 04") {
  Record td = Record::object();
  if (!date.is_null()) td["transfer_date"] = date;
  td["net_weight"] = kg;
  return Record{{"id", id},
                {"note_number", note},
                {"status", "complete"},
                {"created_at", nullptr},
                {"producer_details", {{"name", producer}}},
                {"waste_details", {{"waste_name", waste}, {"waste_ewc", ewc}}},
                {"transfer_details", td}};
}

Record docket(const std::string& id, int number, const std::string& company, const std::string& date) {
  return Record{{"id", id},
                {"docket_number", number},
                {"company_name", company},
                {"product_name", "Wood"},
                {"ewc_code", "17 02 01"},
                {"net_weight_kg", 500},
                {"date_in", date},
                {"status", "active"},
                {"created_at", date},
                {"season_ticket_id", nullptr},
                {"season_ticket", nullptr}};
}

int query_int(const std::string& query, const char* key) {
  std::smatch m;
  if (std::regex_search(query, m, std::regex(std::string("(?:^|&)") + key + "=(\\d+)")))
    return std::stoi(m[1]);
  return -1;
}

// A site whose two movement tables answer by offset and limit, never more than
// 1000 rows per request, and which records every (table, offset, limit) read.
struct MovementSite : FakeSite {
  std::mutex mu;
  Record wtns = Record::array(), dockets = Record::array();
  std::vector<std::string> reads;
  std::atomic<bool> fail{false};
  std::atomic<int> attempts{0};  // reads of either table, failed ones too
  std::optional<std::chrono::steady_clock::time_point> first_read;

  MovementSite() {
    backend->intercept = [this](const Request& req) -> std::optional<Response> {
      const std::string path = fake::FakeBackend::path_of(req.url);
      const bool is_wtns = path == "/rest/v1/wtn_notes", is_dockets = path == "/rest/v1/tw_dockets";
      if (!is_wtns && !is_dockets) return std::nullopt;
      const std::string q = fake::FakeBackend::query_of(req.url);
      // Season tickets and the DWT page's reads are not this page's.
      if (q.find("dwt_status") != std::string::npos || q.find("limit=") == std::string::npos)
        return std::nullopt;
      ++attempts;
      if (fail) return fake::json_response(500, Record{{"message", "database is down"}});
      const int offset = std::max(0, query_int(q, "offset"));
      const int limit = query_int(q, "limit");
      std::lock_guard lock(mu);
      if (!first_read) first_read = std::chrono::steady_clock::now();
      reads.push_back(std::string(is_wtns ? "wtns " : "dockets ") + std::to_string(offset) + "+" +
                      std::to_string(limit));
      const Record& all = is_wtns ? wtns : dockets;
      Record rows = Record::array();
      for (int i = offset; i < int(all.size()) && i < offset + std::min(limit < 0 ? 1000 : limit, 1000); ++i)
        rows.push_back(all[std::size_t(i)]);
      return fake::json_response(200, rows);
    };
  }
  std::vector<std::string> take_reads() {
    std::lock_guard lock(mu);
    return std::exchange(reads, {});
  }
};

struct Fixture {
  std::shared_ptr<MovementSite> site = std::make_shared<MovementSite>();
  std::unique_ptr<MainWindowHarness> h;
  MovementsView* page = nullptr;

  std::chrono::steady_clock::time_point built;
  void open() {
    built = std::chrono::steady_clock::now();
    h = std::make_unique<MainWindowHarness>(site);
    page = h->show<MovementsView>("movements");
  }
  // The window only: the page is there but not opened.
  void build() {
    built = std::chrono::steady_clock::now();
    h = std::make_unique<MainWindowHarness>(site);
    page = qobject_cast<MovementsView*>(h->window->_views.built().at("movements"));
  }
  // Waits until `n` more reads were tried and their results handled.
  bool wait_reads(int before, int n) {
    return QTest::qWaitFor([&] { return site->attempts >= before + n; }, 60000) &&
           uitest::settled(*h->window);
  }
  // Waits for the load under way to arrive.
  bool wait_loaded(std::size_t n) {
    return QTest::qWaitFor(
        [&] { return page->loaded().size() == n && page->summaryLabel()->text().contains(u"loaded"_s); },
        60000);
  }
  // Refresh, and wait for its result.
  bool reload() {
    page->refreshButton()->click();
    if (page->summaryLabel()->text() != QStringLiteral("Loading\u2026")) return false;
    return QTest::qWaitFor([&] { return page->summaryLabel()->text().contains(u"loaded"_s); }, 60000);
  }
  std::vector<std::string> shown_refs() const {
    std::vector<std::string> out;
    for (std::size_t i : page->shown()) out.push_back(page->loaded().records()[i].ref);
    return out;
  }
};

QString accessible_name(QWidget* w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a ? a->text(QAccessible::Name) : QString();
}

}  // namespace

class MovementsViewTest : public QObject {
  Q_OBJECT
  QTemporaryDir home_;
 private slots:
  // The page never touches the settings of whoever runs the tests.
  void initTestCase() { settings().reset_home(home_.path().toStdString()); }
  void todayOnOpenAndUndatedOnlyUnderAllDates() {
    Fixture f;
    f.site->wtns = Record::array({wtn("w1", "ACM-1", "Acme", iso(today()), 12500),
                                  wtn("w2", "ACM-2", "Bravo", iso(days_ago(1)), 7250),
                                  wtn("w3", "ACM-3", "Charlie", nullptr)});
    f.site->dockets = Record::array({docket("d1", 57, "Delta", iso(today()))});
    // Held until the check below: on a slow screen the window may take longer
    // to appear than the first load's delay.
    uitest::Gate first_load;
    f.site->hold("/rest/v1/wtn_notes", first_load);
    f.open();
    QCOMPARE(f.page->table()->emptyMessage(),
             QStringLiteral("Click \u21BA Refresh to load waste movements."));
    first_load.open();
    QVERIFY(f.wait_loaded(4));
    // The first load starts no sooner than its delay after the build.
    {
      std::lock_guard lock(f.site->mu);
      QVERIFY(f.site->first_read);
      QVERIFY(*f.site->first_read - f.built >= std::chrono::milliseconds(MovementsView::kFirstLoadDelayMs));
    }
    QVERIFY(f.page->presetButton("today")->isChecked());
    QCOMPARE(f.shown_refs(), (std::vector<std::string>{"ACM-1", "#57"}));
    // The load's local time at the end ("loaded 14:05").
    QVERIFY(f.page->loadedAt());
    const auto since_midnight =
        *f.page->loadedAt() - std::chrono::floor<std::chrono::days>(*f.page->loadedAt());
    const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::minutes>(since_midnight)};
    QCOMPARE(f.page->summaryLabel()->text(),
             QStringLiteral("2 of 4 loaded movement(s)  \u00B7  13.00t total  \u00B7  loaded %1:%2")
                 .arg(hms.hours().count(), 2, 10, QLatin1Char('0'))
                 .arg(hms.minutes().count(), 2, 10, QLatin1Char('0')));
    QCOMPARE(f.page->table()->shownCount(), 2);
    QVERIFY(f.page->loadMoreButton()->isHidden());

    f.page->presetButton("all")->click();
    QCOMPARE(f.shown_refs().back(), "ACM-3");
    QCOMPARE(f.page->table()->shownCount(), 4);
    f.page->presetButton("yesterday")->click();
    QCOMPARE(f.shown_refs(), std::vector<std::string>{"ACM-2"});
    // A screen reader's Toggle chooses a preset as a click does.
    QAccessible::queryAccessibleInterface(f.page->presetButton("all"))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(f.page->table()->shownCount(), 4);
    f.page->presetButton("yesterday")->click();
    // Both entries empty: no bound, the undated row shows too.
    f.page->applyRangeButton()->click();
    QCOMPARE(f.page->filter().preset, "custom");
    for (const char* key : {"today", "yesterday", "all"}) QVERIFY(!f.page->presetButton(key)->isChecked());
    QCOMPARE(f.page->shown().size(), 4u);
  }

  // Unopened, the page loads at start all the same and keeps what came (and a
  // reload's outcome); its widgets are built when it is first opened and show
  // what a page open from the start would show by then.
  void loadsUnopenedAndShowsItWhenFirstOpened() {
    struct Case {
      const char* name;
      bool first_fails, reload_fails;
      QString summary_start;
      const char* tone;
      int rows;
      QString empty;
    };
    const QString loaded = QStringLiteral("1 of 2 loaded movement(s)  \u00B7  12.50t total  \u00B7  loaded ");
    const QString error = QStringLiteral("Error loading movements: ");
    const Case cases[] = {
        {"loaded", false, false, loaded, "SUBTLE", 1, QStringLiteral("No movements match these filters.")},
        {"failed", true, false, error, "RED", 0,
         QStringLiteral("Click \u21BA Refresh to load waste movements.")},
        {"loaded, reload failed", false, true, error, "RED", 1,
         QStringLiteral("No movements match these filters.")},
    };
    for (const auto& c : cases) {
      Fixture f;
      f.site->wtns = Record::array(
          {wtn("w1", "ACM-1", "Acme", iso(today()), 12500), wtn("w2", "ACM-2", "Bravo", iso(days_ago(3)))});
      f.site->fail = c.first_fails;
      f.build();
      QVERIFY2(f.page && !f.page->contentBuilt() && !f.page->summaryLabel(), c.name);
      QVERIFY2(f.wait_reads(0, 1), c.name);
      QCOMPARE(f.page->loaded().size(), c.first_fails ? 0u : 2u);
      if (c.reload_fails) {
        f.site->fail = true;
        const int before = f.site->attempts;
        f.page->_load_movements();
        QVERIFY2(f.wait_reads(before, 1), c.name);
      }
      QVERIFY2(!f.page->contentBuilt(), c.name);  // nothing builds it but opening it

      f.h->show<MovementsView>("movements");
      QVERIFY2(f.page->contentBuilt() && f.page->summaryLabel(), c.name);
      QVERIFY2(f.page->summaryLabel()->text().startsWith(c.summary_start),
               qPrintable(f.page->summaryLabel()->text()));
      QCOMPARE(f.page->summaryLabel()->property("tone").toString(), QString::fromLatin1(c.tone));
      QCOMPARE(f.page->table()->shownCount(), c.rows);
      QCOMPARE(f.page->table()->emptyMessage(), c.empty);
      QVERIFY(f.page->presetButton("today")->isChecked());
      QStringList customers;
      for (int i = 0; i < f.page->customerCombo()->count(); ++i)
        customers << f.page->customerCombo()->itemText(i);
      const QStringList want_customers = c.first_fails
                                             ? QStringList{u"All Customers"_s}
                                             : QStringList{u"All Customers"_s, u"Acme"_s, u"Bravo"_s};
      QCOMPARE(customers, want_customers);
      // Working as a page open from the start does.
      f.page->presetButton("all")->click();
      QCOMPARE(f.page->table()->shownCount(), c.first_fails ? 0 : 2);
    }
  }

  void typedRanges() {
    Fixture f;
    f.site->wtns = Record::array({wtn("w1", "A", "Acme", iso(days_ago(10))),
                                  wtn("w2", "B", "Acme", iso(days_ago(5))), wtn("w3", "C", "Acme", nullptr)});
    f.open();
    QVERIFY(f.wait_loaded(3));
    struct Case {
      std::string from, to;
      std::vector<std::string> want;
    };
    const Case cases[] = {
        {iso(days_ago(6)), "", {"B"}},
        {"", iso(days_ago(6)), {"A"}},
        {iso(days_ago(5)), iso(days_ago(10)), {}},  // From after To
        // UK dates as typed by hand, alone or beside an ISO one.
        {fmt_ddmmyyyy(days_ago(6)), "", {"B"}},
        {fmt_ddmmyyyy(days_ago(11)), iso(days_ago(6)), {"A"}},
        {"31/02/2025", "not a date", {"B", "A", "C"}},
    };
    for (const auto& c : cases) {
      f.page->fromEdit()->setText(QString::fromStdString(c.from));
      f.page->toEdit()->setText(QString::fromStdString(c.to));
      // Typing alone changes nothing; Enter (like the button) applies the range.
      QTest::keyClick(f.page->toEdit(), Qt::Key_Return);
      QCOMPARE(f.shown_refs(), c.want);
    }
    QCOMPARE(f.page->table()->emptyMessage(), QStringLiteral("No movements match these filters."));
    // A preset leaves the typed range, whose texts stay.
    f.page->presetButton("all")->click();
    QCOMPARE(f.page->shown().size(), 3u);
    QCOMPARE(f.page->toEdit()->text(), QStringLiteral("not a date"));
  }

  // The calendar beside each entry: it opens on the entry's date (either
  // form) or today, and the day picked is written as DD/MM/YYYY, which the
  // range then reads like a typed one.
  void calendarDropDownsFillTheEntries() {
    Fixture f;
    f.site->wtns =
        Record::array({wtn("w1", "A", "Acme", iso(days_ago(10))), wtn("w2", "B", "Acme", iso(days_ago(5)))});
    f.open();
    QVERIFY(f.wait_loaded(2));
    struct Case {
      QLineEdit* entry;
      DateDropDown* drop;
      QString typed;
      QDate opens_on;
    };
    const QDate ten_ago = QDate::currentDate().addDays(-10);
    const Case cases[] = {
        {f.page->fromEdit(), f.page->fromCalendar(), QString::fromStdString(iso(days_ago(10))), ten_ago},
        {f.page->fromEdit(), f.page->fromCalendar(), ten_ago.toString(QStringLiteral("dd/MM/yyyy")), ten_ago},
        {f.page->toEdit(), f.page->toCalendar(), QString(), QDate::currentDate()},
        {f.page->toEdit(), f.page->toCalendar(), QStringLiteral("not a date"), QDate::currentDate()},
    };
    for (const auto& c : cases) {
      QVERIFY(c.drop);
      QVERIFY(!c.drop->accessibleName().isEmpty());
      c.entry->setText(c.typed);
      c.drop->click();  // returns at once: the calendar is a popup, not a nested loop
      QTRY_VERIFY_WITH_TIMEOUT(c.drop->menu()->isVisible(), 30000);
      QCOMPARE(c.drop->calendar()->selectedDate(), c.opens_on);
      // Escape leaves the entry as it was.
      QTest::keyClick(c.drop->calendar()->focusProxy(), Qt::Key_Escape);
      QTRY_VERIFY_WITH_TIMEOUT(!c.drop->menu()->isVisible(), 30000);
      QCOMPARE(c.entry->text(), c.typed);
    }
    const std::size_t requests_before = f.site->backend->requests().size();
    // Pick the From day six days back by keyboard, then apply.
    f.page->fromEdit()->clear();
    f.page->toEdit()->clear();
    f.page->fromCalendar()->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.page->fromCalendar()->menu()->isVisible(), 30000);
    f.page->fromCalendar()->calendar()->setSelectedDate(QDate::currentDate().addDays(-6));
    // Keys reach the calendar's day grid (its focus proxy), as they do from the keyboard.
    QWidget* grid = f.page->fromCalendar()->calendar()->focusProxy();
    QVERIFY(grid);
    QTest::keyClick(grid, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!f.page->fromCalendar()->menu()->isVisible(), 30000);
    QCOMPARE(f.page->fromEdit()->text(),
             QDate::currentDate().addDays(-6).toString(QStringLiteral("dd/MM/yyyy")));
    QCOMPARE(f.shown_refs(), (std::vector<std::string>{}));  // today preset still: picking applies nothing
    f.page->applyRangeButton()->click();
    QCOMPARE(f.shown_refs(), (std::vector<std::string>{"B"}));
    // The range filters what is loaded: no request carries the typed date, in any form.
    const auto requests = f.site->backend->requests();
    QCOMPARE(requests.size(), requests_before);
    for (const auto& r : requests)
      QVERIFY2(r.url.find("%2F") == std::string::npos &&
                   r.url.find('/' + std::to_string(QDate::currentDate().year())) == std::string::npos,
               r.url.c_str());
  }

  void searchOnEveryKeystrokeAcrossFields() {
    Fixture f;
    const std::string d = iso(today());
    f.site->wtns = Record::array({wtn("w1", "ACM-0007", "Acme Ltd", d, 1000, "Soil", "20 01 01"),
                                  wtn("w2", "ACM-0008", "ACME LTD", d, 1000, "Soil", "20 01 01"),
                                  wtn("w3", "XYZ-acme", "Bravo", d, 1000, "Soil", "20 01 01"),
                                  wtn("w4", "XYZ-7", "Bravo", d, 1000, "Soil", "20 01 01")});
    f.open();
    QVERIFY(f.wait_loaded(4));
    QTest::keyClicks(f.page->searchEdit(), u"7"_s);
    QCOMPARE(f.page->shown().size(), 2u);
    QTest::keyClicks(f.page->searchEdit(), u" "_s);
    QCOMPARE(f.page->shown().size(), 2u);
    QTest::keyClicks(f.page->searchEdit(), u"acme"_s);
    QCOMPARE(f.shown_refs(), std::vector<std::string>{"ACM-0007"});
    f.page->searchEdit()->clear();
    QTest::keyClicks(f.page->searchEdit(), u"acme"_s);
    QCOMPARE(f.page->shown().size(), 3u);
  }

  void loadMoreRepeatsBothQueriesWithTheRaisedLimit() {
    Fixture f;
    // 1500 notes (newest first) and 3 dockets, all of today.
    for (int i = 0; i < 1500; ++i) {
      char ref[16];
      std::snprintf(ref, sizeof ref, "N-%04d", i);
      f.site->wtns.push_back(wtn("w" + std::to_string(10000 - i), ref, "Acme", iso(today())));
    }
    f.site->dockets =
        Record::array({docket("d1", 1, "Delta", iso(today())), docket("d2", 2, "Delta", iso(today())),
                       docket("d3", 3, "Delta", iso(today()))});
    f.open();
    QVERIFY(f.wait_loaded(1003));
    QCOMPARE(f.site->take_reads(), (std::vector<std::string>{"wtns 0+1000", "dockets 0+1000"}));
    QVERIFY(f.page->_mv_hit_limit);
    QVERIFY(!f.page->loadMoreButton()->isHidden());
    QCOMPARE(f.page->loadMoreButton()->text(), QStringLiteral("Load More (older records)"));

    f.page->loadMoreButton()->click();
    QVERIFY(f.wait_loaded(1503));
    QCOMPARE(f.page->_mv_limit, 2000);
    QCOMPARE(f.site->take_reads(),
             (std::vector<std::string>{"wtns 0+1000", "wtns 1000+1000", "dockets 0+1000"}));
    // The older notes are listed now.
    const auto refs = f.shown_refs();
    QVERIFY(std::find(refs.begin(), refs.end(), "N-1499") != refs.end());
    QVERIFY(f.page->loadMoreButton()->isHidden());
    // The raised limit stays for Refresh.
    QVERIFY(f.reload());
    QCOMPARE(f.site->take_reads(),
             (std::vector<std::string>{"wtns 0+1000", "wtns 1000+1000", "dockets 0+1000"}));
  }

  void aVanishedCustomerResetsItsDropDown() {
    Fixture f;
    f.site->tables["wtn_pick_list_customers_v2"] = Record::array({Record{{"business_name", "Pick Ltd"}}});
    f.site->wtns = Record::array({wtn("w1", "A", "Gone Ltd", iso(today()), 1000, "Glass"),
                                  wtn("w2", "B", "Acme", iso(today()), 1000, "Soil")});
    f.open();
    QVERIFY(f.h->wait_loaded());
    QVERIFY(f.wait_loaded(2));
    // The pick list is read when a load arrives; this one surely follows the shared data.
    QVERIFY(f.reload());
    QComboBox* c = f.page->customerCombo();
    QStringList items;
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
    QCOMPARE(items, (QStringList{u"All Customers"_s, u"Acme"_s, u"Gone Ltd"_s, u"Pick Ltd"_s}));
    c->setCurrentText(u"Gone Ltd"_s);
    emit c->activated(c->currentIndex());
    f.page->productCombo()->setCurrentText(u"Soil"_s);
    emit f.page->productCombo()->activated(f.page->productCombo()->currentIndex());
    QCOMPARE(f.shown_refs(), std::vector<std::string>{});
    f.page->productCombo()->setCurrentText(u"All Products"_s);
    emit f.page->productCombo()->activated(f.page->productCombo()->currentIndex());
    QCOMPARE(f.shown_refs(), std::vector<std::string>{"A"});

    {
      std::lock_guard lock(f.site->mu);
      f.site->wtns = Record::array({wtn("w2", "B", "Acme", iso(today()))});
    }
    QVERIFY(f.reload());
    QCOMPARE(c->currentText(), QStringLiteral("All Customers"));
    QCOMPARE(f.page->filter().customer, "All Customers");
    QCOMPARE(f.shown_refs(), std::vector<std::string>{"B"});
  }

  void aFailedLoadShowsOnTheSummaryLineAndKeepsTheRows() {
    Fixture f;
    f.site->wtns = Record::array({wtn("w1", "A", "Acme", iso(today()))});
    f.open();
    QVERIFY(f.wait_loaded(1));
    f.site->fail = true;
    f.page->refreshButton()->click();
    QVERIFY(QTest::qWaitFor(
        [&] { return f.page->summaryLabel()->text().startsWith(u"Error loading movements: "_s); }, 60000));
    QVERIFY(f.page->summaryLabel()->text().contains(u"database is down"_s));
    QCOMPARE(f.page->summaryLabel()->property("tone").toString(), QStringLiteral("RED"));
    QCOMPARE(f.page->loaded().size(), 1u);
    QCOMPARE(f.page->table()->shownCount(), 1);
  }

  void exportWritesTheShownRowsSafely() {
    Fixture f;
    f.site->wtns = Record::array({wtn("w1", "=HYPERLINK(\"http://x\")", "Acme, \"Ltd\"", iso(today()), 12500),
                                  wtn("w2", "-7", "@home", iso(today()), 7250, "\tTabbed"),
                                  wtn("w3", "HIDDEN", "Other", iso(days_ago(40)))});
    f.open();
    QVERIFY(f.wait_loaded(3));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out"_s);  // no suffix: .csv is added
    ScriptedPrompter prompts;
    prompts.answer_path(path);
    // The file is written on a worker: the GUI thread never touches it.
    std::thread::id writer_thread;
    f.page->setExportWriter([&writer_thread](const QString& target, const std::string& bytes) {
      writer_thread = std::this_thread::get_id();
      QSaveFile out(target);
      if (!out.open(QIODevice::WriteOnly) ||
          out.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !out.commit())
        return out.errorString();
      return QString();
    });
    f.page->exportButton()->click();
    QVERIFY(f.page->exporting());
    QTRY_COMPARE_WITH_TIMEOUT(prompts.count("information"), 1, 30000);
    QVERIFY(!f.page->exporting());
    QCOMPARE(f.page->exportButton()->text(), QStringLiteral("Export CSV"));
    QVERIFY(writer_thread != std::thread::id());
    QVERIFY(writer_thread != std::this_thread::get_id());
    QFile file(path + u".csv"_s);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const auto rows =
        parse_csv(decode_csv_bytes(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
    // Header plus the two rows shown under "Today", in the table's order.
    QCOMPARE(rows.size(), 3u);
    QCOMPARE(rows[0],
             (CsvRow{"Date", "Reference", "Producer", "Waste", "EWC Code", "Net (t)", "Type", "Status"}));
    RecordTable* t = f.page->table();
    QCOMPARE(t->shownCount(), 2);
    for (int r = 0; r < 2; ++r) {
      const Record& shown = t->shownRecord(r);
      const CsvRow& row = rows[std::size_t(r) + 1];
      QCOMPARE(row[0], iso(today()));
      QCOMPARE(field_text(shown, "c0"), fmt_ddmmyyyy(today()));
      QCOMPARE(row[5], field_text(shown, "c5"));
      for (int c : {1, 2, 3, 4, 6, 7}) {
        std::string cell = field_text(shown, "c" + std::to_string(c));
        if (!cell.empty() && std::string_view("=+-@\t\r").find(cell[0]) != std::string_view::npos)
          cell = "'" + cell;
        QCOMPARE(row[std::size_t(c)], cell);
      }
    }
    // Same day: w2 before w1 (ids descending).
    QCOMPARE(rows[2][1], "'=HYPERLINK(\"http://x\")");
    QCOMPARE(rows[2][2], "Acme, \"Ltd\"");
    QCOMPARE(rows[2][5], "12.500");
    QCOMPARE(rows[1][1], "'-7");
    QCOMPARE(rows[1][2], "'@home");
    QCOMPARE(rows[1][3], "'\tTabbed");
    QCOMPARE(rows[1][5], "7.250");

    // Cancelled: nothing written, no box.
    prompts.answer_path(QString());
    f.page->exportButton()->click();
    QVERIFY(!f.page->exporting());
    QCOMPARE(prompts.count("information"), 1);
    QCOMPARE(prompts.count("error"), 0);
  }

  // A file that cannot be written: the failure comes back from the worker as a box.
  void exportThatCannotBeWrittenSaysWhy() {
    Fixture f;
    f.site->wtns = Record::array({wtn("w1", "A", "Acme", iso(today()), 12500)});
    f.open();
    QVERIFY(f.wait_loaded(1));
    QTemporaryDir dir;
    ScriptedPrompter prompts;
    prompts.answer_path(dir.filePath(u"no-such-folder/out.csv"_s));
    f.page->exportButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(prompts.count("error"), 1, 30000);
    QVERIFY(prompts.prompts().back().text.startsWith(QStringLiteral("Could not write ")));
    QCOMPARE(prompts.count("information"), 0);
    QVERIFY(!f.page->exporting());
  }

  void tableCellsAndStyles() {
    Fixture f;
    Record haz = wtn("w1", "A", "Acme", iso(days_ago(0)), 12500);
    haz["waste_details"]["is_hazardous"] = true;
    f.site->wtns =
        Record::array({haz, wtn("w2", "B", "A producer with a very long name indeed", iso(today()), 7250)});
    f.open();
    QVERIFY(f.wait_loaded(2));
    RecordTable* t = f.page->table();
    // Through the accessibility tree: the header row, then one row per shown record.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(t);
    QVERIFY(a && a->childCount() == 3);
    QAccessibleInterface* row = a->child(2);
    QVERIFY(row && row->role() == QAccessible::Row && row->childCount() == 8);
    QStringList cells;
    for (int c = 0; c < 8; ++c) cells << row->child(c)->text(QAccessible::Name);
    QCOMPARE(cells, (QStringList{QString::fromStdString(fmt_ddmmyyyy(today())), u"A"_s, u"Acme"_s, u"Soil"_s,
                                 u"17 05 04"_s, u"12.500"_s, u"Hazardous WTN"_s, u"Complete"_s}));
    // Read whole; drawn cut to 24 characters with an ellipsis, never cut bare.
    QCOMPARE(t->proxy()->index(0, 2).data().toString(),
             QStringLiteral("A producer with a very long name indeed"));
    QCOMPARE(t->recordModel()->column(2).shown(t->shownRecord(0)),
             QStringLiteral("A producer with a very l\u2026"));
    QCOMPARE(t->proxy()->index(0, 2).data(Qt::ToolTipRole).toString(),
             QStringLiteral("A producer with a very long name indeed"));
    QCOMPARE(t->recordModel()->column(1).shown(t->shownRecord(0)), QStringLiteral("B"));
    QCOMPARE(t->proxy()->index(1, 6).data(Qt::ForegroundRole).value<QColor>(), light_color("AMBER"));
    QCOMPARE(t->proxy()->index(0, 6).data(Qt::ForegroundRole).value<QColor>(), light_color("TEXT"));
    QCOMPARE(f.page->summaryLabel()->text(),
             QString::fromStdString(
                 with_loaded_at("2 of 2 loaded movement(s)  \u00B7  19.75t total", f.page->loadedAt())));
  }

  void everyControlHasANameAndTabReachesIt() {
    Fixture f;
    f.open();
    std::vector<QWidget*> controls = {f.page->refreshButton(), f.page->exportButton()};
    for (const auto& [key, label] : kMovementDatePresets) controls.push_back(f.page->presetButton(key));
    for (QWidget* w : std::initializer_list<QWidget*>{
             f.page->fromEdit(), f.page->fromCalendar(), f.page->toEdit(), f.page->toCalendar(),
             f.page->applyRangeButton(), f.page->customerCombo(), f.page->productCombo(),
             f.page->searchEdit(), f.page->table()})
      controls.push_back(w);
    for (QWidget* w : controls) {
      QVERIFY2(!accessible_name(w).isEmpty(), w->metaObject()->className());
      QVERIFY(w->focusPolicy() & Qt::TabFocus);
    }
    // Entries and drop-downs are named by their captions; a drop-down's value is its choice.
    QCOMPARE(accessible_name(f.page->customerCombo()), QStringLiteral("Customer:"));
    QCOMPARE(accessible_name(f.page->productCombo()), QStringLiteral("Product:"));
    QCOMPARE(QAccessible::queryAccessibleInterface(f.page->customerCombo())->text(QAccessible::Value),
             QStringLiteral("All Customers"));
    QCOMPARE(QAccessible::queryAccessibleInterface(f.page->customerCombo())->role(), QAccessible::ComboBox);
    QCOMPARE(accessible_name(f.page->fromEdit()), QStringLiteral("From date:"));
    QCOMPARE(accessible_name(f.page->fromCalendar()), QStringLiteral("Choose the From date"));
    QCOMPARE(accessible_name(f.page->toCalendar()), QStringLiteral("Choose the To date"));
    QCOMPARE(accessible_name(f.page->searchEdit()), QStringLiteral("Search:"));
    // Tab walks the filter row in reading order.
    f.page->fromEdit()->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return f.page->fromEdit()->hasFocus(); }, 10000));
    const std::vector<QWidget*> order = {
        f.page->fromCalendar(),  f.page->toEdit(),       f.page->toCalendar(), f.page->applyRangeButton(),
        f.page->customerCombo(), f.page->productCombo(), f.page->searchEdit()};
    for (QWidget* next : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
  }
};

QTEST_MAIN(MovementsViewTest)
#include "movements_view_test.moc"
