// The form kit: field rows name their fields, a Form round-trips a record
// (trimming as bound, no change handlers while loading), a radio group bound
// by its buttons' values, boxes bound to the members of one list, the form
// dialog's keys, and the step frame.
#include "ui/theme/forms.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include "shell/shell_rules.h"
#include "ui/theme/theme.h"
#include "ui_test_support.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using tarnwick::uitest::fake_site;
using Shell = tarnwick::uitest::MainWindowHarness;

// Lets a TextRule travel in a QVariant, which addColumn and QFETCH need. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(tarnwick::ui::TextRule)

class FormsTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { apply_theme(*qApp); }
  void fieldRowNamesItsField();
  void textRules_data();
  void textRules();
  void roundTrip();
  void loadFiresNoChangeHandlers();
  void radioGroup_data();
  void radioGroup();
  void tickList_data();
  void tickList();
  void formDialogKeys();
  void stepFrameJumpsToAnyStep();
};

// A caption is tied to its field in two ways: as a buddy, for the keyboard, and as the accessible
// name, for screen readers. Both ways of building a row have to do this.
void FormsTest::fieldRowNamesItsField() {
  QWidget host;
  auto* lay = new QVBoxLayout(&host);
  auto* e = make_entry(QStringLiteral("AB12 CDE"), &host);
  QLabel* cap = add_field(lay, QStringLiteral("REGISTRATION"), e);
  QCOMPARE(cap->buddy(), e);
  QCOMPARE(e->accessibleName(), QStringLiteral("REGISTRATION"));
  QCOMPARE(lay->indexOf(cap) + 2, lay->indexOf(e));  // caption, gap, field
  // The line edit is given no parent, yet is found below the row afterwards: field_row takes it in
  // as a child, and host owns the lot.
  QWidget* row = field_row(QStringLiteral("POSTCODE"), new QLineEdit, &host);
  auto* inner = row->findChild<QLineEdit*>();
  QVERIFY(inner);
  QCOMPARE(inner->accessibleName(), QStringLiteral("POSTCODE"));
  QCOMPARE(row->findChild<QLabel*>()->buddy(), inner);
}

// The expected value is written as JSON so that the quotes show which spaces are kept, and so that
// empty text ("") differs from null.
void FormsTest::textRules_data() {
  QTest::addColumn<TextRule>("rule");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("stored");  // JSON of the saved value
  QTest::newRow("trimmed") << TextRule{} << "  Acme Ltd \t"
                           << "\"Acme Ltd\"";
  // Trimming has to go beyond ASCII: U+00A0 and U+2003 are spaces that pasted text may bring
  // along.
  QTest::newRow("no-break spaces trimmed")
      << TextRule{} << QString::fromUtf8("\u00a0Acme\u2003") << "\"Acme\"";
  QTest::newRow("inner spaces kept") << TextRule{} << " A  B "
                                     << "\"A  B\"";
  QTest::newRow("kept as typed") << TextRule{.trim = false} << " pass word "
                                 << "\" pass word \"";
  // Three spaces trim down to nothing and are saved as empty text, not as null and not as a
  // missing key.
  QTest::newRow("empty is empty text") << TextRule{} << "   "
                                       << "\"\"";
}

void FormsTest::textRules() {
  QFETCH(TextRule, rule);
  QFETCH(QString, typed);
  QFETCH(QString, stored);
  Form f;
  QLineEdit e;
  f.bind("v", &e, rule);
  e.setText(typed);
  // There is no load before this save, so a form can also be used to build a record from nothing.
  QCOMPARE(QString::fromStdString(f.save()["v"].dump()), stored);
}

