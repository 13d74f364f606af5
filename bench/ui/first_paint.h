#pragma once
// For the start-up and memory benches' child processes: on a widget's first paint,
// one line to a pipe ("painted", or the resident kB after a few more event rounds),
// then the event loop ends.
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

inline long rss_kb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// With TARNWICK_BENCH_SMAPS=<path>, keeps /proc/self/smaps at the measured point, to
// see where the resident memory is.
inline void keep_smaps(const char* tag) {
  const char* base = std::getenv("TARNWICK_BENCH_SMAPS");
  if (!base || !*base) return;
  std::ifstream in("/proc/self/smaps", std::ios::binary);
  std::ofstream out(std::string(base) + "." + tag, std::ios::binary);
  out << in.rdbuf();
}

struct FirstPaint : QObject {
  int fd = -1;
  bool report_rss = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && fd >= 0) {
      const int out = fd;
      fd = -1;
      const bool rss = report_rss;
      QTimer::singleShot(0, qApp, [out, rss] {
        if (rss)
          for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (rss) keep_smaps("bare");
        const std::string line = rss ? std::to_string(rss_kb("VmRSS:")) + "\n" : std::string("painted\n");
        [[maybe_unused]] auto n = ::write(out, line.data(), line.size());
        ::close(out);
        QCoreApplication::quit();
      });
    }
    return false;
  }
};

}  // namespace bench
