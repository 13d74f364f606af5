// RecordTable: the model behind it, the painted rows and header, ticks with
// select-all, action cells, the empty message and the filter.
#include "ui/theme/record_table.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QtTest>

#include "record_qtest.h"
#include "ui/text.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

using namespace tarnwick;
using namespace tarnwick::ui;

namespace {

// Four columns, numbered 0 to 3 here. Calls such as actionRect use these numbers, so Actions is 3
// there. View and model calls such as columnWidth count the tick column as well, so in a checkable
// table Status is 1 and Actions is 4.
std::vector<Column> columns() {
  Column status;
  status.header = QStringLiteral("Status");
  status.width = 76;
  status.text = [](const Record& r) { return field_qstring(r, "status"); };
  status.color = [](const Record& r) {
    return light_color(field_text(r, "status") == "done" ? "GREEN" : "AMBER");
  };
  status.bold = true;
  Column company;
  company.header = QStringLiteral("Company");
  company.width = 140;
  company.text = [](const Record& r) { return field_qstring(r, "company"); };
  Column net;
  net.header = QStringLiteral("Net (t)");
  net.width = 58;
  net.align = Qt::AlignRight | Qt::AlignVCenter;
  // Kilograms become tonnes with three decimals: row 4 of rows() has 4250 kg and reads "4.250".
  net.text = [](const Record& r) { return QString::number(r.value("kg", 0.0) / 1000.0, 'f', 3); };
  Column actions;
  actions.header = QStringLiteral("Actions");
  actions.width = 130;
  ActionButton edit = ActionButton::raised(QStringLiteral("edit"), QStringLiteral("Edit"), 50, 24, 9);
  // No "Edit" on finished rows.
  edit.label = [](const Record& r) {
    // An empty label removes the button from that row; the buttons after it move left but keep
    // their index.
    return field_text(r, "status") == "done" ? QString() : QStringLiteral("Edit");
  };
  actions.actions = {
      edit, ActionButton::ghost_danger(QStringLiteral("delete"), QStringLiteral("Delete"), 60, 24, 9)};
  return {status, company, net, actions};
}

// Every third record from the first is "done", so the tests can work out counts: 6 rows give 2
// done, 9 give 3 and 12 give 4. Ids follow the load order, which shows which record a filtered row
// stands for.
std::vector<Record> rows(int n) {
  std::vector<Record> out;
  for (int i = 0; i < n; ++i)
    out.push_back(Record{{"id", "id-" + std::to_string(i)},
                         {"status", i % 3 == 0 ? "done" : "open"},
                         {"company", "Company " + std::to_string(i)},
                         {"kg", 1000.0 * i + 250}});
  return out;
}

// A table on screen with n records. It is exposed before a test asks for positions or pixels,
// since those depend on the layout. Sample points elsewhere rely on the sizes set here: half a row
// is 17 and half the header is 15. The width of 520 leaves a strip free to the right of the last
// column.
struct Fixture {
  RecordTable table{columns()};
  Fixture(int n = 6, bool checkable = true) {
    table.setCheckable(checkable);
    table.setRowHeight(34);
    table.setHeaderHeight(30);
    table.resize(520, 400);
    table.setRecords(rows(n));
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
  }
  // Grabs the viewport without the header, so columnViewportPosition, rowViewportPosition,
  // tickRect and actionRect can be used directly as image coordinates, as long as one logical
  // pixel is one image pixel.
  QImage shot() { return table.viewport()->grab().toImage(); }
};

}  // namespace

class RecordTableTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { apply_theme(*qApp); }
  void modelPassesTheTester();
  void columnsTakeTheirWidths();
  void cellsCarryTextColourFontAndAlignment_data();
  void cellsCarryTextColourFontAndAlignment();
  void rowsAlternateSurfaceAndCard();
  void headerBarIsRaised();
  void rowsRunTheFullWidth_data();
  void rowsRunTheFullWidth();
  void tickBoxesAndSelectAll();
  void selectAllTicksOnlyShownRows();
  void newRecordsClearTicks();
  void actionCellsAreButtons();
  void clickOutsideAButtonDoesNothing();
  void emptyTableShowsItsMessage();
  void filterRedrawsTheShownRows();
  void fitContentWidensAColumn();
};

