#include "companion/autostart.h"

#include <cstdlib>
#include <system_error>

#include "settings_page/desktop_shortcut.h"
#include "util/files.h"

namespace tarnwick {

namespace fs = std::filesystem;

std::string autostart_desktop_entry(const fs::path& executable) {
  std::string s = "[Desktop Entry]\n";
  s += "Type=Application\n";
  s += "Version=1.0\n";
  s += "Name=Tarnwick Divovu\n";
  s += "Comment=Watches the weighbridge export folder\n";
  s += "Exec=" + desktop_entry_exec_value(executable, {std::string(kAutostartArgument)}) + "\n";
  s += "Terminal=false\n";
  s += "X-GNOME-Autostart-enabled=true\n";
  return s;
}

fs::path xdg_autostart_path(std::string_view xdg_config_home, const fs::path& home) {
  fs::path base = path_from_utf8(xdg_config_home);
  if (xdg_config_home.empty() || !base.is_absolute()) base = home / ".config";
  return base / "autostart" / std::string(kAutostartDesktopFileName);
}

namespace {

class XdgAutostart : public Autostart {
 public:
  explicit XdgAutostart(fs::path file) : file_(std::move(file)) {}
  void enable(const fs::path& executable) override {
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (ec)
      throw AutostartError("Could not create the folder " + path_utf8(file_.parent_path()) + ": " +
                           ec.message());
    if (auto err = replace_file_atomically(file_, autostart_desktop_entry(executable)))
      throw AutostartError("Could not write " + path_utf8(file_) + ": " + err.message());
  }
  void disable() override {
    std::error_code ec;
    fs::remove(file_, ec);
    if (ec) throw AutostartError("Could not remove " + path_utf8(file_) + ": " + ec.message());
  }
  std::optional<std::string> query() const override {
    auto text = read_whole_file(file_);
    if (!text) return std::nullopt;
    // The Exec line is what the entry starts.
    auto pos = text->find("\nExec=");
    if (pos == std::string::npos) return std::string();
    auto end = text->find('\n', pos + 1);
    return text->substr(pos + 6, end == std::string::npos ? std::string::npos : end - pos - 6);
  }

 private:
  fs::path file_;
};

}  // namespace

std::unique_ptr<Autostart> make_xdg_autostart(fs::path entry_file) {
  return std::make_unique<XdgAutostart>(std::move(entry_file));
}

#ifndef _WIN32
std::unique_ptr<Autostart> make_platform_autostart() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  return make_xdg_autostart(xdg_autostart_path(xdg ? xdg : "", home_folder()));
}
#endif

}  // namespace tarnwick