void FormsTest::roundTrip() {
  QWidget host;
  Form f;
  auto* name = f.bind("business_name", new QLineEdit(&host));
  // Bound as typed, so the spaces around " ab1 2cd " survive; with the default rule the unedited
  // record would not come back the same.
  auto* postcode = f.bind("postcode", new QLineEdit(&host), kAsTyped);
  auto* notes = f.bind("notes", new QPlainTextEdit(&host));
  auto* carrier = new QCheckBox(QStringLiteral("Carrier"), &host);
  // What is stored is the "value" property, not the caption: the box reads "Carrier" while the
  // list holds "Waste Carrier".
  carrier->setProperty("value", QStringLiteral("Waste Carrier"));
  f.bind("roles", std::vector<QAbstractButton*>{carrier});
  const Record stored{{"id", "c-1"},
                      {"business_name", "Acme"},
                      {"postcode", " ab1 2cd "},
                      {"notes", "line 1\nline 2"},
                      {"roles", Record::array({"Waste Carrier"})},
                      {"created_at", "2026-01-02T03:04:05+00:00"}};
  f.load(stored);
  QCOMPARE(name->text(), QStringLiteral("Acme"));
  QCOMPARE(postcode->text(), QStringLiteral(" ab1 2cd "));
  QCOMPARE(notes->toPlainText(), QStringLiteral("line 1\nline 2"));
  QVERIFY(carrier->isChecked());
  // Unedited, the record comes back as it was.
  QCOMPARE(f.save(), stored);
  // Edited.
  name->setText(QStringLiteral("  Acme Skips  "));
  // A multi-line field is trimmed by default as well, so the space at the end is gone from the
  // saved text.
  notes->setPlainText(QStringLiteral("one line "));
  carrier->setChecked(false);
  const Record saved = f.save();
  QCOMPARE(field_text(saved, "business_name"), std::string("Acme Skips"));
  QCOMPARE(field_text(saved, "notes"), std::string("one line"));
  // With no box ticked the list is saved as an empty array; the key is neither dropped nor set to
  // null.
  QCOMPARE(saved["roles"], Record::array());
  // Fields the form does not bind pass through.
  QCOMPARE(field_text(saved, "id"), std::string("c-1"));
  QCOMPARE(field_text(saved, "created_at"), std::string("2026-01-02T03:04:05+00:00"));
  // A missing key empties its widget on the next load.
  carrier->setChecked(true);
  // The box was ticked again just before, so finding it unticked below shows that the load cleared
  // it.
  f.load(Record{{"id", "c-2"}});
  QVERIFY(name->text().isEmpty());
  QVERIFY(notes->toPlainText().isEmpty());
  QVERIFY(!carrier->isChecked());
}

// Loading must not look like editing, or a page that reacts to changes would take a freshly loaded
// record for one the user has touched.
void FormsTest::loadFiresNoChangeHandlers() {
  QWidget host;
  Form f;
  auto* e = f.bind("a", new QLineEdit(&host));
  auto* t = f.bind("b", new QPlainTextEdit(&host));
  auto* box = new QCheckBox(&host);
  box->setProperty("value", QStringLiteral("x"));
  f.bind("c", std::vector<QAbstractButton*>{box});
  int direct = 0;  // handlers a page connects to the widgets themselves
  QObject::connect(e, &QLineEdit::textChanged, &host, [&] { ++direct; });
  QObject::connect(t, &QPlainTextEdit::textChanged, &host, [&] { ++direct; });
  QObject::connect(box, &QCheckBox::toggled, &host, [&] { ++direct; });
  f.load(Record{{"a", "x"}, {"b", "y"}, {"c", Record::array({"x"})}});
  QVERIFY(box->isChecked());
  // The second load changes all three widgets once more, this time unticking the box, so handlers
  // are shown to stay quiet in both directions.
  f.load(Record{{"a", "y"}, {"b", "z"}, {"c", Record::array()}});
  QVERIFY(!box->isChecked());
  QCOMPARE(direct, 0);
  // The user's edits do reach them.
  e->setText(QStringLiteral("typed"));
  box->toggle();
  // One text change and one toggle. The signals held back during a load work again after it.
  QCOMPARE(direct, 2);
}

// An empty stored value means that the key is left out of the record altogether, as opposed to
// "stone", which is present but matches no button.
void FormsTest::radioGroup_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<QString>("checked");  // the button checked after load; "" none
  QTest::addColumn<QString>("saved");    // "null" for null
  QTest::newRow("first") << "kg"
                         << "kg"
                         << "kg";
  QTest::newRow("second") << "tonnes"
                          << "tonnes"
                          << "tonnes";
  // A value no button has changes nothing: here nothing was checked before.
  QTest::newRow("unknown") << "stone"
                           << ""
                           << "null";
  QTest::newRow("missing") << ""
                           << ""
                           << "null";
}

