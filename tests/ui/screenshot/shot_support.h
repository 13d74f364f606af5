/*
 * Keeps the Qt event loop turning while the tool waits, so that loads, timers and repaints go on
 * between its steps.
 */
#pragma once
// The screenshot tool's waiting and saving, shared by its parts.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWidget>
#include <cstdio>
#include <functional>

namespace shots {

// `cond` is tested before the clock, so one that already holds succeeds even with a timeout of 0.
inline bool wait_until(const std::function<bool()>& cond, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

inline void settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

inline bool save(QWidget* w, const QDir& dir, const QString& name) {
  // Gives pending layout and paint events time to run before the grab.
  settle(150);
  const QString path = dir.filePath(name);
  const bool ok = w->grab().save(path);
  std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
  return ok;
}

}  // namespace shots
