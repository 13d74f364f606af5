// bench_ui table    RecordTable: filter change over 2,000 rows and the redraw (target < 16 ms)
// bench_ui queue    GUI queue: from a worker's put to the task running (target <= 50 ms)
// bench_ui pages    main window: switching to each page and its next paint (target < 16 ms)
// bench_ui call     Page::call: from the worker finishing to done() on the GUI thread (target median < 2 ms)
// bench_ui startup  program start to a painted login window, in a fresh process, against a bare
//                   Qt login form started the same way (target < 0.3 s and ratio <= 1.5);
//                   with backend.env's variables, as a configured PC starts (without
//                   them the window draws its configuration error, about 2 ms more)
// bench_ui memory   resident memory of the main window after the demo account's data load,
//                   in a fresh process, against a bare Qt login form shown and painted
//                   (target ratio <= 1.6; needs backend.env's variables and the demo account)
// Both build the bare form themselves and print the ratio of one run; run them under
// QT_QPA_PLATFORM=offscreen or under Xvfb with QT_QPA_PLATFORM=xcb. For memory,
// TARNWICK_BENCH_SMAPS=<path> keeps both children's smaps at the measured point
// (<path>.program, <path>.bare); bench/ui/smaps_diff.py compares them.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/supabase_client.h"
#include "ui/app_flow.h"
#include "ui/gui_queue.h"
#include "ui/login/login_window.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/page.h"
#include "ui/text.h"
#include "ui/theme/palette.h"
#include "ui/theme/record_table.h"
#include "ui/theme/theme.h"
#include "ui_test_support.h"

// POSIX leaves this declaration to the program. bench_startup hands it to posix_spawn, so the
// child runs with the same environment as the parent, including a setting such as QT_QPA_PLATFORM.
extern char** environ;

using namespace tarnwick;
using namespace tarnwick::ui;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The steady clock does not jump when the system time is adjusted, and the double keeps fractions
// of a millisecond, which the 2 ms target of the call mode needs.
double ms_since(SteadyClock::time_point t) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - t).count();
}

// Sorts its own copy, so the caller's order stays as it was. v must hold at least one sample. The
// median is the upper middle one: index 100 of 200. The p95 index is rounded down, so 200 samples
// give 190, while the 14 of bench_startup give 13, which is the maximum itself.
void report(const char* what, std::vector<double> v, const char* unit, double target) {
  std::sort(v.begin(), v.end());
  const double median = v[v.size() / 2];
  const double p95 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.95))];
  std::printf("%-34s n=%zu  median %.3f %s  p95 %.3f %s  max %.3f %s  (target %.0f %s)\n", what, v.size(),
              median, unit, p95, unit, v.back(), unit, target, unit);
}

std::vector<Column> ir_columns() {
  auto text = [](const char* k) { return [k](const Record& r) { return field_qstring(r, k); }; };
  std::vector<Column> c(9);
  const char* headers[] = {"Status",  "TX Ref",  "Company",  "Product",
                           "Net (t)", "Date In", "Template", "File"};
  const int widths[] = {76, 86, 140, 112, 58, 82, 140, 108};
  const char* keys[] = {"status", "ticket_id", "company_name", "product_name",
                        "net",    "date_in",   "template",     "file"};
  for (int i = 0; i < 8; ++i) {
    c[size_t(i)].header = QString::fromLatin1(headers[i]);
    c[size_t(i)].width = widths[i];
    c[size_t(i)].text = text(keys[i]);
    c[size_t(i)].color = [](const Record& r) {
      return light_color(field_text(r, "status") == "✓ Done" ? "GREEN" : "MUTED");
    };
  }
  c[8].header = QStringLiteral("Actions");
  c[8].width = 56;
  ActionButton edit = ActionButton::raised(QStringLiteral("edit"), QStringLiteral("Edit"), 50, 24, 9);
  edit.label = [](const Record& r) {
    return field_text(r, "status") == "✓ Done" ? QString() : QStringLiteral("Edit");
  };
  c[8].actions = {edit};
  return c;
}

