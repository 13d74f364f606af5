// What a screen reader (or a tool that drives the program through the
// accessibility tree) meets in the login and main windows: every control has a
// name equal to its caption or label, the page shown is the checked sidebar
// entry, switches toggle through their accessible action, Tab goes in reading
// order, and the look mends (message box buttons, focus rings, the sidebar's
// label column).
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <QtTest>
#include <cmath>

#include "ui/login/login_window.h"
#include "ui/main_window/page.h"
#include "ui/theme/forms.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "ui_test_support.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using tarnwick::uitest::fake_site;
using Shell = tarnwick::uitest::MainWindowHarness;

namespace {

bool is_control(QWidget* w) {
  return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
         qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QAbstractItemView*>(w);
}

QString accessible_name(QObject* o) {
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(o);
  return i ? i->text(QAccessible::Name) : QString();
}

// The label whose buddy `w` is, if any.
QLabel* caption_of(QWidget* root, QWidget* w) {
  for (auto* l : root->findChildren<QLabel*>())
    if (l->buddy() == w) return l;
  return nullptr;
}

// Every visible control of `root` has a name: its caption's text for an entry,
// its own text for a button with one.
void check_names(QWidget* root, bool has_controls = true) {
  int controls = 0;
  for (auto* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root) || !is_control(w)) continue;
    // An editable combo box's own entry is read out as part of the combo box.
    if (auto* combo = qobject_cast<QComboBox*>(w->parentWidget()); combo && combo->lineEdit() == w) continue;
    ++controls;
    const QString name = accessible_name(w);
    const QString where =
        w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    QVERIFY2(!name.trimmed().isEmpty(), qPrintable(where + QStringLiteral(" has no accessible name")));
    QCOMPARE(name, name.trimmed());  // no padding read out
    if (auto* b = qobject_cast<QAbstractButton*>(w);
        b && !b->text().isEmpty() && b->accessibleName().isEmpty())
      QCOMPARE(name, b->text());
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QPlainTextEdit*>(w)) {
      QLabel* cap = caption_of(root, w);
      QVERIFY2(cap, qPrintable(where + QStringLiteral(" has no caption as its buddy")));
      QCOMPARE(name, cap->text());
    }
  }
  if (has_controls) QVERIFY(controls > 0);
}

QList<QWidget*> tab_walk(QWidget* start, int steps) {
  QList<QWidget*> seen;
  start->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < steps; ++i) {
    seen << QApplication::focusWidget();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  return seen;
}

// The colour at a point given in widget coordinates (the image may be scaled).
QColor at(const QImage& img, QPoint p) {
  const qreal r = img.devicePixelRatio();
  return img.pixelColor(int(p.x() * r + r / 2), int(std::ceil(p.y() * r)));
}

bool near(const QColor& a, const QColor& b, int tolerance = 12) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

class AccessibilityTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    apply_theme(*qApp);
    QAccessible::setActive(true);
  }
  void loginWindowControlsAreNamed();
  void mainWindowControlsAreNamed();
  void sidebarCurrentPageIsChecked();
  void switchTogglesByItsAccessibleAction();
  void menuFromAButtonDoesNotBlockAPress();
  void loginTabOrderAndEnter();
  void mainWindowTabOrder();
  void messageBoxButtonsLookLikeButtons();
  void focusedEntryShowsARing();
  void sidebarLabelsLineUp();
  void scrollAreaAnswersAStaleChildIndexWithNothing();
};

void AccessibilityTest::loginWindowControlsAreNamed() {
  auto site = fake_site(false);
  LoginWindow w(site->services);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  check_names(&w);
  QCOMPARE(accessible_name(w.emailEntry()), QStringLiteral("EMAIL ADDRESS"));
  QCOMPARE(accessible_name(w.passwordEntry()), QStringLiteral("PASSWORD"));
  QCOMPARE(accessible_name(w.rememberBox()), QStringLiteral("Remember me on this device"));
  // The banner's button too, once it shows.
  w.setTickInterval(60 * 60 * 1000);
  w._start_auto_login(Record{{"email", "kept@site.co.uk"}});
  check_names(&w);
  QCOMPARE(accessible_name(w.useDifferentButton()), QStringLiteral("Use different account"));
  w._cancel_auto_login();
}

void AccessibilityTest::mainWindowControlsAreNamed() {
  Shell s(fake_site());
  check_names(s.window.get());
  QCOMPARE(accessible_name(s.window->settingsButton()), QStringLiteral("Settings"));
  QCOMPARE(accessible_name(s.window->signOutButton()), QStringLiteral("Sign Out"));
  QCOMPARE(accessible_name(s.window->_nav_btns.at("movements")), QStringLiteral("Waste Movements"));
  // Every page, shown in turn.
  for (auto& [key, page] : s.window->_views) {
    s.window->_show_view(key);
    check_names(page, false);  // pages bring their controls with their own work
  }
}

