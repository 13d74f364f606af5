// The desktop shortcut through PowerShell, end to end: the page starts the
// program named powershell found on PATH (here a stand-in that records its
// arguments and writes the link file the way the shell's shortcut object
// would), with a home folder whose path holds characters PowerShell would
// otherwise act on.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <cstdlib>
#include <optional>

#include "settings_fixture.h"
#include "ui/theme/theme.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace Qt::StringLiterals;
using tarnwick::uitest::ScriptedPrompter;
using tarnwick::uitest::SettingsPage;

namespace {

// Sets an environment variable (UTF-8) for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const QByteArray& value) : name_(name) {
    if (qEnvironmentVariableIsSet(name)) old_ = qEnvironmentVariable(name).toUtf8();
    put(value);
  }
  ~EnvVar() {
    if (old_)
      put(*old_);
    else
      qunsetenv(name_);
  }

 private:
  void put(const QByteArray& utf8) {
#ifdef _WIN32
    // The narrow environment is in the ANSI code page, which cannot hold every
    // character of a path: set the wide one, which the program reads.
    _wputenv_s(QString::fromLatin1(name_).toStdWString().c_str(),
               QString::fromUtf8(utf8).toStdWString().c_str());
#else
    qputenv(name_, utf8);
#endif
  }

  // Only the pointer is kept, so the name must outlive the object. The tests pass string literals.
  const char* name_;
  std::optional<QByteArray> old_;
};

// The folder goes in front of the existing PATH, so its powershell is found before a real one,
// while other programs can still be found.
QByteArray path_with(const QString& dir) {
  return QFile::encodeName(dir) + QDir::listSeparator().toLatin1() + qgetenv("PATH");
}

// Every invocation the stand-in recorded: its arguments.
QList<QStringList> recorded(const QString& log) {
  QFile f(log);
  QList<QStringList> out;
  if (!f.open(QIODevice::ReadOnly)) return out;
  // One line per call, with a NUL after each argument. "-NoProfile", "-Command" and a script thus
  // split into four pieces, the last of them empty. This relies on no argument containing a line
  // break.
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    QStringList args;
    for (const QByteArray& a : line.split('\0')) args << QString::fromUtf8(a);
    args.removeLast();  // after the last NUL
    out << args;
  }
  return out;
}

QStringList files_under(const QString& dir) {
  QStringList out;
  // System: Qt on Windows takes a .lnk file for a shortcut to follow, and the
  // stand-in's is not a real one, so it counts as a broken link.
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
  out.sort();
  return out;
}

}  // namespace

class ShortcutPowerShellTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { apply_theme(*qApp); }
  void linkHoldsExactlyThePathsWhateverTheyContain();
  void failureShowsPowerShellsErrorText_data();
  void failureShowsPowerShellsErrorText();
  void powerShellNotFound();
  void powerShellThatNeverEndsIsStopped();
  void windowClosedWhilePowerShellRuns();
};

