// Time to read one JSON object of N keys (a staged row of a wide CSV export),
// with the shared ordered reader and with the library's own reader, which
// looks every key up one by one. Prints wall and thread CPU time, best of 3.
//
//   bench_json [--quick]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "util/json.h"

using namespace tarnwick;

namespace {

// Builds JSON objects of growing width in memory and times two readers on them, printing one line
// per reader and size. Each text is built before the clock starts, and each run returns the number
// of keys it read, which must match the number written. CPU time is that of the calling thread, so
// work a reader handed to another thread would show in the wall time alone.
double thread_cpu_seconds() {
#ifdef _WIN32
  FILETIME create, exit, kernel, user;
  GetThreadTimes(GetCurrentThread(), &create, &exit, &kernel, &user);
  // FILETIME holds a 64-bit count of 100 ns units in two halves. 10,000,000 ticks times 1e-7 make
  // one second.
  auto ticks = [](FILETIME t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
#else
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
#endif
}

// Writes distinct keys in rising order, so the key count of the parsed object equals keys. For 2
// it gives {"column_0":"value 0","column_1":"value 1"}.
std::string wide_object(int keys) {
  std::string s = "{";
  for (int i = 0; i < keys; ++i) {
    if (i) s += ',';
    s += "\"column_" + std::to_string(i) + "\":\"value " + std::to_string(i) + "\"";
  }
  s += '}';
  return s;
}

struct Timing {
  double wall, cpu;
};

// The smallest wall and CPU times are kept separately and may come from different runs. The
// minimum is the run least disturbed by other load.
Timing best_of_3(const std::function<std::size_t()>& run, std::size_t expect) {
  Timing best{1e30, 1e30};
  for (int i = 0; i < 3; ++i) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = thread_cpu_seconds();
    const std::size_t n = run();
    const double cpu = thread_cpu_seconds() - c0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    // A reader that lost or merged keys would give a meaningless time, so the program stops here.
    // The check also puts the parsed result to use.
    if (n != expect) {
      std::fprintf(stderr, "read %zu keys, expected %zu\n", n, expect);
      std::exit(1);
    }
    best.wall = std::min(best.wall, wall);
    best.cpu = std::min(best.cpu, cpu);
  }
  return best;
}

// The cost per key is taken from CPU time, not wall time: 0.05 s for 100,000 keys is 500 ns. A
// steady figure across sizes means the time grows in line with the keys.
void report(const char* reader, int keys, std::size_t bytes, Timing t) {
  std::printf("%-8s %8d keys %10zu bytes  wall %9.4f s  cpu %9.4f s  %8.1f ns/key\n", reader, keys, bytes,
              t.wall, t.cpu, t.cpu * 1e9 / keys);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int shared_sizes[] = {1000, 10000, 100000, 400000};
  // Smaller than the sizes above, because looking up every key makes the work grow faster than the
  // key count.
  const int library_sizes[] = {1000, 4000, 16000, 32000};
  for (int keys : shared_sizes) {
    // Sizes must stay in rising order, since break drops every later one too. A quick run ends at
    // 100,000 keys here and at 4,000 for the library reader.
    if (quick && keys > 100000) break;
    const std::string text = wide_object(keys);
    report("shared", keys, text.size(),
           best_of_3([&] { return parse_record(text).value().size(); }, static_cast<std::size_t>(keys)));
  }
  for (int keys : library_sizes) {
    if (quick && keys > 4000) break;
    const std::string text = wide_object(keys);
    report("library", keys, text.size(),
           best_of_3([&] { return Record::parse(text).size(); }, static_cast<std::size_t>(keys)));
  }
  return 0;
}
