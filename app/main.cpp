// Program entry: the look, the login window, the event loop.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "companion/autostart.h"
#include "companion/log_file.h"
#include "ui/app_flow.h"
#include "ui/gui_queue.h"
#include "ui/theme/theme.h"
#include "util/background_threads.h"
#include "util/files.h"

int main(int argc, char** argv) {
  QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Tarnwick Divovu"));
  app.setQuitOnLastWindowClosed(false);
  tarnwick::ui::apply_theme(app);

  // The log file beside the settings, written by its own worker.
  tarnwick::LogFile log(tarnwick::log_folder_for_home(tarnwick::home_folder()));
  if (const char* key = std::getenv("TARNWICK_SUPABASE_ANON_KEY")) log.add_secret(key);
  tarnwick::set_program_log(&log);
  bool at_logon = false;
  for (int i = 1; i < argc; ++i)
    if (tarnwick::kAutostartArgument == argv[i]) at_logon = true;
  tarnwick::log_event(tarnwick::LogKind::program, at_logon ? "Started at sign-in" : "Started");

  tarnwick::ui::AppFlow flow;
  tarnwick::ui::CompanionOptions companion;
  companion.started_at_logon = at_logon;
  flow.setCompanionOptions(companion);
  QObject::connect(&flow, &tarnwick::ui::AppFlow::finished, &app, &QApplication::quit, Qt::QueuedConnection);
  flow.start();
  const int rc = app.exec();
  tarnwick::log_event(tarnwick::LogKind::program, "Ended");
  log.flush();
  std::fflush(nullptr);
  // Closing stopped the engines, which cancels their transfers: their threads
  // end within moments. One still alive 2 s on (or a worker still in a backend
  // call) must not meet what the end of main and the exit handlers tear down,
  // so then the program leaves at once instead.
  const bool engines_ended = tarnwick::wait_for_background_threads(std::chrono::seconds(2));
  if (!engines_ended || tarnwick::ui::active_workers() > 0) std::_Exit(rc);
  return rc;
}
