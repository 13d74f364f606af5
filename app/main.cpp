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
  // Closing does not wait for work under way; a worker still in a backend call,
  // or an engine thread finishing its pass or run, must not meet what the end
  // of main and the exit handlers tear down.
  if (tarnwick::ui::active_workers() > 0 || tarnwick::background_threads() > 0) std::_Exit(rc);
  return rc;
}
