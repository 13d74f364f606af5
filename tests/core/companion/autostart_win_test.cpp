// The Run-key layer under Windows (scripts/test-windows builds it with mingw-w64
// and runs it under wine): written, read back, replaced and removed, under a
// key of the test's own so the real Run key is never touched.
#include <cstdio>
#include <filesystem>
#include <string>

#include "companion/autostart.h"

#ifdef _WIN32
#include <windows.h>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

}  // namespace

int main() {
  using namespace tarnwick;
  std::printf("autostart-test: started\n");
  const std::wstring key = L"Software\\TarnwickDivovuTest\\Run" + std::to_wstring(GetCurrentProcessId());
  auto a = make_registry_autostart(key, L"Tarnwick Divovu");
  check(!a->enabled(), "no entry at first");
  try {
    a->disable();
    check(true, "removing a missing entry is no failure");
  } catch (const std::exception& e) {
    check(false, e.what());
  }
  const std::filesystem::path exe =
      std::filesystem::path(L"C:\\Program Files\\Tarnwick Divovu\\Divovu \u00e9.exe");
  a->enable(exe);
  auto got = a->query();
  check(got.has_value(), "entry written");
  check(got && *got == autostart_command_line(exe), "entry holds the quoted program and --autostart");
  check(got && got->find("\"C:\\Program Files\\Tarnwick Divovu\\Divovu \xc3\xa9.exe\" --autostart") == 0,
        "UTF-8 text of the command line");
  const std::filesystem::path other = std::filesystem::path(L"D:\\Apps\\divovu.exe");
  a->enable(other);
  got = a->query();
  check(got && *got == autostart_command_line(other), "a second enable replaces the entry");
  a->disable();
  check(!a->enabled(), "entry removed");
  RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  // The real Run key is only read.
  try {
    (void)make_platform_autostart()->query();
    check(true, "the Run key can be read");
  } catch (const std::exception& e) {
    check(false, e.what());
  }
  std::printf("autostart-test: %s\n", failures ? "FAILED" : "passed");
  return failures ? 1 : 0;
}
#else
int main() { return 0; }
#endif
