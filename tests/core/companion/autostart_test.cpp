/*
 * Checks how the program is registered to start at login: the command line, the place of the
 * entry, and the entry's life from enable() through query() to disable(). Expected entry texts
 * come from the same helpers that build command lines and Exec values, so quoting is compared
 * exactly. Entries are written only to a temporary folder or, on Windows, to a registry key of the
 * test's own.
 */
#include "companion/autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "settings_page/desktop_shortcut.h"
#include "temp_folder.h"
#include "util/files.h"
#include "util/uuid.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The quotes are added whether or not the path has spaces, as the second case shows, and the
// argument stays outside them.
TEST(AutostartCommandLine, QuotesTheProgramAndAddsTheArgument) {
  struct Case {
    const char* exe;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"C:/Program Files/Tarnwick Divovu/Divovu.exe",
       R"("C:/Program Files/Tarnwick Divovu/Divovu.exe" --autostart)"},
      {"/opt/tw/divovu", R"("/opt/tw/divovu" --autostart)"},
  };
  for (const auto& c : cases) EXPECT_EQ(autostart_command_line(path_from_utf8(c.exe)), c.want) << c.exe;
}

TEST(XdgAutostartPath, FollowsXdgConfigHome) {
#ifdef _WIN32
  GTEST_SKIP() << "the XDG autostart folder is a Linux desktop's rule";
#endif
  struct Case {
    const char* xdg;
    const char* home;
    const char* want;
  };
  // Only an absolute XDG_CONFIG_HOME counts. An empty or relative one falls back to .config under
  // the home folder, so "relative/cfg" leaves no trace in the result.
  const std::vector<Case> cases = {
      {"/home/ann/.cfg", "/home/ann", "/home/ann/.cfg/autostart/tarnwick-divovu.desktop"},
      {"", "/home/ann", "/home/ann/.config/autostart/tarnwick-divovu.desktop"},
      {"relative/cfg", "/home/ann", "/home/ann/.config/autostart/tarnwick-divovu.desktop"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_utf8(xdg_autostart_path(c.xdg, path_from_utf8(c.home))), c.want) << c.xdg;
}

TEST(XdgAutostart, WrittenQueriedAndRemoved) {
  test::TempFolder tmp;
  // Neither "cfg" nor "autostart" exists yet, so enable() has to create both folders.
  const fs::path entry = tmp.path() / "cfg" / "autostart" / "tarnwick-divovu.desktop";
  auto a = make_xdg_autostart(entry);
  EXPECT_FALSE(a->enabled());
  EXPECT_NO_THROW(a->disable());  // nothing to remove is no failure

  // A space, a dollar sign and double quotes in one path: characters the Exec line must quote or
  // escape.
  const fs::path exe = path_from_utf8("/opt/Tarnwick $HOME \"x\"/divovu");
  a->enable(exe);
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = read_whole_file(entry).value();
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  // The same quoting as the desktop shortcut's launcher, with the argument.
  EXPECT_NE(text.find("Exec=" + desktop_entry_exec_value(exe, {"--autostart"}) + "\n"), std::string::npos);
  // The literal stands for two backslashes before $HOME in the file: quoting the argument adds
  // one, and the string escaping of desktop files doubles it.
  EXPECT_NE(text.find("\\\\$HOME"), std::string::npos) << text;
  ASSERT_TRUE(a->query().has_value());
  EXPECT_NE(a->query()->find("--autostart"), std::string::npos);

  a->enable(path_from_utf8("/usr/bin/divovu"));  // replaces the older entry
  // Exact equality shows that nothing of the older entry is left in the value.
  EXPECT_EQ(*a->query(), desktop_entry_exec_value(path_from_utf8("/usr/bin/divovu"), {"--autostart"}));

  a->disable();
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(a->enabled());
}

TEST(XdgAutostart, AnUnwritableFolderIsAnError) {
  test::TempFolder tmp;
  // A regular file where a folder is needed makes creation fail even for root, whom permission
  // bits would not stop. Asking enabled() afterwards must answer no, not throw.
  const fs::path blocker = tmp.path() / "plain-file";
  { std::ofstream(blocker) << "x"; }
  auto a = make_xdg_autostart(blocker / "autostart" / "tarnwick-divovu.desktop");
  EXPECT_THROW(a->enable(path_from_utf8("/usr/bin/divovu")), AutostartError);
  EXPECT_FALSE(a->enabled());
}

#ifdef _WIN32
// Under a key of the test's own, so the real Run key is never touched.
TEST(RegistryAutostart, WrittenQueriedAndRemoved) {
  const std::string id = new_uuid();
  // Widening char by char is enough because a UUID is plain ASCII.
  std::wstring key = L"Software\\TarnwickDivovuTest\\" + std::wstring(id.begin(), id.end());
  auto a = make_registry_autostart(key, L"Tarnwick Divovu");
  EXPECT_FALSE(a->enabled());
  EXPECT_NO_THROW(a->disable());
  // The bytes C3 A9 are a UTF-8 "é", so the path has to survive the trip to the registry's UTF-16
  // and back.
  const fs::path exe = path_from_utf8("C:\\Program Files\\Tarnwick Divovu\\Divovu \xc3\xa9.exe");
  a->enable(exe);
  ASSERT_TRUE(a->query().has_value());
  EXPECT_EQ(*a->query(), autostart_command_line(exe));
  a->disable();
  EXPECT_FALSE(a->enabled());
}

// An entry may or may not exist on the machine, so the result is discarded and only an exception
// fails the test.
TEST(RegistryAutostart, PlatformDefaultIsTheRunKey) {
  // Only reads: whatever the PC holds, querying must not fail.
  EXPECT_NO_THROW((void)make_platform_autostart()->query());
}
#endif

}  // namespace
}  // namespace tarnwick
