/*
 * Makes a desktop shortcut to the running executable and reports the result through done().
 * start() works out the paths and branches on kind_: a Windows link is handed to a PowerShell
 * child process and normally ends later, from the event loop, while the other kind is written as a
 * file before start() returns. Both branches end in finish(). The shared state is proc_, set only
 * while a process is under way; each process handler compares it with its own pointer, so the
 * first one to report silences the rest.
 */
#include "ui/desktop_shortcut_maker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>

#include "settings/settings.h"
#include "ui/text.h"

namespace tarnwick::ui {

namespace {

QString failure_box(const QString& error_output, const QString& description) {
  return to_qstring(shortcut_failure_text(error_output.toStdString(), description.toStdString()));
}

}  // namespace

DesktopShortcutMaker::DesktopShortcutMaker(QObject* parent) : QObject(parent) {}

DesktopShortcutMaker::~DesktopShortcutMaker() {
  // A PowerShell still running is stopped; its end reaches no one.
  if (proc_) {
    // Disconnected before the kill, because the end of the process would otherwise run a handler
    // on an object that is being destroyed. The process is a child of this object and is deleted
    // with it.
    proc_->disconnect(this);
    proc_->kill();
  }
}

bool DesktopShortcutMaker::start() {
  if (proc_) return false;
  namespace fs = std::filesystem;
  const fs::path exe =
      path_from_utf8(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString());
  const bool icon = QFileInfo::exists(QString::fromStdString(path_utf8(bundled_icon_path(exe))));
  if (kind_ == ShortcutKind::windows_link) {
    runPowerShell(shortcut_properties(exe, home_folder() / "Desktop", kind_, icon));
  } else {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    writeDesktopEntry(shortcut_properties(exe, path_from_utf8(desktop.toStdString()), kind_, icon));
  }
  // True means that the attempt was taken on, not that it worked: failures arrive only through
  // done().
  return true;
}

void DesktopShortcutMaker::runPowerShell(const ShortcutProperties& props) {
  // Looked up on PATH here, so that the program started is the one found
  // there, not one in the current folder.
  const QString program = QStandardPaths::findExecutable(to_qstring(kPowerShellProgram));
  if (program.isEmpty()) return finish(Outcome::powershell_missing);
  QStringList args;
  for (const std::string& a : powershell_arguments(props)) args << to_qstring(a);
  auto* proc = new QProcess(this);
  proc_ = proc;
  // With the null device as its input, a PowerShell that tries to read gets end of file instead of
  // waiting.
  proc->setStandardInputFile(QProcess::nullDevice());
  connect(proc, &QProcess::finished, this, [this, proc](int code, QProcess::ExitStatus status) {
    // finish() clears proc_, so a signal that comes after the outcome was reported no longer
    // matches and is dropped.
    if (proc_ != proc) return;
    if (status == QProcess::NormalExit && code == 0) return finish(Outcome::created);
    const QString why = status == QProcess::NormalExit
                            ? QStringLiteral("PowerShell ended with exit code %1.").arg(code)
                            : QStringLiteral("PowerShell stopped unexpectedly.");
    finish(Outcome::failed, failure_box(QString::fromLocal8Bit(proc->readAllStandardError()), why));
  });
  connect(proc, &QProcess::errorOccurred, this, [this, proc](QProcess::ProcessError e) {
    // A process that fails to start never emits finished, so that case is reported here. A crash
    // emits both signals and is left to the finished handler, which also passes on the standard
    // error text.
    if (proc_ != proc || e != QProcess::FailedToStart) return;
    finish(Outcome::failed, failure_box({}, proc->errorString()));
  });
  // A PowerShell that never ends must not keep the button locked.
  auto* limit = new QTimer(proc);
  limit->setSingleShot(true);
  connect(limit, &QTimer::timeout, this, [this, proc] {
    if (proc_ != proc) return;
    // Cut off before the kill, so that the finished handler does not report the kill as an
    // unexpected stop.
    proc->disconnect(this);
    proc->kill();
    finish(Outcome::failed,
           failure_box({}, QStringLiteral("PowerShell did not finish in time and was stopped.")));
  });
  limit->start(timeout_ms_);
  // An argument vector, no shell: nothing in the paths is read as a command.
  proc->start(program, args, QIODevice::ReadOnly);
}

void DesktopShortcutMaker::writeDesktopEntry(const ShortcutProperties& props) {
  const QString link = QString::fromStdString(path_utf8(props.link));
  const QString folder = QFileInfo(link).absolutePath();
  if (!QFileInfo(folder).isDir())
    return finish(Outcome::failed,
                  failure_box({}, QStringLiteral("The desktop folder %1 does not exist.").arg(folder)));
  // The content goes to a temporary file that replaces the target only on commit(), so a failed
  // write leaves an existing launcher as it was.
  QSaveFile file(link);
  const QByteArray content = QByteArray::fromStdString(desktop_entry_content(props));
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
    return finish(Outcome::failed, failure_box({}, file.errorString()));
  // Launchers on the desktop start only when they are executable.
  if (!QFile::setPermissions(link, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
    return finish(Outcome::failed,
                  failure_box({}, QStringLiteral("Could not make %1 executable.").arg(link)));
  finish(Outcome::created);
}

void DesktopShortcutMaker::finish(Outcome outcome, const QString& failure) {
  if (proc_) {
    // Deleted later, not now: this can run inside a signal of the process or of its child timer.
    // proc_ is cleared before done() is emitted, so a slot may call start() again at once.
    proc_->deleteLater();
    proc_ = nullptr;
  }
  emit done(outcome, failure);
}

}  // namespace tarnwick::ui
