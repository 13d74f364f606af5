#pragma once
// The program's side of "one copy per user and PC" (instance/instance.h): the
// lock that serialises starts, the question to a running copy and, for the
// copy that stays, the local server that answers later starts.
#include <QObject>
#include <QString>
#include <functional>

#include "instance/instance.h"

class QLocalServer;

namespace tarnwick {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // `activate` brings this copy's window to the front; whether it could.
  SingleInstance(QString channel, QString lock_path, std::function<bool()> activate,
                 QObject* parent = nullptr);

  // True: this start is the one copy and serves the channel from now on.
  // False: a running copy answered; reply() says how.
  bool claim();
  ActivationReply reply() const { return reply_; }
  // Stops answering: the program is ending, and a start now should not wait
  // for an event loop that no longer runs.
  void release();

 private:
  bool askRunningCopy();
  void serve();

  QString channel_;
  QString lock_path_;
  std::function<bool()> activate_;
  QLocalServer* server_ = nullptr;
  ActivationReply reply_ = ActivationReply::NoAnswer;
};

}  // namespace tarnwick