void AccessibilityTest::sidebarCurrentPageIsChecked() {
  Shell s(fake_site());
  auto checked = [&](const char* key) {
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(s.window->_nav_btns.at(key));
    return i->state().checkable && i->state().checked;
  };
  QVERIFY(checked("sync"));
  QVERIFY(!checked("wastes"));
  QTest::mouseClick(s.window->_nav_btns.at("wastes"), Qt::LeftButton);
  QVERIFY(checked("wastes"));
  QVERIFY(!checked("sync"));
  // Clicking the entry already shown keeps it checked.
  QTest::mouseClick(s.window->_nav_btns.at("wastes"), Qt::LeftButton);
  QVERIFY(checked("wastes"));
  // Settings has no entry: none is checked.
  QTest::mouseClick(s.window->settingsButton(), Qt::LeftButton);
  for (auto& [key, b] : s.window->_nav_btns) QVERIFY2(!checked(key.c_str()), key.c_str());
  // A press through the accessible action shows the page as a click does.
  QAccessibleInterface* dwt = QAccessible::queryAccessibleInterface(s.window->_nav_btns.at("dwt"));
  QVERIFY(dwt->actionInterface());
  dwt->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QTRY_COMPARE_WITH_TIMEOUT(s.window->_active_nav.value_or(""), std::string("dwt"), 30000);
  QVERIFY(checked("dwt"));
}

void AccessibilityTest::switchTogglesByItsAccessibleAction() {
  QWidget host;
  auto* sw = new Switch(QStringLiteral("Auto-match on sync"), &host);
  host.show();
  QVERIFY(QTest::qWaitForWindowExposed(&host));
  QSignalSpy toggled(sw, &Switch::toggled);
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(sw);
  QCOMPARE(i->text(QAccessible::Name), QStringLiteral("Auto-match on sync"));
  QVERIFY(i->state().checkable);
  QVERIFY(!i->state().checked);
  QAccessibleActionInterface* a = i->actionInterface();
  QVERIFY(a);
  QVERIFY(a->actionNames().contains(QAccessibleActionInterface::toggleAction()));
  a->doAction(QAccessibleActionInterface::toggleAction());
  QVERIFY(sw->isChecked());
  QVERIFY(i->state().checked);
  QCOMPARE(toggled.count(), 1);
  QCOMPARE(toggled[0][0].toBool(), true);
  // A click goes the same way.
  QTest::mouseClick(sw, Qt::LeftButton);
  QCOMPARE(toggled.count(), 2);
  QVERIFY(!sw->isChecked());
}

void AccessibilityTest::menuFromAButtonDoesNotBlockAPress() {
  QWidget host;
  auto* b = new QPushButton(QStringLiteral("Export ▾"), &host);
  auto* menu = new QMenu(&host);
  menu->addAction(QStringLiteral("CSV"));
  attach_menu(b, menu);
  host.show();
  QVERIFY(QTest::qWaitForWindowExposed(&host));
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(b);
  // Returns at once (a button's own menu would run its loop inside this call).
  i->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 30000);
  menu->close();
}

void AccessibilityTest::loginTabOrderAndEnter() {
  auto site = fake_site(false);
  LoginWindow w(site->services);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QApplication::setActiveWindow(&w);
  QVERIFY(QTest::qWaitForWindowActive(&w));
  QTRY_VERIFY_WITH_TIMEOUT(w.rememberKnown(), 30000);
  const QList<QWidget*> order = tab_walk(w.emailEntry(), 5);
  QCOMPARE(order, (QList<QWidget*>{w.emailEntry(), w.passwordEntry(), w.rememberBox(), w.signInButton(),
                                   w.emailEntry()}));
  // Enter in the e-mail entry is the Sign In button too.
  w.emailEntry()->setText(QString::fromStdString(site->email));
  QSignalSpy launched(&w, &LoginWindow::launchMain);
  QTest::keyClick(w.emailEntry(), Qt::Key_Return);
  QCOMPARE(w.errorLine()->text(), QStringLiteral("Please enter your email and password."));
  w.passwordEntry()->setText(QString::fromStdString(site->password));
  QTest::keyClick(w.emailEntry(), Qt::Key_Return);
  QTRY_COMPARE_WITH_TIMEOUT(launched.count(), 1, 30000);
}

void AccessibilityTest::mainWindowTabOrder() {
  Shell s(fake_site());
  QApplication::setActiveWindow(s.window.get());
  QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
  const QList<QWidget*> order = tab_walk(s.window->settingsButton(), 9);
  QList<QWidget*> expect{s.window->settingsButton(), s.window->signOutButton()};
  for (const char* key : {"sync", "movements", "dwt", "vehicles", "customers", "wastes", "import_templates"})
    expect << s.window->_nav_btns.at(key);
  QCOMPARE(order, expect);
}

