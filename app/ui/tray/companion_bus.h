#pragma once
// Where the pages tell the all-day companion (tray, notifications, log file)
// what happened, without knowing it: one process-wide object with a signal per
// kind of report, emitted on the GUI thread.
#include <QObject>
#include <QString>

#include "records.h"

namespace tarnwick::ui {

class CompanionBus : public QObject {
  Q_OBJECT
 signals:
  void syncStarted();
  void syncStopped();
  // The folder watch's status report; `polling` is whether the page polls.
  void syncStatus(bool polling, bool connected, const QString& message);
  void syncEntry(const tarnwick::Record& entry);
  void syncError(const QString& message);
  // A DWT run ended; `failed` when it (or the service's reply) failed.
  void dwtRun(bool failed, const QString& text);
  void loadError(const QString& message);
};

CompanionBus& companion_bus();

}  // namespace tarnwick::ui