// Two testers listen to the proxy and to the model under it, and check on each change that
// signals, counts and indexes agree. The steps between are chosen for their transitions: a tick, a
// filter over ticked rows, an emptied table with a filter still set, and rows coming back. A fault
// is reported by the testers, not by the last line.
void RecordTableTest::modelPassesTheTester() {
  RecordTable table(columns());
  QAbstractItemModelTester tester(table.proxy(), QAbstractItemModelTester::FailureReportingMode::QtTest);
  QAbstractItemModelTester source(table.recordModel(),
                                  QAbstractItemModelTester::FailureReportingMode::QtTest);
  table.setCheckable(true);
  table.setRecords(rows(10));
  table.setChecked(2, true);
  table.setFilter([](const Record& r) { return field_text(r, "status") == "open"; });
  table.setAllShownChecked(true);
  table.setRecords(rows(0));
  table.setFilter({});
  table.setRecords(rows(3));
  QCOMPARE(table.totalCount(), 3);
}

void RecordTableTest::columnsTakeTheirWidths() {
  Fixture f;
  // The tick column takes view column 0 and moves the four given columns up by one.
  QCOMPARE(f.table.columnWidth(0), RecordTable::kTickColumnWidth);
  QCOMPARE(f.table.columnWidth(1), 76);
  QCOMPARE(f.table.columnWidth(2), 140);
  QCOMPARE(f.table.columnWidth(3), 58);
  QCOMPARE(f.table.columnWidth(4), 130);
  QCOMPARE(f.table.rowHeight(0), 34);
  QCOMPARE(f.table.horizontalHeader()->height(), 30);
  QCOMPARE(f.table.recordModel()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
           QStringLiteral("Company"));
}

void RecordTableTest::cellsCarryTextColourFontAndAlignment_data() {
  // The column numbers in these rows count the tick column, so 1 is Status and 3 is Net (t).
  // Colours are passed by palette name and looked up in the test.
  QTest::addColumn<int>("row");
  QTest::addColumn<int>("column");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("colour");
  QTest::addColumn<bool>("bold");
  QTest::addColumn<bool>("right");
  QTest::newRow("done badge") << 0 << 1 << "done"
                              << "GREEN" << true << false;
  QTest::newRow("open badge") << 1 << 1 << "open"
                              << "AMBER" << true << false;
  QTest::newRow("company") << 2 << 2 << "Company 2"
                           << "TEXT" << false << false;
  QTest::newRow("weight in tonnes") << 4 << 3 << "4.250"
                                    << "TEXT" << false << true;
}

void RecordTableTest::cellsCarryTextColourFontAndAlignment() {
  QFETCH(int, row);
  QFETCH(int, column);
  QFETCH(QString, text);
  QFETCH(QString, colour);
  QFETCH(bool, bold);
  QFETCH(bool, right);
  Fixture f;
  const QModelIndex i = f.table.proxy()->index(row, column);
  QCOMPARE(i.data(Qt::DisplayRole).toString(), text);
  QCOMPARE(i.data(Qt::ForegroundRole).value<QColor>(), light_color(colour.toStdString()));
  QCOMPARE(i.data(Qt::FontRole).value<QFont>().bold(), bold);
  // No column sets a font size, so 9 points is the table's own default.
  QCOMPARE(i.data(Qt::FontRole).value<QFont>().pointSizeF(), 9.0);
  const auto align = i.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
  QCOMPARE(bool(align & Qt::AlignRight), right);
}

void RecordTableTest::rowsAlternateSurfaceAndCard() {
  Fixture f;
  const QImage img = f.shot();
  // A spot in the Company column right of its text, in rows 0 to 3.
  const int x = f.table.columnViewportPosition(2) + 135;
  // x is 5 pixels short of the right edge of the 140 pixel column, where a name as short as
  // "Company 3" leaves only the row's background.
  for (int r = 0; r < 4; ++r) {
    const int y = f.table.rowViewportPosition(r) + 17;
    QCOMPARE(img.pixelColor(x, y), light_color(r % 2 == 0 ? "SURFACE" : "CARD"));
  }
}

