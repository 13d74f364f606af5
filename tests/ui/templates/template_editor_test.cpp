// The template editor over a signed-in client on the in-memory backend: new and
// stored templates through to the written row, the step row, saving and its
// refusals, the signature pad, rules, party and waste steps, and keyboard and
// screen-reader reach.
#include "ui/dialogs/template_editor.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <mutex>

#include "backend/supabase_client.h"
#include "data/templates_data.h"
#include "fake_backend.h"
#include "templates/template_record.h"
#include "ui/dialogs/template_editor/basics_step.h"
#include "ui/dialogs/template_editor/party_step.h"
#include "ui/dialogs/template_editor/presign_section.h"
#include "ui/dialogs/template_editor/review_step.h"
#include "ui/dialogs/template_editor/rules_step.h"
#include "ui/dialogs/template_editor/signature_canvas.h"
#include "ui/gui_queue.h"
#include "ui/theme/forms.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "ui_test_support.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace Qt::StringLiterals;
using tarnwick::uitest::Gate;
using tarnwick::uitest::ScriptedPrompter;

namespace {

Record J(const char* text) { return Record::parse(text); }

// The roles decide which pick list a customer appears in: Beta and Gamma for the producer, in that
// order, Alpha and Beta for the carrier. Tests select by index, so reordering these rows changes
// what they pick.
const Record kCustomers = J(R"([
  {"id":"c-alpha","business_name":"Alpha Haulage","roles":["Waste Carrier"]},
  {"id":"c-beta","business_name":"Beta Builders","roles":["Waste Producer","Waste Carrier"]},
  {"id":"c-gamma","business_name":"Gamma Homes","roles":["Waste Producer"]},
  {"id":"c-delta","business_name":"Delta Tip","roles":["Waste Receiver"]}])");
// The empty product_ewc stands for a waste that has a name to offer but no code.
const Record kWastes = J(R"([
  {"id":"w-con","waste_name":"Concrete","product_ewc":"17 01 01"},
  {"id":"w-mix","waste_name":"Mixed C&D","product_ewc":""}])");
const Record kTickets = J(R"([
  {"id":"t-1","note_number":"ST-0001","producer_details":{"name":"Allround Skips"}}])");
// Feeds the own-company box; partyStepStartsAndOwnCompanyLine passes an empty record instead to
// get the fallback line.
const Record kProfile =
    J(R"({"company_name":"Site Co","business_address":"1 Road","business_postcode":"AB1 2CD",
  "waste_license_no":"EPR/1","waste_carrier_no":"CBDU9"})");

// A stored single template with every party source in use.
Record stored_single() {
  // Some keys are here to be carried through or dropped: "other", "kept" and the carrier's
  // sic_code must survive a save, while user_id, times_used and created_at must not be sent back.
  // The signature value is compared as text and not decoded.
  return J(R"({"id":"tpl-1","user_id":"u","primary_admin_id":"u","times_used":4,"created_at":"x",
    "name":"Stored","description":"d","is_active":true,"wtn_type":"single","season_ticket_id":null,"priority":2,
    "matching_rules":[{"field":"company_name","operator":"contains","value":"beta"}],
    "use_own_site_as_producer":false,"producer_customer_id":"c-gamma","producer_details_override":null,
    "use_own_site_as_carrier":false,"carrier_customer_id":null,
    "carrier_details_override":{"name":"Typed Carrier","email":"","address":"","postcode":"","license_no":"CB1","sic_code":"9"},
    "use_own_site_as_consignee":true,"consignee_customer_id":null,"consignee_details_override":null,
    "waste_id":"w-con","waste_details_override":null,"transfer_defaults":{"legislative_country":"England","other":1},
    "pre_sign_producer":false,"pre_sign_carrier":false,"pre_sign_consignee":true,
    "pre_sign_config":{"print_name":"Jo","signature_data_url":"data:image/png;base64,T0xE","kept":true}})");
}

// A client signed in on the in-memory backend; every table write is recorded.
struct Backend {
  std::shared_ptr<fake::FakeClock> clock = std::make_shared<fake::FakeClock>();
  std::shared_ptr<fake::FakeBackend> fake = std::make_shared<fake::FakeBackend>(clock);
  std::unique_ptr<SupabaseClient> client;
  // Guards writes, which the request handler fills on a worker thread while the test reads through
  // taken().
  std::mutex mu;
  std::vector<Request> writes;
  // Atomic because the test sets it on the GUI thread and the request handler reads it on a
  // worker.
  std::atomic<bool> fail{false};
  // Not owned; null means that writes are not held. Set it before the save starts, and open the
  // gate before the test ends, since ~Harness waits for the workers.
  Gate* gate = nullptr;

  Backend() {
    client = std::make_unique<SupabaseClient>("http://127.0.0.1:9", "anon-key", fake, ClientOptions{}, clock);
    fake->rest = [this](const Request& r) {
      if (r.method != "GET") {
        // Waits before taking the lock, so a held write does not block taken().
        if (gate) gate->wait();
        std::lock_guard<std::mutex> lock(mu);
        // Added ahead of the failure answer, so refused writes are on record too.
        writes.push_back(r);
        if (fail)
          return fake::json_response(500, Record{{"message", "database is read-only"}, {"code", "XX000"}});
      }
      return fake::json_response(200, Record::array());
    };
    // Signing in gives the client a user, whose id the written row is later expected to carry in
    // user_id. The tests that count writes rely on this step adding none.
    client->sign_in_with_password(fake->email, fake->password);
  }
  // An empty id means a new template and leads to an insert (POST); any other id leads to an
  // update (PATCH) of that row. The function returns nothing, so a refused write can reach the
  // editor only as an exception. It holds a pointer to this Backend, which must outlive any save
  // still running.
  TemplateSaver saver() {
    return [this](const std::string& id, const Record& payload) {
      if (id.empty())
        create_import_template(*client, payload);
      else
        update_import_template(*client, id, payload);
    };
  }
  std::vector<Request> taken() {
    std::lock_guard<std::mutex> lock(mu);
    return writes;
  }
};

