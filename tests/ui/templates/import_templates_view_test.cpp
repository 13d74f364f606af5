// The Import Templates page in a main window over the in-memory backend: the
// empty line only after the first load, the cards, and each card action with
// its success reload and its failure box.
#include "ui/main_window/import_templates_view.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <mutex>

#include "fake_backend.h"
#include "ui/dialogs/template_editor.h"
#include "ui/dialogs/template_editor/basics_step.h"
#include "ui/gui_queue.h"
#include "ui/main_window/main_window.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "ui_test_support.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace tarnwick::uitest;
using namespace Qt::StringLiterals;

namespace {

// Parses a JSON literal. Expected bodies go through it as well as table rows, so comparisons are
// between parsed values and do not depend on spacing in the text.
Record J(const char* text) { return Record::parse(text); }

// Two rows built as opposites, and tests reach them by position: card 0 is t-a, card 1 is t-b. t-a
// is active, used and has a priority, and points at a carrier, c-gone, that site_with_templates
// does not supply. t-b has an empty name, priority 0, no times_used key and a ticket id with no
// ticket row, so it exercises the fallbacks.
const char* kTemplates = R"([
  {"id":"t-a","name":"Alpha","wtn_type":"single","is_active":true,"priority":3,"description":"First one",
   "matching_rules":[{"field":"company_name","operator":"starts_with","value":"alp"}],
   "use_own_site_as_producer":false,"producer_customer_id":"c-1","use_own_site_as_carrier":false,
   "carrier_customer_id":"c-gone","use_own_site_as_consignee":true,"waste_id":"w-1",
   "times_used":1,"last_used_at":"2026-02-01T08:00:00+00:00"},
  {"id":"t-b","name":"","wtn_type":"season_ticket_docket","is_active":false,"priority":0,
   "description":"A long description that goes on and on about the loads this template is meant for, the sites they come from, the hauliers that bring them and the times of day they arrive, so that it cannot fit on one line",
   "season_ticket_id":"st-1","matching_rules":[],"use_own_site_as_consignee":false}])";

// Writes to the templates table, seen and optionally failed.
struct Writes {
  // Guards seen: requests arrive on worker threads while the test reads the list through taken().
  std::mutex mu;
  std::vector<Request> seen;
  // Left empty it equals no request method, so every write succeeds. Set it before install(),
  // while no request can be reading it.
  std::string fail_method;  // "PATCH", "POST" or "DELETE"
  // The handler keeps a pointer to this object, so a Writes must outlive the requests of the site
  // it is installed on. The tests declare it before the main window harness, which is therefore
  // destroyed first.
  void install(FakeSite& site) {
    site.backend->intercept = [this](const Request& r) -> std::optional<Response> {
      // Reads, and requests for other tables, get no answer here and fall through to the backend's
      // own tables, so page loads work as usual.
      if (r.method == "GET" || fake::FakeBackend::path_of(r.url) != "/rest/v1/wtn_import_templates")
        return std::nullopt;
      std::lock_guard<std::mutex> lock(mu);
      // Recorded before the failure check, so a refused write is counted too; cardActions expects
      // exactly one entry in both cases.
      seen.push_back(r);
      if (r.method == fail_method)
        return fake::json_response(500, Record{{"code", "XX000"}, {"message", "disk full"}});
      // Nothing here changes the site's tables, so a successful write does not show up in the
      // rows. The tests recognise a reload by the load count instead.
      return fake::json_response(r.method == "DELETE" ? 204 : 201, Record::array());
    };
  }
  // Hands out a copy made under the lock, so the caller can go through it while further requests
  // arrive.
  std::vector<Request> taken() {
    std::lock_guard<std::mutex> lock(mu);
    return seen;
  }
};

// The customers and wastes hold just c-1 and w-1. The ids c-gone and st-1 used in kTemplates have
// no row here, which is what the missing chips in cardsInLoadOrder depend on. The tables are
// filled before a harness is built over the site.
std::shared_ptr<FakeSite> site_with_templates(const char* templates) {
  auto site = fake_site();
  site->tables["wtn_import_templates"] = J(templates);
  site->tables["wtn_pick_list_customers_v2"] =
      J(R"([{"id":"c-1","business_name":"Acme Ltd","roles":["Waste Producer"]}])");
  site->tables["wtn_pick_list_wastes"] = J(R"([{"id":"w-1","waste_name":"Soil"}])");
  return site;
}

