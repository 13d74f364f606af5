// The login window: its form and texts, the sign-in on a worker, the error
// texts, the remembered session's countdown and "Use different account".
// Cases marked "backend" run against the local backend (scripts/test starts it).
#include "ui/login/login_window.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>
#include <atomic>
#include <filesystem>

#include "backend/session_store.h"
#include "backend/supabase_client.h"
#include "integration_support.h"
#include "ui/gui_queue.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "ui_test_support.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace Qt::StringLiterals;
using tarnwick::uitest::fake_site;
using tarnwick::uitest::FakeSite;
using tarnwick::uitest::Gate;

namespace {

// The countdown reports 4, 3, 2 and 1, so with 20 ms steps it is over in about a tenth of a
// second, where the default step of 1000 ms would take some four seconds.
constexpr int kTick = 20;  // a short countdown step

// Reversible and local: enough to exercise the remembered session here, where
// the system offers no protection service.
class TestProtector : public DataProtector {
 public:
  // The session files written by hand in unreadableRememberedSessionIsDroppedAndSaid_data carry
  // this name in their "protection" entry, so the two have to change together.
  std::string name() const override { return "test"; }
  bool available(std::string*) const override { return true; }
  // Flips the same bits in each byte and puts a 'T' in front: "A" (0x41) becomes 'T' followed by
  // 0x1B. Flipping again gives the byte back, which is how unprotect() undoes it.
  std::string protect(std::string_view plain) const override {
    std::string out(plain);
    for (char& c : out) c = char(c ^ 0x5A);
    return "T" + out;
  }
  std::string unprotect(std::string_view blob) const override {
    // The emptiness test has to come first, since blob[0] on an empty view is undefined. The
    // marker makes a foreign blob fail loudly instead of turning into garbage text.
    if (blob.empty() || blob[0] != 'T') throw ProtectionError("not ours");
    std::string out(blob.substr(1));
    for (char& c : out) c = char(c ^ 0x5A);
    return out;
  }
};

// Shows a login window for a test and takes it down again. Declare it after everything that the
// test's lambdas capture by reference: locals die in reverse order, so the destructor then waits
// for the workers while those captures still exist.
struct Window {
  std::unique_ptr<LoginWindow> w;
  explicit Window(std::shared_ptr<const Services> s) : w(new LoginWindow(std::move(s))) {
    // Set before show(), so that a countdown begun by the start-up look-up already has the short
    // step. Such a countdown can be over before the wait below looks at the state, which is why
    // Launching counts as ready too.
    w->setTickInterval(kTick);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // The look-up for a remembered session runs first; wait until it is over.
    QTRY_VERIFY_WITH_TIMEOUT(w->state() == LoginWindow::State::Idle ||
                                 w->state() == LoginWindow::State::CountingDown ||
                                 w->state() == LoginWindow::State::Launching,
                             30000);
  }
  ~Window() {
    // The window goes first, then its workers are waited for. Without the wait a worker could
    // still be calling into the test's services or captured locals after they are gone.
    w.reset();
    wait_for_workers(60000);
  }
  void type(const QString& email, const QString& password) {
    w->emailEntry()->setText(email);
    w->passwordEntry()->setText(password);
  }
};

QString login_error(LoginWindow* w) { return w->errorLine()->text(); }

// The token address also serves session refreshes, so the grant type has to be part of the match.
// The interceptors below use this to single out the sign-in; returning nullopt lets the fake
// service answer as usual.
bool is_password_grant(const Request& r) {
  return r.url.find("/auth/v1/token?grant_type=password") != std::string::npos;
}

}  // namespace

// Qt Test runs the private slots in the order declared here, with initTestCase() before the
// others. A slot ending in _data fills a table, and the slot of the same name without the suffix
// then runs once for each row.
class LoginWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void layoutTextsAndSize();
  void iconComesAfterTheFirstPaint();
  void emptyFieldsAsk_data();
  void emptyFieldsAsk();
  void failureTexts_data();
  void failureTexts();
  void failureShowsTextAndReadiesTheForm();
  void answerWithoutUserFails();
  void returnInPasswordSignsIn();
  void rememberMeStoresOnlyWhenTicked_data();
  void rememberMeStoresOnlyWhenTicked();
  void failedStoreIsAFailedSignIn();
  void rememberMeUnavailableIsDisabled();
  void rememberedSessionCountsDownAndOpens();
  void useDifferentAccountStopsTheCountdown();
  void bannerFitsTheCard_data();
  void bannerFitsTheCard();
  void signInDuringRestoreWins();
  void unreadableRememberedSessionIsDroppedAndSaid_data();
  void unreadableRememberedSessionIsDroppedAndSaid();
  void windowGoneBeforeTheAnswer();
  void missingSettingsAreSaidPlainly_data();
  void missingSettingsAreSaidPlainly();
  void backendSignInSucceeds();
  void backendWrongPassword();
  void backendRememberedSessionRestores();

 private:
  // Stands in for the home directory during the whole run and is deleted with the test object. The
  // backend restore test keeps its session file in it.
  QTemporaryDir home_;
};

void LoginWindowTest::initTestCase() {
  // The theme belongs to the application, so it is applied once, before the first window; the
  // pixel checks compare against its dark colours.
  apply_theme(*qApp);
  QVERIFY(home_.isValid());
  // Done before any window or service exists, so that code which looks up HOME finds the temporary
  // directory and not the real user's files.
  qputenv("HOME", home_.path().toUtf8());
}