void RecordTableTest::headerBarIsRaised() {
  Fixture f;
  const QImage img = f.table.horizontalHeader()->viewport()->grab().toImage();
  // 130 pixels into the Company header is past its caption, so the bar's own colour is read.
  QCOMPARE(img.pixelColor(f.table.columnViewportPosition(2) + 130, 15), light_color("RAISED"));
  // Past the last column the bar goes on.
  QCOMPARE(img.pixelColor(img.width() - 3, 15), light_color("RAISED"));
}

void RecordTableTest::rowsRunTheFullWidth_data() {
  QTest::addColumn<int>("radius");
  QTest::addColumn<bool>("checkable");
  QTest::newRow("square rows") << 0 << true;
  QTest::newRow("rounded rows") << 6 << true;
  QTest::newRow("rounded, no tick column") << 6 << false;
}

// Checks that the row background reaches the right edge without any column being stretched to get
// there, for square and rounded rows and with or without ticks.
void RecordTableTest::rowsRunTheFullWidth() {
  QFETCH(int, radius);
  QFETCH(bool, checkable);
  Fixture f(6, checkable);
  f.table.setRowRadius(radius);
  // The columns keep the widths asked for and end well short of the table.
  const QList<int> asked =
      checkable ? QList<int>{RecordTable::kTickColumnWidth, 76, 140, 58, 130} : QList<int>{76, 140, 58, 130};
  QList<int> widths;
  for (int c = 0; c < f.table.recordModel()->columnCount(); ++c) widths << f.table.columnWidth(c);
  QCOMPARE(widths, asked);
  const int last = f.table.recordModel()->columnCount() - 1;
  const int end = f.table.columnViewportPosition(last) + f.table.columnWidth(last);
  const QImage img = f.shot();
  // Without a clear strip past the last column, the sample points below would not test anything
  // outside the cells.
  QVERIFY(img.width() - end > 40);
  // Past the last column each row goes on in its own colour to the right
  // edge, with a rounded row's corner moving there too.
  for (int r = 0; r < 4; ++r) {
    const QColor want = light_color(r % 2 == 0 ? "SURFACE" : "CARD");
    const int top = f.table.rowViewportPosition(r);
    const int mid = top + 17;
    for (int x : {end + 1, (end + img.width()) / 2, img.width() - 2})
      QVERIFY2(img.pixelColor(x, mid) == want, qPrintable(QStringLiteral("row %1 x %2").arg(r).arg(x)));
    // The topmost pixel just past the last column is where a corner would cut in if the row were
    // still rounded at the end of its columns, so with radius 6 it must have the row's colour.
    QVERIFY2(img.pixelColor(end + 1, top) == want, qPrintable(QStringLiteral("row %1 top").arg(r)));
  }
}

void RecordTableTest::tickBoxesAndSelectAll() {
  Fixture f;
  QSignalSpy changed(&f.table, &RecordTable::checkedChanged);
  QTest::mouseClick(f.table.viewport(), Qt::LeftButton, {}, f.table.tickRect(1).center());
  QVERIFY(f.table.isChecked(1));
  QVERIFY(!f.table.isChecked(0));
  QCOMPARE(f.table.checkedIds(), std::vector<std::string>{"id-1"});
  // One click may send the signal more than once; only its absence is an error.
  QVERIFY(changed.count() >= 1);
  // The ticked box is painted GREEN.
  QCOMPARE(f.shot().pixelColor(f.table.tickRect(1).topLeft() + QPoint(7, 2)), light_color("GREEN"));
  // An unticked box shows the row's colour inside, which is SURFACE for row 0.
  QCOMPARE(f.shot().pixelColor(f.table.tickRect(0).center() + QPoint(4, 4)), light_color("SURFACE"));

  // Row 1 is already ticked here, so this also covers a partly ticked table: the first click ticks
  // all six rows, and only the next one clears them.
  QTest::mouseClick(f.table.horizontalHeader()->viewport(), Qt::LeftButton, {},
                    f.table.selectAllRect().center());
  QVERIFY(f.table.selectAllChecked());
  QCOMPARE(int(f.table.checkedIds().size()), 6);
  QTest::mouseClick(f.table.horizontalHeader()->viewport(), Qt::LeftButton, {},
                    f.table.selectAllRect().center());
  QVERIFY(!f.table.selectAllChecked());
  QVERIFY(f.table.checkedIds().empty());
  // A second click on the same row's box unticks it.
  QTest::mouseClick(f.table.viewport(), Qt::LeftButton, {}, f.table.tickRect(3).center());
  QTest::mouseClick(f.table.viewport(), Qt::LeftButton, {}, f.table.tickRect(3).center());
  QVERIFY(!f.table.isChecked(3));
}

