/*
 * Turns events into dated text lines and appends them to one file per local day. Callers stamp a
 * line and queue it under mu_; a single worker swaps out the whole queue, releases the lock, then
 * scrubs, formats and writes, so disk work does not hold up a caller. The counters queued_total_
 * and written_total_ let flush wait for the lines queued before it. A process-wide pointer routes
 * log_event to the registered log and makes it a no-op when there is none.
 */
#include "companion/log_file.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>

#include "companion/log_scrub.h"

namespace tarnwick {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {
constexpr std::string_view kPrefix = "divovu-";
constexpr std::string_view kSuffix = ".log";
// Not owning: the registered LogFile must outlive its use through this pointer, and its destructor
// resets the pointer if it is still the registered one.
std::atomic<LogFile*> g_log{nullptr};
}  // namespace

std::string_view log_kind_name(LogKind k) {
  switch (k) {
    case LogKind::feed:
      return "feed";
    case LogKind::engine:
      return "engine";
    case LogKind::dwt:
      return "dwt";
    case LogKind::load_error:
      return "load";
    case LogKind::failure:
      return "failure";
    case LogKind::session:
      return "session";
    case LogKind::program:
      return "program";
  }
  return "?";
}

std::string log_file_name(year_month_day day) {
  return fmt::format("{}{:04}-{:02}-{:02}{}", kPrefix, int(day.year()), unsigned(day.month()),
                     unsigned(day.day()), kSuffix);
}

// Accepts only the shape log_file_name writes, and only with a real date: "divovu-2027-02-30.log"
// has the right form but fails ymd.ok().
std::optional<year_month_day> log_file_day(std::string_view name) {
  if (name.size() != kPrefix.size() + 10 + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix))
    return std::nullopt;
  std::string_view d = name.substr(kPrefix.size(), 10);
  auto num = [&](std::size_t at, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (d[i] < '0' || d[i] > '9') return false;
      out = out * 10 + (d[i] - '0');
    }
    return true;
  };
  int y, m, dd;
  if (d[4] != '-' || d[7] != '-' || !num(0, 4, y) || !num(5, 2, m) || !num(8, 2, dd)) return std::nullopt;
  year_month_day ymd{year{y}, month{unsigned(m)}, day{unsigned(dd)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::vector<fs::path> expired_log_files(const fs::path& folder, year_month_day today, int keep_days) {
  std::vector<fs::path> out;
  // Today counts as a kept day: with 30 days and today 2027-01-30, the file of 2027-01-01 is kept
  // and that of 2026-12-31 expires.
  const sys_days oldest_kept = sys_days(today) - days(keep_days - 1);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    // Files with other names yield no day and so are never listed for removal.
    auto day = log_file_day(it->path().filename().string());
    if (day && sys_days(*day) < oldest_kept) out.push_back(it->path());
  }
  return out;
}

std::string format_log_line(LocalTime at, LogKind kind, std::string_view text) {
  auto secs = floor<seconds>(at);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}  {:<8}  {}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     log_kind_name(kind), text);
}

fs::path log_folder_for_home(const fs::path& home) { return home / ".tarnwick" / "logs"; }

// An empty clock falls back to now_local, and capacity 0 becomes 1, as otherwise every line would
// be dropped. The worker starts in the body, once the members it uses are set.
LogFile::LogFile(fs::path folder, Clock clock, std::size_t capacity)
    : folder_(std::move(folder)),
      clock_(clock ? std::move(clock) : Clock([] { return now_local(); })),
      capacity_(capacity ? capacity : 1) {
  worker_ = std::thread([this] { run(); });
}

LogFile::~LogFile() {
  if (g_log.load() == this) g_log.store(nullptr);
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void LogFile::write(LogKind kind, std::string_view text) {
  LocalTime at = clock_();
  {
    std::lock_guard lk(mu_);
    if (queue_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    queue_.push_back(Item{at, kind, std::string(text)});
    ++queued_total_;
  }
  wake_.notify_one();
}

void LogFile::add_secret(std::string secret) {
  // scrub_log_line skips known strings this short as well, so keeping them would have no effect.
  if (secret.size() < 8) return;
  std::lock_guard lk(mu_);
  for (const auto& s : secrets_)
    if (s == secret) return;
  secrets_.push_back(std::move(secret));
}

void LogFile::flush() {
  std::unique_lock lk(mu_);
  // Lines queued after this point do not extend the wait.
  const std::size_t target = queued_total_;
  wake_.notify_one();
  done_.wait(lk, [&] { return written_total_ >= target || !worker_.joinable(); });
}

std::size_t LogFile::failed_writes() const {
  std::lock_guard lk(mu_);
  return failed_;
}

void LogFile::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    wake_.wait(lk, [&] { return stop_ || !queue_.empty() || dropped_ > 0; });
    std::deque<Item> batch;
    batch.swap(queue_);
    std::size_t dropped = std::exchange(dropped_, 0);
    // Copied under the lock because add_secret may change the list while the batch is being
    // written; a secret added meanwhile applies from the next batch.
    std::vector<std::string> secrets = secrets_;
    bool stopping = stop_;
    lk.unlock();
    // Counted before write_batch, which may put a dropped-lines notice in front; counting that too
    // would push written_total_ past queued_total_ and let a later flush return early.
    std::size_t n = batch.size();
    write_batch(batch, dropped, secrets);
    lk.lock();
    written_total_ += n;
    done_.notify_all();
    // Lines queued during the write are still handled, as the loop ends only on an empty queue.
    if (stopping && queue_.empty()) return;
  }
}

void LogFile::write_batch(std::deque<Item>& batch, std::size_t dropped,
                          const std::vector<std::string>& secrets) {
  if (batch.empty() && dropped == 0) return;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (dropped > 0) {
    LocalTime at = batch.empty() ? clock_() : batch.front().at;
    batch.push_front(
        Item{at, LogKind::program, fmt::format("{} log lines were dropped (queue full)", dropped)});
  }
  std::optional<year_month_day> open_day;
  std::ofstream out;
  std::size_t failed = 0;
  for (const Item& it : batch) {
    year_month_day day{floor<days>(it.at)};
    if (open_day != day) {
      out.close();
      out.clear();
      out.open(folder_ / log_file_name(day), std::ios::app | std::ios::binary);
      open_day = day;
      // Only the worker touches pruned_for_, so it needs no lock. It starts empty, so the first
      // line after a program start prunes as well.
      if (pruned_for_ != day) {
        // A new day: the oldest file falls out of the kept days.
        for (const fs::path& old : expired_log_files(folder_, day)) fs::remove(old, ec);
        pruned_for_ = day;
      }
    }
    std::string line = format_log_line(it.at, it.kind, scrub_log_line(it.text, secrets));
    line += '\n';
    if (!out || !out.write(line.data(), std::streamsize(line.size()))) ++failed;
  }
  out.flush();
  if (failed) {
    std::lock_guard lk(mu_);
    failed_ += failed;
  }
}

LogFile* program_log() { return g_log.load(); }
void set_program_log(LogFile* log) { g_log.store(log); }
void log_event(LogKind kind, std::string_view text) {
  if (LogFile* l = g_log.load()) l->write(kind, text);
}

}  // namespace tarnwick
