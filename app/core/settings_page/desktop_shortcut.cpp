#include "settings_page/desktop_shortcut.h"

#include "util/unicode.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

bool is_powershell_quote(char32_t c) { return c == U'\'' || (c >= U'\u2018' && c <= U'\u201B'); }

// A string value of a launcher file: backslash and control characters escaped,
// a leading blank kept as \s.
std::string entry_string(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Only the first character needs this, because readers of the format ignore blanks right
        // after the equals sign. Later blanks stay as they are.
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One Exec argument: double-quoted, with the characters that stay special
// inside the quotes escaped, and % doubled so it is no field code.
std::string exec_argument(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

ShortcutKind platform_shortcut_kind() {
#ifdef _WIN32
  return ShortcutKind::windows_link;
#else
  return ShortcutKind::desktop_entry;
#endif
}

std::string path_utf8(const fs::path& p) {
  // u8string gives UTF-8 everywhere, whereas string() on Windows would convert to the native
  // narrow encoding.
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

fs::path path_from_utf8(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

fs::path bundled_icon_path(const fs::path& executable) {
  return executable.parent_path() / "_internal" / "tarnwick.ico";
}

ShortcutProperties shortcut_properties(const fs::path& executable, const fs::path& desktop_folder,
                                       ShortcutKind kind, bool bundled_icon_exists) {
  ShortcutProperties p;
  const std::string_view name = kind == ShortcutKind::windows_link ? kLinkFileName : kDesktopEntryFileName;
  p.link = desktop_folder / path_from_utf8(name);
  p.target = executable;
  p.working_folder = executable.parent_path();
  p.icon = bundled_icon_exists ? bundled_icon_path(executable) : executable;
  return p;
}

std::string powershell_literal(std::string_view utf8) {
  std::string out = "'";
  for (char32_t c : to_u32(utf8)) {
    // The quote is doubled with itself, so a curly quote stays curly: O'Brien becomes 'O''Brien'.
    // Working on code points lets the curly ones be compared as single values.
    if (is_powershell_quote(c)) append_utf8(out, c);
    append_utf8(out, c);
  }
  out += '\'';
  return out;
}

std::string powershell_command(const ShortcutProperties& p) {
  // Stop turns any failure into a non-zero exit code, so a half-made link is
  // never reported as made.
  std::string c = "$ErrorActionPreference = 'Stop'; ";
  c += "$shell = New-Object -ComObject WScript.Shell; ";
  // CreateShortcut only makes the object in memory. The file is written by Save, so every property
  // has to be set before that last statement.
  c += "$link = $shell.CreateShortcut(" + powershell_literal(path_utf8(p.link)) + "); ";
  c += "$link.TargetPath = " + powershell_literal(path_utf8(p.target)) + "; ";
  c += "$link.Arguments = ''; ";
  c += "$link.WorkingDirectory = " + powershell_literal(path_utf8(p.working_folder)) + "; ";
  // The index belongs inside the quotes, since IconLocation is a single string of the form "path,
  // index".
  c += "$link.IconLocation = " + powershell_literal(path_utf8(p.icon) + ", 0") + "; ";
  c += "$link.Description = " + powershell_literal(p.description) + "; ";
  c += "$link.Save()";
  return c;
}

std::vector<std::string> powershell_arguments(const ShortcutProperties& p) {
  return {"-NoProfile", "-Command", powershell_command(p)};
}

std::string desktop_entry_exec_value(const std::filesystem::path& target,
                                     const std::vector<std::string>& arguments) {
  std::string exec = exec_argument(path_utf8(target));
  for (const std::string& a : arguments) exec += " " + exec_argument(a);
  return entry_string(exec);
}

std::string desktop_entry_content(const ShortcutProperties& p) {
  std::string s = "[Desktop Entry]\n";
  s += "Type=Application\n";
  s += "Version=1.0\n";
  s += "Name=" + entry_string(p.description) + "\n";
  s += "Comment=" + entry_string(p.description) + "\n";
  s += "Exec=" + desktop_entry_exec_value(p.target) + "\n";
  s += "Path=" + entry_string(path_utf8(p.working_folder)) + "\n";
  s += "Icon=" + entry_string(path_utf8(p.icon)) + "\n";
  s += "Terminal=false\n";
  return s;
}

std::string shortcut_failure_text(std::string_view error_output, std::string_view description) {
  // Output of nothing but white space counts as no output, so the description is used instead of
  // an empty second line.
  const std::string err = trim_ws(error_output);
  return "Could not create shortcut:\n" + (err.empty() ? std::string(description) : err);
}

}  // namespace tarnwick