// Decoding the icon waits until the form has been seen once.
void LoginWindowTest::iconComesAfterTheFirstPaint() {
  auto site = fake_site(false);
  // Built without the Window helper, whose constructor would show the window before the check
  // below could see it without an icon of its own.
  auto w = std::make_unique<LoginWindow>(site->services);
  // windowIcon() falls back to the application's icon when the window has none, so "not set yet"
  // means either null or the same icon as the application's. QIcon has no equality operator; the
  // cache keys are compared instead.
  QVERIFY(w->windowIcon().isNull() || w->windowIcon().cacheKey() == QApplication::windowIcon().cacheKey());
  w->show();
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  QTRY_VERIFY_WITH_TIMEOUT(w->windowIcon().cacheKey() != QApplication::windowIcon().cacheKey(), 30000);
  QVERIFY(!w->windowIcon().availableSizes().isEmpty());
  w.reset();
  wait_for_workers(60000);
}

void LoginWindowTest::layoutTextsAndSize() {
  auto site = fake_site(false);
  Window win(site->services);
  LoginWindow* w = win.w.get();
  QCOMPARE(w->windowTitle(), QStringLiteral("Tarnwick Divovu"));
  QCOMPARE(w->size(), QSize(460, 660));
  QCOMPARE(w->minimumSize(), w->maximumSize());  // not resizable
  QTRY_VERIFY(!w->windowIcon().isNull());        // set once the window has painted
  QStringList texts;
  // findChildren() searches the whole widget tree, so the texts are found wherever the layout
  // nests their labels, and the order does not matter.
  for (auto* l : w->findChildren<QLabel*>()) texts << l->text();
  for (const char* t : {"♻", "Tarnwick", "Desktop Weighbridge System  v1.0.0", "Sign in to your account",
                        "EMAIL ADDRESS", "PASSWORD", "Uses your existing Tarnwick account"})
    QVERIFY2(texts.contains(QString::fromUtf8(t)), t);
  QCOMPARE(w->passwordEntry()->echoMode(), QLineEdit::Password);
  QCOMPARE(w->passwordEntry()->placeholderText(), QStringLiteral("••••••••"));
  QVERIFY(w->emailEntry()->placeholderText().contains(u'@'));
  QCOMPARE(w->emailEntry()->height(), 44);
  QCOMPARE(w->signInButton()->text(), QStringLiteral("Sign In"));
  QCOMPARE(w->signInButton()->height(), 50);
  QCOMPARE(w->rememberBox()->text(), QStringLiteral("Remember me on this device"));
  QVERIFY(!w->rememberBox()->isChecked());
  QVERIFY(login_error(w).isEmpty());
  QVERIFY(w->banner()->isHidden());
  QCOMPARE(w->useDifferentButton()->size(), QSize(160, 28));
  // Dark background and the green Sign In button.
  const QImage img = w->grab().toImage();
  QCOMPARE(img.pixelColor(5, 5), dark_color("BG"));
  // The point is 12 px from the button's left edge and halfway down its 50 px, which hits the
  // plain fill beside the centred caption. mapTo() turns it into window coordinates, as the image
  // shows the whole window.
  const QPoint in_button = w->signInButton()->mapTo(w, QPoint(12, 25));
  QCOMPARE(img.pixelColor(in_button), dark_color("GREEN"));
}

void LoginWindowTest::emptyFieldsAsk_data() {
  QTest::addColumn<QString>("email");
  QTest::addColumn<QString>("password");
  QTest::newRow("both empty") << ""
                              << "";
  QTest::newRow("no password") << "a@b.co"
                               << "";
  QTest::newRow("no e-mail") << ""
                             << "secret";
  QTest::newRow("e-mail of spaces") << "   "
                                    << "secret";
  // U+00A0 and U+2003 count as white space in Unicode but not in ASCII, so a check for plain
  // blanks alone would take this for an address. The password is filled in, leaving the e-mail as
  // the only reason to refuse.
  QTest::newRow("e-mail of no-break spaces") << QString::fromUtf8("\u00a0\u2003") << "secret";
}

void LoginWindowTest::emptyFieldsAsk() {
  QFETCH(QString, email);
  QFETCH(QString, password);
  auto site = fake_site(false);
  Window win(site->services);
  win.type(email, password);
  QSignalSpy launched(win.w.get(), &LoginWindow::launchMain);
  // click() runs the connected slots before it returns, so the error and the state can be checked
  // on the next lines without waiting.
  win.w->signInButton()->click();
  QCOMPARE(login_error(win.w.get()), QStringLiteral("Please enter your email and password."));
  QCOMPARE(win.w->state(), LoginWindow::State::Idle);
  QVERIFY(win.w->signInButton()->isEnabled());
  // A sign-in started by mistake would run on a worker. Waiting first gives it time to reach the
  // service, so that the zero below means no call was made rather than no call yet.
  QVERIFY(wait_for_workers(30000));
  QCOMPARE(site->backend->password_calls.load(), 0);
  QCOMPARE(launched.count(), 0);
}

void LoginWindowTest::failureTexts_data() {
  QTest::addColumn<QString>("failure");
  QTest::addColumn<QString>("shown");
  // The recognised phrase replaces the whole text, so the HTTP status and the error code behind it
  // are not shown to the user.
  QTest::newRow("invalid login") << "Invalid login credentials (HTTP 400, invalid_credentials)"
                                 << "Invalid email or password.";
  QTest::newRow("other text as given") << "Email not confirmed (HTTP 400)"
                                       << "Email not confirmed (HTTP 400)";
  QTest::newRow("network") << "Could not reach the server: Connection refused"
                           << "Could not reach the server: Connection refused";
  // The match respects case: "invalid login" does not contain "Invalid login" and therefore passes
  // through unchanged, like any other text.
  QTest::newRow("lower-case is not the phrase") << "invalid login"
                                                << "invalid login";
}

