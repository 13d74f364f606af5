// The form kit: field rows name their fields, a Form round-trips a record
// (trimming and upper-casing as bound, keeping a combo value that is not in
// its list, no change handlers while loading), a radio group bound by its
// buttons' values, the form dialog's keys, and the step frame.
#include "ui/theme/forms.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtTest>

#include "shell/shell_rules.h"
#include "templates/template_record.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "ui_test_support.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using tarnwick::uitest::fake_site;
using Shell = tarnwick::uitest::MainWindowHarness;

Q_DECLARE_METATYPE(tarnwick::ui::TextRule)

class FormsTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { apply_theme(*qApp); }
  void fieldRowNamesItsField();
  void textRules_data();
  void textRules();
  void roundTrip();
  void comboKeepsAValueNotInTheList();
  void editableComboSavesWhatIsTyped();
  void loadFiresNoChangeHandlers();
  void radioGroup_data();
  void radioGroup();
  void spinBoxLoads_data();
  void spinBoxLoads();
  void formDialogKeys();
  void stepFrameJumpsToAnyStep();
};

void FormsTest::fieldRowNamesItsField() {
  QWidget host;
  auto* lay = new QVBoxLayout(&host);
  auto* e = make_entry(QStringLiteral("AB12 CDE"), &host);
  QLabel* cap = add_field(lay, QStringLiteral("REGISTRATION"), e);
  QCOMPARE(cap->buddy(), e);
  QCOMPARE(e->accessibleName(), QStringLiteral("REGISTRATION"));
  QCOMPARE(lay->indexOf(cap) + 2, lay->indexOf(e));  // caption, gap, field
  QWidget* row = field_row(QStringLiteral("POSTCODE"), new QLineEdit, &host);
  auto* inner = row->findChild<QLineEdit*>();
  QVERIFY(inner);
  QCOMPARE(inner->accessibleName(), QStringLiteral("POSTCODE"));
  QCOMPARE(row->findChild<QLabel*>()->buddy(), inner);
}

void FormsTest::textRules_data() {
  QTest::addColumn<TextRule>("rule");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("stored");  // JSON of the saved value
  using K = TextRule::Kind;
  QTest::newRow("trimmed") << TextRule{} << "  Acme Ltd \t"
                           << "\"Acme Ltd\"";
  QTest::newRow("no-break spaces trimmed")
      << TextRule{} << QString::fromUtf8("\u00a0Acme\u2003") << "\"Acme\"";
  QTest::newRow("inner spaces kept") << TextRule{} << " A  B "
                                     << "\"A  B\"";
  QTest::newRow("kept as typed") << TextRule{.trim = false} << " pass word "
                                 << "\" pass word \"";
  QTest::newRow("upper-cased") << TextRule{.upper = true} << " ab12 cde "
                               << "\"AB12 CDE\"";
  QTest::newRow("empty is empty text") << TextRule{} << "   "
                                       << "\"\"";
  QTest::newRow("empty is null") << TextRule{.null_when_empty = true} << "  "
                                 << "null";
  QTest::newRow("integer") << TextRule{.kind = K::Integer} << " 30 "
                           << "30";
  QTest::newRow("integer unreadable") << TextRule{.kind = K::Integer} << "3o"
                                      << "null";
  QTest::newRow("number") << TextRule{.kind = K::Number} << "12.5"
                          << "12.5";
  QTest::newRow("number empty") << TextRule{.kind = K::Number} << ""
                                << "null";
}

void FormsTest::textRules() {
  QFETCH(TextRule, rule);
  QFETCH(QString, typed);
  QFETCH(QString, stored);
  Form f;
  QLineEdit e;
  f.bind("v", &e, rule);
  e.setText(typed);
  QCOMPARE(QString::fromStdString(f.save()["v"].dump()), stored);
}

