#pragma once
// Puts the process in a named time zone for one test and back afterwards, so
// cases about the clock change run in the users' zone whatever the machine's.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace fake {

class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    set(tz);
  }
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
  std::optional<std::string> old_;
};

}  // namespace fake
