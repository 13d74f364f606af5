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
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {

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
  if (const char* log = std::getenv("TARNWICK_FAKE_PS_LOG")) {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    for (int i = 1; i < argc; ++i) out.write(argv[i], static_cast<std::streamsize>(std::strlen(argv[i]) + 1));
    out.put('\n');
  }
  if (std::getenv("TARNWICK_FAKE_PS_HANG"))
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  if (const char* fail = std::getenv("TARNWICK_FAKE_PS_FAIL")) {
    std::fputs(fail, stderr);
    return 1;
  }
  std::string cmd;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-Command") == 0) cmd = argv[i + 1];
  auto lits = literals_by_context(cmd);
  const std::string link = lits["$link = $shell.CreateShortcut("];
  std::ofstream file(link, std::ios::binary | std::ios::trunc);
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
