#pragma once
// Makes the desktop shortcut to the program: a Windows link through PowerShell
// (the program named powershell on PATH, started with an argument vector and no
// shell), or the launcher file where the platform has its own kind. One at a
// time; the outcome comes through done().
#include <QObject>
#include <QString>

#include "settings_page/desktop_shortcut.h"

class QProcess;

namespace tarnwick::ui {

class DesktopShortcutMaker : public QObject {
  Q_OBJECT
 public:
  enum class Outcome { created, failed, powershell_missing };

  explicit DesktopShortcutMaker(QObject* parent = nullptr);
  ~DesktopShortcutMaker() override;

  void setKind(ShortcutKind kind) { kind_ = kind; }
  ShortcutKind kind() const { return kind_; }
  // How long PowerShell may take before it is stopped and the attempt fails.
  void setTimeout(int ms) { timeout_ms_ = ms; }
  static constexpr int kTimeoutMs = 120000;
  // True while PowerShell runs.
  bool busy() const { return proc_ != nullptr; }

  // Starts making the shortcut; false when one is under way. done() may come
  // before this returns (the launcher file, a missing PowerShell).
  bool start();

 signals:
  // `failure` is the error box's text when the outcome is failed.
  void done(Outcome outcome, const QString& failure);

 private:
  void runPowerShell(const ShortcutProperties& props);
  void writeDesktopEntry(const ShortcutProperties& props);
  void finish(Outcome outcome, const QString& failure = {});

  ShortcutKind kind_ = platform_shortcut_kind();
  int timeout_ms_ = kTimeoutMs;
  QProcess* proc_ = nullptr;
};

}  // namespace tarnwick::ui