// Owns what an editor needs for one test. The QPointer turns null when the editor is deleted,
// which is how tests see that the window has really gone and not just been hidden.
struct Harness {
  ScriptedPrompter prompts;
  Backend backend;
  int saved_calls = 0;
  QPointer<TemplateEditor> ed;

  // With no arguments it opens a new template over the shared fixtures. The callback counts into
  // saved_calls, so tests can tell a reported success from a row that was merely written.
  TemplateEditor* open(const Record& tmpl = Record::object(), const Record& customers = kCustomers,
                       const Record& wastes = kWastes, const Record& tickets = kTickets,
                       const Record& profile = kProfile) {
    ed = open_editor(
        nullptr, tmpl, customers, wastes, tickets, profile, [this] { ++saved_calls; }, backend.saver());
    return ed;
  }
  // Order matters: close the window, let running saves finish, then deliver what they posted, all
  // while backend and prompts still exist. The saver and the callback point into this object.
  ~Harness() {
    if (ed) ed->close();
    wait_for_workers(60000);
    QCoreApplication::processEvents();
  }
  // Gives null when the current step is of another type, which the tests also use as a check. Ask
  // again after each move, since a pointer from before may belong to a step no longer shown.
  template <class T>
  T* step() const {
    return qobject_cast<T*>(ed->currentStep());
  }
  QStringList captions() const {
    QStringList out;
    for (QPushButton* b : ed->stepButtons()) out << b->text();
    return out;
  }
  // Presses the forward button and, on the last step, waits for the save to come back.
  bool saveAndWait() {
    // The spy is connected before the click so that no signal is missed. The count is checked
    // first because wait() looks for a further signal and would run into its timeout if the save
    // had already come back.
    QSignalSpy spy(ed.data(), &TemplateEditor::saveFinished);
    ed->nextButton()->click();
    return spy.count() > 0 || spy.wait(30000);
  }
  Record writtenBody(std::size_t i = 0) {
    const auto w = backend.taken();
    if (i >= w.size()) return nullptr;
    return Record::parse(w[i].body);
  }
};

// Delivers the event synchronously, so its effect can be checked on the next line. A move reports
// no changed button and gives the pressed one in held; a press or release names the left button.
void press_at(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButtons held) {
  QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)),
                type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// Makes one stroke: press on the first point, a move to each later one, release on the last. pts
// must not be empty.
void draw(SignatureCanvas* c, const std::vector<QPoint>& pts) {
  press_at(c, QEvent::MouseButtonPress, pts.front(), Qt::LeftButton);
  for (std::size_t i = 1; i < pts.size(); ++i) press_at(c, QEvent::MouseMove, pts[i], Qt::LeftButton);
  press_at(c, QEvent::MouseButtonRelease, pts.back(), Qt::NoButton);
}

// Anything that is not a string with the PNG data prefix, null included, gives a null image, so a
// missing signature shows up as a failed size check.
QImage decode_png_url(const Record& url) {
  const std::string s = url.is_string() ? url.get<std::string>() : std::string();
  const std::string prefix = "data:image/png;base64,";
  if (s.rfind(prefix, 0) != 0) return {};
  return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(s.substr(prefix.size()))), "PNG");
}

// The threshold sits halfway, so the pale edge pixels of a smoothed line do not count as ink.
bool dark(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 128; }

// Both edges are inclusive, as QRect counts them: QRect(280, 10, 40, 40) covers x 280 to 319 and y
// 10 to 49. The rectangle must lie inside the image.
int dark_pixels(const QImage& img, QRect r) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (dark(img, x, y)) ++n;
  return n;
}

// A widget without an accessible interface gives an empty string, which the callers' check then
// reports as unnamed.
QString accessible_name(QWidget* w) {
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
  return i ? i->text(QAccessible::Name) : QString();
}

}  // namespace