void LoginWindowTest::failureTexts() {
  QFETCH(QString, failure);
  QFETCH(QString, shown);
  // The mapping is a plain function from text to text, so it is tested without a window or a
  // service.
  QCOMPARE(login_failure_text(failure.toStdString()), shown);
}

void LoginWindowTest::failureShowsTextAndReadiesTheForm() {
  auto site = fake_site(false, "someone@site.co.uk");
  Window win(site->services);
  // The service answers "Invalid login credentials".
  win.type(QStringLiteral("  someone@site.co.uk "), QStringLiteral("wrong"));
  win.w->signInButton()->click();
  // Only the text is waited for. The checks after it look at once, so the form has to be unlocked
  // by the time the message can be seen.
  QTRY_COMPARE_WITH_TIMEOUT(login_error(win.w.get()), QStringLiteral("Invalid email or password."), 30000);
  QCOMPARE(win.w->signInButton()->text(), QStringLiteral("Sign In"));
  QVERIFY(win.w->signInButton()->isEnabled());
  QVERIFY(win.w->emailEntry()->isEnabled());
  // Entries keep their text.
  QCOMPARE(win.w->emailEntry()->text(), QStringLiteral("  someone@site.co.uk "));
  QCOMPARE(win.w->passwordEntry()->text(), QStringLiteral("wrong"));
}

void LoginWindowTest::answerWithoutUserFails() {
  auto site = fake_site(false);
  site->backend->intercept = [](const Request& r) -> std::optional<Response> {
    if (!is_password_grant(r)) return std::nullopt;
    // The answer has status 200, both tokens and a lifetime, but no "user" entry. The failure must
    // therefore come from the missing user and not from the status or a missing token.
    return fake::json_response(200, Record{{"access_token", fake::make_jwt(Record{{"exp", 1900000000}})},
                                           {"refresh_token", "rt-x"},
                                           {"expires_in", 3600}});
  };
  Window win(site->services);
  win.type(QStringLiteral("a@b.co"), QStringLiteral("pw"));
  win.w->signInButton()->click();
  QTRY_COMPARE_WITH_TIMEOUT(login_error(win.w.get()), QStringLiteral("Login failed. Please try again."),
                            30000);
}

void LoginWindowTest::returnInPasswordSignsIn() {
  auto site = fake_site(false, "user@site.co.uk");
  // The blanks at both ends are part of the password. If the window trimmed it as it trims the
  // e-mail, the service would refuse the sign-in and launchMain would not come.
  site->backend->password = " pass word ";
  Gate gate;
  // Written by the worker before it stops at the gate and read here only after launchMain, so the
  // two threads do not touch them at the same time.
  std::string seen_email, seen_password;
  site->backend->intercept = [&](const Request& r) -> std::optional<Response> {
    if (!is_password_grant(r)) return std::nullopt;
    const Record body = Record::parse(r.body);
    seen_email = field_text(body, "email");
    seen_password = field_text(body, "password");
    // Holds the sign-in halfway, with the request sent and no answer given, so that the locked
    // form can be examined for as long as needed.
    gate.wait();
    return std::nullopt;
  };
  Window win(site->services);
  QSignalSpy launched(win.w.get(), &LoginWindow::launchMain);
  win.type(QStringLiteral("  user@site.co.uk\t"), QStringLiteral(" pass word "));
  // The key goes to the password entry, not to the button, so this covers the Return shortcut as
  // well as the sign-in behind it.
  QTest::keyClick(win.w->passwordEntry(), Qt::Key_Return);
  // While the worker runs: the button says so and the form is locked.
  QVERIFY(gate.wait_for_waiters(1));
  QCOMPARE(win.w->signInButton()->text(), QStringLiteral("Signing in…"));
  QVERIFY(!win.w->signInButton()->isEnabled());
  QVERIFY(!win.w->emailEntry()->isEnabled());
  QCOMPARE(win.w->state(), LoginWindow::State::SigningIn);
  // A second press while signing in starts nothing.
  QTest::keyClick(win.w->passwordEntry(), Qt::Key_Return);
  // Everything about the locked form has to be checked before this line; from here on the worker
  // may finish at any moment.
  gate.open();
  QTRY_COMPARE_WITH_TIMEOUT(launched.count(), 1, 30000);
  QCOMPARE(seen_email, std::string("user@site.co.uk"));  // trimmed
  QCOMPARE(seen_password, std::string(" pass word "));   // as typed
  QVERIFY(win.w->passwordEntry()->text().isEmpty());     // not kept
}

void LoginWindowTest::rememberMeStoresOnlyWhenTicked_data() {
  QTest::addColumn<bool>("ticked");
  QTest::newRow("ticked") << true;
  QTest::newRow("unticked") << false;
}

void LoginWindowTest::rememberMeStoresOnlyWhenTicked() {
  QFETCH(bool, ticked);
  auto site = fake_site(false);
  // This copies the pointer, not the services, so the function replaced below is the one the
  // window will use. It is replaced before the window exists, and no worker can be reading it at
  // the time.
  auto s = site->services;
  std::atomic<int> saved{0};
  Record saved_session;
  s->save_session = [&](const Record& session) {
    saved_session = session;
    ++saved;
  };
  Window win(s);
  QSignalSpy launched(win.w.get(), &LoginWindow::launchMain);
  // The protection check answers from a worker and decides whether the box can be used, so the box
  // is ticked only once that answer is in.
  QTRY_VERIFY_WITH_TIMEOUT(win.w->rememberKnown(), 30000);
  win.w->rememberBox()->setChecked(ticked);
  win.type(QString::fromStdString(site->email), QString::fromStdString(site->password));
  win.w->signInButton()->click();
  QTRY_COMPARE_WITH_TIMEOUT(launched.count(), 1, 30000);
  // Read without waiting: a ticked sign-in has to have stored its session before launchMain is
  // emitted, and an unticked one must not have stored anything.
  QCOMPARE(saved.load(), ticked ? 1 : 0);
  // The pair the service issued, as the client holds it.
  if (ticked)
    QCOMPARE(field_text(saved_session, "refresh_token"),
             field_text(site->client->current_session(), "refresh_token"));
}

