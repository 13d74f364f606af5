#pragma once
// The local settings file: one JSON object in ~/.tarnwick/settings.json, read once
// per run and written through on every change. Shared by the GUI thread and the
// DWT engine's thread, so every operation runs under one lock.
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "records.h"
#include "util/files.h"  // home_folder()
#include "util/time.h"

namespace tarnwick {

// A failure to create the settings folder or to write the file.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "settings.json.unreadable-20270103-140501": where an unreadable file is kept.
std::string unreadable_settings_name(LocalTime now);
// The notice for a file kept aside as `kept_as` (empty: it could not be moved).
std::string unreadable_settings_notice(const std::string& kept_as);

// The 24 built-in keys with their defaults, in the order a fresh file lists them.
const Record& default_settings();

class SettingsStore {
 public:
  // The store of the given home folder; the file is <home>/.tarnwick/settings.json.
  explicit SettingsStore(std::filesystem::path home);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // A copy of the cache, reading the file first if it has not been read. Reading
  // never fails: a missing file gives the defaults; a file that cannot be read
  // (not JSON, not an object, nested too deep, truncated) is kept aside as
  // settings.json.unreadable-YYYYMMDD-HHMMSS, so the next save cannot destroy
  // what may still be mended by hand, and gives the defaults with a notice.
  // Changes to the copy reach the store only through save or set.
  Record load();
  // Makes a copy of `data` (an object) the cache, then replaces the file with it.
  // Throws SettingsError when the file cannot be written; the cache keeps `data`.
  void save(const Record& data);
  // The stored value (a stored null included); for an absent key its built-in
  // default, and for a key without one, `dflt`.
  Record get(std::string_view key, const Record& dflt = nullptr);
  // Puts the value under the key and writes the whole file (see save).
  void set(std::string_view key, Record value);
  // Puts every pair under its key and writes the file once: the file then
  // holds all of them or, when the write fails (SettingsError), none (the old
  // file stays whole). The cache keeps the new values either way, as for set.
  void set_many(const std::vector<std::pair<std::string, Record>>& values);

  // Replaces the file at a path with a text, crash-safely; returns the error
  // and names the file the failing step was on. For tests that count or fail writes.
  using Writer = std::function<std::error_code(const std::filesystem::path& target, std::string_view text,
                                               std::filesystem::path* failed)>;
  // Null puts back replace_file_atomically.
  void set_writer(Writer writer);

  std::filesystem::path file_path() const;
  // What the first read did to an unreadable file, in words for the user
  // (empty when the file was fine or absent). Reads the file if not yet read.
  std::string load_notice();
  // The clock for the kept-aside file's stamp (local time); tests set it.
  void set_clock(std::function<LocalTime()> now);
  // Points the store at another home folder and forgets the cache, so the next
  // operation reads that folder's file. For tests of code using settings().
  void reset_home(std::filesystem::path home);

 private:
  void ensure_loaded_locked();
  void write_locked();

  mutable std::mutex mu_;
  std::filesystem::path path_;
  Record cache_ = Record::object();
  bool loaded_ = false;
  std::string notice_;
  std::function<LocalTime()> now_;
  Writer writer_;
};

// The process-wide store under home_folder(), made on first use.
SettingsStore& settings();

}  // namespace tarnwick
