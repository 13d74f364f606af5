#include "settings_page/desktop_shortcut.h"

#include <gtest/gtest.h>

#include <string>

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// Reads PowerShell single-quoted literals back the way its tokenizer does: a
// quote character followed by another stands for the second one, a lone one
// ends the literal. Written out here so the test does not trust the builder.
std::vector<std::u32string> literals_in(const std::u32string& cmd) {
  const auto quote = [](char32_t c) { return c == U'\'' || (c >= U'\u2018' && c <= U'\u201B'); };
  std::vector<std::u32string> out;
  for (size_t i = 0; i < cmd.size(); ++i) {
    if (!quote(cmd[i])) continue;
    std::u32string lit;
    for (++i; i < cmd.size(); ++i) {
      if (quote(cmd[i])) {
        if (i + 1 < cmd.size() && quote(cmd[i + 1])) {
          lit += cmd[++i];
          continue;
        }
        break;
      }
      lit += cmd[i];
    }
    out.push_back(lit);
  }
  return out;
}

std::u32string u32(std::string_view s) {
  std::u32string out;
  // Test data is UTF-8; decode it simply.
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t n;
    if (b < 0x80)
      cp = b, n = 1;
    else if (b < 0xE0)
      cp = b & 0x1F, n = 2;
    else if (b < 0xF0)
      cp = b & 0x0F, n = 3;
    else
      cp = b & 0x07, n = 4;
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += cp;
    i += n;
  }
  return out;
}

// The part of the command outside every literal: what PowerShell parses as code.
std::u32string code_outside_literals(const std::u32string& cmd) {
  const auto quote = [](char32_t c) { return c == U'\'' || (c >= U'\u2018' && c <= U'\u201B'); };
  std::u32string code;
  bool in = false;
  for (size_t i = 0; i < cmd.size(); ++i) {
    if (!in) {
      if (quote(cmd[i]))
        in = true;
      else
        code += cmd[i];
      continue;
    }
    if (quote(cmd[i])) {
      if (i + 1 < cmd.size() && quote(cmd[i + 1]))
        ++i;
      else
        in = false;
    }
  }
  return code;
}

}  // namespace

TEST(ShortcutProperties, LinkTargetFolderAndIcon) {
  const fs::path exe = fs::path("/opt/td") / "Tarnwick Divovu";
  const fs::path desk = fs::path("/home/u") / "Desktop";
  ShortcutProperties p = shortcut_properties(exe, desk, ShortcutKind::windows_link, true);
  EXPECT_EQ(p.link, desk / "Tarnwick Divovu.lnk");
  EXPECT_EQ(p.target, exe);
  EXPECT_EQ(p.working_folder, fs::path("/opt/td"));
  EXPECT_EQ(p.icon, fs::path("/opt/td") / "_internal" / "tarnwick.ico");
  EXPECT_EQ(p.description, "Tarnwick Divovu");
  // Without the bundled icon, the executable's own.
  p = shortcut_properties(exe, desk, ShortcutKind::desktop_entry, false);
  EXPECT_EQ(p.icon, exe);
  EXPECT_EQ(p.link, desk / "Tarnwick Divovu.desktop");
}

TEST(PowerShellLiteral, QuotesDoubledNothingElseTouched) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Users\\Ann", "'C:\\Users\\Ann'"},
      {"O'Brien", "'O''Brien'"},
      {"''", "''''''"},
      {"$env:USERPROFILE `n $(calc)", "'$env:USERPROFILE `n $(calc)'"},
      {"a\u2019b\u2018c\u201Ad\u201Be", "'a\u2019\u2019b\u2018\u2018c\u201A\u201Ad\u201B\u201Be'"},
      {"\"quoted\"", "'\"quoted\"'"},
      {"", "''"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(powershell_literal(in), want) << in;
}

TEST(PowerShellCommand, EveryPropertyAsALiteralThatReadsBackExactly) {
  // Every character PowerShell would otherwise act on, inside the paths.
  const std::string home = "/tmp/h$ome`x'y\u2019z;(calc) & $(rm) #c\"q";
  ShortcutProperties p;
  p.link = path_from_utf8(home + "/Desktop/Tarnwick Divovu.lnk");
  p.target = path_from_utf8(home + "/app/Tarnwick Divovu.exe");
  p.working_folder = path_from_utf8(home + "/app");
  p.icon = path_from_utf8(home + "/app/_internal/tarnwick.ico");
  const std::u32string cmd = u32(powershell_command(p));

  const auto lits = literals_in(cmd);
  const std::vector<std::u32string> want = {
      U"Stop",
      u32(path_utf8(p.link)),
      u32(path_utf8(p.target)),
      U"",
      u32(path_utf8(p.working_folder)),
      u32(path_utf8(p.icon) + ", 0"),
      U"Tarnwick Divovu",
  };
  EXPECT_EQ(lits, want);

  // Outside the literals the command is the fixed code and nothing of the paths.
  const std::u32string code = code_outside_literals(cmd);
  EXPECT_EQ(code,
            U"$ErrorActionPreference = ; $shell = New-Object -ComObject WScript.Shell; "
            U"$link = $shell.CreateShortcut(); $link.TargetPath = ; $link.Arguments = ; "
            U"$link.WorkingDirectory = ; $link.IconLocation = ; $link.Description = ; $link.Save()");

  const auto args = powershell_arguments(p);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "-NoProfile");
  EXPECT_EQ(args[1], "-Command");
  EXPECT_EQ(args[2], powershell_command(p));
}

TEST(DesktopEntry, ContentAndEscapes) {
  ShortcutProperties p;
  p.link = "/home/u/Desktop/Tarnwick Divovu.desktop";
  p.target = "/opt/a b/$x`y\\z%h\"q/tarnwick";
  p.working_folder = "/opt/a b/$x`y\\z%h\"q";
  p.icon = "/opt/a b/_internal/tarnwick.ico";
  const std::string s = desktop_entry_content(p);
  EXPECT_EQ(s,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Tarnwick Divovu\n"
            "Comment=Tarnwick Divovu\n"
            // Exec: quoted, $ ` \ " escaped by a backslash, % doubled; then the
            // string escape doubles every backslash once more.
            "Exec=\"/opt/a b/\\\\$x\\\\`y\\\\\\\\z%%h\\\\\"q/tarnwick\"\n"
            "Path=/opt/a b/$x`y\\\\z%h\"q\n"
            "Icon=/opt/a b/_internal/tarnwick.ico\n"
            "Terminal=false\n");
}

TEST(ShortcutTexts, FailureTextPrefersTheErrorOutput) {
  EXPECT_EQ(shortcut_failure_text("  Access denied\r\n", "exit code 1"),
            "Could not create shortcut:\nAccess denied");
  EXPECT_EQ(shortcut_failure_text(" \n", "exit code 1"), "Could not create shortcut:\nexit code 1");
}
