// Stack used per nesting level by what the program does with a record it read:
// parse it, copy it, compare it, write it, destroy it. Each operation runs on a
// thread whose stack was filled with a pattern first; the untouched part tells
// how deep the stack went. The difference between two depths gives bytes per
// level, and the stack at the reader's depth limit.
//
//   bench_json_depth
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "util/json.h"

#ifndef _WIN32
#include <pthread.h>
#endif

using namespace tarnwick;

namespace {

#ifndef _WIN32
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
std::string nested_objects(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(depth, '}');
  return s;
}

constexpr std::size_t kStack = 64u << 20;  // far more than any depth measured needs
constexpr unsigned char kPaint = 0xA5;

struct Job {
  std::function<void()> run;
};

void* run_job(void* p) {
  static_cast<Job*>(p)->run();
  return nullptr;
}

// Bytes of stack the function reached below the thread's start.
std::size_t stack_used(const std::function<void()>& f) {
  std::vector<unsigned char> stack(kStack, kPaint);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack.data(), stack.size());
  Job job{f};
  pthread_t t;
  if (pthread_create(&t, &attr, run_job, &job) != 0) return 0;
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  // The stack grows down: the first touched byte from the bottom marks the deepest point.
  std::size_t untouched = 0;
  while (untouched < stack.size() && stack[untouched] == kPaint) ++untouched;
  return stack.size() - untouched;
}
#endif

}  // namespace

int main() {
#ifdef _WIN32
  std::puts("bench_json_depth: measured on Linux builds only");
  return 0;
#else
  const std::size_t low = 64, high = kMaxJsonDepth;
  std::printf("reader depth limit: %zu levels\n", kMaxJsonDepth);
  std::printf("%-30s %12s %12s %14s %16s\n", "operation", "stack@64", "stack@limit", "bytes/level",
              "at 60000 levels");
  for (const auto& [shape, make] : std::vector<std::pair<const char*, std::string (*)(std::size_t)> >{
           {"arrays", nested_arrays}, {"objects", nested_objects}}) {
    const Record at_low = *parse_record(make(low));
    const Record at_high = *parse_record(make(high));
    const std::vector<std::pair<std::string, std::function<void(const Record&, const std::string&)> > > ops =
        {
            {"parse", [](const Record&, const std::string& text) { (void)parse_record(text); }},
            {"copy", [](const Record& r, const std::string&) { Record c = r; }},
            {"compare",
             [](const Record& r, const std::string&) {
               Record c = r;
               volatile bool same = (c == r);
               (void)same;
             }},
            {"dump", [](const Record& r, const std::string&) { (void)r.dump(2, ' ', true); }},
            {"destroy",
             [](const Record& r, const std::string&) {
               auto* c = new Record(r);
               delete c;
             }},
        };
    for (const auto& [name, op] : ops) {
      const std::string tl = make(low), th = make(high);
      const std::size_t a = stack_used([&] { op(at_low, tl); });
      const std::size_t b = stack_used([&] { op(at_high, th); });
      const double per = static_cast<double>(b > a ? b - a : 0) / static_cast<double>(high - low);
      std::printf("%-30s %12zu %12zu %14.0f %16.0f\n", (std::string(shape) + " " + name).c_str(), a, b, per,
                  per * 60000.0);
    }
  }
  return 0;
#endif
}