void LoginWindowTest::failedStoreIsAFailedSignIn() {
  auto site = fake_site(false);
  auto s = site->services;
  // The password itself is accepted here and only the storing fails. The exception's text must
  // reach the error line word for word, with no main window opened.
  s->save_session = [](const Record&) {
    throw std::runtime_error("Could not store the remembered session: disk full");
  };
  Window win(s);
  QSignalSpy launched(win.w.get(), &LoginWindow::launchMain);
  QTRY_VERIFY_WITH_TIMEOUT(win.w->rememberKnown(), 30000);
  win.w->rememberBox()->setChecked(true);
  win.type(QString::fromStdString(site->email), QString::fromStdString(site->password));
  win.w->signInButton()->click();
  QTRY_COMPARE_WITH_TIMEOUT(login_error(win.w.get()),
                            QStringLiteral("Could not store the remembered session: disk full"), 30000);
  QCOMPARE(launched.count(), 0);
  QVERIFY(win.w->signInButton()->isEnabled());
}

void LoginWindowTest::rememberMeUnavailableIsDisabled() {
  auto site = fake_site(false);
  auto s = site->services;
  // Starts as true, so the check below fails both when the call runs on the GUI thread and when it
  // is never made.
  std::atomic<bool> on_gui_thread{true};
  auto* gui = QThread::currentThread();
  s->can_remember = [&](std::string* why) {
    on_gui_thread = QThread::currentThread() == gui;
    // The reason is an optional output, so the pointer is tested before it is written through.
    if (why) *why = "No Secret Service answers on this desktop.";
    return false;
  };
  std::atomic<int> saved{0};
  s->save_session = [&](const Record&) { ++saved; };
  Window win(s);
  QTRY_VERIFY_WITH_TIMEOUT(win.w->rememberKnown(), 30000);
  QVERIFY(!on_gui_thread.load());  // a keyring round trip, never on the GUI thread
  QVERIFY(!win.w->rememberBox()->isEnabled());
  QCOMPARE(win.w->rememberBox()->toolTip(), QStringLiteral("No Secret Service answers on this desktop."));
  // Said on the window itself too, under the box.
  QVERIFY(win.w->rememberReason()->isVisible());
  QCOMPARE(win.w->rememberReason()->text(), QStringLiteral("No Secret Service answers on this desktop."));
  QSignalSpy launched(win.w.get(), &LoginWindow::launchMain);
  // setChecked() works on a disabled box as well. The sign-in must therefore look at whether
  // remembering is possible and not only at the tick, or save_session would be called here.
  win.w->rememberBox()->setChecked(true);  // even if it were ticked somehow
  win.type(QString::fromStdString(site->email), QString::fromStdString(site->password));
  win.w->signInButton()->click();
  QTRY_COMPARE_WITH_TIMEOUT(launched.count(), 1, 30000);
  QCOMPARE(saved.load(), 0);
  // Locking the form for the sign-in must not have switched the box back on.
  QVERIFY(!win.w->rememberBox()->isEnabled());
}

void LoginWindowTest::rememberedSessionCountsDownAndOpens() {
  auto site = fake_site(false);
  auto s = site->services;
  // An answer with a user stands for a session restored successfully; its e-mail is what the
  // banner and the e-mail entry show below.
  s->load_saved_session = [] { return Record{{"id", "u1"}, {"email", "kept@site.co.uk"}}; };
  // Built by hand instead of through Window, because the tick handler and the spy have to be
  // connected before the window is shown. Otherwise the first steps could pass unseen.
  std::unique_ptr<LoginWindow> w(new LoginWindow(s));
  w->setTickInterval(kTick);
  QStringList buttons;
  QList<int> ticks;
  // Collects the number and the button's caption at the same moment, which shows that the caption
  // is already up to date when the signal is emitted.
  connect(w.get(), &LoginWindow::countdownTicked, this, [&](int n) {
    ticks << n;
    buttons << w->signInButton()->text();
    QVERIFY(!w->signInButton()->isEnabled());
  });
  QSignalSpy launched(w.get(), &LoginWindow::launchMain);
  w->show();
  QTRY_COMPARE_WITH_TIMEOUT(launched.count(), 1, 30000);
  // Exactly four steps are reported, and no 0: after 1 the window emits launchMain.
  QCOMPARE(ticks, (QList<int>{4, 3, 2, 1}));
  QCOMPARE(buttons, (QStringList{u"Signing in automatically (4s)…"_s, u"Signing in automatically (3s)…"_s,
                                 u"Signing in automatically (2s)…"_s, u"Signing in automatically (1s)…"_s}));
  QVERIFY(!w->banner()->isHidden());
  QCOMPARE(w->bannerText()->text(), QStringLiteral("Signed in as  kept@site.co.uk"));
  QCOMPARE(w->emailEntry()->text(), QStringLiteral("kept@site.co.uk"));
  QVERIFY(!w->emailEntry()->isEnabled());
  QVERIFY(!w->passwordEntry()->isEnabled());
  QCOMPARE(w->tickInterval(), kTick);
  // A second window that is never shown, gone at the end of the statement; it only gives away the
  // default step.
  QCOMPARE(LoginWindow(s).tickInterval(), 1000);  // the real step is a second
  w.reset();
  wait_for_workers(60000);
}