void AccessibilityTest::messageBoxButtonsLookLikeButtons() {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Sign Out"), QStringLiteral("Sign out of Tarnwick?"),
                  QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::Yes);
  box.show();
  QVERIFY(QTest::qWaitForWindowExposed(&box));
  const QImage img = box.grab().toImage();
  auto inside = [&](QAbstractButton* b) { return at(img, b->mapTo(&box, QPoint(6, b->height() / 2))); };
  auto edge = [&](QAbstractButton* b) { return at(img, b->mapTo(&box, QPoint(b->width() / 2, 0))); };
  QAbstractButton* yes = box.button(QMessageBox::Yes);
  QAbstractButton* no = box.button(QMessageBox::No);
  // The default one is marked (GREEN); the other is a RAISED button with a border, not bare text.
  QCOMPARE(inside(yes), light_color("GREEN"));
  QCOMPARE(inside(no), light_color("RAISED"));
  QVERIFY(inside(no) != light_color("CARD"));
  QCOMPARE(edge(no), light_color("BORDER"));
  QVERIFY(yes->width() >= 84 && no->width() >= 84);
}

void AccessibilityTest::focusedEntryShowsARing() {
  QWidget host;
  auto* lay = new QVBoxLayout(&host);
  auto* a = make_entry({}, &host);
  auto* b = make_entry({}, &host);
  lay->addWidget(a);
  lay->addWidget(b);
  host.resize(300, 120);
  host.show();
  QApplication::setActiveWindow(&host);
  QVERIFY(QTest::qWaitForWindowActive(&host));
  a->setFocus();
  QTRY_VERIFY(a->hasFocus());
  const QImage img = host.grab().toImage();
  // One pixel in from the top: inside the 2 px ring, inside the field without it.
  auto top_edge = [&](QWidget* e) { return at(img, e->mapTo(&host, QPoint(e->width() / 2, 1))); };
  QVERIFY2(near(top_edge(a), light_color("BLUE")), qPrintable(top_edge(a).name()));
  QVERIFY2(!near(top_edge(b), light_color("BLUE"), 60), qPrintable(top_edge(b).name()));
}

void AccessibilityTest::sidebarLabelsLineUp() {
  Shell s(fake_site());
  // The first column of each entry's label, found in its painting: the same
  // for plain glyph icons and colour emoji (a letter's own bearing aside).
  QList<int> starts;
  for (auto& [key, b] : s.window->_nav_btns) {
    const QImage img = b->grab().toImage();
    const QColor bg = img.pixelColor(img.width() - 2, img.height() / 2);
    const int from = int(36 * img.devicePixelRatio());  // past the icon's slot
    int first = -1;
    for (int x = from; x < img.width() && first < 0; ++x)
      for (int y = 0; y < img.height(); ++y)
        if (!near(img.pixelColor(x, y), bg, 40)) {
          first = x;
          break;
        }
    QVERIFY2(first > 0, key.c_str());
    starts << first;
  }
  const auto [lo, hi] = std::minmax_element(starts.begin(), starts.end());
  QVERIFY2(*hi - *lo <= 3, qPrintable(QStringLiteral("label starts %1..%2").arg(*lo).arg(*hi)));
}

// A reader counts a scroll area's children, the page is laid out again and a
// scroll bar hides, then the reader asks for the child it counted last. The
// toolkit's own interface read past its list there (a crash).
void AccessibilityTest::scrollAreaAnswersAStaleChildIndexWithNothing() {
  QScrollArea area;
  area.resize(200, 100);
  auto* body = new QWidget;
  body->setMinimumSize(150, 600);
  area.setWidget(body);
  area.show();
  QVERIFY(QTest::qWaitForWindowExposed(&area));
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&area);
  QVERIFY(a);
  QTRY_COMPARE(a->childCount(), 2);  // the viewport, the vertical bar's container
  QCOMPARE(a->child(0)->object(), area.viewport());
  QCOMPARE(a->child(1)->object(), area.verticalScrollBar()->parentWidget());
  QCOMPARE(a->indexOfChild(a->child(1)), 1);
  QCOMPARE(a->child(1)->parent(), a);

  area.resize(200, 800);
  QTRY_VERIFY(!area.verticalScrollBar()->isVisible());
  QCOMPARE(a->childCount(), 1);
  QCOMPARE(a->child(1), nullptr);
  QCOMPARE(a->child(-1), nullptr);
  QCOMPARE(a->child(0)->object(), area.viewport());
  const QPoint inside = area.viewport()->mapToGlobal(QPoint(5, 5));
  QCOMPARE(a->childAt(inside.x(), inside.y())->object(), area.viewport());

  // Views with an interface of their own keep it.
  QTableView table;
  QCOMPARE(QAccessible::queryAccessibleInterface(&table)->role(), QAccessible::Table);
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
