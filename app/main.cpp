// Program entry: the look, the login window, the event loop.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "ui/app_flow.h"
#include "ui/gui_queue.h"
#include "ui/theme/theme.h"
#include "util/background_threads.h"

int main(int argc, char** argv) {
  QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Tarnwick Divovu"));
  app.setQuitOnLastWindowClosed(false);
  tarnwick::ui::apply_theme(app);

  tarnwick::ui::AppFlow flow;
  QObject::connect(&flow, &tarnwick::ui::AppFlow::finished, &app, &QApplication::quit, Qt::QueuedConnection);
  flow.start();
  const int rc = app.exec();
  std::fflush(nullptr);
  // Closing stopped the engines, which cancels their transfers: their threads
  // end within moments. One still alive 2 s on (or a worker still in a backend
  // call) must not meet what the end of main and the exit handlers tear down,
  // so then the program leaves at once instead.
  const bool engines_ended = tarnwick::wait_for_background_threads(std::chrono::seconds(2));
  if (!engines_ended || tarnwick::ui::active_workers() > 0) std::_Exit(rc);
  return rc;
}
