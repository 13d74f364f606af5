// bench_sync_page: the Sync page's speed targets, on the platform given by
// QT_QPA_PLATFORM (offscreen, or xcb under Xvfb). No backend is needed.
//   fill    the review table filled with 300 staged rows and painted (target < 50 ms)
//   filter  a Show filter change over those rows, painted (target < 16 ms)
//   burst   200 activity entries handed over in one burst: the longest time the
//           event loop and the feed's painting wait (target < 50 ms)
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "review_samples.h"
#include "ui/gui_queue.h"
#include "ui/main_window/import_review.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/sync_view.h"
#include "ui/theme/record_table.h"
#include "ui/theme/theme.h"
#include "ui_test_support.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using Steady = std::chrono::steady_clock;

namespace {

double ms_since(Steady::time_point t) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

void report(const char* what, std::vector<double> v, double target) {
  std::sort(v.begin(), v.end());
  std::printf("%-40s n=%zu  median %.3f ms  p95 %.3f ms  max %.3f ms  (target %.0f ms)\n", what, v.size(),
              v[v.size() / 2], v[std::min(v.size() - 1, size_t(double(v.size()) * 0.95))], v.back(), target);
}

void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  apply_theme(app);
  // An in-memory backend: no network is part of the measure.
  auto site = uitest::fake_site(true, "bench@tarnwick.local");
  MainWindow w(site->services);
  w.show();
  spin(1200);  // the page's own first load has come and gone
  SyncView* sync = w.syncView();
  ImportReview* ir = sync->importReview();
  RecordTable* table = ir->table();
  const Record templates = samples::review_templates();
  const Record rows = samples::staged_rows(300);

  std::vector<double> fill;
  for (int i = 0; i < 40; ++i) {
    const auto t = Steady::now();
    ir->_on_ir_loaded(templates, rows);
    table->repaint();
    fill.push_back(ms_since(t));
  }
  report("review table: 300 rows filled+painted", fill, 50);

  std::vector<double> filter;
  const char* filters[] = {"attention", "matched", "processed", ""};
  for (int i = 0; i < 80; ++i) {
    const auto t = Steady::now();
    ir->setStatusFilter(QString::fromLatin1(filters[i % 4]));
    table->repaint();
    filter.push_back(ms_since(t));
  }
  report("Show filter change + paint", filter, 16);

  // 200 entries put by another thread at once, as a pass over a big file does.
  std::vector<double> gaps;
  for (int round = 0; round < 10; ++round) {
    sync->_clear_activity_log();
    spin(50);
    Steady::time_point last = Steady::now();
    double worst = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(2);
    QObject::connect(&beat, &QTimer::timeout, [&] {
      sync->feed()->viewport()->update();
      worst = std::max(worst, ms_since(last));
      last = Steady::now();
    });
    beat.start();
    spin(20);
    worst = 0;
    auto queue = w._gui_q;
    auto guard = w.guard();
    std::thread producer([queue, guard, sync] {
      for (int i = 0; i < 200; ++i)
        queue->put(guard, [sync, i] { sync->_on_sync_entry(samples::activity_entry(i)); });
    });
    producer.join();
    spin(300);
    beat.stop();
    if (sync->activityLog().size() != 200) std::fprintf(stderr, "burst lost entries\n");
    gaps.push_back(worst);
  }
  report("200-entry burst: longest loop gap", gaps, 50);
  ir->shutdown();
  w.on_close();
  wait_for_workers(5000);
  return 0;
}
