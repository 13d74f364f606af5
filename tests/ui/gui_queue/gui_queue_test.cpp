// The GUI queue: order across threads, failure isolation, results for a
// receiver that is gone, and the drainer's life.
#include "ui/gui_queue.h"

#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/cancel.h"
#include "util/thread_owner.h"

using namespace tarnwick::ui;

class GuiQueueTest : public QObject {
  Q_OBJECT
 private slots:
  void runsInPutOrderAcrossThreads_data();
  void runsInPutOrderAcrossThreads();
  void dropsTasksOfAGoneReceiver();
  void closedQueueDropsEverything();
  void ownerEndingInsideATaskStopsTheRest();
  void wakesWithoutWaitingForTheInterval();
  void keepsDrainingAfterFailures();
  void workersAreCounted();
  void shutdownCancelsAndJoinsEveryWorker_data();
  void shutdownCancelsAndJoinsEveryWorker();
};

void GuiQueueTest::runsInPutOrderAcrossThreads_data() {
  QTest::addColumn<int>("failing");  // index of the failing task, -1 for none
  QTest::addColumn<bool>("std_exception");
  QTest::newRow("none fails") << -1 << true;
  QTest::newRow("first fails") << 0 << true;
  QTest::newRow("middle fails") << 5 << true;
  QTest::newRow("last fails") << 9 << true;
  QTest::newRow("middle throws a non-exception") << 4 << false;
}

void GuiQueueTest::runsInPutOrderAcrossThreads() {
  QFETCH(int, failing);
  QFETCH(bool, std_exception);
  auto queue = GuiQueue::create();
  std::vector<std::string> reports;
  queue->set_error_sink([&](const std::string& line) { reports.push_back(line); });
  GuiQueueDrainer drainer(queue, 50);
  drainer.start();

  // The put order is fixed by a ticket taken under the same lock as the put, so
  // two threads interleave freely and the order is still known.
  std::mutex put_mu;
  int next_ticket = 0;
  std::vector<int> ran;
  auto producer = [&] {
    for (int i = 0; i < 5; ++i) {
      std::lock_guard lock(put_mu);
      const int ticket = next_ticket++;
      queue->put([&ran, ticket, failing, std_exception] {
        ran.push_back(ticket);
        if (ticket == failing) {
          if (std_exception) throw std::runtime_error("task " + std::to_string(ticket) + " broke");
          throw 42;
        }
      });
      std::this_thread::yield();
    }
  };
  std::thread a(producer), b(producer);
  a.join();
  b.join();
  QTRY_COMPARE_WITH_TIMEOUT(int(ran.size()), 10, 10000);
  for (int i = 0; i < 10; ++i) QCOMPARE(ran[size_t(i)], i);
  QCOMPARE(int(reports.size()), failing >= 0 ? 1 : 0);
  if (failing >= 0) {
    QVERIFY(reports[0].rfind("GUI task failed: ", 0) == 0);
    if (std_exception)
      QVERIFY(reports[0].find("task " + std::to_string(failing) + " broke") != std::string::npos);
  }
  QVERIFY(drainer.active());
}

void GuiQueueTest::dropsTasksOfAGoneReceiver() {
  auto queue = GuiQueue::create();
  auto page = std::make_unique<Lifeline>();
  Lifeline window;
  std::vector<std::string> ran;
  std::thread worker([&, guard = page->guard(), wguard = window.guard()] {
    queue->put(guard, [&] { ran.push_back("page 1"); });
    queue->put(wguard, [&] { ran.push_back("window"); });
    queue->put(guard, [&] { ran.push_back("page 2"); });
  });
  worker.join();
  page.reset();  // the page is gone before the GUI thread gets to its results
  QCOMPARE(queue->drain(), 1);
  QCOMPARE(ran, std::vector<std::string>{"window"});
  QCOMPARE(queue->dropped(), 2);
}