void LoginWindowTest::useDifferentAccountStopsTheCountdown() {
  auto site = fake_site(false);
  auto s = site->services;
  s->load_saved_session = [] { return Record{{"id", "u1"}, {"email", "kept@site.co.uk"}}; };
  std::atomic<int> cleared{0};
  s->clear_saved_session = [&] { ++cleared; };
  std::unique_ptr<LoginWindow> w(new LoginWindow(s));
  // With 20 ms steps the countdown could be over before the click below. At 200 ms the steps 3, 2
  // and 1 leave about 600 ms after the first tick.
  w->setTickInterval(200);
  QSignalSpy launched(w.get(), &LoginWindow::launchMain);
  QSignalSpy ticked(w.get(), &LoginWindow::countdownTicked);
  w->show();
  QTRY_VERIFY_WITH_TIMEOUT(ticked.count() >= 1, 30000);
  // The cancelling happens inside the click, so all checks after it look at once, without waiting
  // for the event loop.
  QTest::mouseClick(w->useDifferentButton(), Qt::LeftButton);
  QCOMPARE(w->state(), LoginWindow::State::Idle);
  QVERIFY(w->banner()->isHidden());
  QVERIFY(w->emailEntry()->isEnabled());
  QVERIFY(w->emailEntry()->text().isEmpty());
  QVERIFY(w->passwordEntry()->isEnabled());
  QVERIFY(w->signInButton()->isEnabled());
  QCOMPARE(w->signInButton()->text(), QStringLiteral("Sign In"));
  // The window's own focus: the application's follows it only while the window
  // is the active one, which another program on the desktop may be.
  QCOMPARE(w->focusWidget(), w->emailEntry());
  // No countdown step is left to run, so nothing more can happen.
  QVERIFY(!w->countdownRunning());
  // The count is taken before the events are processed, so a step that was already queued when the
  // button was clicked would show up as a difference.
  const int ticks_then = int(ticked.count());
  QCoreApplication::processEvents();
  QCOMPARE(int(ticked.count()), ticks_then);
  QCOMPARE(launched.count(), 0);
  QCOMPARE(cleared.load(), 0);  // the remembered session stays
  w.reset();
  wait_for_workers(60000);
}

void LoginWindowTest::bannerFitsTheCard_data() {
  QTest::addColumn<QString>("email");
  QTest::addColumn<int>("elided");  // 0 never, 1 always, -1 as the width decides
  // The text has the banner's width (about 300 px), so ordinary addresses show
  // whole; only one too long even for that loses its middle.
  QTest::newRow("fits") << "a@b" << 0;
  QTest::newRow("demo account") << "demo@tarnwick.local" << 0;
  // Whether this one fits depends on the font in use. The row makes no claim of its own and only
  // requires that the label agrees with the measurement in the test.
  QTest::newRow("site office") << "weighbridge.office@northfield-construction.co.uk" << -1;
  QTest::newRow("long") << "someone.with.a.very.long.name@subdomain.example-company.co.uk" << 1;
  QTest::newRow("empty") << "" << 0;
}