void FormsTest::roundTrip() {
  QWidget host;
  Form f;
  auto* name = f.bind("business_name", new QLineEdit(&host));
  auto* postcode = f.bind("postcode", new QLineEdit(&host), {.upper = true});
  auto* notes = f.bind("notes", new QPlainTextEdit(&host));
  auto* active = f.bind("is_active", new QCheckBox(QStringLiteral("Active"), &host));
  auto* def = f.bind("is_default", new Switch(QStringLiteral("Default"), &host));
  auto* role = f.bind("role", new QComboBox(&host), options_of(kRoleFilter));
  auto* form_kind = f.bind("physical_form", new QComboBox(&host), options_of(kPhysicalForms));
  const Record stored{{"id", "c-1"},
                      {"business_name", "Acme"},
                      {"postcode", "ab1 2cd"},
                      {"notes", "line 1\nline 2"},
                      {"is_active", true},
                      {"is_default", false},
                      {"role", "carrier"},
                      {"physical_form", "Liquid"},
                      {"created_at", "2026-01-02T03:04:05+00:00"}};
  f.load(stored);
  QCOMPARE(name->text(), QStringLiteral("Acme"));
  QCOMPARE(postcode->text(), QStringLiteral("ab1 2cd"));  // shown as stored
  QCOMPARE(role->currentText(), QStringLiteral("Waste Carrier"));
  QCOMPARE(form_kind->currentText(), QStringLiteral("Liquid"));
  QVERIFY(active->isChecked());
  QVERIFY(!def->isChecked());
  // Unedited, the record comes back as it was, but for the bound rules (upper case).
  Record expect = stored;
  expect["postcode"] = "AB1 2CD";
  QCOMPARE(f.save(), expect);
  // Edited.
  name->setText(QStringLiteral("  Acme Skips  "));
  notes->setPlainText(QStringLiteral("one line "));
  active->setChecked(false);
  def->toggle();
  role->setCurrentIndex(2);
  form_kind->setCurrentIndex(0);
  const Record saved = f.save();
  QCOMPARE(field_text(saved, "business_name"), std::string("Acme Skips"));
  QCOMPARE(field_text(saved, "notes"), std::string("one line"));
  QCOMPARE(saved["is_active"], Record(false));
  QCOMPARE(saved["is_default"], Record(true));
  QCOMPARE(field_text(saved, "role"), std::string("consignee"));
  QCOMPARE(field_text(saved, "physical_form"), std::string(""));
  // Fields the form does not bind pass through.
  QCOMPARE(field_text(saved, "id"), std::string("c-1"));
  QCOMPARE(field_text(saved, "created_at"), std::string("2026-01-02T03:04:05+00:00"));
  // A missing key empties its widget on the next load.
  f.load(Record{{"id", "c-2"}});
  QVERIFY(name->text().isEmpty());
  QVERIFY(!active->isChecked());
}

void FormsTest::comboKeepsAValueNotInTheList() {
  Form f;
  QComboBox combo;
  f.bind("role", &combo, options_of(kRoleFilter));
  const int options = combo.count();
  f.load(Record{{"role", "broker"}});  // written by another client
  QCOMPARE(combo.currentText(), QStringLiteral("broker"));
  QCOMPARE(combo.count(), options + 1);
  QCOMPARE(field_text(f.save(), "role"), std::string("broker"));
  // Chosen from the list instead, then back to the kept one.
  combo.setCurrentIndex(0);
  QCOMPARE(field_text(f.save(), "role"), std::string("producer"));
  combo.setCurrentIndex(options);
  QCOMPARE(field_text(f.save(), "role"), std::string("broker"));
  // A numeric value is kept as the number it was.
  f.load(Record{{"role", 7}});
  QCOMPARE(combo.count(), options + 1);  // the earlier extra is gone
  QCOMPARE(combo.currentText(), QStringLiteral("7"));
  QCOMPARE(f.save()["role"], Record(7));
  // A value in the list leaves no extra; null selects nothing and stays null.
  f.load(Record{{"role", "producer"}});
  QCOMPARE(combo.count(), options);
  f.load(Record{{"role", nullptr}});
  QCOMPARE(combo.currentIndex(), -1);
  QVERIFY(f.save()["role"].is_null());
}

