#pragma once
// Puts the process in a named time zone for one test and back afterwards, so
// cases about the clock change run in the users' zone whatever the machine's.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#ifdef _WIN32
#include <windows.h>
#endif

namespace fake {

class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
#ifdef _WIN32
    // Windows' C library reads only offsets from TZ ("PST8PDT", with the US rules
    // for summer time); a named zone is the system's own, so a test in one runs
    // where the system is in it (wine takes it from the Linux TZ).
    if (std::strchr(tz, '/')) {
      in_effect_ = system_zone_is(tz);
      tz = nullptr;
    }
#endif
    set(tz);
  }
  // False when the zone could not be put in place (a named zone on a Windows
  // PC in another one): the test should skip.
  bool in_effect() const { return in_effect_; }
  ~LocalZone() {
    if (old_)
      set(old_->c_str());
    else
      set(nullptr);
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  static void set(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz ? tz : "");
    _tzset();
#else
    if (tz)
      ::setenv("TZ", tz, 1);
    else
      ::unsetenv("TZ");
    ::tzset();
#endif
  }
#ifdef _WIN32
  static bool system_zone_is(const char* tz) {
    // Windows' names of the zones the tests use.
    const wchar_t* key = std::strcmp(tz, "Europe/London") == 0 ? L"GMT Standard Time" : nullptr;
    DYNAMIC_TIME_ZONE_INFORMATION info{};
    if (!key || ::GetDynamicTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID) return false;
    return std::wcscmp(info.TimeZoneKeyName, key) == 0;
  }
#endif
  std::optional<std::string> old_;
  bool in_effect_ = true;
};

}  // namespace fake
