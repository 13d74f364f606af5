#pragma once
// The program's log file: one line per event, in <settings folder>/logs, one
// file per local day ("divovu-YYYY-MM-DD.log"), the last 30 days kept. Lines
// are queued and written by a worker of its own, so a caller never waits for
// the disk; every line is scrubbed of secrets before it is written.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/time.h"

namespace tarnwick {

// What a line reports; its name is the line's second column.
enum class LogKind { feed, engine, dwt, load_error, failure, session, program };
std::string_view log_kind_name(LogKind k);

inline constexpr int kLogKeepDays = 30;
inline constexpr std::size_t kLogQueueCapacity = 10000;

// "divovu-2027-01-03.log".
std::string log_file_name(std::chrono::year_month_day day);
// The day a log file's name carries, or nothing for any other file.
std::optional<std::chrono::year_month_day> log_file_day(std::string_view file_name);
// The log files in `folder` older than the last `keep_days` days up to `today`.
std::vector<std::filesystem::path> expired_log_files(const std::filesystem::path& folder,
                                                     std::chrono::year_month_day today,
                                                     int keep_days = kLogKeepDays);
// "2027-01-03 14:05:09  feed      text".
std::string format_log_line(LocalTime at, LogKind kind, std::string_view text);
// <home>/.tarnwick/logs.
std::filesystem::path log_folder_for_home(const std::filesystem::path& home);

class LogFile {
 public:
  using Clock = std::function<LocalTime()>;
  explicit LogFile(std::filesystem::path folder, Clock clock = {}, std::size_t capacity = kLogQueueCapacity);
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  // Writes what is queued, then ends the worker.
  ~LogFile();

  // Queues one line, stamped now; never blocks on the disk. A full queue drops
  // the line and the next written line says how many were dropped.
  void write(LogKind kind, std::string_view text);
  // Secrets the program holds (the anonymous key, the session's tokens) that
  // must never appear, whatever shape they have.
  void add_secret(std::string secret);
  // Waits until every line queued before the call is on disk (tests, shutdown).
  void flush();

  const std::filesystem::path& folder() const { return folder_; }
  // Lines that could not be written (disk full, folder not writable).
  std::size_t failed_writes() const;

 private:
  struct Item {
    LocalTime at;
    LogKind kind;
    std::string text;
  };
  void run();
  void write_batch(std::deque<Item>& batch, std::size_t dropped, const std::vector<std::string>& secrets);

  std::filesystem::path folder_;
  Clock clock_;
  std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable wake_, done_;
  std::deque<Item> queue_;
  std::vector<std::string> secrets_;
  std::size_t dropped_ = 0, queued_total_ = 0, written_total_ = 0, failed_ = 0;
  bool stop_ = false;
  std::optional<std::chrono::year_month_day> pruned_for_;
  std::thread worker_;
};

// The process-wide log, when the program opened one (null in most tests).
LogFile* program_log();
void set_program_log(LogFile* log);
// Writes to the program log when there is one.
void log_event(LogKind kind, std::string_view text);

}  // namespace tarnwick