// Of nine records, 0, 3 and 6 are "done" and pass the filter; the six hidden ones must stay
// unticked.
void RecordTableTest::selectAllTicksOnlyShownRows() {
  Fixture f(9);
  f.table.setFilter([](const Record& r) { return field_text(r, "status") == "done"; });
  QCOMPARE(f.table.shownCount(), 3);
  f.table.setAllShownChecked(true);
  QCOMPARE(f.table.checkedIds(), (std::vector<std::string>{"id-0", "id-3", "id-6"}));
  // A new filter clears the ticks unless asked to keep them.
  f.table.setFilter({}, false);
  // All nine rows are shown again, yet only the three ticked under the filter are still ticked.
  QCOMPARE(int(f.table.checkedIds().size()), 3);
  f.table.setFilter({});
  QVERIFY(f.table.checkedIds().empty());
  QVERIFY(!f.table.selectAllChecked());
}

void RecordTableTest::newRecordsClearTicks() {
  Fixture f;
  f.table.setAllShownChecked(true);
  // The new records carry ids id-0 to id-3, which were all ticked a moment ago, so ticks must not
  // be carried over by id.
  f.table.setRecords(rows(4));
  QVERIFY(f.table.checkedIds().empty());
  QVERIFY(!f.table.selectAllChecked());
  QCOMPARE(f.table.totalCount(), 4);
}

void RecordTableTest::actionCellsAreButtons() {
  Fixture f;
  QSignalSpy triggered(&f.table, &RecordTable::actionTriggered);
  // Row 0 is "done": no Edit button, and Delete moves to the first place.
  QVERIFY(f.table.actionRect(0, 3, 0).isNull());
  // Delete keeps index 1 although it is the only button in this row; the index names the button in
  // the column's list, not its place on screen.
  const QRect del0 = f.table.actionRect(0, 3, 1);
  const QRect edit1 = f.table.actionRect(1, 3, 0);
  const QRect del1 = f.table.actionRect(1, 3, 1);
  QCOMPARE(edit1.size(), QSize(50, 24));
  QCOMPARE(del1.size(), QSize(60, 24));
  // Both rows start their buttons at the same x, so Delete in row 0 lies exactly where Edit lies
  // in row 1.
  QCOMPARE(del0.left(), edit1.left());
  QVERIFY(del1.left() > edit1.right());

  QTest::mouseClick(f.table.viewport(), Qt::LeftButton, {}, edit1.center());
  QTest::mouseClick(f.table.viewport(), Qt::LeftButton, {}, del0.center());
  QCOMPARE(triggered.count(), 2);
  // The signal carries the button's id first and then the whole record of the clicked row.
  QCOMPARE(triggered[0][0].toString(), QStringLiteral("edit"));
  QCOMPARE(field_text(triggered[0][1].value<Record>(), "id"), std::string("id-1"));
  QCOMPARE(triggered[1][0].toString(), QStringLiteral("delete"));
  QCOMPARE(field_text(triggered[1][1].value<Record>(), "id"), std::string("id-0"));

  // The Edit button is drawn RAISED with its BORDER outline.
  const QImage img = f.shot();
  QCOMPARE(img.pixelColor(edit1.left() + 4, edit1.top() + 5), light_color("RAISED"));
  // The outline is read 20 pixels in, away from the corners.
  QCOMPARE(img.pixelColor(edit1.left() + 20, edit1.top()), light_color("BORDER"));
}

