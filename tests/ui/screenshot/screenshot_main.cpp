// tarnwick_screenshot OUTDIR [PAGE ...]
// Saves login.png, login_remembered.png and main_<page>.png for each page (all
// pages when none is named). With TARNWICK_DEMO_EMAIL and TARNWICK_DEMO_PASSWORD
// set, it signs in through the login window against the configured backend;
// otherwise the main window shows with an offline stand-in of the backend.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/app_flow.h"
#include "ui/gui_queue.h"
#include "ui/login/login_window.h"
#include "ui/main_window/main_window.h"
#include "ui/theme/theme.h"

using namespace tarnwick;
using namespace tarnwick::ui;

namespace {

bool wait_until(const std::function<bool()>& cond, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool save(QWidget* w, const QDir& dir, const QString& name) {
  settle(150);
  const QString path = dir.filePath(name);
  const bool ok = w->grab().save(path);
  std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
  return ok;
}

std::shared_ptr<const Services> offline_services() {
  auto s = std::make_shared<Services>(*default_services());
  s->config_problem = [] { return std::string(); };
  s->load_saved_session = [] { return Record(); };
  s->get_user = [] { return Record{{"id", "00000000-0000-4000-8000-000000000001"}, {"email", "demo@tarnwick.local"}}; };
  s->load_shared_data = [](bool) { return SharedData{}; };
  s->sign_out = [] {};
  s->clear_saved_session = [] {};
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  apply_theme(app);
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarnwick_screenshot OUTDIR [PAGE ...]\n");
    return 2;
  }
  QDir dir(QString::fromLocal8Bit(argv[1]));
  dir.mkpath(QStringLiteral("."));
  std::vector<std::string> pages;
  for (int i = 2; i < argc; ++i) pages.emplace_back(argv[i]);
  if (pages.empty())
    pages = {"sync", "movements", "dwt", "vehicles", "customers", "wastes", "import_templates", "settings"};

  const char* email = std::getenv("TARNWICK_DEMO_EMAIL");
  const char* password = std::getenv("TARNWICK_DEMO_PASSWORD");
  const bool online = email && password && std::getenv("TARNWICK_SUPABASE_URL");
  auto services = online ? default_services() : offline_services();
  bool ok = true;

  {
    // The remembered-session banner, without touching any stored session.
    auto quiet = std::make_shared<Services>(*services);
    quiet->load_saved_session = [] { return Record(); };
    LoginWindow w(quiet);
    w.setTickInterval(60 * 60 * 1000);
    w.show();
    wait_until([&] { return w.state() == LoginWindow::State::Idle; }, 5000);
    settle(200);
    ok &= save(&w, dir, QStringLiteral("login.png"));
    w._start_auto_login(Record{{"email", email ? email : "demo@tarnwick.local"}});
    ok &= save(&w, dir, QStringLiteral("login_remembered.png"));
    w._cancel_auto_login();
    w._on_fail(QStringLiteral("Invalid email or password."));
    ok &= save(&w, dir, QStringLiteral("login_error.png"));
    w.close();
  }

  AppFlow flow(services);
  flow.start();
  LoginWindow* login = flow.loginWindow();
  if (online) {
    wait_until([&] { return login->state() == LoginWindow::State::Idle; }, 5000);
    login->emailEntry()->setText(QString::fromUtf8(email));
    login->passwordEntry()->setText(QString::fromUtf8(password));
    login->signInButton()->click();
  } else {
    login->_launch_main();
  }
  if (!wait_until([&] { return flow.mainWindow() != nullptr; }, 30000)) {
    std::fprintf(stderr, "the main window did not open: %s\n",
                 qPrintable(login ? login->errorLine()->text() : QString()));
    return 1;
  }
  MainWindow* main = flow.mainWindow();
  wait_until([&] { return !main->emailLabel()->text().isEmpty(); }, 10000);
  settle(500);
  for (const std::string& p : pages) {
    main->_show_view(p);
    ok &= save(main, dir, QStringLiteral("main_%1.png").arg(QString::fromStdString(p)));
  }
  main->on_close();
  wait_for_workers(5000);
  return ok ? 0 : 1;
}