int bench_table() {
  RecordTable table(ir_columns());
  table.setCheckable(true);
  table.setRowRadius(6);
  table.resize(1160, 320);
  // The status cycles with i % 4, so each of the four statuses has exactly 500 of the 2000 rows.
  std::vector<Record> rows;
  const char* statuses[] = {"✓ Done", "✗ Invalid", "✓ Matched", "⚠ No Match"};
  for (int i = 0; i < 2000; ++i)
    rows.push_back(Record{{"id", std::to_string(i)},
                          {"status", statuses[i % 4]},
                          {"ticket_id", "TX" + std::to_string(100000 + i)},
                          {"company_name", "Company number " + std::to_string(i % 97)},
                          {"product_name", "Mixed waste"},
                          {"net", "12.340"},
                          {"date_in", "2026-12-20"},
                          {"template", "Template " + std::to_string(i % 7)},
                          {"file", "export_" + std::to_string(i / 100) + ".csv"}});
  table.setRecords(rows);
  table.show();
  // The first show and paint happen here, ahead of the timed loop, so their one-time cost stays
  // out of the samples.
  QCoreApplication::processEvents();
  table.viewport()->repaint();
  const char* filters[] = {"✓ Done", "✗ Invalid", "✓ Matched", "⚠ No Match", ""};
  std::vector<double> v;
  // The filters take turns, 40 samples each. Every step changes the set of shown rows: four
  // filters leave 500 rows and the empty one brings back all 2000.
  for (int i = 0; i < 200; ++i) {
    // The filter captures this string by copy, so it does not depend on a local that ends with the
    // loop pass.
    const std::string want = filters[i % 5];
    const auto t = SteadyClock::now();
    table.setFilter([want](const Record& r) { return want.empty() || field_text(r, "status") == want; });
    table.viewport()->repaint();  // paints now, not at the next event
    v.push_back(ms_since(t));
  }
  report("RecordTable filter + redraw (2000)", v, "ms", 16);
  return 0;
}

// A worker thread puts tasks while this thread runs the event loop. The tasks alone touch v and
// done, with no lock, so the measurement relies on the drainer running them on this thread.
int bench_queue() {
  auto queue = GuiQueue::create();
  GuiQueueDrainer drainer(queue, 50);
  drainer.start();
  std::vector<double> v;
  const int rounds = 300;
  int done = 0;
  std::thread producer([&] {
    for (int i = 0; i < rounds; ++i) {
      // The time is taken just before put() and captured by value, so each task measures its own
      // wait, however many are queued.
      const auto t = SteadyClock::now();
      queue->put([&v, &done, t] {
        v.push_back(ms_since(t));
        ++done;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(3));  // spread the puts
    }
  });
  // The time limit ends the loop if a task is lost; otherwise done would never reach rounds.
  QElapsedTimer guard;
  guard.start();
  while (done < rounds && guard.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  // The join must come before both returns. Destroying a thread that is still joinable ends the
  // program, and the worker's lambda refers to locals of this function.
  producer.join();
  if (done < rounds) {
    std::printf("queue: only %d of %d tasks ran\n", done, rounds);
    return 1;
  }
  report("GUI queue put -> run", v, "ms", 50);
  return 0;
}

// Runs this program with `args` and returns the line it writes to the pipe (empty on
// failure) and the time from the spawn to that line.
struct ChildAnswer {
  std::string line;
  double ms = 0;
};
ChildAnswer run_child(const std::string& self, std::vector<std::string> args) {
  ChildAnswer a;
  int fds[2];
  if (::pipe(fds) != 0) return a;
  args.push_back(std::to_string(fds[1]));
  std::vector<char*> argv;
  std::string arg0 = "bench_ui";
  argv.push_back(arg0.data());
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  const auto t = SteadyClock::now();
  pid_t pid;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return a;
  }
  ::close(fds[1]);
  char buf[64];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
    a.line.append(buf, static_cast<size_t>(n));
    if (a.line.find('\n') != std::string::npos) break;
  }
  a.ms = ms_since(t);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!a.line.empty() && a.line.back() == '\n') a.line.pop_back();
  return a;
}

// A program built beside this one.
std::string beside(const char* name) {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("bench_ui");
  return self.substr(0, self.rfind('/') + 1) + name;
}
// The floor, from Qt alone.
std::string bare_form_program() { return beside("bench_bare_form"); }
// The program's own start and first load, linked as the program is (no test code).
std::string program_child() { return beside("bench_program"); }

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int bench_startup() {
  std::vector<double> program, bare;
  // Alternating, so a busy moment of the machine meets both alike; the first pair
  // warms the disk cache. Forty pairs: a start takes 10-20 ms, and the spread of
  // one machine's starts is as wide as the difference measured.
  for (int i = 0; i < 41; ++i) {
    const ChildAnswer p = run_child(program_child(), {"startup"});
    const ChildAnswer b = run_child(bare_form_program(), {"startup"});
    if (p.line != "painted" || b.line != "painted") {
      std::printf("startup: a child showed no window\n");
      return 1;
    }
    if (i > 0) {
      program.push_back(p.ms);
      bare.push_back(b.ms);
    }
  }
  report("start -> login window painted", program, "ms", 300);
  report("start -> bare Qt form painted", bare, "ms", 300);
  std::printf("start-up ratio program / bare form: %.2f (target <= 1.5, platform %s)\n",
              median_of(program) / median_of(bare), qgetenv("QT_QPA_PLATFORM").constData());
  return 0;
}