void GuiQueueTest::closedQueueDropsEverything() {
  auto queue = GuiQueue::create();
  int ran = 0;
  queue->put([&] { ++ran; });
  queue->close();
  queue->put([&] { ++ran; });
  QCOMPARE(queue->drain(), 0);
  QCOMPARE(ran, 0);
  QCOMPARE(queue->dropped(), 2);
  QVERIFY(queue->closed());
}

void GuiQueueTest::ownerEndingInsideATaskStopsTheRest() {
  auto queue = GuiQueue::create();
  auto* owner = new QObject;
  new GuiQueueDrainer(queue, 50, owner);
  std::vector<int> ran;
  queue->put([&] { ran.push_back(1); });
  queue->put([&] {
    ran.push_back(2);
    delete owner;  // a task that ends the window (and so its drainer)
  });
  queue->put([&] { ran.push_back(3); });
  owner->findChild<GuiQueueDrainer*>()->start();
  QTRY_VERIFY_WITH_TIMEOUT(queue->closed(), 10000);
  QCOMPARE(ran, (std::vector<int>{1, 2}));
  QCOMPARE(queue->dropped(), 1);
}

void GuiQueueTest::wakesWithoutWaitingForTheInterval() {
  auto queue = GuiQueue::create();
  // An interval far beyond the test's patience: only the wake-up can run it.
  GuiQueueDrainer drainer(queue, 3600 * 1000);
  drainer.start();
  QTest::qWait(0);
  std::atomic<bool> ran{false};
  std::thread([&] { queue->put([&] { ran = true; }); }).join();
  QTRY_VERIFY_WITH_TIMEOUT(ran.load(), 30000);
}

void GuiQueueTest::keepsDrainingAfterFailures() {
  auto queue = GuiQueue::create();
  int reports = 0;
  queue->set_error_sink([&](const std::string&) { ++reports; });
  GuiQueueDrainer drainer(queue, 20);
  drainer.start();
  int ran = 0;
  queue->put([&] { throw std::runtime_error("first round"); });
  QTRY_COMPARE_WITH_TIMEOUT(reports, 1, 10000);
  // Later rounds still run: the drain re-armed itself after the failure.
  queue->put([&] { ++ran; });
  QTRY_COMPARE_WITH_TIMEOUT(ran, 1, 10000);
  QVERIFY(drainer.active());
}

void GuiQueueTest::workersAreCounted() {
  QVERIFY(wait_for_workers(30000));
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i)
    run_worker([&] {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return go; });
      ++done;
    });
  QCOMPARE(active_workers(), 3);
  QVERIFY(!wait_for_workers(0));
  {
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();
  QVERIFY(wait_for_workers(30000));
  QCOMPARE(done.load(), 3);
  QCOMPARE(active_workers(), 0);
}

void GuiQueueTest::shutdownCancelsAndJoinsEveryWorker_data() {
  QTest::addColumn<int>("workers");
  QTest::newRow("one") << 1;
  QTest::newRow("several") << 6;
}

// The workers are the owner's threads: its shutdown (the program's exit)
// cancels their transfers and joins them, so none is left alive afterwards.
void GuiQueueTest::shutdownCancelsAndJoinsEveryWorker() {
  QFETCH(int, workers);
  QVERIFY(wait_for_workers(30000));
  QVERIFY(tarnwick::program_threads().join_all(std::chrono::seconds(30)));
  std::atomic<int> waiting{0};
  std::atomic<int> cancelled{0};
  for (int i = 0; i < workers; ++i)
    run_worker([&] {
      ++waiting;
      // As a transfer waits: until the thread's cancel flag is raised.
      while (!tarnwick::CancelScope::cancelled()) std::this_thread::yield();
      ++cancelled;
    });
  QTRY_COMPARE_WITH_TIMEOUT(waiting.load(), workers, 30000);
  QCOMPARE(tarnwick::program_threads().live(), workers);
  QVERIFY(tarnwick::program_threads().shutdown(std::chrono::seconds(60)));
  QCOMPARE(tarnwick::program_threads().live(), 0);
  QCOMPARE(active_workers(), 0);
  QCOMPARE(cancelled.load(), workers);
}

QTEST_MAIN(GuiQueueTest)
#include "gui_queue_test.moc"
