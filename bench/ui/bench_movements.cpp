// bench_movements: one keystroke in the Waste Movements search over 2,000
// loaded movements, from the key press to the repainted window (filter, table
// update and a synchronous paint), against the 16 ms of one frame. Offscreen
// (QT_QPA_PLATFORM=offscreen) or under Xvfb; no backend: the page's client runs
// over the in-memory fake, and the rows are handed to the page directly.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "movement_samples.h"
#include "ui/gui_queue.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/movements_view.h"
#include "ui/theme/record_table.h"
#include "ui/theme/theme.h"
#include "ui_test_support.h"

using namespace tarnwick;
using namespace tarnwick::ui;

namespace {

// Types search words into the movements page key by key, deletes them again, and times every key
// up to the painted window. The rows are handed over and the events settled before the first key,
// so loading is not in the figures. The times go into one list, which is sorted at the end for the
// median, the 95th percentile and the maximum. The target is printed for comparison and doesn't
// affect the exit code.
void settle() {
  // Handling one event can post others, so several rounds are run.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Both events are delivered directly, so their handlers have finished when sendEvent returns.
// repaint then paints at once, where update would leave it to the event loop and outside the
// measured time. The result is in milliseconds.
double type_key(QWidget* window, QLineEdit* edit, int key, const QString& text) {
  QElapsedTimer t;
  t.start();
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(edit, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(edit, &release);
  window->repaint();
  return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  apply_theme(app);
  auto site = uitest::fake_site(true, "bench@tarnwick.local");
  std::vector<double> times;
  // Starts above any possible row count, so the first key sets the real minimum.
  std::size_t shown_min = 1u << 30, shown_max = 0;
  {
    MainWindow w(site->services);
    w.resize(1400, 860);
    w.show();
    w._show_view("movements");
    auto* page = qobject_cast<MovementsView*>(w._views.at("movements"));
    page->_on_movements_loaded(samples::wtns(1000), samples::dockets(1000));
    page->presetButton("all")->click();
    settle();
    QLineEdit* search = page->searchEdit();
    search->setFocus();
    // The words have 4, 8, 7, 23 and 3 characters, 45 in all. Each character is typed and deleted,
    // so ten rounds give 900 samples.
    const QString words[] = {QStringLiteral("acme"), QStringLiteral("tar-0999"), QStringLiteral("soil 17"),
                             QStringLiteral("northfield construction"), QStringLiteral("zzz")};
    for (int round = 0; round < 10; ++round)
      for (const QString& word : words) {
        for (QChar c : word) {
          times.push_back(
              type_key(&w, search, c.isSpace() ? int(Qt::Key_Space) : int(c.toUpper().unicode()), c));
          shown_min = std::min(shown_min, page->shown().size());
          shown_max = std::max(shown_max, page->shown().size());
        }
        // One Backspace per character empties the field, so the next word starts from the full
        // list. These keys are timed too, as each one widens the filter again.
        for (qsizetype i = 0; i < word.size(); ++i)
          times.push_back(type_key(&w, search, Qt::Key_Backspace, {}));
      }
    if (page->loaded().size() != 2000 || !search->text().isEmpty()) {
      std::printf("bench_movements: the page did not hold the 2,000 rows\n");
      return 1;
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
      // Relies on the list being sorted. With 900 samples the median is entry 450; the clamp keeps
      // a q of 1 inside the list.
      return times[std::min(times.size() - 1, std::size_t(double(times.size()) * q))];
    };
    std::printf(
        "search keystroke over 2000 movements -> repainted: n=%zu  median %.2f ms  p95 %.2f ms  max %.2f ms  "
        "(target 16 ms; rows shown %zu..%zu)\n",
        times.size(), at(0.5), at(0.95), times.back(), shown_min, shown_max);
    w.on_close();
  }
  // Runs after the block above has destroyed the window, giving background work up to ten seconds
  // to end before the application goes.
  wait_for_workers(10000);
  return 0;
}