void ShortcutPowerShellTest::linkHoldsExactlyThePathsWhateverTheyContain() {
  ScriptedPrompter prompts;
  SettingsPage p;
  p.view->shortcutMaker()->setKind(ShortcutKind::windows_link);
  QTemporaryDir base;
#ifdef _WIN32
  // A name Windows allows (no ':'), with a variable PowerShell would expand.
  const QString home = base.filePath(QStringLiteral("Ann $HOME `n O'Brien’s; $(New-Item x)"));
#else
  const QString home = base.filePath(QStringLiteral("Ann $env:PATH `n O'Brien’s; $(New-Item x)"));
#endif
  QVERIFY(QDir().mkpath(home + QStringLiteral("/Desktop")));
  const QString log = base.filePath(QStringLiteral("ps.log"));
  EnvVar path("PATH", path_with(QStringLiteral(FAKE_POWERSHELL_DIR)));
  EnvVar h("HOME", home.toUtf8());
  EnvVar up("USERPROFILE", home.toUtf8());
  EnvVar l("TARNWICK_FAKE_PS_LOG", QFile::encodeName(log));

  const QString link = home + QStringLiteral("/Desktop/Tarnwick Divovu.lnk");
  for (int press = 1; press <= 2; ++press) {  // the second press replaces the link
    p.view->shortcutButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!p.view->shortcutMaker()->busy(), 60000);
    QCOMPARE(p.view->shortcutLabel()->text(), QStringLiteral("✓  Shortcut created on Desktop"));
    QVERIFY(p.view->shortcutButton()->isEnabled());
    QCOMPARE(recorded(log).size(), press);
  }
  QCOMPARE(prompts.prompts().size(), size_t(0));

  const QStringList args = recorded(log).front();
  QCOMPARE(args.size(), 3);
  QCOMPARE(args[0], QStringLiteral("-NoProfile"));
  QCOMPARE(args[1], QStringLiteral("-Command"));
  QVERIFY(args[2].contains(QStringLiteral("New-Object -ComObject WScript.Shell")));
  QVERIFY(args[2].endsWith(QStringLiteral("$link.Save()")));

  // The link sits at exactly that path and carries exactly these values.
  QCOMPARE(files_under(home), QStringList{QStringLiteral("Desktop/Tarnwick Divovu.lnk")});
  QFile f(link);
  QVERIFY(f.open(QIODevice::ReadOnly));
  const QString exe = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
  const QString folder =
      QDir::toNativeSeparators(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
  // No bundled icon beside the test program: the program's own, index 0.
  QCOMPARE(QString::fromUtf8(f.readAll()).split(u'\n'),
           (QStringList{u"TargetPath="_s + exe, u"Arguments="_s, u"WorkingDirectory="_s + folder,
                        u"IconLocation="_s + exe + u", 0"_s, u"Description=Tarnwick Divovu"_s, u""_s}));
}

// Three sources for the detail in the box: the error text as written, the message for a folder
// that is not there, and the exit code when the error output is blank. The last row uses a space
// because an empty value would mean that no failure is requested.
void ShortcutPowerShellTest::failureShowsPowerShellsErrorText_data() {
  QTest::addColumn<bool>("desktop");
  QTest::addColumn<QByteArray>("fail");
  QTest::addColumn<QString>("detail");
  QTest::newRow("error output") << true << QByteArray("Access is denied.\r\n")
                                << QStringLiteral("Access is denied.");
  QTest::newRow("no Desktop folder") << false << QByteArray() << QStringLiteral("Unable to save shortcut");
  QTest::newRow("no error output") << true << QByteArray(" ")
                                   << QStringLiteral("PowerShell ended with exit code 1.");
}

void ShortcutPowerShellTest::failureShowsPowerShellsErrorText() {
  QFETCH(bool, desktop);
  QFETCH(QByteArray, fail);
  QFETCH(QString, detail);
  ScriptedPrompter prompts;
  SettingsPage p;
  p.view->shortcutMaker()->setKind(ShortcutKind::windows_link);
  QTemporaryDir home;
  if (desktop) QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Desktop")));
  EnvVar path("PATH", path_with(QStringLiteral(FAKE_POWERSHELL_DIR)));
  EnvVar h("HOME", home.path().toUtf8());
  EnvVar up("USERPROFILE", home.path().toUtf8());
  // Optional, so that the variable is set only for rows that ask for a failure and is still
  // restored at the end of the test.
  std::optional<EnvVar> f;
  if (!fail.isEmpty()) f.emplace("TARNWICK_FAKE_PS_FAIL", fail);
  p.view->shortcutButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!p.view->shortcutMaker()->busy(), 60000);
  QCOMPARE(p.view->shortcutLabel()->text(), QStringLiteral("✗  Failed — see console"));
  QCOMPARE(prompts.count("error"), 1);
  QCOMPARE(prompts.prompts().back().title, QStringLiteral("Shortcut Error"));
  const QString text = prompts.prompts().back().text;
  QVERIFY2(text.startsWith(QStringLiteral("Could not create shortcut:\n")) && text.contains(detail),
           qPrintable(text));
  // A failure must release the button again, or the user could not retry.
  QVERIFY(p.view->shortcutButton()->isEnabled());
}

