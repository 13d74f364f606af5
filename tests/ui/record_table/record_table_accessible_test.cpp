// The table as the accessibility tree and the keyboard meet it: named rows,
// tick boxes and the select-all box that toggle, painted buttons that are
// named and can be pressed (also from the keys), and the empty-table message.
#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include "record_qtest.h"
#include "ui/text.h"
#include "ui/theme/record_table.h"
#include "ui/theme/theme.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace Qt::StringLiterals;

namespace {

std::vector<Column> columns() {
  std::vector<Column> cols(2);
  cols[0].header = QStringLiteral("Company");
  cols[0].width = 160;
  cols[0].text = [](const Record& r) { return field_qstring(r, "company"); };
  cols[1].header = QStringLiteral("Actions");
  cols[1].width = 160;
  cols[1].actions = {
      ActionButton::raised(QStringLiteral("edit"), QStringLiteral("Edit"), 54, 26, 10),
      ActionButton::ghost_danger(QStringLiteral("delete"), QStringLiteral("Delete"), 60, 26, 10)};
  // Locked rows have no Delete button.
  cols[1].actions[1].label = [](const Record& r) {
    return field(r, "locked").is_boolean() ? QString() : QStringLiteral("Delete");
  };
  return cols;
}

QStringList names(QAccessibleInterface* i) {
  QStringList out;
  for (int c = 0; c < i->childCount(); ++c) out << i->child(c)->text(QAccessible::Name);
  return out;
}

}  // namespace

class RecordTableAccessibleTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    apply_theme(*qApp);
    QAccessible::setActive(true);
  }
  void rowsCellsAndButtonsAreNamed();
  void buttonsArePressable();
  void ticksAndSelectAllToggle();
  void emptyMessageIsReadable();
  void partsOfReplacedRowsOutliveTheirOwnCalls();
  void keyboardReachesTicksAndButtons();
  void anElidedCellIsReadWhole();
};

void RecordTableAccessibleTest::anElidedCellIsReadWhole() {
  std::vector<Column> cols = columns();
  cols.resize(1);
  cols[0].width = 90;
  cols[0].elide = true;
  RecordTable t(cols);
  t.resize(300, 200);
  const QString message = QStringLiteral("weighbridge_0312.csv row 4: no answer — will be retried next poll");
  t.setRecords(Record::array({Record{{"id", "1"}, {"company", message.toStdString()}}}));
  t.show();
  QVERIFY(QTest::qWaitForWindowExposed(&t));
  // Drawn shortened, read whole: by a screen reader and in the tooltip.
  QCOMPARE(names(QAccessible::queryAccessibleInterface(&t)->child(1)), (QStringList{message}));
  const QModelIndex cell = t.model()->index(0, t.modelColumnOf(0));
  QCOMPARE(cell.data(Qt::ToolTipRole).toString(), message);
  QCOMPARE(cell.data(Qt::DisplayRole).toString(), message);
}

void RecordTableAccessibleTest::rowsCellsAndButtonsAreNamed() {
  RecordTable t(columns());
  t.setCheckable(true);
  t.setAccessibleName(QStringLiteral("Customers"));
  t.resize(500, 300);
  t.setRecords(Record::array({Record{{"id", "1"}, {"company", "Acme Skips"}},
                              Record{{"id", "2"}, {"company", "Bright Metals"}, {"locked", true}}}));
  t.show();
  QVERIFY(QTest::qWaitForWindowExposed(&t));
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&t);
  QCOMPARE(table->role(), QAccessible::Table);
  QCOMPARE(table->text(QAccessible::Name), QStringLiteral("Customers"));
  QCOMPARE(table->childCount(), 3);  // the header row and two rows
  QAccessibleInterface* header = table->child(0);
  QCOMPARE(names(header), (QStringList{u"Select all"_s, u"Company"_s, u"Actions"_s}));
  QCOMPARE(header->child(0)->role(), QAccessible::CheckBox);
  QAccessibleInterface* row0 = table->child(1);
  QCOMPARE(row0->role(), QAccessible::Row);
  QCOMPARE(row0->text(QAccessible::Name), QStringLiteral("Acme Skips"));
  QCOMPARE(names(row0), (QStringList{u"Select"_s, u"Acme Skips"_s, u"Edit"_s, u"Delete"_s}));
  QCOMPARE(row0->child(2)->role(), QAccessible::Button);
  QCOMPARE(row0->child(2)->text(QAccessible::Description), QStringLiteral("Acme Skips"));
  QCOMPARE(names(table->child(2)), (QStringList{u"Select"_s, u"Bright Metals"_s, u"Edit"_s}));
  // Where a button is drawn, and found again from there.
  QAccessibleInterface* edit = row0->child(2);
  const QRect drawn = t.actionRect(0, 1, 0);
  QCOMPARE(edit->rect(), QRect(t.viewport()->mapToGlobal(drawn.topLeft()), drawn.size()));
  QCOMPARE(edit->parent(), row0);
  QCOMPARE(row0->indexOfChild(edit), 2);
  QCOMPARE(table->childAt(edit->rect().center().x(), edit->rect().center().y()), row0);
  QCOMPARE(row0->childAt(edit->rect().center().x(), edit->rect().center().y()), edit);
}