void FormsTest::editableComboSavesWhatIsTyped() {
  Form f;
  QComboBox combo;
  combo.setEditable(true);
  f.bind("company_name", &combo,
         Options{{"acme", QStringLiteral("Acme Ltd")}, {"cole", QStringLiteral("Cole & Sons")}});
  f.load(Record{{"company_name", "cole"}});
  QCOMPARE(combo.currentText(), QStringLiteral("Cole & Sons"));
  QCOMPARE(field_text(f.save(), "company_name"), std::string("cole"));
  combo.setEditText(QStringLiteral("  Brand New Co "));
  QCOMPARE(field_text(f.save(), "company_name"), std::string("Brand New Co"));
  combo.setEditText(QStringLiteral("Acme Ltd "));
  QCOMPARE(field_text(f.save(), "company_name"), std::string("acme"));
}

void FormsTest::loadFiresNoChangeHandlers() {
  QWidget host;
  Form f;
  auto* e = f.bind("a", new QLineEdit(&host));
  auto* c = f.bind("b", new QComboBox(&host), options_of(kRoleFilter));
  auto* box = f.bind("c", new QCheckBox(&host));
  auto* sw = f.bind("d", new Switch(QString(), &host));
  QSignalSpy changed(&f, &Form::changed);
  int direct = 0;  // handlers a page connects to the widgets themselves
  QObject::connect(e, &QLineEdit::textChanged, &host, [&] { ++direct; });
  QObject::connect(c, &QComboBox::currentIndexChanged, &host, [&] { ++direct; });
  QObject::connect(box, &QCheckBox::toggled, &host, [&] { ++direct; });
  QObject::connect(sw, &Switch::toggled, &host, [&] { ++direct; });
  f.load(Record{{"a", "x"}, {"b", "carrier"}, {"c", true}, {"d", true}});
  f.load(Record{{"a", "y"}, {"b", "other"}, {"c", false}, {"d", false}});
  QCOMPARE(changed.count(), 0);
  QCOMPARE(direct, 0);
  // The user's edits do fire, with the key.
  e->setText(QStringLiteral("typed"));
  sw->toggle();
  QCOMPARE(changed.count(), 2);
  QCOMPARE(changed[0][0].toString(), QStringLiteral("a"));
  QCOMPARE(changed[1][0].toString(), QStringLiteral("d"));
  QCOMPARE(direct, 2);
}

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
    QObject::connect(b, &QRadioButton::toggled, &host, [&] { ++direct; });
  }
  Form f;
  QCOMPARE(f.bind("csv_weight_unit", group), group);
  QSignalSpy changed(&f, &Form::changed);
  Record rec = Record{{"other", 7}};
  if (!stored.isEmpty()) rec["csv_weight_unit"] = stored.toStdString();
  f.load(rec);
  QCOMPARE(changed.count(), 0);
  QCOMPARE(direct, 0);
  QAbstractButton* on = group->checkedButton();
  QCOMPARE(on ? on->property("value").toString() : QString(), checked);
  const Record v = f.value("csv_weight_unit");
  QCOMPARE(v.is_null() ? QStringLiteral("null") : QString::fromStdString(v.get<std::string>()), saved);
  // The user's choice is saved and told once, with the key; saveInto leaves
  // the keys the form does not bind as they are.
  QRadioButton* pick = checked == QStringLiteral("tonnes") ? buttons[0] : buttons[1];
  pick->click();
  QCOMPARE(changed.count(), 1);
  QCOMPARE(changed[0][0].toString(), QStringLiteral("csv_weight_unit"));
  Record working = Record{{"other", 8}};
  f.saveInto(working);
  QCOMPARE(working,
           (Record{{"other", 8}, {"csv_weight_unit", pick->property("value").toString().toStdString()}}));
}

void FormsTest::spinBoxLoads_data() {
  QTest::addColumn<QString>("stored");  // JSON
  QTest::addColumn<int>("shown");
  QTest::newRow("number") << "30" << 30;
  QTest::newRow("float rounds") << "29.6" << 30;
  QTest::newRow("text") << "\" 45 \"" << 45;
  QTest::newRow("unreadable") << "\"often\"" << 1;
  QTest::newRow("null") << "null" << 1;
  QTest::newRow("above the range") << "5000" << 1440;
}