void ShortcutPowerShellTest::powerShellNotFound() {
  ScriptedPrompter prompts;
  SettingsPage p;
  p.view->shortcutMaker()->setKind(ShortcutKind::windows_link);
  QTemporaryDir empty;
  EnvVar path("PATH", QFile::encodeName(empty.path()));
  p.view->shortcutButton()->click();
  // No waiting is needed: without a program to start, the failure is reported within the click.
  QVERIFY(!p.view->shortcutMaker()->busy());
  QCOMPARE(p.view->shortcutLabel()->text(), QStringLiteral("✗  PowerShell not found"));
  QCOMPARE(prompts.count("error"), 1);
  QCOMPARE(prompts.prompts().back().title, QStringLiteral("Shortcut Error"));
  QCOMPARE(
      prompts.prompts().back().text,
      QStringLiteral("PowerShell is required to create a desktop shortcut and was not found on this PC."));
}

void ShortcutPowerShellTest::powerShellThatNeverEndsIsStopped() {
  ScriptedPrompter prompts;
  SettingsPage p;
  p.view->shortcutMaker()->setKind(ShortcutKind::windows_link);
  p.view->shortcutMaker()->setTimeout(300);
  QTemporaryDir home;
  QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Desktop")));
  EnvVar path("PATH", path_with(QStringLiteral(FAKE_POWERSHELL_DIR)));
  EnvVar h("HOME", home.path().toUtf8());
  EnvVar up("USERPROFILE", home.path().toUtf8());
  EnvVar hang("TARNWICK_FAKE_PS_HANG", "1");
  p.view->shortcutButton()->click();
  QVERIFY(p.view->shortcutMaker()->busy());
  QVERIFY(!p.view->shortcutButton()->isEnabled());
  QCOMPARE(p.view->shortcutLabel()->text(), QStringLiteral("Creating shortcut…"));
  p.view->shortcutButton()->click();  // ignored while one runs
  // This limit is far above the one set on the shortcut maker, so a slow machine does not fail the
  // test.
  QTRY_VERIFY_WITH_TIMEOUT(!p.view->shortcutMaker()->busy(), 60000);
  QCOMPARE(p.view->shortcutLabel()->text(), QStringLiteral("✗  Failed — see console"));
  QCOMPARE(prompts.count("error"), 1);
  QCOMPARE(prompts.prompts().back().text,
           QStringLiteral("Could not create shortcut:\nPowerShell did not finish in time and was stopped."));
  QVERIFY(p.view->shortcutButton()->isEnabled());
}

// Closes the page in the middle of a call. The prompter and the variables are declared outside the
// inner block, so they are still in place while the page is taken down and can catch a late error
// box.
void ShortcutPowerShellTest::windowClosedWhilePowerShellRuns() {
  ScriptedPrompter prompts;
  QTemporaryDir home;
  const QString log = home.filePath(QStringLiteral("ps.log"));
  EnvVar path("PATH", path_with(QStringLiteral(FAKE_POWERSHELL_DIR)));
  EnvVar h("HOME", home.path().toUtf8());
  EnvVar up("USERPROFILE", home.path().toUtf8());
  EnvVar hang("TARNWICK_FAKE_PS_HANG", "1");
  EnvVar l("TARNWICK_FAKE_PS_LOG", QFile::encodeName(log));
  {
    SettingsPage p;
    p.view->shortcutMaker()->setKind(ShortcutKind::windows_link);
    p.view->shortcutButton()->click();
    QVERIFY(p.view->shortcutMaker()->busy());
    QTRY_COMPARE_WITH_TIMEOUT(recorded(log).size(), 1, 60000);  // it is running
  }
  // The page went with PowerShell still running: stopped, and nothing shown.
  QCOMPARE(prompts.prompts().size(), size_t(0));
}

// This file is a test program of its own, with its own main() and QApplication.
QTEST_MAIN(ShortcutPowerShellTest)
#include "shortcut_powershell_test.moc"