void RecordTableAccessibleTest::buttonsArePressable() {
  RecordTable t(columns());
  t.setRecords(
      Record::array({Record{{"id", "1"}, {"company", "Acme"}}, Record{{"id", "2"}, {"company", "Cole"}}}));
  t.show();
  QSignalSpy triggered(&t, &RecordTable::actionTriggered);
  QAccessibleInterface* row = QAccessible::queryAccessibleInterface(&t)->child(2);
  QAccessibleInterface* del = row->child(2);
  QCOMPARE(del->text(QAccessible::Name), QStringLiteral("Delete"));
  QAccessibleActionInterface* a = del->actionInterface();
  QVERIFY(a);
  QCOMPARE(a->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
  a->doAction(QAccessibleActionInterface::pressAction());
  QCOMPARE(triggered.count(), 0);  // after the call returns, as a click
  QTRY_COMPARE_WITH_TIMEOUT(triggered.count(), 1, 30000);
  QCOMPARE(triggered[0][0].toString(), QStringLiteral("delete"));
  QCOMPARE(field_text(triggered[0][1].value<Record>(), "id"), std::string("2"));
  // The cells of a filtered table are the shown rows.
  t.setFilter([](const Record& r) { return field_text(r, "id") == "2"; });
  QAccessibleInterface* only = QAccessible::queryAccessibleInterface(&t)->child(1);
  QCOMPARE(only->text(QAccessible::Name), QStringLiteral("Cole"));
  only->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QTRY_COMPARE_WITH_TIMEOUT(triggered.count(), 2, 30000);
  QCOMPARE(triggered[1][0].toString(), QStringLiteral("edit"));
  QCOMPARE(field_text(triggered[1][1].value<Record>(), "id"), std::string("2"));
}

void RecordTableAccessibleTest::ticksAndSelectAllToggle() {
  RecordTable t(columns());
  t.setCheckable(true);
  t.setRecords(Record::array({Record{{"id", "1"}, {"company", "A"}}, Record{{"id", "2"}, {"company", "B"}}}));
  t.show();
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&t);
  QAccessibleInterface* tick = table->child(2)->child(0);
  QVERIFY(tick->state().checkable);
  QVERIFY(!tick->state().checked);
  tick->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  QVERIFY(t.isChecked(1));
  QVERIFY(tick->state().checked);
  QAccessibleInterface* all = table->child(0)->child(0);
  all->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  QVERIFY(t.isChecked(0) && t.isChecked(1));
  QVERIFY(all->state().checked);
  all->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  QVERIFY(!t.isChecked(0) && !t.isChecked(1));
  QCOMPARE(t.checkedIds(), std::vector<std::string>{});
}

void RecordTableAccessibleTest::partsOfReplacedRowsOutliveTheirOwnCalls() {
  RecordTable t(columns());
  t.setRecords(Record::array({Record{{"id", "1"}, {"company", "A"}}, Record{{"id", "2"}, {"company", "B"}}}));
  t.show();
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&t);
  QAccessibleInterface* first = table->child(1);
  QAccessibleInterface* edit = first->child(1);
  QAccessibleInterface* second = table->child(2);
  const QAccessible::Id first_id = QAccessible::uniqueId(first);
  const QAccessible::Id second_id = QAccessible::uniqueId(second);
  // A reader still holding the first row asks it about its children after the
  // records were replaced: its own call must not end it, and it shows what
  // now lies in its place.
  t.setRecords(Record::array({Record{{"id", "3"}, {"company", "C"}}}));
  QCOMPARE(first->indexOfChild(edit), 1);
  QCOMPARE(QAccessible::accessibleInterface(first_id), first);
  QVERIFY(first->isValid() && edit->isValid());
  QCOMPARE(first->text(QAccessible::Name), QStringLiteral("C"));
  QCOMPARE(table->child(1), first);
  // The second row's place is gone: it stands for nothing, has no children,
  // and is deleted once the event loop is back.
  QVERIFY(!second->isValid());
  QVERIFY(!second->child(0));
  QVERIFY(second->text(QAccessible::Name).isEmpty());
  QTRY_VERIFY_WITH_TIMEOUT(!QAccessible::accessibleInterface(second_id), 30000);
  QCOMPARE(QAccessible::accessibleInterface(first_id), first);
}