void FormsTest::spinBoxLoads() {
  QFETCH(QString, stored);
  QFETCH(int, shown);
  Form f;
  QSpinBox box;
  box.setRange(1, 1440);
  f.bind("poll_interval", &box);
  QSignalSpy changed(&f, &Form::changed);
  f.load(Record{{"poll_interval", Record::parse(stored.toStdString())}});
  QCOMPARE(box.value(), shown);
  QCOMPARE(f.save()["poll_interval"], Record(shown));
  QCOMPARE(changed.count(), 0);
  box.setValue(shown == 1 ? 2 : 1);
  QCOMPARE(changed.count(), 1);
}

void FormsTest::formDialogKeys() {
  Shell s(fake_site());
  s.window->move(40, 30);
  QPointer<FormDialog> dlg =
      new FormDialog(*s.window, QStringLiteral("Add Vehicle"), QStringLiteral("New vehicle"), 480, 400);
  QLineEdit* reg = dlg->addField(QStringLiteral("REGISTRATION"), make_entry({}, dlg), 0);
  dlg->form().bind("registration", reg, {.upper = true});
  QCOMPARE(reg->accessibleName(), QStringLiteral("REGISTRATION"));
  QVERIFY(dlg->isModal());
  QCOMPARE(dlg->size(), QSize(480, 400));
  const Origin o =
      center_origin(s.window->x(), s.window->y(), s.window->width(), s.window->height(), 480, 400);
  QCOMPARE(dlg->pos(), QPoint(o.x, o.y));
  QSignalSpy save(dlg.data(), &FormDialog::saveRequested);
  dlg->open();
  QVERIFY(QTest::qWaitForWindowExposed(dlg.data()));
  reg->setFocus();
  // Enter in a field is the save button.
  QTest::keyClick(reg, Qt::Key_Return);
  QCOMPARE(save.count(), 1);
  dlg->setError(QStringLiteral("Registration is required."));
  QVERIFY(dlg->errorLine()->isVisible());
  QCOMPARE(dlg->errorLine()->text(), QStringLiteral("Registration is required."));
  QCOMPARE(QAccessible::queryAccessibleInterface(dlg->errorLine())->text(QAccessible::Name),
           QStringLiteral("Registration is required."));  // what a screen reader reads
  dlg->setError(QString());
  QVERIFY(dlg->errorLine()->isHidden());
  // Escape closes, and the dialog goes with it.
  QTest::keyClick(reg, Qt::Key_Escape);
  QTRY_VERIFY_WITH_TIMEOUT(dlg.isNull(), 30000);
}

void FormsTest::stepFrameJumpsToAnyStep() {
  StepFrame frame;
  const QStringList titles{QStringLiteral("Basics"), QStringLiteral("Matching"), QStringLiteral("Parties"),
                           QStringLiteral("Review")};
  for (const QString& t : titles) frame.addStep(t, new QLabel(t));
  QPushButton* next = frame.addFooterButton(QStringLiteral("Next →"), "primary");
  QCOMPARE(frame.footer()->indexOf(next), frame.footer()->count() - 1);
  QCOMPARE(frame.count(), 4);
  QCOMPARE(frame.current(), 0);
  QSignalSpy changed(&frame, &StepFrame::currentChanged);
  frame.show();
  QVERIFY(QTest::qWaitForWindowExposed(&frame));
  QTest::mouseClick(frame.stepButton(3), Qt::LeftButton);  // straight to the last
  QCOMPARE(frame.current(), 3);
  QVERIFY(frame.stepBody(3)->isVisible());
  QVERIFY(!frame.stepBody(0)->isVisible());
  QTest::mouseClick(frame.stepButton(1), Qt::LeftButton);
  QCOMPARE(frame.current(), 1);
  QCOMPARE(changed.count(), 2);
  for (int i = 0; i < 4; ++i) {
    QCOMPARE(frame.stepButton(i)->accessibleName(), titles[i]);
    QCOMPARE(frame.stepButton(i)->isChecked(), i == 1);
  }
  frame.setCurrent(9);  // out of range: nothing
  QCOMPARE(frame.current(), 1);
}

QTEST_MAIN(FormsTest)
#include "forms_test.moc"