int bench_memory() {
  if (!std::getenv("TARNWICK_DEMO_EMAIL") || !std::getenv("TARNWICK_DEMO_PASSWORD") ||
      !std::getenv("TARNWICK_SUPABASE_URL")) {
    std::printf("memory: source backend.env first (TARNWICK_SUPABASE_URL, TARNWICK_DEMO_EMAIL, ...)\n");
    return 2;
  }
  const ChildAnswer b = run_child(bare_form_program(), {"memory"});
  const ChildAnswer p = run_child(program_child(), {"memory"});
  long program = 0, every_page = 0;
  if (std::sscanf(p.line.c_str(), "%ld %ld", &program, &every_page) != 2 || b.line.empty()) {
    std::printf("memory: a child gave no figure (program '%s', bare '%s')\n", p.line.c_str(), b.line.c_str());
    return 1;
  }
  const double bare = std::atof(b.line.c_str());
  std::printf("bare Qt login form painted:     VmRSS %.1f MB\n", bare / 1024.0);
  std::printf("main window after data load:    VmRSS %.1f MB  ratio %.2f (target <= 1.6, platform %s)\n",
              double(program) / 1024.0, double(program) / bare, qgetenv("QT_QPA_PLATFORM").constData());
  std::printf("... and after opening every page: VmRSS %.1f MB  ratio %.2f\n", double(every_page) / 1024.0,
              double(every_page) / bare);
  return 0;
}

// The window over the in-memory backend: the real client, no network.
int bench_pages() {
  // site is declared before the window that uses its services, so it outlives the window.
  auto site = uitest::fake_site();
  auto w = std::make_unique<MainWindow>(site->services);
  w->show();
  bool loaded = false;
  QObject::connect(w.get(), &MainWindow::dataLoaded, w.get(), [&] { loaded = true; });
  QElapsedTimer guard;
  guard.start();
  while (!loaded && guard.elapsed() < 30000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  // The keys are copied out first, so no walk over _views is in progress while _show_view runs.
  std::vector<std::string> keys;
  for (const auto& [key, page] : w->_views) keys.push_back(key);
  std::vector<double> v;
  // Going round the pages in turn makes each step a real switch. The first round also pays for
  // whatever a page does on its first display.
  for (int round = 0; round < 40; ++round)
    for (const std::string& key : keys) {
      const auto t = SteadyClock::now();
      w->_show_view(key);
      w->repaint();  // the whole window, now
      v.push_back(ms_since(t));
    }
  report("page switch + paint", v, "ms", 16);
  w.reset();
  return 0;
}

// Runs one call at a time. With no second call waiting, a sample holds the delivery of one result
// and no queueing behind others.
int bench_call() {
  auto site = uitest::fake_site();
  auto w = std::make_unique<MainWindow>(site->services);
  w->show();
  struct Probe : Page {
    explicit Probe(MainWindow& win) : Page(win, QStringLiteral("probe")) {}
  } page(*w);
  std::vector<double> v;
  const int rounds = 300;
  int done = 0;
  // Set before the call and cleared by both callbacks. A failed call therefore adds no sample and
  // is simply followed by another, until the time limit.
  bool pending = false;
  QElapsedTimer guard;
  guard.start();
  while (done < rounds && guard.elapsed() < 60000) {
    if (!pending) {
      pending = true;
      page.call(
          QStringLiteral("probe"),
          [] {
            std::this_thread::sleep_for(std::chrono::microseconds(300));  // a short backend call
            // The worker returns its own finishing time as the result, so the 300 microseconds of
            // sleep are not part of the sample.
            return SteadyClock::now();                                    // the worker is done here
          },
          [&](SteadyClock::time_point finished) {
            v.push_back(ms_since(finished));
            ++done;
            pending = false;
          },
          [&](const QString&) { pending = false; });
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  if (done < rounds) {
    std::printf("call: only %d of %d results arrived\n", done, rounds);
    return 1;
  }
  report("call: worker done -> done()", v, "ms", 2);
  w.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "startup") return bench_startup();
  if (mode == "memory") return bench_memory();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  apply_theme(app);
  if (mode == "table") return bench_table();
  if (mode == "queue") return bench_queue();
  if (mode == "pages") return bench_pages();
  if (mode == "call") return bench_call();
  std::fprintf(stderr, "usage: bench_ui table|queue|pages|call|startup|memory\n");
  return 2;
}