// Each test opens its own editor through a Harness, moves with the step buttons or the forward
// button, and then reads working(), the editor's current record, or the requests the backend
// recorded. Most entries reach working() only when their step is left, so tests move on before
// they check it.
class TemplateEditorTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { apply_theme(*qApp); }

  void newTemplateThroughEveryStepToTheWrittenRow() {
    Harness h;
    TemplateEditor* ed = h.open();
    QCOMPARE(ed->windowTitle(), QStringLiteral("Create Import Template"));
    QCOMPARE(ed->subtitle()->text(), QStringLiteral("Untitled Template"));
    QCOMPARE(h.captions(), (QStringList{u"1. Basics"_s, u"2. Matching Rules"_s, u"3. Producer"_s,
                                        u"4. Carrier"_s, u"5. Consignee"_s, u"6. Waste"_s, u"7. Review"_s}));
    QVERIFY(!ed->backButton()->isEnabled());
    QCOMPARE(ed->nextButton()->text(), QStringLiteral("Next →"));
    QCOMPARE(ed->stepButtons()[0]->property("stepState").toString(), QStringLiteral("current"));

    auto* basics = h.step<BasicsStep>();
    QVERIFY(basics);
    QVERIFY(basics->nameEntry()->text().isEmpty());
    QVERIFY(basics->singleButton()->isChecked());
    QVERIFY(basics->ticketFrame()->isHidden());
    QCOMPARE(basics->priorityEntry()->text(), QStringLiteral("0"));
    QVERIFY(basics->activeSwitch()->isChecked());
    // The spaces around both entries are deliberate input: the row must end up with "Beta loads"
    // and the number -3.
    basics->nameEntry()->setText(QStringLiteral("  Beta loads  "));
    basics->priorityEntry()->setText(QStringLiteral(" -3 "));
    ed->nextButton()->click();
    // The subtitle follows the name once another step is shown.
    QCOMPARE(ed->subtitle()->text(), QStringLiteral("Beta loads"));
    QVERIFY(h.step<RulesStep>()->emptyLine());
    QCOMPARE(ed->stepButtons()[0]->property("stepState").toString(), QStringLiteral("done"));
    QCOMPARE(ed->stepButtons()[2]->property("stepState").toString(), QStringLiteral("todo"));

    ed->nextButton()->click();  // Producer
    auto* producer = h.step<PartyStep>();
    QCOMPARE(producer->mode(), SourceMode::PickList);
    QCOMPARE(producer->customerChoice()->currentIndex(), -1);
    // Of the four customers, two have the "Waste Producer" role. Nothing is preselected, hence
    // index -1 above.
    QCOMPARE(producer->customerChoice()->count(), 2);  // Beta, Gamma
    ed->nextButton()->click();                         // Carrier
    QCOMPARE(h.step<PartyStep>()->mode(), SourceMode::PickList);
    ed->nextButton()->click();  // Consignee
    auto* consignee = h.step<PartyStep>();
    QCOMPARE(consignee->mode(), SourceMode::OwnSite);
    QVERIFY(consignee->ownBox()->isVisibleTo(ed));
    QVERIFY(!consignee->presign()->toggle()->isChecked());
    QVERIFY(consignee->presign()->body()->isHidden());
    ed->nextButton()->click();  // Waste
    ed->nextButton()->click();  // Review
    QCOMPARE(ed->nextButton()->text(), QStringLiteral("Save Template"));
    QVERIFY(h.step<ReviewStep>()->shownTexts().contains(QStringLiteral("Consignee: Own Company")));

    QVERIFY(h.saveAndWait());
    QCOMPARE(h.saved_calls, 1);
    // The window is deleted some time after saveFinished, so this has to be polled.
    QTRY_VERIFY(h.ed.isNull());  // closed and gone
    const auto writes = h.backend.taken();
    QCOMPARE(writes.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(writes[0].method), QStringLiteral("POST"));
    Record body = Record::parse(writes[0].body);
    if (body.is_array()) body = body.at(0);
    Record want = new_template();
    want["name"] = "Beta loads";
    want["priority"] = -3;
    // Goes through the expected keys, so the body may hold more than these; the added user_id is
    // checked separately below.
    for (const auto& [k, v] : want.items()) QVERIFY2(body[k] == v, k.c_str());
    QCOMPARE(body["user_id"], Record(h.backend.fake->user_id));
    QVERIFY(h.prompts.prompts().empty());
  }

  void storedDocketTemplateHasThreeSteps() {
    Harness h;
    Record t = stored_single();
    // The docket type alone cuts the row from seven steps to three: the party and waste steps fall
    // away.
    t["wtn_type"] = "season_ticket_docket";
    t["season_ticket_id"] = "t-1";
    TemplateEditor* ed = h.open(t);
    QCOMPARE(ed->windowTitle(), QStringLiteral("Edit Import Template"));
    QCOMPARE(h.captions(), (QStringList{u"1. Basics"_s, u"2. Matching Rules"_s, u"3. Review"_s}));
    auto* basics = h.step<BasicsStep>();
    QVERIFY(basics->docketButton()->isChecked());
    QVERIFY(basics->ticketFrame()->isVisibleTo(ed));
    QCOMPARE(basics->ticketChoice()->currentText(), QStringLiteral("ST-0001 — Allround Skips"));
  }

  void jumpToReviewAndSaveKeepsUnvisitedSteps() {
    Harness h;
    const Record t = stored_single();
    TemplateEditor* ed = h.open(t);
    // Goes from Basics to Review at once, so the steps between are not opened and their fields can
    // only come from the loaded record.
    ed->stepButtons()[6]->click();
    QCOMPARE(ed->currentIndex(), 6);
    QVERIFY(h.step<ReviewStep>());
    QVERIFY(h.saveAndWait());
    const auto writes = h.backend.taken();
    QCOMPARE(writes.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(writes[0].method), QStringLiteral("PATCH"));
    QVERIFY(writes[0].url.find("id=eq.tpl-1") != std::string::npos);
    const Record body = Record::parse(writes[0].body);
    // Exactly the editor's fields, as loaded: ownership and usage untouched.
    QCOMPARE(body.size(), INITIAL_TEMPLATE.size());
    const Record want = load_editor_template(t);
    for (const auto& [k, v] : want.items()) QVERIFY2(body[k] == v, k.c_str());
  }

  void saveRefusals_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("docket");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // A blank name sends the user back to Basics, index 0. A missing ticket leaves them at the end
    // of the shortened row: the seventh button was pressed, but a docket template has three steps,
    // so the index is 2.
    QTest::addColumn<int>("index_after");
    QTest::newRow("blank name") << "   " << false << "Name required"
                                << "Please enter a name for this template." << 0;
    QTest::newRow("docket without ticket")
        << "Docket" << true << "Season ticket required"
        << "Please select a season ticket to link this docket template to." << 2;
  }
  void saveRefusals() {
    QFETCH(QString, name);
    QFETCH(bool, docket);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, index_after);
    Harness h;
    // The empty ticket list makes the Basics step show a line of text instead of a choice, so a
    // docket template here has no ticket to pick.
    TemplateEditor* ed = h.open(Record::object(), kCustomers, kWastes, Record::array());
    auto* basics = h.step<BasicsStep>();
    basics->nameEntry()->setText(name);
    if (docket) {
      basics->docketButton()->click();
      QVERIFY(basics->ticketFrame()->isVisibleTo(ed));
      QVERIFY(!basics->ticketChoice());  // no tickets given
      QVERIFY(basics->ticketFrame()->findChild<QLabel*>() != nullptr);
      bool line = false;
      for (QLabel* l : basics->ticketFrame()->findChildren<QLabel*>())
        line |= l->text() == QStringLiteral("No completed season tickets found on your account.");
      QVERIFY(line);
    }
    ed->stepButtons().back()->click();  // straight to the last step of the old row
    QCOMPARE(ed->nextButton()->text(), QStringLiteral("Save Template"));
    ed->nextButton()->click();
    QCOMPARE(h.prompts.count("error"), 1);
    QCOMPARE(h.prompts.prompts()[0].title, title);
    QCOMPARE(h.prompts.prompts()[0].text, text);
    QCOMPARE(ed->currentIndex(), index_after);
    if (index_after == 0) QVERIFY(h.step<BasicsStep>());
    // Lets any save that was wrongly started finish first, so that an empty list means that none
    // was sent.
    QVERIFY(wait_for_workers(30000));
    QVERIFY(h.backend.taken().empty());
    QVERIFY(ed->nextButton()->isEnabled());
  }

  void failedSaveKeepsEverything() {
    Harness h;
    Gate gate;
    h.backend.gate = &gate;
    h.backend.fail = true;
    TemplateEditor* ed = h.open(stored_single());
    ed->stepButtons()[1]->click();
    auto* rules = h.step<RulesStep>();
    // Typed on a step that is left before saving, so the last check shows that the failed save did
    // not discard it.
    rules->cards()[0].value->setText(QStringLiteral("typed value"));
    ed->stepButtons()[6]->click();
    QSignalSpy spy(ed, &TemplateEditor::saveFinished);
    ed->nextButton()->click();
    // While the save is out only the forward button is locked.
    QVERIFY(!ed->nextButton()->isEnabled());
    QCOMPARE(ed->nextButton()->text(), QStringLiteral("Saving…"));
    // Up to here the write is held at the gate, which keeps the "Saving…" state from passing
    // before it can be checked.
    QVERIFY(gate.wait_for_waiters(1));
    gate.open();
    QVERIFY(spy.wait(30000));
    QVERIFY(!h.ed.isNull());
    QVERIFY(ed->isVisible());
    QVERIFY(ed->nextButton()->isEnabled());
    QCOMPARE(ed->nextButton()->text(), QStringLiteral("Save Template"));
    QCOMPARE(h.prompts.count("error"), 1);
    QCOMPARE(h.prompts.prompts()[0].title, QStringLiteral("Failed to save template"));
    QVERIFY(h.prompts.prompts()[0].text.contains(QStringLiteral("database is read-only")));
    QCOMPARE(h.saved_calls, 0);
    ed->stepButtons()[1]->click();
    QCOMPARE(h.step<RulesStep>()->cards()[0].value->text(), QStringLiteral("typed value"));
  }

  void outcomeDroppedWhenTheWindowHasClosed() {
    Harness h;
    Gate gate;
    h.backend.gate = &gate;
    TemplateEditor* ed = h.open(stored_single());
    ed->stepButtons()[6]->click();
    ed->nextButton()->click();
    // Cancelling before the request is out would test a different case; here the worker is known
    // to be in the middle of the save.
    QVERIFY(gate.wait_for_waiters(1));
    ed->cancelButton()->click();
    // The window must be gone before the gate opens, so that the answer comes back with no editor
    // to receive it.
    QTRY_VERIFY(h.ed.isNull());
    gate.open();
    QVERIFY(wait_for_workers(30000));
    // Delivers whatever the finished worker posted, since a callback still in the queue would make
    // the checks below pass for nothing.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    // The row was written; nobody is told.
    QCOMPARE(h.backend.taken().size(), std::size_t(1));
    QCOMPARE(h.saved_calls, 0);
    QVERIFY(h.prompts.prompts().empty());
  }

  void typeSwitchChangesTheRowOnTheNextMove_data() {
    QTest::addColumn<bool>("by_next");
    QTest::addColumn<int>("want_index");
    QTest::newRow("next") << true << 1;
    // The button at index 4 no longer exists once the row has three steps, so the move ends on the
    // last one, index 2.
    QTest::newRow("old fifth button") << false << 2;
  }
  void typeSwitchChangesTheRowOnTheNextMove() {
    QFETCH(bool, by_next);
    QFETCH(int, want_index);
    Harness h;
    TemplateEditor* ed = h.open();
    auto* basics = h.step<BasicsStep>();
    basics->docketButton()->click();
    QVERIFY(basics->ticketFrame()->isVisibleTo(ed));
    // Choosing the type does not rebuild the row by itself; the seven buttons stay until the next
    // move.
    QCOMPARE(ed->stepButtons().size(), std::size_t(7));  // not yet
    if (by_next)
      ed->nextButton()->click();
    else
      ed->stepButtons()[4]->click();
    QCOMPARE(h.captions(), (QStringList{u"1. Basics"_s, u"2. Matching Rules"_s, u"3. Review"_s}));
    QCOMPARE(ed->currentIndex(), want_index);
    QCOMPARE(ed->nextButton()->text(),
             want_index == 2 ? QStringLiteral("Save Template") : QStringLiteral("Next →"));
    // Back to single: the frame hides, and the stored ticket becomes null.
    ed->stepButtons()[0]->click();
    // Fetched again because the row was rebuilt and the earlier pointer may be stale.
    basics = h.step<BasicsStep>();
    // A ticket is picked first so that the null found below comes from the switch back to single,
    // not from a field that was empty all along.
    basics->ticketChoice()->setCurrentIndex(0);
    basics->singleButton()->click();
    QVERIFY(basics->ticketFrame()->isHidden());
    ed->nextButton()->click();
    QCOMPARE(ed->stepButtons().size(), std::size_t(7));
    QVERIFY(ed->working()["season_ticket_id"].is_null());
    QCOMPARE(ed->working()["wtn_type"], Record("single"));
  }

  void strokesRenderToTheStoredPicture() {
    const std::vector<Stroke> strokes{{QPoint(10, 60), QPoint(200, 60)},
                                      {QPoint(470, 10), QPoint(600, 100)},  // right of the picture
                                      {QPoint(300, 30)}};                   // one point: nothing
    // The result can be empty, so it is checked before it is dereferenced.
    const auto url = _strokes_to_dataurl(strokes);
    QVERIFY(url);
    QVERIFY(url->startsWith(QStringLiteral("data:image/png;base64,")));
    const QImage img = decode_png_url(Record(url->toStdString()));
    // The picture has a fixed size of 460 by 120, which places the second stroke, starting at x
    // 470, outside it.
    QCOMPARE(img.size(), QSize(460, 120));
    QVERIFY(!img.hasAlphaChannel());
    QVERIFY(img.isGrayscale() || img.format() != QImage::Format_Invalid);
    QVERIFY(dark(img, 100, 60));
    QCOMPARE(qRgb(0xff, 0xff, 0xff), img.pixel(100, 20));
    // The square surrounds the lone point at (300, 30), so a dot drawn for it would be counted.
    QCOMPARE(dark_pixels(img, QRect(280, 10, 40, 40)), 0);
    // The band covers x 0 to 219 and y 50 to 69, around the first line. Equal counts mean that all
    // the ink in the picture belongs to that line.
    QCOMPARE(dark_pixels(img, QRect(0, 0, 460, 120)), dark_pixels(img, QRect(0, 50, 220, 20)));
    // The ink colour itself sits on the line.
    QCOMPARE(QColor(img.pixel(100, 60)).name(), QStringLiteral("#111111"));
  }

  void drawnSignatureIsStoredOnLeavingTheStep() {
    Harness h;
    TemplateEditor* ed = h.open();
    ed->resize(780, 720);
    ed->stepButtons()[4]->click();  // Consignee, own company
    PresignSection* ps = h.step<PartyStep>()->presign();
    ps->toggle()->click();
    // The switch is stored when it is clicked, whereas the print name and the strokes are read
    // when the step is left.
    QCOMPARE(ed->working()["pre_sign_consignee"], Record(true));  // at once
    QVERIFY(ps->body()->isVisibleTo(ed));
    ps->printName()->setText(QStringLiteral(" Jo Bloggs "));
    SignatureCanvas* canvas = ps->canvas();
    QVERIFY(canvas->guideShown());
    draw(canvas, {QPoint(20, 20), QPoint(120, 90), QPoint(220, 20)});
    QVERIFY(!canvas->guideShown());
    QCOMPARE(canvas->strokes().size(), std::size_t(1));
    ed->nextButton()->click();
    const Record& cfg = ed->working()["pre_sign_config"];
    QCOMPARE(cfg["print_name"], Record("Jo Bloggs"));
    const QImage img = decode_png_url(cfg["signature_data_url"]);
    QCOMPARE(img.size(), QSize(460, 120));
    // The first segment runs from (20, 20) to (120, 90), so at x 70 it is at y 20 + 50 × 0.7 = 55,
    // inside this square from (60, 45) to (79, 64).
    QVERIFY(dark_pixels(img, QRect(60, 45, 20, 20)) > 0);  // on the first segment
    // The drawing ends at x 220. Ink beyond 300 would mean that the strokes had been stretched or
    // shifted on the way to the picture.
    QCOMPARE(dark_pixels(img, QRect(300, 0, 160, 120)), 0);
    // Shown again, the signature counts as on file.
    ed->backButton()->click();
    QVERIFY(h.step<PartyStep>()->presign()->clearRedrawButton());
    // With a stored signature the section offers "clear and redraw" in place of the pad.
    QVERIFY(!h.step<PartyStep>()->presign()->canvas());
  }

  void clearSignatureForgetsStrokes() {
    Harness h;
    TemplateEditor* ed = h.open();
    ed->stepButtons()[4]->click();
    PresignSection* ps = h.step<PartyStep>()->presign();
    ps->toggle()->click();
    draw(ps->canvas(), {QPoint(20, 20), QPoint(120, 90)});
    ps->clearSignatureButton()->click();
    QVERIFY(ps->canvas()->strokes().empty());
    QVERIFY(ps->canvas()->guideShown());
    ed->nextButton()->click();
    // With no strokes left the field is null, not a blank picture.
    QVERIFY(ed->working()["pre_sign_config"]["signature_data_url"].is_null());
  }

  void clearAndRedraw_data() {
    QTest::addColumn<bool>("switch_on");
    // Whether the stored signature is still there after it was cleared and nothing new was drawn.
    // It is dropped while pre-signing is on and kept while it is off.
    QTest::addColumn<bool>("kept");
    QTest::newRow("switch on") << true << false;
    QTest::newRow("switch off") << false << true;
  }
  void clearAndRedraw() {
    QFETCH(bool, switch_on);
    QFETCH(bool, kept);
    Harness h;
    TemplateEditor* ed = h.open(stored_single());
    ed->stepButtons()[4]->click();
    PresignSection* ps = h.step<PartyStep>()->presign();
    QVERIFY(ps->toggle()->isChecked());
    QVERIFY(ps->clearRedrawButton());
    QVERIFY(!ps->canvas());
    // The stored template has pre-signing on, so one click turns it off; this comes before the
    // clearing, because the outcome depends on the switch.
    if (!switch_on) ps->toggle()->click();
    ps->clearRedrawButton()->click();
    QVERIFY(ps->canvas());
    ed->nextButton()->click();
    const Record& cfg = ed->working()["pre_sign_config"];
    QCOMPARE(cfg["signature_data_url"].is_null(), !kept);
    if (kept) QCOMPARE(cfg["signature_data_url"], Record("data:image/png;base64,T0xE"));
    // A key the editor does not show has to survive the rewriting of its neighbours.
    QCOMPARE(cfg["kept"], Record(true));
    QCOMPARE(ed->working()["pre_sign_consignee"], Record(switch_on));
  }

  void quickFillValuesPerField() {
    Harness h;
    Record t = stored_single();
    // Two rules share a field, so a change to the second must leave the first one's list alone;
    // the third uses a field for which the waste below has nothing to offer.
    t["matching_rules"] = J(R"([{"field":"company_name","operator":"contains","value":"a"},
                                {"field":"company_name","operator":"equals","value":"b"},
                                {"field":"product_code","operator":"starts_with","value":"c"}])");
    TemplateEditor* ed = h.open(t, kCustomers, J(R"([{"id":"w","waste_name":"Soil","product_ewc":""}])"));
    ed->stepButtons()[1]->click();
    auto* rules = h.step<RulesStep>();
    // Accepts a null box and then gives an empty list.
    auto items = [](QComboBox* b) {
      QStringList out;
      for (int i = 0; b && i < b->count(); ++i) out << b->itemText(i);
      return out;
    };
    // An empty entry comes first, then customers with a role other than carrier. Alpha is missing
    // because "Waste Carrier" is its sole role; Beta stays because it is also a producer.
    const QStringList company{u""_s, u"Beta Builders"_s, u"Gamma Homes"_s, u"Delta Tip"_s};
    QCOMPARE(items(rules->cards()[0].quick), company);
    QCOMPARE(items(rules->cards()[1].quick), company);
    QVERIFY(!rules->cards()[2].quick);  // no waste has an EWC code
    // Haulier names for the second rule only.
    rules->cards()[1].field->setCurrentIndex(1);
    QCOMPARE(items(rules->cards()[1].quick), (QStringList{u""_s, u"Alpha Haulage"_s, u"Beta Builders"_s}));
    QCOMPARE(items(rules->cards()[0].quick), company);
    QCOMPARE(rules->cards()[1].value->text(), QStringLiteral("b"));  // kept
    // Read after the field change, which replaced the list of suggestions.
    QComboBox* quick = rules->cards()[1].quick;
    quick->setCurrentIndex(1);
    // QComboBox emits activated for a user's choice but not for setCurrentIndex, so the signal is
    // sent by hand.
    emit quick->activated(1);
    QCOMPARE(rules->cards()[1].value->text(), QStringLiteral("Alpha Haulage"));
    quick->setCurrentIndex(0);
    // Choosing the empty entry leaves the typed value as it is instead of clearing it.
    emit quick->activated(0);
    QCOMPARE(rules->cards()[1].value->text(), QStringLiteral("Alpha Haulage"));
    rules->cards()[2].field->setCurrentIndex(2);  // Product Name: waste names
    QCOMPARE(items(rules->cards()[2].quick), (QStringList{u""_s, u"Soil"_s}));
    ed->nextButton()->click();
    QCOMPARE(ed->working()["matching_rules"],
             J(R"([{"field":"company_name","operator":"contains","value":"a"},
                   {"field":"haulier_name","operator":"equals","value":"Alpha Haulage"},
                   {"field":"product_name","operator":"starts_with","value":"c"}])"));
  }

  void removingTheMiddleRuleKeepsTheOthers() {
    Harness h;
    TemplateEditor* ed = h.open();
    ed->nextButton()->click();
    auto* rules = h.step<RulesStep>();
    QVERIFY(rules->emptyLine());
    QVERIFY(!rules->andNote());
    for (int i = 0; i < 3; ++i) rules->addButton()->click();
    QCOMPARE(rules->cards().size(), std::size_t(3));
    QVERIFY(!rules->emptyLine());
    // The note about combining rules appears from two rules on: it is absent with none, present
    // with three and with two, and absent again with one.
    QVERIFY(rules->andNote());
    rules->cards()[0].value->setText(QStringLiteral("first"));
    rules->cards()[1].value->setText(QStringLiteral("second"));
    // The spaces are trimmed when the rules are read back, so after the removal below the entry
    // shows "third".
    rules->cards()[2].value->setText(QStringLiteral(" third "));
    rules->cards()[2].op->setCurrentIndex(3);
    // Removing card 1 moves the third rule to index 1 with both its value and its operator.
    rules->cards()[1].remove->click();
    QCOMPARE(rules->cards().size(), std::size_t(2));
    QCOMPARE(rules->cards()[0].value->text(), QStringLiteral("first"));
    QCOMPARE(rules->cards()[1].value->text(), QStringLiteral("third"));
    QCOMPARE(rules->cards()[1].op->currentText(), QStringLiteral("Ends with"));
    QVERIFY(rules->andNote());
    rules->cards()[0].remove->click();
    QVERIFY(!rules->andNote());
    // A fresh rule starts as company_name, contains, with an empty value, and is stored that way.
    rules->addButton()->click();  // empty values stay
    ed->nextButton()->click();
    QCOMPARE(ed->working()["matching_rules"],
             J(R"([{"field":"company_name","operator":"ends_with","value":"third"},
                   {"field":"company_name","operator":"contains","value":""}])"));
  }

  void manualEntryKeptAcrossModeSwitches() {
    Harness h;
    TemplateEditor* ed = h.open();
    ed->stepButtons()[2]->click();  // Producer
    auto* p = h.step<PartyStep>();
    p->modeButton(SourceMode::Manual)->click();
    QCOMPARE(p->mode(), SourceMode::Manual);
    QVERIFY(p->manualEntry(5));  // SIC Code for the producer
    p->manualEntry(0)->setText(QStringLiteral("Typed Producer"));
    p->modeButton(SourceMode::PickList)->click();
    // The index is into the filtered list of Beta and Gamma, not into kCustomers.
    p->customerChoice()->setCurrentIndex(1);  // Gamma Homes
    p->modeButton(SourceMode::Manual)->click();
    // Each mode remembers its own input while another is shown; the source is settled when the
    // step is left.
    QCOMPARE(p->manualEntry(0)->text(), QStringLiteral("Typed Producer"));
    p->modeButton(SourceMode::PickList)->click();
    QCOMPARE(p->customerChoice()->currentText(), QStringLiteral("Gamma Homes"));
    // Own company with pre-signing on, then the pick list: the flag stays on.
    p->modeButton(SourceMode::OwnSite)->click();
    p->presign()->toggle()->click();
    p->modeButton(SourceMode::PickList)->click();
    ed->nextButton()->click();
    const Record& r = ed->working();
    // Only the chosen source is written: the own-site flag is false and the override null,
    // although a name was typed in manual mode.
    QCOMPARE(r["use_own_site_as_producer"], Record(false));
    QCOMPARE(r["producer_customer_id"], Record("c-gamma"));
    QVERIFY(r["producer_details_override"].is_null());
    QCOMPARE(r["pre_sign_producer"], Record(true));
    // Manual on the carrier: all six keys, sic_code as loaded (empty).
    auto* c = h.step<PartyStep>();
    QCOMPARE(c->mode(), SourceMode::PickList);
    c->modeButton(SourceMode::Manual)->click();
    // The sixth entry is the SIC code, which the carrier form does not show; the key is still
    // written, as the comparison below requires.
    QVERIFY(!c->manualEntry(5));
    bool label = false;
    for (QLabel* l : c->findChildren<QLabel*>()) label |= l->text() == QStringLiteral("Waste Carrier No.");
    QVERIFY(label);
    ed->nextButton()->click();
    QCOMPARE(ed->working()["carrier_details_override"],
             J(R"({"name":"","email":"","address":"","postcode":"","license_no":"","sic_code":""})"));
  }

  void partyStepStartsAndOwnCompanyLine() {
    Harness h;
    Record t = stored_single();
    // When a customer id and an override are both stored, the pick list wins.
    t["producer_details_override"] = J(R"({"name":"Both set"})");  // with a customer id too
    TemplateEditor* ed = h.open(t, J(R"([{"id":"c-x","business_name":"X","roles":["Waste Producer"]}])"),
                                kWastes, kTickets, J("{}"));
    ed->stepButtons()[2]->click();
    auto* p = h.step<PartyStep>();
    QCOMPARE(p->mode(), SourceMode::PickList);
    QCOMPARE(p->customerChoice()->currentIndex(), -1);  // c-gamma is not among those given
    ed->nextButton()->click();
    QVERIFY(ed->working()["producer_details_override"].is_null());
    // The stored id could not be matched to a customer, so leaving the step clears it instead of
    // writing back c-gamma.
    QVERIFY(ed->working()["producer_customer_id"].is_null());
    auto* c = h.step<PartyStep>();
    QCOMPARE(c->mode(), SourceMode::Manual);
    QCOMPARE(c->manualEntry(0)->text(), QStringLiteral("Typed Carrier"));
    c->modeButton(SourceMode::PickList)->click();
    // The one customer given is a producer, so the carrier's list is empty and a line naming the
    // required role takes its place.
    QVERIFY(c->noCustomersLine());
    QVERIFY(c->noCustomersLine()->text().contains(QStringLiteral("\"Waste Carrier\"")));
    c->modeButton(SourceMode::OwnSite)->click();
    QStringList texts;
    for (QLabel* l : c->ownBox()->findChildren<QLabel*>()) texts << l->text();
    // With an empty profile the box holds a single label with the general name, and no blank rows
    // for the missing address and licences.
    QCOMPARE(texts, QStringList{u"Your company"_s});
    c->modeButton(SourceMode::Manual)->click();
    ed->nextButton()->click();
    // sic_code not shown for the carrier: written back as loaded.
    QCOMPARE(ed->working()["carrier_details_override"]["sic_code"], Record("9"));
  }

  void wasteStepModes() {
    Harness h;
    TemplateEditor* ed = h.open(Record::object(), kCustomers, Record::array());
    ed->stepButtons()[5]->click();
    auto* w = h.step<WasteStep>();
    QCOMPARE(w->mode(), SourceMode::PickList);
    QVERIFY(w->noWastesLine());
    w->modeButton(SourceMode::Manual)->click();
    QCOMPARE(w->formChoice()->count(), 7);
    QCOMPARE(w->containerChoice()->count(), 17);
    QCOMPARE(w->manualEntry(5)->placeholderText(), QStringLiteral("e.g. R3, D1"));
    ed->nextButton()->click();
    // All six keys are written even when nothing was entered, so an untouched manual form is still
    // stored as an override.
    QCOMPARE(ed->working()["waste_details_override"],
             J(R"({"waste_name":"","waste_ewc":"","waste_description":"","physical_form":"",
                   "waste_contained":"","recovery_code":""})"));
    // A stored value outside the lists is shown and kept.
    Harness h2;
    Record t = stored_single();
    t["waste_id"] = nullptr;
    // A partial override: the absent keys must not stop the step from opening in manual mode.
    t["waste_details_override"] =
        J(R"({"waste_name":"Sand","physical_form":"Granular","waste_contained":"SKI"})");
    TemplateEditor* ed2 = h2.open(t);
    ed2->stepButtons()[5]->click();
    auto* w2 = h2.step<WasteStep>();
    QCOMPARE(w2->mode(), SourceMode::Manual);
    QCOMPARE(w2->formChoice()->currentText(), QStringLiteral("Granular"));
    ed2->nextButton()->click();
    QCOMPARE(ed2->working()["waste_details_override"]["physical_form"], Record("Granular"));
    QCOMPARE(ed2->working()["waste_details_override"]["waste_contained"], Record("SKI"));
  }

  // The editor's row: a click only asks; the owner moves or rebuilds.
  void stepFrameLeavesTheMoveToItsOwner() {
    StepFrame frame;
    // With self switching off a click is reported through stepClicked and the frame stays where it
    // is.
    frame.setSelfSwitching(false);
    for (const char* t : {"One", "Two", "Three"}) frame.addStep(QString::fromLatin1(t), new QWidget);
    QSignalSpy asked(&frame, &StepFrame::stepClicked);
    frame.stepButton(2)->click();
    QCOMPARE(asked.count(), 1);
    QCOMPARE(asked[0][0].toInt(), 2);
    QCOMPARE(frame.current(), 0);
    frame.clearSteps();
    QCOMPARE(frame.count(), 0);
    // An index with no step behind it gives null.
    QVERIFY(!frame.stepButton(0));
    frame.addStep(QStringLiteral("Again"), new QWidget);
    // The first step added to an empty frame becomes the current one.
    QCOMPARE(frame.current(), 0);
    frame.setSelfSwitching(true);
    frame.addStep(QStringLiteral("Next"), new QWidget);
    frame.stepButton(1)->click();
    QCOMPARE(frame.current(), 1);
  }

  void everyControlHasANameAndTheKeyboardReachesIt() {
    Harness h;
    Record t = stored_single();
    t["pre_sign_consignee"] = false;
    TemplateEditor* ed = h.open(t);
    ed->show();
    // Focus and key events need a window that is really on screen, so the test waits until it is
    // exposed.
    QVERIFY(QTest::qWaitForWindowExposed(ed));
    for (int i = 0; i < 7; ++i) {
      ed->_go_to(i);
      if (auto* p = h.step<PartyStep>()) {
        // Passes through all three modes and ends in Manual, so the controls checked below are
        // those of the manual form.
        for (SourceMode m : {SourceMode::OwnSite, SourceMode::PickList, SourceMode::Manual}) p->setMode(m);
        if (p->presign()) p->presign()->toggle()->setChecked(true);
      }
      if (auto* w = h.step<WasteStep>()) w->setMode(SourceMode::Manual);
      QCoreApplication::processEvents();
      // Every visible control that takes focus is named and is on the Tab chain.
      QSet<QWidget*> chain;
      QWidget* w = ed->nextInFocusChain();
      // The focus chain is a ring, so the walk ends on returning to the editor; the limit of 500
      // stops it if the ring does not lead back.
      for (int n = 0; n < 500 && w != ed; ++n, w = w->nextInFocusChain()) chain.insert(w);
      for (QWidget* c : ed->findChildren<QWidget*>()) {
        if (!c->isVisibleTo(ed) || !(c->focusPolicy() & Qt::TabFocus)) continue;
        if (qobject_cast<QScrollArea*>(c)) continue;
        QVERIFY2(!accessible_name(c).isEmpty(),
                 qPrintable(QStringLiteral("step %1: %2 %3")
                                .arg(i + 1)
                                .arg(QLatin1StringView(c->metaObject()->className()), c->objectName())));
        QVERIFY2(chain.contains(c), qPrintable(c->objectName()));
      }
    }
    // The pad tells what it is and how it is used.
    ed->_go_to(4);
    auto* p = h.step<PartyStep>();
    p->setMode(SourceMode::OwnSite);
    // The stored template has a signature on file, so the pad must be brought up this way first.
    p->presign()->clearRedrawButton()->click();
    SignatureCanvas* canvas = p->presign()->canvas();
    QCOMPARE(accessible_name(canvas), QStringLiteral("Signature"));
    QVERIFY(!QAccessible::queryAccessibleInterface(canvas)->text(QAccessible::Description).isEmpty());
    // Enter in an entry moves on, as "Next →" does.
    ed->_go_to(0);
    auto* basics = h.step<BasicsStep>();
    basics->nameEntry()->setFocus();
    QTest::keyClick(basics->nameEntry(), Qt::Key_Return);
    QCOMPARE(ed->currentIndex(), 1);
    // Escape closes without saving.
    QTest::keyClick(ed, Qt::Key_Escape);
    QTRY_VERIFY(h.ed.isNull());
    // Since the window closed by Escape, the steps visited and changed above must not have caused
    // any write.
    QVERIFY(h.backend.taken().empty());
  }
};

QTEST_MAIN(TemplateEditorTest)
#include "template_editor_test.moc"
