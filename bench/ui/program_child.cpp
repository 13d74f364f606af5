// bench_program startup|memory FD: the program's side of bench_ui startup and memory,
// linked as the program is (its own code and libraries, no test code).
// startup: what main() does, up to the first paint of the login window; writes
// "painted" to FD. memory: signed in as the demo account, the main window shown and its
// first data load in, then every page opened; writes both resident kB figures to FD.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend/supabase_client.h"
#include "first_paint.h"
#include "ui/app_flow.h"
#include "ui/gui_queue.h"
#include "ui/login/login_window.h"
#include "ui/main_window/main_window.h"
#include "ui/theme/theme.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using bench::rss_kb;

namespace {

// The look main() gives the program before its first window.
void as_main_does(QApplication& app) {
  app.setQuitOnLastWindowClosed(false);
  apply_theme(app);
}

int startup_child(int fd) {
  int argc = 1;
  char name[] = "tarnwick";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  as_main_does(app);
  auto services = std::make_shared<Services>(*default_services());
  services->load_saved_session = [] { return Record(); };  // no network in the measure
  AppFlow flow(services);
  flow.start();
  bench::FirstPaint painted;
  painted.fd = fd;
  flow.loginWindow()->installEventFilter(&painted);
  app.exec();
  return 0;
}

int memory_child(int fd) {
  int argc = 1;
  char name[] = "tarnwick";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  as_main_does(app);
  get_client().sign_in_with_password(std::getenv("TARNWICK_DEMO_EMAIL"),
                                     std::getenv("TARNWICK_DEMO_PASSWORD"));
  MainWindow w;
  w.show();
  bool loaded = false;
  QObject::connect(&w, &MainWindow::dataLoaded, &w, [&] { loaded = true; });
  QElapsedTimer t;
  t.start();
  while (!loaded && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  if (!loaded) return 1;
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const long after_load = rss_kb("VmRSS:");
  bench::keep_smaps("program");
  for (const char* key :
       {"movements", "dwt", "vehicles", "customers", "wastes", "import_templates", "settings", "sync"}) {
    w._show_view(key);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  const long all_pages = rss_kb("VmRSS:");
  std::fprintf(stderr,
               "main window after data load: %zu customers, %zu vehicles, %zu wastes, %zu templates, %zu EWC "
               "codes\n",
               w.shared().customers.size(), w.shared().vehicles.size(), w.shared().wastes.size(),
               w.shared().import_templates.size(), w.shared().ewc_codes.size());
  const std::string line = std::to_string(after_load) + " " + std::to_string(all_pages) + "\n";
  [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
  ::close(fd);
  w.on_close();
  wait_for_workers(10000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc > 2 && mode == "startup") return startup_child(std::atoi(argv[2]));
  if (argc > 2 && mode == "memory") return memory_child(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: bench_program startup|memory FD (run by bench_ui)\n");
  return 2;
}
