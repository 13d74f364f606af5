// Program entry: the look, the login window, the event loop.
#include <QApplication>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "companion/autostart.h"
#include "companion/log_file.h"
#include "instance/instance.h"
#include "settings/settings.h"
#include "single_instance.h"
#include "ui/app_flow.h"
#include "ui/dialogs/prompts.h"
#include "ui/gui_queue.h"
#include "ui/theme/theme.h"
#include "util/files.h"
#include "util/thread_owner.h"

namespace {

QtMessageHandler previous_handler = nullptr;

// A platform without a window manager (the virtual one that tests and servers
// use) says so each time a window's size limits change, as the login window's
// do when a message needs more room: a notice about that platform, not about
// the program.
void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && text == QLatin1String("This plugin does not support propagateSizeHints()") &&
      QGuiApplication::platformName() == QLatin1String("offscreen"))
    return;
  if (previous_handler) previous_handler(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
  previous_handler = qInstallMessageHandler(message_handler);
  QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Tarnwick Divovu"));
  app.setQuitOnLastWindowClosed(false);
  tarnwick::ui::apply_theme(app);

  tarnwick::ui::AppFlow flow;
  // One copy per user and PC: a second start hands over to the first and ends.
  const std::filesystem::path home = tarnwick::home_folder();
  tarnwick::SingleInstance instance(
      QString::fromStdString(tarnwick::instance_channel_name(tarnwick::current_instance_identity(), home)),
      QString::fromStdU16String(tarnwick::instance_lock_path(home).u16string()),
      [&flow] { return flow.bringToFront(); });
  if (!instance.claim()) {
    if (instance.reply() == tarnwick::ActivationReply::Activated) {
      std::fprintf(stderr, "%s\n", tarnwick::kSecondStartActivatedText.data());
    } else {
      tarnwick::ui::show_info(nullptr, QStringLiteral("Tarnwick Divovu"),
                              QString::fromUtf8(tarnwick::kSecondStartRunningText.data(),
                                                qsizetype(tarnwick::kSecondStartRunningText.size())));
    }
    return 0;
  }
  // The log file beside the settings, written by its own worker.
  tarnwick::LogFile log(tarnwick::settings().file_path().parent_path() / "logs");
  if (const char* key = std::getenv("TARNWICK_SUPABASE_ANON_KEY")) log.add_secret(key);
  tarnwick::set_program_log(&log);
  bool at_logon = false;
  for (int i = 1; i < argc; ++i)
    if (tarnwick::kAutostartArgument == argv[i]) at_logon = true;
  tarnwick::log_event(tarnwick::LogKind::program, at_logon ? "Started at sign-in" : "Started");
  tarnwick::ui::CompanionOptions companion;
  companion.started_at_logon = at_logon;
  flow.setCompanionOptions(companion);
  QObject::connect(&flow, &tarnwick::ui::AppFlow::finished, &app, &QApplication::quit, Qt::QueuedConnection);
  flow.start();
  const int rc = app.exec();
  // The windows have stopped their engines and cut their workers' results:
  // every thread still owned is cancelled and joined, the newest first, before
  // the log's last line. One that does not end within the bound (a disk that
  // hangs) must not meet what the end of main and the exit handlers tear
  // down, so then the program leaves at once, and says so.
  const bool joined = tarnwick::program_threads().shutdown(std::chrono::seconds(5));
  if (!joined)
    std::fprintf(stderr,
                 "Tarnwick Divovu: %d background thread(s) still working after 5 s; leaving without them\n",
                 tarnwick::program_threads().live());
  tarnwick::log_event(tarnwick::LogKind::program, "Ended");
  log.flush();
  instance.release();
  std::fflush(nullptr);
  if (!joined) std::_Exit(rc);
  return rc;
}
