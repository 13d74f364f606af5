// The EWC browser: its list model, the search on every keystroke, the two
// empty lines, and a pick that fills the waste form.
#include "ui/dialogs/ewc_browser.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QtTest>

#include "pick_list_test_support.h"
#include "ui/dialogs/pick_list_forms.h"
#include "ui/main_window/main_window.h"
#include "ui/theme/theme.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace tarnwick::pltest;
using namespace Qt::StringLiterals;

namespace {

// Five codes picked for the searches below: "paper" occurs in two of them in different letter
// case, "20 0" leaves exactly two rows, and one description is null.
const Record kCodes = Record::parse(R"([
  {"code": "15 01 01", "description": "Paper and cardboard packaging"},
  {"code": "15 01 02", "description": "Plastic packaging"},
  {"code": "17 01 01", "description": "Concrete"},
  {"code": "20 01 01", "description": "PAPER and cardboard"},
  {"code": "20 03 01", "description": null}
])");

// Reads each row's display text from the model, so a browser that was never shown on screen can be
// checked too.
QStringList shown(EwcBrowser* b) {
  QStringList out;
  for (int r = 0; r < b->model()->rowCount(); ++r) out << b->model()->index(r).data().toString();
  return out;
}

// Finds the browser among the application's top-level windows. Hidden ones are passed over, so a
// null result means that none is open, and tests can poll this for both opening and closing.
EwcBrowser* the_browser() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<EwcBrowser*>(w); b && b->isVisible()) return b;
  return nullptr;
}

}  // namespace

