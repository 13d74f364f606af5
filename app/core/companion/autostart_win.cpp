// The Run key of the current user, through the plain registry calls; builds
// with MSVC and mingw-w64 (its test runs under wine).
#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "companion/autostart.h"

namespace tarnwick {

namespace {

// Asks for the length first, then converts into a string of that size. Because the byte count is
// passed in, no terminator is counted and n is the exact text length. Empty input returns early,
// as MultiByteToWideChar fails on a zero length.
std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring w(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

[[noreturn]] void fail(const char* what, LONG rc) {
  throw AutostartError(std::string(what) + " failed (Windows error " + std::to_string(rc) + ")");
}

class RegistryAutostart : public Autostart {
 public:
  RegistryAutostart(std::wstring key, std::wstring value) : key_(std::move(key)), value_(std::move(value)) {}

  // RegCreateKeyExW opens the key or creates it when missing, and an existing value is
  // overwritten, so enabling again with another path replaces the old command.
  void enable(const std::filesystem::path& executable) override {
    HKEY k = nullptr;
    LONG rc =
        RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
    if (rc != ERROR_SUCCESS) fail("Opening the Run key", rc);
    std::wstring cmd = widen(autostart_command_line(executable));
    // REG_SZ data is sized in bytes and includes its terminator: a command of 10 units writes (10
    // + 1) * 2 = 22 bytes.
    rc = RegSetValueExW(k, value_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(cmd.c_str()),
                        DWORD((cmd.size() + 1) * sizeof(wchar_t)));
    // Closed before the result is checked, since fail() throws and would skip the close.
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) fail("Writing the Run value", rc);
  }

  // An absent key or value counts as already disabled; other registry errors throw.
  void disable() override {
    HKEY k = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_SET_VALUE, &k);
    if (rc == ERROR_FILE_NOT_FOUND) return;
    if (rc != ERROR_SUCCESS) fail("Opening the Run key", rc);
    rc = RegDeleteValueW(k, value_.c_str());
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) fail("Removing the Run value", rc);
  }

  // Registry errors and values of a non-string type give nullopt, not an exception. REG_EXPAND_SZ
  // text comes back with its variables unexpanded.
  std::optional<std::string> query() const override {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
      return std::nullopt;
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExW(k, value_.c_str(), nullptr, &type, nullptr, &size);
    std::optional<std::string> out;
    if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
      // Stored strings may lack a terminator, so one extra zero unit ends the text: 24 bytes give
      // a buffer of 13 units.
      std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
      rc = RegQueryValueExW(k, value_.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
      if (rc == ERROR_SUCCESS) out = narrow(std::wstring(buf.data()));
    }
    RegCloseKey(k);
    return out;
  }

 private:
  std::wstring key_, value_;
};

}  // namespace

std::unique_ptr<Autostart> make_registry_autostart(std::wstring key_path, std::wstring value_name) {
  return std::make_unique<RegistryAutostart>(std::move(key_path), std::move(value_name));
}

std::unique_ptr<Autostart> make_platform_autostart() { return make_registry_autostart(); }

}  // namespace tarnwick
#endif