void RecordTableTest::clickOutsideAButtonDoesNothing() {
  Fixture f;
  QSignalSpy triggered(&f.table, &RecordTable::actionTriggered);
  QSignalSpy changed(&f.table, &RecordTable::checkedChanged);
  const QRect del1 = f.table.actionRect(1, 3, 1);
  // This point is still inside the Actions column, 10 pixels right of its last button.
  QTest::mouseClick(f.table.viewport(), Qt::LeftButton, {}, QPoint(del1.right() + 10, del1.center().y()));
  // A click on plain text in the Company column must not tick the row either.
  QTest::mouseClick(f.table.viewport(), Qt::LeftButton, {},
                    QPoint(f.table.columnViewportPosition(2) + 20, del1.center().y()));
  // Pressed on one button and released on another: no click.
  QTest::mousePress(f.table.viewport(), Qt::LeftButton, {}, f.table.actionRect(1, 3, 0).center());
  // A button fires only if press and release both fall on it.
  QTest::mouseRelease(f.table.viewport(), Qt::LeftButton, {}, del1.center());
  QCOMPARE(triggered.count(), 0);
  QCOMPARE(changed.count(), 0);
}

void RecordTableTest::emptyTableShowsItsMessage() {
  Fixture f(0);
  // The message is set when the table is already on screen and empty, so it must show without new
  // records arriving.
  f.table.setEmptyMessage(QStringLiteral("No records found. Press ↺ Refresh to reload."));
  QCOMPARE(f.table.shownCount(), 0);
  const QImage img = f.shot();
  int subtle = 0;
  // Counts pixels that match the colour exactly. Smoothed letter edges differ from it, so the
  // limit of 20 is far below the area of the text. Only the top 80 pixels are searched, so the
  // message has to be drawn there.
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < img.width(); ++x) subtle += img.pixelColor(x, y) == light_color("SUBTLE");
  QVERIFY2(subtle > 20, "the message is not drawn");
  // With rows the message is gone.
  f.table.setRecords(rows(2));
  const QImage full = f.shot();
  int left = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < full.width(); ++x) left += full.pixelColor(x, y) == light_color("SUBTLE");
  // The two rows fill 68 of the 80 pixels searched, so this also needs the rows themselves to use
  // no SUBTLE.
  QCOMPARE(left, 0);
}

void RecordTableTest::filterRedrawsTheShownRows() {
  Fixture f(12);
  f.table.setFilter([](const Record& r) { return field_text(r, "status") == "done"; });
  // Records 0, 3, 6 and 9 are "done", so shown row 1 is id-3.
  QCOMPARE(f.table.shownCount(), 4);
  QCOMPARE(f.table.totalCount(), 12);
  QCOMPARE(field_text(f.table.shownRecord(1), "id"), std::string("id-3"));
  // Shown rows alternate from the first shown one, whatever their place in the load.
  const QImage img = f.shot();
  const int x = f.table.columnViewportPosition(2) + 135;
  QCOMPARE(img.pixelColor(x, f.table.rowViewportPosition(0) + 17), light_color("SURFACE"));
  QCOMPARE(img.pixelColor(x, f.table.rowViewportPosition(1) + 17), light_color("CARD"));
  f.table.setFilter([](const Record&) { return false; });
  QCOMPARE(f.table.shownCount(), 0);
}

// With fit_content the given width is a minimum: short names keep 140 and a long one widens the
// column. The table has no tick column, so Company is view column 1. It is never shown, so the
// width must be worked out when the records are set.
void RecordTableTest::fitContentWidensAColumn() {
  auto cols = columns();
  cols[1].fit_content = true;
  RecordTable table(cols);
  table.setRecords(rows(2));
  QCOMPARE(table.columnWidth(1), 140);
  auto long_rows = rows(2);
  long_rows[1]["company"] = "A company name far longer than one hundred and forty pixels";
  table.setRecords(long_rows);
  QVERIFY(table.columnWidth(1) > 300);
}

// Supplies main() with the QApplication that initTestCase themes through qApp, then runs the
// private slots in the order they are declared.
QTEST_MAIN(RecordTableTest)
#include "record_table_test.moc"
