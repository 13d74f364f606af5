// A stand-in for Windows PowerShell, put on PATH by the shortcut tests. It
// records its arguments, reads the single-quoted literals of the command the
// way PowerShell does and, like the shell's shortcut object, writes the link
// file named in CreateShortcut with the properties it was given.
//   TARNWICK_FAKE_PS_LOG   file that receives the arguments, each ended by NUL
//   TARNWICK_FAKE_PS_FAIL  when set: printed to stderr, exit code 1
//   TARNWICK_FAKE_PS_HANG  when set: never ends by itself
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#endif

namespace {

#ifdef _WIN32
std::string utf8_of(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}
#endif

// The arguments and environment in UTF-8: on Windows main's are in the ANSI
// code page, which cannot hold every character the real PowerShell receives.
std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> out;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 0; w && i < n; ++i) out.push_back(utf8_of(w[i]));
  LocalFree(w);
#else
  out.assign(argv, argv + argc);
#endif
  return out;
}

const char* env(const char* name) {
#ifdef _WIN32
  static std::map<std::string, std::string> kept;
  const wchar_t* w = _wgetenv(std::wstring(name, name + std::strlen(name)).c_str());
  if (!w) return nullptr;
  return (kept[name] = utf8_of(w)).c_str();
#else
  return std::getenv(name);
#endif
}

std::filesystem::path path_of(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The UTF-8 bytes of the five characters PowerShell reads as a single quote.
size_t quote_at(const std::string& s, size_t i) {
  if (s[i] == '\'') return 1;
  static const char* const kTypographic[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  for (const char* q : kTypographic)
    if (s.compare(i, 3, q) == 0) return 3;
  return 0;
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" ;");
  const size_t b = s.find_last_not_of(" ");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Each literal under the code that leads up to it ("$link.TargetPath =").
std::map<std::string, std::string> literals_by_context(const std::string& cmd) {
  std::map<std::string, std::string> out;
  std::string code, lit;
  size_t i = 0;
  while (i < cmd.size()) {
    const size_t q = quote_at(cmd, i);
    if (q == 0) {
      code += cmd[i++];
      continue;
    }
    i += q;
    lit.clear();
    while (i < cmd.size()) {
      const size_t q1 = quote_at(cmd, i);
      if (q1 == 0) {
        lit += cmd[i++];
        continue;
      }
      const size_t q2 = i + q1 < cmd.size() ? quote_at(cmd, i + q1) : 0;
      if (q2 == 0) {
        i += q1;
        break;
      }
      lit += cmd.substr(i + q1, q2);  // a doubled quote stands for the second one
      i += q1 + q2;
    }
    const size_t stmt = code.rfind(';');
    out[trim(stmt == std::string::npos ? code : code.substr(stmt + 1))] = lit;
    code.clear();
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = arguments(argc, argv);
  if (const char* log = env("TARNWICK_FAKE_PS_LOG")) {
    std::ofstream out(path_of(log), std::ios::binary | std::ios::app);
    for (size_t i = 1; i < args.size(); ++i) out.write(args[i].c_str(), std::streamsize(args[i].size() + 1));
    out.put('\n');
  }
  if (env("TARNWICK_FAKE_PS_HANG"))
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  if (const char* fail = env("TARNWICK_FAKE_PS_FAIL")) {
    std::fputs(fail, stderr);
    return 1;
  }
  std::string cmd;
  for (size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == "-Command") cmd = args[i + 1];
  auto lits = literals_by_context(cmd);
  const std::string link = lits["$link = $shell.CreateShortcut("];
  std::ofstream file;
  if (!link.empty()) file.open(path_of(link), std::ios::binary | std::ios::trunc);
  if (link.empty() || !file) {
    std::fprintf(stderr,
                 "Exception calling \"Save\" with \"0\" argument(s): \"Unable to save shortcut \"%s\".\"\n",
                 link.c_str());
    return 1;
  }
  for (const char* prop : {"TargetPath", "Arguments", "WorkingDirectory", "IconLocation", "Description"})
    file << prop << '=' << lits[std::string("$link.") + prop + " ="] << '\n';
  return file ? 0 : 1;
}
