// The first table a program builds meets readers as every later one does: the
// table's own interface is in place before the view's set-up announces it (an
// interface made then is the one readers keep), even when nothing else installed
// it first. And a table whose page hid its header offers no column headers.
// A process of its own: the first row builds the process's first table.
#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QtTest>

#include "ui/text.h"
#include "ui/theme/record_table.h"
#include "ui/theme/record_table_accessible.h"

using namespace tarnwick;
using namespace tarnwick::ui;

namespace {

std::vector<Column> columns() {
  std::vector<Column> cols(2);
  cols[0].header = QStringLiteral("Time");
  cols[0].width = 80;
  cols[0].text = [](const Record& r) { return field_qstring(r, "t"); };
  cols[1].header = QStringLiteral("Message");
  cols[1].width = 300;
  cols[1].text = [](const Record& r) { return field_qstring(r, "m"); };
  return cols;
}

// Every role in the tree under `i`.
void roles_under(QAccessibleInterface* i, QList<QAccessible::Role>& out, int depth = 0) {
  if (!i || depth > 4) return;
  for (int c = 0; c < i->childCount(); ++c) {
    QAccessibleInterface* ch = i->child(c);
    if (!ch) continue;
    out << ch->role();
    roles_under(ch, out, depth + 1);
  }
}

// What a screen reader's bridge does when a view announces itself (the
// offscreen platform has no bridge): it asks for the table's interface at the
// table's first event, while the table is still being set up.
class EarlyReader : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::ChildAdded && qobject_cast<RecordTable*>(watched))
      QAccessible::queryAccessibleInterface(watched);
    return false;
  }
};

}  // namespace

class RecordTableFirstTest : public QObject {
  Q_OBJECT
 private slots:
  // Readers are listening from the start, as under a screen reader; the theme
  // (which also installs the factory) is deliberately not applied.
  void initTestCase() {
    QAccessible::setActive(true);
    qApp->installEventFilter(new EarlyReader(qApp));
  }
  void tableIsReadAsARecordTable_data();
  void tableIsReadAsARecordTable();
};

void RecordTableFirstTest::tableIsReadAsARecordTable_data() {
  QTest::addColumn<bool>("header_hidden");
  QTest::addColumn<int>("rows");
  // The first row is the process's first table: built the way the Sync page builds its feed.
  QTest::newRow("first table, hidden header, empty") << true << 0;
  QTest::newRow("hidden header, two rows") << true << 2;
  QTest::newRow("shown header, empty") << false << 0;
  QTest::newRow("shown header, two rows") << false << 2;
}

void RecordTableFirstTest::tableIsReadAsARecordTable() {
  QFETCH(bool, header_hidden);
  QFETCH(int, rows);
  const QString message = QStringLiteral("Sync activity will appear here once running.");
  QWidget host;
  auto* t = new RecordTable(columns(), &host);
  t->setAccessibleName(QStringLiteral("Recent activity"));
  if (header_hidden) t->horizontalHeader()->hide();
  t->setEmptyMessage(message, 11);
  std::vector<Record> recs;
  for (int r = 0; r < rows; ++r) recs.push_back(Record{{"t", "12:0" + std::to_string(r)}, {"m", "Synced"}});
  t->setRecords(std::move(recs));
  host.resize(420, 200);
  t->resize(400, 120);
  host.show();
  QVERIFY(QTest::qWaitForWindowExposed(&host));

  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(t);
  QVERIFY(table);
  QVERIFY2(dynamic_cast<RecordTableAccessible*>(table) != nullptr, "the toolkit's plain table interface");
  QCOMPARE(table->text(QAccessible::Name), QStringLiteral("Recent activity"));

  QList<QAccessible::Role> roles;
  roles_under(table, roles);
  QCOMPARE(roles.contains(QAccessible::ColumnHeader), !header_hidden);
  QCOMPARE(table->childCount(), (header_hidden ? 0 : 1) + (rows ? rows : 1));
  if (rows == 0) {
    QAccessibleInterface* msg = table->child(table->childCount() - 1);
    QCOMPARE(msg->role(), QAccessible::StaticText);
    QCOMPARE(msg->text(QAccessible::Name), message);
    QCOMPARE(table->text(QAccessible::Description), message);
  } else {
    QAccessibleInterface* first = table->child(header_hidden ? 0 : 1);
    QCOMPARE(first->role(), QAccessible::Row);
    QVERIFY2(first->text(QAccessible::Name).contains(QStringLiteral("12:00")),
             qPrintable(first->text(QAccessible::Name)));
  }
}

QTEST_MAIN(RecordTableFirstTest)
#include "record_table_first_test.moc"
