#pragma once
// The desktop shortcut to the program. On Windows a shell link made by Windows
// PowerShell through the shell's shortcut object; the command it runs is built
// here, every path and text in it a literal PowerShell does not interpret.
// Elsewhere the freedesktop launcher file, whose content is built here too.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class ShortcutKind { windows_link, desktop_entry };
// windows_link on Windows, desktop_entry elsewhere.
ShortcutKind platform_shortcut_kind();

inline constexpr std::string_view kShortcutDescription = "Tarnwick Divovu";
inline constexpr std::string_view kLinkFileName = "Tarnwick Divovu.lnk";
inline constexpr std::string_view kDesktopEntryFileName = "Tarnwick Divovu.desktop";

struct ShortcutProperties {
  std::filesystem::path link;  // the file made on the desktop
  std::filesystem::path target;
  std::filesystem::path working_folder;
  std::filesystem::path icon;  // index 0 of this file
  std::string description{kShortcutDescription};
};

// tarnwick.ico in the resource folder _internal beside the executable.
std::filesystem::path bundled_icon_path(const std::filesystem::path& executable);
// The shortcut to `executable` in `desktop_folder`: its folder as working
// folder, the bundled icon when it exists, else the executable's own.
ShortcutProperties shortcut_properties(const std::filesystem::path& executable,
                                       const std::filesystem::path& desktop_folder, ShortcutKind kind,
                                       bool bundled_icon_exists);

// UTF-8 text of a path and back, the same on every platform.
std::string path_utf8(const std::filesystem::path& p);
std::filesystem::path path_from_utf8(std::string_view utf8);

// A PowerShell single-quoted literal: the text between single quotes, each
// quote inside doubled. PowerShell takes the typographic single quotes
// (U+2018 to U+201B) as quotes too, so those are doubled as well.
std::string powershell_literal(std::string_view utf8);
// The one command line that creates and saves the link.
std::string powershell_command(const ShortcutProperties& p);
// The arguments PowerShell is started with: -NoProfile -Command {command}.
std::vector<std::string> powershell_arguments(const ShortcutProperties& p);
inline constexpr std::string_view kPowerShellProgram = "powershell";

// The value of a launcher file's Exec key: the program and its arguments,
// each quoted so no character in them is taken as a field code or escape.
std::string desktop_entry_exec_value(const std::filesystem::path& target,
                                     const std::vector<std::string>& arguments = {});
// The freedesktop launcher file for the shortcut.
std::string desktop_entry_content(const ShortcutProperties& p);

// The page's texts for the outcome.
inline constexpr std::string_view kShortcutCreatedText = "✓  Shortcut created on Desktop";
inline constexpr std::string_view kShortcutFailedText = "✗  Failed — see console";
inline constexpr std::string_view kPowerShellNotFoundText = "✗  PowerShell not found";
inline constexpr std::string_view kShortcutErrorTitle = "Shortcut Error";
inline constexpr std::string_view kPowerShellMissingText =
    "PowerShell is required to create a desktop shortcut and was not found on this PC.";
// "Could not create shortcut:" and, on the next line, the error output, or the
// description of the failure when there is none.
std::string shortcut_failure_text(std::string_view error_output, std::string_view description);

}  // namespace tarnwick
