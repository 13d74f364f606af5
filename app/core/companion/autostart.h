#pragma once
// "Start Divovu when I sign in": on Windows a value in the current user's Run
// key, elsewhere an XDG autostart entry. Either starts the program with
// kAutostartArgument, so it knows it was started at sign-in.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick {

inline constexpr std::string_view kAutostartArgument = "--autostart";
inline constexpr std::string_view kAutostartValueName = "Tarnwick Divovu";
inline constexpr std::string_view kAutostartDesktopFileName = "tarnwick-divovu.desktop";
inline constexpr std::wstring_view kRunKeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The command line the Run value holds: the quoted executable, then the argument.
std::string autostart_command_line(const std::filesystem::path& executable);
// The XDG autostart entry's content.
std::string autostart_desktop_entry(const std::filesystem::path& executable);
// $XDG_CONFIG_HOME/autostart/<file>, or <home>/.config/autostart/<file> when it
// is unset or not absolute.
std::filesystem::path xdg_autostart_path(std::string_view xdg_config_home, const std::filesystem::path& home);

class AutostartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Makes the entry start `executable` at sign-in (replacing an older one).
  virtual void enable(const std::filesystem::path& executable) = 0;
  // Removes the entry; no entry is no failure.
  virtual void disable() = 0;
  // The command the entry holds, or nothing when there is none.
  virtual std::optional<std::string> query() const = 0;
  bool enabled() const { return query().has_value(); }
};

// The XDG autostart entry at `entry_file`.
std::unique_ptr<Autostart> make_xdg_autostart(std::filesystem::path entry_file);
#ifdef _WIN32
// A value of HKEY_CURRENT_USER\<key_path>; tests pass a key of their own.
std::unique_ptr<Autostart> make_registry_autostart(std::wstring key_path = std::wstring(kRunKeyPath),
                                                   std::wstring value_name = L"Tarnwick Divovu");
#endif
// The Run key on Windows, the XDG entry of the user's config folder elsewhere.
std::unique_ptr<Autostart> make_platform_autostart();

}  // namespace tarnwick