void RecordTableAccessibleTest::emptyMessageIsReadable() {
  RecordTable t(columns());
  t.setEmptyMessage(QStringLiteral("No records found. Press ↺ Refresh to reload."));
  t.setRecords(Record::array({Record{{"id", "1"}, {"company", "A"}}}));
  t.show();
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&t);
  QCOMPARE(table->childCount(), 2);
  QCOMPARE(table->text(QAccessible::Name), QStringLiteral("Table"));  // unnamed by its page
  t.setFilter([](const Record&) { return false; });
  QCOMPARE(table->childCount(), 2);  // the header row and the message
  QAccessibleInterface* msg = table->child(1);
  QCOMPARE(msg->role(), QAccessible::StaticText);
  QCOMPARE(msg->text(QAccessible::Name), QStringLiteral("No records found. Press ↺ Refresh to reload."));
  QCOMPARE(table->text(QAccessible::Description), msg->text(QAccessible::Name));
  // Without a message an empty table has only its header.
  t.setEmptyMessage(QString());
  QCOMPARE(table->childCount(), 1);
}

void RecordTableAccessibleTest::keyboardReachesTicksAndButtons() {
  QWidget host;
  auto* lay = new QVBoxLayout(&host);
  auto* before = new QPushButton(QStringLiteral("Refresh"), &host);
  auto* t = new RecordTable(columns(), &host);
  auto* after = new QPushButton(QStringLiteral("Add"), &host);
  before->setFocusPolicy(Qt::TabFocus);
  after->setFocusPolicy(Qt::TabFocus);
  lay->addWidget(before);
  lay->addWidget(t);
  lay->addWidget(after);
  t->setCheckable(true);
  t->setRecords(Record::array({Record{{"id", "1"}, {"company", "A"}},
                               Record{{"id", "2"}, {"company", "B"}, {"locked", true}},
                               Record{{"id", "3"}, {"company", "C"}}}));
  host.resize(520, 300);
  host.show();
  QApplication::setActiveWindow(&host);
  QVERIFY(QTest::qWaitForWindowActive(&host));
  QSignalSpy triggered(t, &RecordTable::actionTriggered);
  using Hit = RecordTable::Hit;
  // Tab from the button before reaches the table at the first row's tick box.
  before->setFocus(Qt::TabFocusReason);
  QTest::keyClick(before, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), t);
  QCOMPARE(t->keyItem(), (Hit{0, -1, 0}));
  QTest::keyClick(t, Qt::Key_Space);
  QVERIFY(t->isChecked(0));
  // Right: Edit, then Delete; Enter presses it.
  QTest::keyClick(t, Qt::Key_Right);
  QTest::keyClick(t, Qt::Key_Right);
  QCOMPARE(t->keyItem(), (Hit{0, 1, 1}));
  QTest::keyClick(t, Qt::Key_Right);  // nothing further in this row
  QCOMPARE(t->keyItem(), (Hit{0, 1, 1}));
  QTest::keyClick(t, Qt::Key_Return);
  QCOMPARE(triggered.count(), 1);
  QCOMPARE(triggered[0][0].toString(), QStringLiteral("delete"));
  QCOMPARE(field_text(triggered[0][1].value<Record>(), "id"), std::string("1"));
  // Down to a row without Delete: the nearest item, its Edit.
  QTest::keyClick(t, Qt::Key_Down);
  QCOMPARE(t->keyItem(), (Hit{1, 1, 0}));
  QTest::keyClick(t, Qt::Key_End);
  QCOMPARE(t->keyItem().row, 2);
  QTest::keyClick(t, Qt::Key_Down);  // past the end: stays
  QCOMPARE(t->keyItem().row, 2);
  // Tab leaves the table for the next control, not the next cell.
  QTest::keyClick(t, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), after);
  // New rows start again from the top.
  t->setRecords(Record::array({Record{{"id", "9"}, {"company", "Z"}}}));
  QCOMPARE(t->keyItem().row, -1);
}

QTEST_MAIN(RecordTableAccessibleTest)
#include "record_table_accessible_test.moc"