// Visibility is judged relative to w, so the result does not depend on whether the window itself
// is on screen; labels hidden inside the card are left out.
QStringList labels_of(QWidget* w) {
  QStringList out;
  for (QLabel* l : w->findChildren<QLabel*>())
    if (l->isVisibleTo(w)) out << l->text();
  return out;
}

QString accessible(QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); }

// The pill texts of a card's badge or chip row, as drawn; its accessible name
// lists them.
QStringList pills(QWidget* card, const char* row) {
  // Splits the accessible name, so "Producer: Acme Ltd, Waste: Soil" gives two entries, and a pill
  // whose own text held a comma and a space would count as two. The two spaces on each side are
  // added here, not read from the widget.
  QWidget* w = card->findChild<QWidget*>(QString::fromLatin1(row));
  QStringList out;
  for (const QString& part : accessible(w).split(QStringLiteral(", "), Qt::SkipEmptyParts))
    out << QStringLiteral("  ") + part + QStringLiteral("  ");
  return out;
}

// Searches all descendants for a match on both type and object name, and gives null when either
// differs. Callers use the result directly, so a renamed control stops the test.
template <class T>
T* child(QWidget* card, const char* name) {
  return card->findChild<T*>(QString::fromLatin1(name));
}

// Hidden editors are passed over, so a closed one counts as gone even if it is not yet deleted.
// With two open, which one is returned is unspecified; the tests close one before opening the
// next.
TemplateEditor* open_editor_window() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* e = qobject_cast<TemplateEditor*>(w); e && e->isVisible()) return e;
  return nullptr;
}

}  // namespace