void FormsTest::radioGroup() {
  QFETCH(QString, stored);
  QFETCH(QString, checked);
  QFETCH(QString, saved);
  QWidget host;
  auto* group = new QButtonGroup(&host);
  QRadioButton* buttons[2] = {new QRadioButton(QStringLiteral("kg"), &host),
                              new QRadioButton(QStringLiteral("Tonnes"), &host)};
  buttons[0]->setProperty("value", QStringLiteral("kg"));
  buttons[1]->setProperty("value", QStringLiteral("tonnes"));
  int direct = 0;
  for (QRadioButton* b : buttons) {
    group->addButton(b);
    // Counts toggles on both buttons; a load that checks one of them must still leave this at 0.
    QObject::connect(b, &QRadioButton::toggled, &host, [&] { ++direct; });
  }
  Form f;
  // bind hands back what it was given, so a widget can be created and bound in one expression.
  QCOMPARE(f.bind("csv_weight_unit", group), group);
  Record rec = Record{{"other", 7}};
  if (!stored.isEmpty()) rec["csv_weight_unit"] = stored.toStdString();
  f.load(rec);
  QCOMPARE(direct, 0);
  QAbstractButton* on = group->checkedButton();
  QCOMPARE(on ? on->property("value").toString() : QString(), checked);
  const Record v = f.save()["csv_weight_unit"];
  // No checked button saves as null. In the "unknown" row the stored "stone" is therefore not
  // carried over to the saved record.
  QCOMPARE(v.is_null() ? QStringLiteral("null") : QString::fromStdString(v.get<std::string>()), saved);
  // The user's choice is saved; saveInto leaves the keys the form does not
  // bind as they are.
  QRadioButton* pick = checked == QStringLiteral("tonnes") ? buttons[0] : buttons[1];
  // The button picked is one that is not checked: kg when tonnes was loaded, tonnes in the other
  // rows. The click therefore changes the choice in every row.
  pick->click();
  // The form was loaded with other = 7 and this record holds 8. If saveInto wrote back what was
  // loaded, and not just the bound key, the 8 would be lost.
  Record working = Record{{"other", 8}};
  f.saveInto(working);
  QCOMPARE(working,
           (Record{{"other", 8}, {"csv_weight_unit", pick->property("value").toString().toStdString()}}));
}

// The rows fix what a list may hold and still load. Odd members or a wrong type tick nothing and
// are gone after a save, which writes a list made up from the boxes alone.
void FormsTest::tickList_data() {
  QTest::addColumn<QString>("stored");      // JSON
  QTest::addColumn<QStringList>("ticked");  // the boxes ticked after load, by value
  QTest::addColumn<QString>("saved");       // JSON of the saved list
  const QString producer = QStringLiteral("Waste Producer");
  const QString broker = QStringLiteral("Broker");
  // Stored as Broker, Waste Producer but saved the other way round, because the saved list follows
  // the order in which the boxes were bound.
  QTest::newRow("in the boxes' order") << R"(["Broker", "Waste Producer"])" << QStringList{producer, broker}
                                       << R"(["Waste Producer","Broker"])";
  // Case and outer spaces count, so none of these three ticks the Broker box.
  QTest::newRow("exact text only") << R"(["broker", " Broker", "Broker "])" << QStringList() << "[]";
  QTest::newRow("unknown members dropped")
      << R"(["Skip Hire", "Broker"])" << QStringList{broker} << R"(["Broker"])";
  QTest::newRow("not text") << R"([3, null, {"x": 1}])" << QStringList() << "[]";
  // A bare string is not taken for a list of one, even when its text matches a box.
  QTest::newRow("not a list") << R"("Broker")" << QStringList() << "[]";
  QTest::newRow("null") << "null" << QStringList() << "[]";
}

void FormsTest::tickList() {
  QFETCH(QString, stored);
  QFETCH(QStringList, ticked);
  QFETCH(QString, saved);
  QWidget host;
  std::vector<QAbstractButton*> boxes;
  for (const QString& v : {QStringLiteral("Waste Producer"), QStringLiteral("Broker")}) {
    auto* box = new QCheckBox(v, &host);
    box->setProperty("value", v);
    box->setChecked(true);  // every box is set by the load, ticked or not
    boxes.push_back(box);
  }
  Form f;
  f.bind("roles", boxes);
  f.load(Record{{"roles", Record::parse(stored.toStdString())}});
  QStringList on;
  for (QAbstractButton* b : boxes)
    if (b->isChecked()) on << b->property("value").toString();
  QCOMPARE(on, ticked);
  QCOMPARE(QString::fromStdString(f.save()["roles"].dump()), saved);
}

