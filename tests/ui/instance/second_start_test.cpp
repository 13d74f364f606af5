// One copy per user and PC: the real program started twice, at once, and
// after the first copy was killed, each time in a private home folder.
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>
#include <vector>

#include "instance/instance.h"

using namespace std::chrono_literals;

namespace {

constexpr int kGenerousMs = 120000;

class SecondStartTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::vector<std::unique_ptr<QProcess>> started_;

  QString home() const { return dir_.filePath(QStringLiteral("home")); }
  QString channel() const {
    return QString::fromStdString(tarnwick::instance_channel_name(
        tarnwick::current_instance_identity(), std::filesystem::path(home().toStdU16String())));
  }

  QProcess* start() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#ifdef _WIN32
    // As Windows starts it: the home is the profile folder, temporary files go
    // to TEMP, and the channel is a named pipe of the session (no folder).
    env.insert(QStringLiteral("USERPROFILE"), QDir::toNativeSeparators(home()));
    env.remove(QStringLiteral("HOMEDRIVE"));
    env.remove(QStringLiteral("HOMEPATH"));
    const QString tmp = QDir::toNativeSeparators(dir_.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("TEMP"), tmp);
    env.insert(QStringLiteral("TMP"), tmp);
#else
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("TMPDIR"), dir_.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("run")));
#endif
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No backend: the login window only says so, and nothing goes on the network.
    env.remove(QStringLiteral("TARNWICK_SUPABASE_URL"));
    env.remove(QStringLiteral("TARNWICK_SUPABASE_ANON_KEY"));
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
#ifdef _WIN32
    // A whole Windows path with its drive (a cross build names it from its own
    // file system's root).
    p->setProgram(QDir::toNativeSeparators(QFileInfo(QStringLiteral(TARNWICK_PROGRAM)).absoluteFilePath()));
#else
    p->setProgram(QStringLiteral(TARNWICK_PROGRAM));
#endif
    p->start();
    if (!p->waitForStarted(kGenerousMs)) return nullptr;
    started_.push_back(std::move(p));
    return started_.back().get();
  }

  // What the copy serving the channel answers to "activate", polled until one
  // answers or the time runs out (empty then).
  QByteArray askUntilAnswered() {
    const QDeadlineTimer deadline(kGenerousMs);
    while (!deadline.hasExpired()) {
      QLocalSocket s;
#ifdef _WIN32
      s.connectToServer(channel());
#else
      // The program's socket file lies in its own temporary folder, not ours.
      s.connectToServer(QDir(dir_.filePath(QStringLiteral("tmp"))).filePath(channel()));
#endif
      if (s.waitForConnected(2000)) {
        s.write("activate\n");
        while (!s.canReadLine() && s.waitForReadyRead(5000)) {
        }
        if (s.canReadLine()) return s.readLine().trimmed();
      }
      QTest::qWait(50);  // polling interval, not a synchronisation
    }
    return {};
  }

  static bool endsWithin(QProcess* p, int ms) {
    return p->state() == QProcess::NotRunning || p->waitForFinished(ms);
  }

  static void expectHandedOver(QProcess* p) {
    QVERIFY2(endsWithin(p, kGenerousMs), "the second start did not end");
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);
    const QByteArray err = p->readAllStandardError();
    QVERIFY2(err.contains(QByteArray(tarnwick::kSecondStartActivatedText.data())), err.constData());
  }

 private slots:
  void init() {
    QVERIFY(dir_.isValid());
    for (const char* sub : {"home", "tmp", "run"})
      QVERIFY(QDir(dir_.path()).mkpath(QString::fromLatin1(sub)));
    QFile::setPermissions(dir_.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  void cleanup() {
    for (auto& p : started_) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(kGenerousMs);
      }
    }
    started_.clear();
    QDir(home()).removeRecursively();
    QDir(home()).mkpath(QStringLiteral("."));
  }

  void secondStartBringsTheFirstToTheFront() {
    QProcess* first = start();
    QVERIFY(first);
    // The first copy raises its (login) window when asked.
    QCOMPARE(askUntilAnswered(), QByteArray("activated"));
    for (int i = 0; i < 2; ++i) {
      QProcess* again = start();
      QVERIFY(again);
      expectHandedOver(again);
    }
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(askUntilAnswered(), QByteArray("activated"));
  }

  void twoStartsAtOnceLeaveOneCopy() {
    QProcess* a = start();
    QProcess* b = start();
    QVERIFY(a && b);
    // Whichever took the lock first stays; the other hands over to it.
    const QDeadlineTimer deadline(kGenerousMs);
    while (a->state() != QProcess::NotRunning && b->state() != QProcess::NotRunning && !deadline.hasExpired())
      QTest::qWait(50);
    QProcess* gone = a->state() == QProcess::NotRunning ? a : b;
    QProcess* stays = gone == a ? b : a;
    QVERIFY2(gone->state() == QProcess::NotRunning, "neither start ended");
    expectHandedOver(gone);
    QCOMPARE(askUntilAnswered(), QByteArray("activated"));
    QCOMPARE(stays->state(), QProcess::Running);
  }

  void aCrashedCopyDoesNotBlockTheNextStart() {
    QProcess* first = start();
    QVERIFY(first);
    QCOMPARE(askUntilAnswered(), QByteArray("activated"));
    first->kill();
    QVERIFY(first->waitForFinished(kGenerousMs));
#ifndef _WIN32
    // Its channel's socket file is left behind, answering no one.
    QVERIFY(QFile::exists(QDir(dir_.filePath(QStringLiteral("tmp"))).filePath(channel())));
#endif
    QProcess* next = start();
    QVERIFY(next);
    QCOMPARE(askUntilAnswered(), QByteArray("activated"));
    QCOMPARE(next->state(), QProcess::Running);
    QProcess* again = start();
    QVERIFY(again);
    expectHandedOver(again);
  }
};

}  // namespace

QTEST_GUILESS_MAIN(SecondStartTest)
#include "second_start_test.moc"