void LoginWindowTest::bannerFitsTheCard() {
  QFETCH(QString, email);
  QFETCH(int, elided);
  auto site = fake_site(false);
  Window win(site->services);
  LoginWindow* w = win.w.get();
  // A scaled run (the ctest entry with QT_SCALE_FACTOR) really draws scaled.
  if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
    QCOMPARE(w->devicePixelRatioF(), qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
  w->setTickInterval(60 * 60 * 1000);  // the countdown must not end the test
  // Starts the countdown directly with a made-up user, so each address can be shown without a
  // saved session or a look-up.
  w->_start_auto_login(Record{{"email", email.toStdString()}});
  // Layout changes are only posted as events. They are delivered and the layout activated here, so
  // that the geometry read below is final and not from before the banner appeared.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  w->layout()->activate();

  QWidget* banner = w->banner();
  // The card is not offered by an accessor, so it is found by its object name; renaming it in the
  // window breaks this look-up.
  auto* card = w->findChild<QWidget*>(QStringLiteral("FormCard"));
  QVERIFY(card);
  ElidedLabel* text = w->bannerText();
  QPushButton* button = w->useDifferentButton();
  QVERIFY(banner->isVisible());
  QCOMPARE(button->size(), QSize(160, 28));
  // Inside the card's 28 px side margins, the button inside the banner's 12 px.
  const QRect in_card = banner->geometry();
  // QRect::right() is left + width - 1, the last pixel inside. In a card 400 px wide the banner
  // may thus reach from 28 to 371, and 371 < 400 - 28 holds.
  QVERIFY2(in_card.left() >= 28 && in_card.right() < card->width() - 28,
           qPrintable(QStringLiteral("banner %1..%2 in card %3")
                          .arg(in_card.left())
                          .arg(in_card.right())
                          .arg(card->width())));
  // The button at the right, under the text; the text across the whole banner.
  QCOMPARE(button->geometry().right() + 1, banner->width() - 12);
  QVERIFY(button->geometry().top() > text->geometry().bottom());
  QVERIFY(button->geometry().bottom() < banner->height() - 1);
  QCOMPARE(text->geometry().left(), 12);
  // The 1 makes up for right() being the last pixel inside: in a banner 300 px wide the text
  // covers pixels 12 to 287, and 287 + 1 = 300 - 12.
  QCOMPARE(text->geometry().right() + 1, banner->width() - 12);
  // The window keeps everything inside it.
  QVERIFY(w->rect().contains(QRect(banner->mapTo(w, QPoint(0, 0)), banner->size())));
  QVERIFY(w->rect().contains(QRect(w->signInButton()->mapTo(w, QPoint(0, 0)), w->signInButton()->size())));

  const QString full = QStringLiteral("Signed in as  ") + email;
  QCOMPARE(text->text(), full);  // the whole text is kept, only the drawing is short
  // Read whole by a screen reader and in the tooltip, whatever is drawn.
  QCOMPARE(text->toolTip(), full);
  QCOMPARE(QAccessible::queryAccessibleInterface(text)->text(QAccessible::Name), full);
  const QFontMetricsF fm(text->font());
  // Measured independently of the label, with its own font and the width it really has, so the
  // expectation holds for whatever font the machine provides.
  const bool too_long = fm.horizontalAdvance(full) > text->contentsRect().width();
  // Rows with -1 skip this and rely on the next line, which applies to every row.
  if (elided >= 0) QCOMPARE(too_long, elided == 1);
  QCOMPARE(text->isElided(), too_long);
  const QString shown = text->shownText();
  if (too_long) {
    // Cut in the middle: the start and the address's end (its domain) stay.
    QVERIFY2(shown.contains(QStringLiteral("…")) && !shown.endsWith(QStringLiteral("…")), qPrintable(shown));
    QVERIFY2(shown.startsWith(QStringLiteral("Signed in as")), qPrintable(shown));
    // The ellipsis is a single character, so the part after it starts at its index + 1. A text
    // drawn as "Signed in as  some…co.uk" leaves "co.uk", which must be the end of the full text.
    QVERIFY2(full.endsWith(shown.mid(shown.indexOf(QStringLiteral("…")) + 1)), qPrintable(shown));
    QVERIFY(fm.horizontalAdvance(shown) <= text->contentsRect().width());
  } else {
    QCOMPARE(shown, full);
  }
  // Stops the hour-long countdown before the window is taken down.
  w->_cancel_auto_login();
}

void LoginWindowTest::signInDuringRestoreWins() {
  auto site = fake_site(false);
  auto s = site->services;
  // Keeps the look-up from answering until the test opens it, which fixes the order of two workers
  // that would otherwise race.
  Gate restore;
  s->load_saved_session = [&] {
    restore.wait();
    return Record{{"id", "u1"}, {"email", "old@site.co.uk"}};
  };
  // The Window helper cannot be used here: its constructor waits for the look-up to end, and this
  // one ends only when the gate is opened further down.
  std::unique_ptr<LoginWindow> w(new LoginWindow(s));
  QSignalSpy launched(w.get(), &LoginWindow::launchMain);
  w->show();
  // Once the look-up is waiting at the gate it is known to be under way, so the click below really
  // falls into the restore.
  QTRY_VERIFY_WITH_TIMEOUT(restore.waiting() >= 1, 30000);
  QCOMPARE(w->state(), LoginWindow::State::Restoring);
  w->emailEntry()->setText(QString::fromStdString(site->email));
  w->passwordEntry()->setText(QString::fromStdString(site->password));
  w->signInButton()->click();
  QTRY_COMPARE_WITH_TIMEOUT(launched.count(), 1, 30000);
  // Opened only after launchMain, so the remembered user is sure to arrive when the sign-in has
  // already won.
  restore.open();
  QVERIFY(wait_for_workers(60000));
  // The late restore's result is queued by now; once it has run, it must have
  // left the hand-over alone.
  QTRY_COMPARE_WITH_TIMEOUT(w->guiQueue()->pending(), 0, 30000);
  // Nothing was refused by the queue, so the late result did reach the living window, and the
  // window itself chose to ignore it.
  QCOMPARE(w->guiQueue()->dropped(), 0);
  QVERIFY(w->banner()->isHidden());  // the late restore did not start a countdown
  QCOMPARE(w->state(), LoginWindow::State::Launching);
}

void LoginWindowTest::windowGoneBeforeTheAnswer() {
  auto site = fake_site(false);
  Gate gate;
  site->backend->intercept = [&](const Request& r) -> std::optional<Response> {
    // Only the sign-in is held back. Other requests pass, so the start-up reads can finish while
    // the gate is still closed.
    if (is_password_grant(r)) gate.wait();
    return std::nullopt;
  };
  // A plain pointer, because the moment of deletion is what the test is about.
  auto* w = new LoginWindow(site->services);
  w->show();
  QTRY_COMPARE_WITH_TIMEOUT(w->state(), LoginWindow::State::Idle, 30000);
  QTRY_VERIFY_WITH_TIMEOUT(w->rememberKnown(), 30000);
  // The start-up reads (remembered session, protection check) have answered and
  // run, so the only call out when the window goes is the sign-in.
  QVERIFY(wait_for_workers(60000));
  QTRY_COMPARE_WITH_TIMEOUT(w->guiQueue()->pending(), 0, 30000);
  w->emailEntry()->setText(QStringLiteral("a@b.co"));
  w->passwordEntry()->setText(QStringLiteral("pw"));
  w->signInButton()->click();
  QVERIFY(gate.wait_for_waiters(1));
  // Holding a share keeps the queue alive after the window is deleted, so its counters can still
  // be read.
  const std::shared_ptr<GuiQueue> queue = w->guiQueue();
  delete w;  // closed while the sign-in is still out
  QVERIFY(queue->closed());
  // Still zero after closing, so the 1 found further down can only be the answer of the sign-in.
  QCOMPARE(queue->dropped(), 0);
  gate.open();
  QVERIFY(wait_for_workers(60000));
  // The worker's answer was refused at the door instead of reaching the dead window.
  QCOMPARE(queue->dropped(), 1);
  QCOMPARE(queue->pending(), 0);
}

void LoginWindowTest::missingSettingsAreSaidPlainly_data() {
  QTest::addColumn<QString>("problem");
  // What a fresh install without backend settings says, as the program words it.
  QString fresh;
  try {
    // No file exists at this path and neither value is given, so the call has to throw. Were it to
    // return instead, the text would stay empty and the check after the block would fail.
    load_installation_settings(std::nullopt, std::nullopt, "/nonexistent/_internal/backend.json");
  } catch (const std::exception& e) {
    fresh = QString::fromStdString(e.what());
  }
  QVERIFY(fresh.contains(QStringLiteral("_internal/backend.json")));
  QTest::newRow("fresh install") << fresh;
  QTest::newRow("settings file without keys") << QStringLiteral(
      "The backend settings file _internal/backend.json needs \"supabase_url\" and "
      "\"supabase_anon_key\"");
  QTest::newRow("short") << QStringLiteral("The backend is not configured.");
  // The counterpart to the other rows: with nothing to complain about, the button must be on and
  // green.
  QTest::newRow("none") << QString();
}

void LoginWindowTest::missingSettingsAreSaidPlainly() {
  QFETCH(QString, problem);
  auto site = fake_site(false);
  auto s = site->services;
  // Replaced before the window is created, and the text is captured by value so that the function
  // does not depend on this test's locals.
  s->config_problem = [problem] { return problem.toStdString(); };
  Window win(s);
  LoginWindow* w = win.w.get();
  // Showing the message can change the layout, so pending layout work is finished before anything
  // is measured or grabbed.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  w->layout()->activate();
  QLabel* line = w->errorLine();
  QCOMPARE(login_error(w), problem);
  // Nothing to sign in to: the button says so by being off, and Enter does nothing.
  QCOMPARE(w->signInButton()->isEnabled(), problem.isEmpty());
  {
    // Off looks off: not the green of a button to press, nor the darker green of one busy signing in.
    const QImage img = w->grab().toImage();
    const QColor fill = img.pixelColor(w->signInButton()->mapTo(w, QPoint(12, 25)));
    // Both sides are compared as truth values: either green is required when there is no problem
    // and forbidden when there is one.
    QCOMPARE(fill == dark_color("GREEN") || fill == dark_color("GREEN_D"), problem.isEmpty());
  }
  // The rest is about a visible message and does not apply to the row without one.
  if (problem.isEmpty()) return;
  QVERIFY(line->isVisible());
  // The label is as tall as its wrapped text, to the last word, and inside the window.
  QVERIFY2(line->height() >= line->heightForWidth(line->width()),
           qPrintable(QStringLiteral("%1 px for %2 px of text")
                          .arg(line->height())
                          .arg(line->heightForWidth(line->width()))));
  const QRect in_window(line->mapTo(w, QPoint(0, 0)), line->size());
  QVERIFY(w->rect().contains(in_window));
  // Laid out at its real width, the last line still fits under the ones above.
  QTextDocument doc;
  doc.setDefaultFont(line->font());
  // QTextDocument adds a margin of its own by default, which the label does not have; left in, it
  // would make the text look taller than it is. The 1 px allowed below covers rounding.
  doc.setDocumentMargin(0);
  doc.setPlainText(problem);
  doc.setTextWidth(line->contentsRect().width());
  QVERIFY2(doc.size().height() <= line->contentsRect().height() + 1,
           qPrintable(QStringLiteral("%1 > %2").arg(doc.size().height()).arg(line->contentsRect().height())));
  win.type(QStringLiteral("a@b.co"), QStringLiteral("pw"));
  QTest::keyClick(w->passwordEntry(), Qt::Key_Return);
  // A sign-in would have moved the state to SigningIn during the key press, so Idle right
  // afterwards shows that none was started. The message has to stay as well.
  QCOMPARE(w->state(), LoginWindow::State::Idle);
  QCOMPARE(login_error(w), problem);
}

// ---------- against the local backend ----------

void LoginWindowTest::backendSignInSucceeds() {
  // QSKIP leaves the test as skipped, not failed, so the suite also runs on a machine without the
  // backend.
  if (!uitest::backend_configured()) QSKIP("local backend not configured");
  const auto account = tarnwick::testing::create_account();
  auto services = default_services();
  Window win(services);
  QSignalSpy launched(win.w.get(), &LoginWindow::launchMain);
  win.type(QString::fromStdString(account.email), QString::fromStdString(account.password));
  win.w->signInButton()->click();
  QTRY_COMPARE_WITH_TIMEOUT(launched.count(), 1, 60000);
  QVERIFY(login_error(win.w.get()).isEmpty());
  // launchMain alone does not say who is signed in; the id is compared with that of the account
  // just created.
  QCOMPARE(get_user_id().value_or(""), account.user_id);
  // The client outlives this window, and the other backend tests use it too. Its session is
  // dropped so that they start signed out.
  get_client().forget_session();
}

void LoginWindowTest::backendWrongPassword() {
  if (!uitest::backend_configured()) QSKIP("local backend not configured");
  const auto account = tarnwick::testing::create_account();
  Window win(default_services());
  QSignalSpy launched(win.w.get(), &LoginWindow::launchMain);
  // The account exists, so the refusal is about the password alone. The text has to be the same
  // one the fake service leads to.
  win.type(QString::fromStdString(account.email), QStringLiteral("not-the-password"));
  win.w->signInButton()->click();
  QTRY_COMPARE_WITH_TIMEOUT(login_error(win.w.get()), QStringLiteral("Invalid email or password."), 60000);
  QCOMPARE(launched.count(), 0);
  QVERIFY(win.w->signInButton()->isEnabled());
}

void LoginWindowTest::backendRememberedSessionRestores() {
  if (!uitest::backend_configured()) QSKIP("local backend not configured");
  const auto account = tarnwick::testing::create_account();
  const std::filesystem::path file =
      std::filesystem::path(home_.path().toStdString()) / ".tarnwick" / "session.json";
  auto store = std::make_shared<SessionStore>(file, std::make_shared<TestProtector>(), get_client());
  // Copies the services themselves, not just the pointer, so the functions replaced below do not
  // leak into what default_services() hands to other tests.
  auto s = std::make_shared<Services>(*default_services());
  s->can_remember = [](std::string*) { return true; };
  // Each function holds its own share of the store, which therefore lives as long as the services
  // that call it.
  s->load_saved_session = [store] { return store->load_saved_session(); };
  s->save_session = [store](const Record& session) { store->save_session(session); };
  s->clear_saved_session = [store] { store->clear_saved_session(); };
  {
    // The inner block ends the first run: the window is destroyed and its workers are waited for
    // before the second window is created.
    Window first(s);
    QSignalSpy launched(first.w.get(), &LoginWindow::launchMain);
    first.w->rememberBox()->setChecked(true);
    first.type(QString::fromStdString(account.email), QString::fromStdString(account.password));
    first.w->signInButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(launched.count(), 1, 60000);
  }
  // Checked before the restart, so that a missing file is reported here and not as a countdown
  // that never comes.
  QVERIFY(std::filesystem::exists(file));
  get_client().forget_session();  // as at the next start: only the file is left

  std::unique_ptr<LoginWindow> w(new LoginWindow(s));
  w->setTickInterval(kTick);
  QList<int> ticks;
  connect(w.get(), &LoginWindow::countdownTicked, this, [&](int n) { ticks << n; });
  QSignalSpy launched(w.get(), &LoginWindow::launchMain);
  w->show();
  QTRY_COMPARE_WITH_TIMEOUT(launched.count(), 1, 60000);
  QCOMPARE(ticks, (QList<int>{4, 3, 2, 1}));
  // Nothing was typed into this window, so the address can only have come from the stored session.
  QCOMPARE(w->bannerText()->text(), QStringLiteral("Signed in as  ") + QString::fromStdString(account.email));
  // The restore has to sign the client in again and not merely show a banner, since the session
  // was forgotten above.
  QCOMPARE(get_user_id().value_or(""), account.user_id);
  w.reset();
  // Removes the stored session and signs the client out, so that tests running later do not find
  // this account.
  store->clear_saved_session();
  get_client().forget_session();
  wait_for_workers(60000);
}

void LoginWindowTest::unreadableRememberedSessionIsDroppedAndSaid_data() {
  QTest::addColumn<QByteArray>("file");  // empty: no file
  QTest::addColumn<bool>("said");
  // A parser that goes one call deeper for each bracket could run out of stack on these 120,000
  // bytes. The file has to count as unreadable instead of ending the program.
  QTest::newRow("arrays nested 60,000 deep") << (QByteArray(60000, '[') + QByteArray(60000, ']')) << true;
  QByteArray objects;
  // Each round adds 16 bytes and opens one more object that is never closed, about 960,000 bytes
  // in all. This tests depth together with a file that ends too early.
  for (int i = 0; i < 60000; ++i) objects += "{\"access_token\":";
  QTest::newRow("objects nested 60,000 deep, truncated") << objects << true;
  QTest::newRow("truncated") << QByteArray(R"({"format":1,"protection":"test","data":"VGhl)") << true;
  // The JSON is complete and names the right protection, so unlike the rows above this one is not
  // refused for its syntax.
  QTest::newRow("protected for another user")
      << QByteArray(R"({"format":1,"protection":"test","data":"AAAA"})") << true;
  // A missing file is the normal first start, so nothing may be said about it.
  QTest::newRow("no file") << QByteArray() << false;
}

void LoginWindowTest::unreadableRememberedSessionIsDroppedAndSaid() {
  QFETCH(QByteArray, file);
  QFETCH(bool, said);
  auto site = fake_site(false);
  QTemporaryDir dir;
  const std::filesystem::path path = std::filesystem::path(dir.path().toStdString()) / "session.json";
  if (!file.isEmpty()) {
    QFile f(QString::fromStdString(path.string()));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
  }
  auto store = std::make_shared<SessionStore>(path, std::make_shared<TestProtector>(), *site->client);
  // A copy of the services, so that the functions set below are replaced for this window only.
  auto s = std::make_shared<Services>(*site->services);
  s->load_saved_session = [store] { return store->load_saved_session(); };
  std::atomic<bool> asked{false};
  s->take_restore_notice = [store, &asked] {
    // The notice is taken before the flag is set, so a true flag means that the store has really
    // been asked.
    std::string n = store->take_restore_notice();
    asked = true;
    return n;
  };
  Window win(s);
  // Waiting for the question first matters in the row without a file: an empty error line proves
  // nothing until the notice has been asked for.
  QTRY_VERIFY_WITH_TIMEOUT(asked.load(), 30000);
  QTRY_COMPARE_WITH_TIMEOUT(win.w->state(), LoginWindow::State::Idle, 30000);
  // Loading alone has to remove the unreadable file, or the same message would return at each
  // start. In the row without a file this holds from the beginning.
  QVERIFY(!std::filesystem::exists(path));
  QCOMPARE(login_error(win.w.get()),
           said ? QStringLiteral("The remembered session could not be read and was removed — please sign in.")
                : QString());
  // The form is there to sign in with.
  QVERIFY(win.w->banner()->isHidden());
  QVERIFY(win.w->emailEntry()->isEnabled());
  QVERIFY(win.w->signInButton()->isEnabled());
  // The helper's destructor repeats these two steps later, which does nothing more: the pointer is
  // empty by then and the workers have ended.
  win.w.reset();
  wait_for_workers(60000);
  store.reset();
}

// Provides main() with a QApplication and runs the slots of the class. The include after it is
// needed because a class with Q_OBJECT is defined in this source file, so its generated code has
// to be compiled here.
QTEST_MAIN(LoginWindowTest)
#include "login_window_test.moc"