void FormsTest::formDialogKeys() {
  Shell s(fake_site());
  s.window->move(40, 30);
  // The dialog deletes itself when closed, so it is held by a QPointer, which turns null at that
  // point.
  QPointer<FormDialog> dlg =
      new FormDialog(*s.window, QStringLiteral("Add Vehicle"), QStringLiteral("New vehicle"), 480, 400);
  QLineEdit* reg = dlg->addField(QStringLiteral("REGISTRATION"), make_entry({}, dlg), 0);
  dlg->form().bind("registration", reg);
  QCOMPARE(reg->accessibleName(), QStringLiteral("REGISTRATION"));
  QVERIFY(dlg->isModal());
  QCOMPARE(dlg->size(), QSize(480, 400));
  // The expected place is worked out with center_origin from the window's present geometry, so the
  // test holds wherever the window system has put the window.
  const Origin o =
      center_origin(s.window->x(), s.window->y(), s.window->width(), s.window->height(), 480, 400);
  QCOMPARE(dlg->pos(), QPoint(o.x, o.y));
  QSignalSpy save(dlg.data(), &FormDialog::saveRequested);
  dlg->open();
  QVERIFY(QTest::qWaitForWindowExposed(dlg.data()));
  reg->setFocus();
  // Enter in a field is the save button.
  QTest::keyClick(reg, Qt::Key_Return);
  // Enter sends one request and does not close the dialog, which leaves the page free to answer
  // with an error, as happens next.
  QCOMPARE(save.count(), 1);
  dlg->setError(QStringLiteral("Registration is required."));
  QVERIFY(dlg->errorLine()->isVisible());
  QCOMPARE(dlg->errorLine()->text(), QStringLiteral("Registration is required."));
  QCOMPARE(QAccessible::queryAccessibleInterface(dlg->errorLine())->text(QAccessible::Name),
           QStringLiteral("Registration is required."));  // what a screen reader reads
  // Empty text clears the error and hides its line.
  dlg->setError(QString());
  QVERIFY(dlg->errorLine()->isHidden());
  // Escape closes, and the dialog goes with it.
  QTest::keyClick(reg, Qt::Key_Escape);
  // Waited for, because the deletion may come with a later turn of the event loop.
  QTRY_VERIFY_WITH_TIMEOUT(dlg.isNull(), 30000);
}

// The steps are free to jump between, forwards and back; the frame does not make the user pass
// through the ones between.
void FormsTest::stepFrameJumpsToAnyStep() {
  StepFrame frame;
  const QStringList titles{QStringLiteral("Basics"), QStringLiteral("Matching"), QStringLiteral("Parties"),
                           QStringLiteral("Review")};
  std::vector<QLabel*> bodies;
  for (const QString& t : titles) {
    bodies.push_back(new QLabel(t));
    frame.addStep(t, bodies.back());
  }
  QCOMPARE(frame.count(), 4);
  QCOMPARE(frame.current(), 0);
  frame.show();
  // isVisible is false for a child of a window that is not shown, so the checks on the bodies need
  // the frame on screen first.
  QVERIFY(QTest::qWaitForWindowExposed(&frame));
  QTest::mouseClick(frame.stepButton(3), Qt::LeftButton);  // straight to the last
  QCOMPARE(frame.current(), 3);
  QVERIFY(bodies[3]->isVisible());
  QVERIFY(!bodies[0]->isVisible());
  QTest::mouseClick(frame.stepButton(1), Qt::LeftButton);
  QCOMPARE(frame.current(), 1);
  QVERIFY(bodies[1]->isVisible());
  for (int i = 0; i < 4; ++i) {
    QCOMPARE(frame.stepButton(i)->accessibleName(), titles[i]);
    // Exactly the current step's button is checked, so the two clicks above have not left a second
    // one on.
    QCOMPARE(frame.stepButton(i)->isChecked(), i == 1);
  }
  // The steps run from 0 to 3. An index of 9 is ignored and not cut down to the last step, so the
  // current one stays 1.
  frame.setCurrent(9);  // out of range: nothing
  QCOMPARE(frame.current(), 1);
}

QTEST_MAIN(FormsTest)
#include "forms_test.moc"