// Qt Test runs each private slot as a test and feeds cardActions one row at a time from
// cardActions_data. Every test builds its own site and harness, so no rows or load counts carry
// over.
class ImportTemplatesViewTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { apply_theme(*qApp); }

  void emptyLineOnlyAfterTheFirstLoad() {
    auto site = site_with_templates("[]");
    Gate gate;
    // Installed before the harness exists so that the very first load is caught. Requests for
    // other tables are not held.
    site->backend->intercept = [&gate](const Request& r) -> std::optional<Response> {
      if (fake::FakeBackend::path_of(r.url) == "/rest/v1/wtn_import_templates") gate.wait();
      return std::nullopt;
    };
    MainWindowHarness h(site);
    auto* page = h.show<ImportTemplatesView>("import_templates");
    // Waiting until the request is held proves the load has begun but not ended; without it the
    // two checks below could pass before anything was asked for.
    QVERIFY(gate.wait_for_waiters(1));
    QVERIFY(!page->emptyLine());
    QVERIFY(page->cards().empty());
    gate.open();
    QVERIFY(h.wait_loaded());
    QVERIFY(page->emptyLine());
    QCOMPARE(page->emptyLine()->text(),
             QStringLiteral("No templates yet. Click '+ New Template' to create your first one."));
    // The handler refers to gate, which is destroyed before site; clearing it keeps a late request
    // from reaching a dead object.
    site->backend->intercept = nullptr;
  }

  void cardsInLoadOrder() {
    auto site = site_with_templates(kTemplates);
    MainWindowHarness h(site);
    auto* page = h.show<ImportTemplatesView>("import_templates");
    QVERIFY(h.wait_loaded());
    QCOMPARE(page->cards().size(), std::size_t(2));
    QVERIFY(!page->emptyLine());
    QWidget* a = page->cards()[0];
    const QStringList la = labels_of(a);
    QCOMPARE(child<QLabel>(a, "TemplateName")->text(), QStringLiteral("Alpha"));
    QVERIFY(la.contains(QStringLiteral("First one")));
    QCOMPARE(child<QLabel>(a, "RulesLine")->text(), QStringLiteral("⚡ company_name starts with \"alp\""));
    // The carrier's customer is gone: no chip for it.
    QCOMPARE(pills(a, "TemplateChips"),
             (QStringList{u"  Producer: Acme Ltd  "_s, u"  Consignee: Own Site  "_s, u"  Waste: Soil  "_s}));
    QCOMPARE(pills(a, "TemplateBadges"), (QStringList{u"  📄 Single WTN  "_s, u"  Priority: 3  "_s}));
    QCOMPARE(accessible(a->findChild<QWidget*>(QStringLiteral("TemplateChips"))),
             QStringLiteral("Producer: Acme Ltd, Consignee: Own Site, Waste: Soil"));
    // The stored time 2026-02-01T08:00:00+00:00 is cut to its date.
    QCOMPARE(child<QLabel>(a, "UsageLine")->text(), QStringLiteral("Used 1 times  ·  Last: 2026-02-01"));
    QVERIFY(child<Switch>(a, "TemplateActive")->isChecked());

    QWidget* b = page->cards()[1];
    QCOMPARE(child<QLabel>(b, "TemplateName")->text(), QStringLiteral("Untitled Template"));
    // Priority 0 yields no priority pill, while being inactive adds "Disabled".
    QCOMPARE(pills(b, "TemplateBadges"), (QStringList{u"  🎫 Season Ticket  "_s, u"  Disabled  "_s}));
    QVERIFY(!child<Switch>(b, "TemplateActive")->isChecked());
    QVERIFY(!b->findChild<QWidget*>(QStringLiteral("TemplateChips"))->isVisibleTo(b));  // no ticket loaded
    QCOMPARE(child<QLabel>(b, "UsageLine")->text(), QStringLiteral("Used 0 times"));
    // Lines wider than 900 px wrap; the others are left on their line.
    QVERIFY(child<QLabel>(b, "TemplateDescription")->wordWrap());
    QVERIFY(!child<QLabel>(a, "TemplateDescription")->wordWrap());
    // Cards alternate their fill.
    QVERIFY(static_cast<Card*>(a)->fill() != static_cast<Card*>(b)->fill());
    // Every control the keyboard reaches is named, and names its template.
    for (QWidget* w : page->findChildren<QWidget*>()) {
      // Scroll areas can take Tab focus themselves but are not controls, so they are exempt from
      // the naming rule.
      if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(page) ||
          qobject_cast<QAbstractScrollArea*>(w))
        continue;
      QVERIFY2(!accessible(w).isEmpty(), qPrintable(w->objectName()));
    }
    QCOMPARE(accessible(child<QPushButton>(a, "DeleteTemplate")), QStringLiteral("Delete Alpha"));
    QCOMPARE(accessible(child<Switch>(b, "TemplateActive")), QStringLiteral("Active: Untitled Template"));
  }

  // Each card action: one write (none when the delete question is answered
  // no), then a reload on success or the error box on failure.
  void cardActions_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("method");
    // The expected start of the error text. Rows that do not fail carry it unused.
    QTest::addColumn<QString>("failure");
    const QString update = QStringLiteral("Failed to update template:\n");
    const QString copy = QStringLiteral("Failed to duplicate template:\n");
    const QString remove = QStringLiteral("Failed to delete template:\n");
    QTest::newRow("switch") << "TemplateActive" << true << false << "PATCH" << update;
    QTest::newRow("switch, refused") << "TemplateActive" << true << true << "PATCH" << update;
    QTest::newRow("duplicate") << "DuplicateTemplate" << true << false << "POST" << copy;
    QTest::newRow("duplicate, refused") << "DuplicateTemplate" << true << true << "POST" << copy;
    // An empty method marks the row where no request may be sent; cardActions takes its early exit
    // on it.
    QTest::newRow("delete, no") << "DeleteTemplate" << false << false << "" << remove;
    QTest::newRow("delete") << "DeleteTemplate" << true << false << "DELETE" << remove;
    QTest::newRow("delete, refused") << "DeleteTemplate" << true << true << "DELETE" << remove;
  }
  void cardActions() {
    QFETCH(QString, action);
    QFETCH(bool, yes);
    QFETCH(bool, fails);
    QFETCH(QString, method);
    QFETCH(QString, failure);
    auto site = site_with_templates(kTemplates);
    Writes writes;
    writes.fail_method = fails ? method.toStdString() : "";
    writes.install(*site);
    ScriptedPrompter prompts;
    // Scripted before the click, because the question is asked and answered within click().
    prompts.answer_yes_no(yes);
    MainWindowHarness h(site);
    auto* page = h.show<ImportTemplatesView>("import_templates");
    QVERIFY(h.wait_loaded());
    // Taken after the first load has finished, so that any later increase is due to the action.
    const int loads = h.loads;
    QWidget* card = page->cards()[0];
    auto* sw = child<Switch>(card, "TemplateActive");
    // Looked up as QAbstractButton so that one line serves both the switch and the push buttons.
    card->findChild<QAbstractButton*>(action)->click();

    // Only deleting asks first.
    const bool asks = action == QStringLiteral("DeleteTemplate");
    QCOMPARE(prompts.count("yes_no"), asks ? 1 : 0);
    if (asks) {
      QCOMPARE(prompts.prompts()[0].title, QStringLiteral("Delete Template"));
      QCOMPARE(prompts.prompts()[0].text, QStringLiteral("Delete \"Alpha\"? This cannot be undone."));
    }
    if (method.isEmpty()) {
      // To show that nothing was sent, background work has to finish and its results be delivered
      // before the counts are read.
      QVERIFY(wait_for_workers(30000));
      QCoreApplication::processEvents();
      QVERIFY(writes.taken().empty());
      QCOMPARE(h.loads, loads);
      return;
    }
    if (fails) {
      QTRY_COMPARE_WITH_TIMEOUT(prompts.count("error"), 1, 30000);
      const Prompt& box = prompts.prompts().back();
      QCOMPARE(box.title, QStringLiteral("Error"));
      QVERIFY(box.text.startsWith(failure));
      QVERIFY(box.text.contains(QStringLiteral("disk full")));
      QCOMPARE(h.loads, loads);
      QVERIFY(sw->isChecked());  // a refused switch is turned back; the others never moved it
      QCOMPARE(page->cards().size(), std::size_t(2));
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(h.loads > loads, 30000);  // reloaded
      QCOMPARE(prompts.count("error"), 0);
    }
    const auto w = writes.taken();
    QCOMPARE(w.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(w[0].method), method);
    // A DELETE may have no body, and an insert may arrive as an object or as an array of one row;
    // all are reduced to one record here.
    Record body = w[0].body.empty() ? Record() : Record::parse(w[0].body);
    if (body.is_array()) body = body.at(0);
    if (method == QStringLiteral("POST")) {
      // A duplicate keeps the settings, gets " (Copy)" after its name, starts its usage at 0 and
      // leaves out the source row's id.
      QCOMPARE(body["name"], Record("Alpha (Copy)"));
      QCOMPARE(body["priority"], Record(3));
      QCOMPARE(body["times_used"], Record(0));
      QVERIFY(!body.contains("id"));
    } else {
      QVERIFY(w[0].url.find("id=eq.t-a") != std::string::npos);
      // The whole body is compared, so a toggle that sent any field besides is_active would fail.
      if (method == QStringLiteral("PATCH")) QCOMPARE(body, J(R"({"is_active":false})"));
    }
  }

  void newAndEditOpenTheEditorAndASaveReloads() {
    auto site = site_with_templates(kTemplates);
    Writes writes;
    writes.install(*site);
    ScriptedPrompter prompts;
    MainWindowHarness h(site);
    auto* page = h.show<ImportTemplatesView>("import_templates");
    QVERIFY(h.wait_loaded());
    child<QPushButton>(page->cards()[0], "EditTemplate")->click();
    TemplateEditor* ed = open_editor_window();
    QVERIFY(ed);
    QCOMPARE(ed->windowTitle(), QStringLiteral("Edit Import Template"));
    QCOMPARE(ed->subtitle()->text(), QStringLiteral("Alpha"));
    ed->close();
    // The edit window has to be gone before the next one opens, or open_editor_window() could
    // return the old one.
    QTRY_VERIFY(!open_editor_window());

    page->newButton()->click();
    ed = open_editor_window();
    QVERIFY(ed);
    QCOMPARE(ed->windowTitle(), QStringLiteral("Create Import Template"));
    qobject_cast<BasicsStep*>(ed->currentStep())->nameEntry()->setText(QStringLiteral("Fresh"));
    const int loads = h.loads;
    // Jumps from Basics straight to the last step, where the forward button saves instead of
    // moving on.
    ed->stepButtons().back()->click();
    ed->nextButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.loads > loads, 30000);
    QVERIFY(!open_editor_window());
    const auto w = writes.taken();
    QCOMPARE(w.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(w[0].method), QStringLiteral("POST"));

    // "↺" reloads.
    const int before = h.loads;
    page->refreshButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.loads > before, 30000);
  }
};

QTEST_MAIN(ImportTemplatesViewTest)
#include "import_templates_view_test.moc"