// Some tests build the browser directly over kCodes; those about the waste form open it from its
// button there, since the form's own fields are what they check.
class EwcBrowserTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { apply_theme(*qApp); }

  void modelIsSound() {
    EwcListModel m(kCodes);
    // The tester follows the model's signals and fails the test if a change of rows is announced
    // wrongly. "zzz" matches nothing, so the rows have to vanish and come back as well.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const char* typed : {"15", "paper", "zzz", "", "01 01"}) m.setSearch(QString::fromUtf8(typed));
  }

  void searchOnEveryKeystroke() {
    QWidget parent;
    EwcBrowser b(kCodes, &parent);
    QCOMPARE(b.windowTitle(), u"Browse EWC Codes"_s);
    QCOMPARE(b.searchEntry()->placeholderText(), u"Search by code or description…"_s);
    QCOMPARE(b.model()->rowCount(), 5);  // every code at first
    QCOMPARE(shown(&b).first(), u"15 01 01   Paper and cardboard packaging"_s);
    // A null description shows as nothing after the three separating spaces.
    QCOMPARE(shown(&b).last(), u"20 03 01   "_s);
    struct Case {
      const char* typed;
      QStringList codes;
    } cases[] = {
        {"15 01", {u"15 01 01"_s, u"15 01 02"_s}},
        {"150101", {}},  // spaces are not ignored
        {"paper", {u"15 01 01"_s, u"20 01 01"_s}},
        {"PAPER ", {u"15 01 01"_s, u"20 01 01"_s}},
    };
    for (const auto& c : cases) {
      b.searchEntry()->clear();
      QTest::keyClicks(b.searchEntry(), QString::fromUtf8(c.typed));
      QStringList codes;
      // Cuts at the three-space separator; the single spaces inside a code do not split it, so "15
      // 01 01   Paper and cardboard packaging" gives "15 01 01".
      for (const QString& row : shown(&b)) codes << row.section(u"   "_s, 0, 0);
      QCOMPARE(codes, c.codes);
      // The dialog is never shown here, so isVisible() would be false throughout; isVisibleTo()
      // tells whether the line would appear along with it.
      QCOMPARE(b.emptyLine()->isVisibleTo(&b), c.codes.isEmpty());
      if (c.codes.isEmpty()) QCOMPARE(b.emptyLine()->text(), u"No matches."_s);
    }
  }

  void noCodesLoaded() {
    QWidget parent;
    EwcBrowser b(Record::array(), &parent);
    QCOMPARE(b.model()->rowCount(), 0);
    QVERIFY(b.emptyLine()->isVisibleTo(&b));
    QCOMPARE(b.emptyLine()->text(), u"No EWC codes loaded — check your Supabase connection."_s);
    QTest::keyClicks(b.searchEntry(), u"15"_s);
    // With no codes at all, a search keeps this message instead of changing to "No matches."
    QCOMPARE(b.emptyLine()->text(), u"No EWC codes loaded — check your Supabase connection."_s);
  }

  void aPickFillsTheFormAndLaterTypingLeavesTheLine() {
    PickListWindow w({{kEwc, kCodes}});
    QTRY_COMPARE_WITH_TIMEOUT(int(w.win().shared().ewc_codes.size()), 5, 30000);
    FormDialog* dlg = open_waste_form(w.win(), Record::parse(R"({"id": "w1", "waste_name": "Card",
        "product_ewc": "15 01 01"})"));
    auto* ewc = named<QLineEdit>(dlg, u"EWC CODE"_s);
    auto* line = dlg->findChild<QLabel*>(u"EwcDescription"_s);
    QVERIFY(ewc && line);
    QCOMPARE(line->text(), QString());  // empty when the form opens, also when editing
    auto* browse = dlg->findChild<QPushButton*>(u"EwcBrowse"_s);
    QCOMPARE(browse->text(), u"Browse EWC…"_s);
    // The click has to return with the browser still open: a nested event loop here would hold up
    // the steps that follow.
    browse->click();
    EwcBrowser* b = nullptr;
    QTRY_VERIFY((b = the_browser()) != nullptr);
    QVERIFY(b->isModal());
    QTest::keyClicks(b->searchEntry(), u"concrete"_s);
    QCOMPARE(b->model()->rowCount(), 1);
    // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
    // list itself.
    const QRect r = b->list()->visualRect(b->model()->index(0));
    QTest::mouseClick(b->list()->viewport(), Qt::LeftButton, {}, r.center());
    QTRY_VERIFY(the_browser() == nullptr);
    QCOMPARE(ewc->text(), u"17 01 01"_s);
    QCOMPARE(line->text(), u"Concrete"_s);
    // A code set by hand leaves the description of the last pick standing.
    ewc->setText(u"17 01 07"_s);
    QCOMPARE(line->text(), u"Concrete"_s);

    // Closing the browser without a pick changes nothing.
    browse->click();
    QTRY_VERIFY((b = the_browser()) != nullptr);
    b->reject();
    QTRY_VERIFY(the_browser() == nullptr);
    QCOMPARE(ewc->text(), u"17 01 07"_s);
    dlg->reject();
  }

  void enterOnTheBrowseButtonOpensTheBrowserNotASave() {
    PickListWindow w({{kEwc, kCodes}});
    FormDialog* dlg = open_waste_form(w.win(), Record());
    // With a name filled in, a blank one cannot be the reason that no write turns up.
    named<QLineEdit>(dlg, u"WASTE NAME *"_s)->setText(u"Card"_s);
    auto* browse = dlg->findChild<QPushButton*>(u"EwcBrowse"_s);
    QTest::keyClick(browse, Qt::Key_Return);
    EwcBrowser* b = nullptr;
    QTRY_VERIFY((b = the_browser()) != nullptr);
    b->reject();
    QTRY_VERIFY(the_browser() == nullptr);
    QVERIFY(dlg->isVisible());
    // A save still running on a worker would be missed by the count, so the workers finish first.
    QVERIFY(ui::wait_for_workers(30000));
    QCOMPARE(int(w.writes().size()), 0);
    dlg->reject();
  }

  void keyboardReachesAndPicksACode() {
    QWidget parent;
    EwcBrowser b(kCodes, &parent);
    QString picked;
    connect(&b, &EwcBrowser::picked, this, [&picked](const QString& code, const QString&) { picked = code; });
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    b.searchEntry()->setFocus();
    QTest::keyClicks(b.searchEntry(), u"20 0"_s);
    // Two rows are left, 20 01 01 and 20 03 01. This Down moves the focus into the list, the next
    // goes on to the second row, and Return picks it.
    QTest::keyClick(b.searchEntry(), Qt::Key_Down);
    QVERIFY(b.list()->hasFocus());
    QTest::keyClick(b.list(), Qt::Key_Down);
    QTest::keyClick(b.list(), Qt::Key_Return);
    QCOMPARE(picked, u"20 03 01"_s);
  }
};

QTEST_MAIN(EwcBrowserTest)
#include "ewc_browser_test.moc"
