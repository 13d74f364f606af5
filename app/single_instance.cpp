#include "single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarnwick {

namespace {

// Generous: a loaded PC may take long to start the first copy's channel.
constexpr int kLockWaitMs = 30000;
constexpr int kConnectMs = 5000;
constexpr int kAnswerMs = 15000;

QByteArray line_of(std::string_view text) { return QByteArray(text.data(), qsizetype(text.size())) + '\n'; }

}  // namespace

SingleInstance::SingleInstance(QString channel, QString lock_path, std::function<bool()> activate,
                               QObject* parent)
    : QObject(parent),
      channel_(std::move(channel)),
      lock_path_(std::move(lock_path)),
      activate_(std::move(activate)) {}

bool SingleInstance::claim() {
  QDir().mkpath(QFileInfo(lock_path_).absolutePath());
  QLockFile lock(lock_path_);
  // Stale only when its process is gone: a crashed start never blocks the next.
  lock.setStaleLockTime(0);
  const bool locked = lock.tryLock(kLockWaitMs);
  if (!locked)
    std::fprintf(stderr, "Another start of the program holds %s; going on without waiting for it.\n",
                 qPrintable(lock_path_));
  // From here on, alone: a copy that was starting has finished and serves.
  if (askRunningCopy()) return false;
  // No one answers: a channel left by a copy that crashed may be removed.
  QLocalServer::removeServer(channel_);
  serve();
  return true;
}

bool SingleInstance::askRunningCopy() {
  QLocalSocket socket;
  socket.connectToServer(channel_);
  if (!socket.waitForConnected(kConnectMs)) return false;
#ifdef _WIN32
  // Windows lets the process the user just started hand its right to take the
  // foreground to the running copy; otherwise the copy could only flash.
  AllowSetForegroundWindow(ASFW_ANY);
#endif
  socket.write(line_of(kInstanceActivate));
  socket.flush();
  const QDeadlineTimer deadline(kAnswerMs);
  while (!socket.canReadLine() && !deadline.hasExpired() && socket.state() == QLocalSocket::ConnectedState)
    socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
  const QByteArray answer = socket.canReadLine() ? socket.readLine() : socket.readAll();
  reply_ = parse_activation_reply(std::string_view(answer.constData(), std::size_t(answer.size())));
  return true;
}

void SingleInstance::release() {
  if (server_) server_->close();
}

void SingleInstance::serve() {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(channel_)) {
    std::fprintf(stderr, "Later starts of the program cannot reach this one: %s\n",
                 qPrintable(server_->errorString()));
    return;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* s = server_->nextPendingConnection()) {
      connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      connect(s, &QLocalSocket::readyRead, s, [this, s] {
        if (!s->canReadLine()) return;
        const QByteArray request = s->readLine().trimmed();
        if (request != QByteArray(kInstanceActivate.data(), qsizetype(kInstanceActivate.size()))) {
          s->disconnectFromServer();
          return;
        }
        const bool raised = activate_ && activate_();
        s->write(line_of(activation_reply_line(raised)));
        s->disconnectFromServer();  // after the answer has been written
      });
    }
  });
}

}  // namespace tarnwick
