/*
 * Turns the argument list into a Command with a filled-in Config, and reports bad input by
 * throwing UsageError. parse_command_line walks flag and value pairs first, with to_number
 * checking ranges, and only afterwards checks required options and reads the secret files. Options
 * not given keep the defaults set in Config.
 */
#include "cli.h"

#include <fstream>
#include <sstream>

#include "server.h"

namespace devserver {
namespace {

// Accepts `v` only if stoll consumed all of it: "12ab" stops at 2 of 5 characters and is refused.
// Both ends of the range are allowed.
long long to_number(const std::string& flag, const std::string& v, long long lo, long long hi) {
  size_t used = 0;
  long long n = 0;
  try {
    n = std::stoll(v, &used);
  } catch (const std::exception&) {
    // Covers text that is no number and values too large for long long; zero then differs from the
    // length of any non-empty text. Empty text has length 0 too, hence the separate empty() test
    // below.
    used = 0;
  }
  if (used != v.size() || v.empty() || n < lo || n > hi)
    throw UsageError(flag + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                     ", not \"" + v + "\"");
  return n;
}

}  // namespace

std::string usage_text() {
  return "usage:\n"
         "  devserver serve --host 127.0.0.1 --port 0 --db CONNINFO --jwt-secret-file FILE\n"
         "                  --ready-file FILE [--access-token-ttl SECONDS]\n"
         "                  [--faults-secret-file FILE] [--dwt-delay-ms N] [--threads N]\n"
         "                  [--db-pool N] [--max-body-bytes N] [--caller-slots N]\n"
         "                  [--header-timeout-ms N] [--sign-in-failures-per-account N]\n"
         "                  [--sign-in-failures-per-address N] [--sign-in-window-seconds N]\n"
         "                  [--sign-in-slow-down-ms N]\n"
         "  devserver mint-anon-key --jwt-secret-file FILE\n";
}

std::string read_secret_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  // Strips trailing blanks and line ends, so a newline added by an editor does not become part of
  // the key. Leading and inner whitespace is kept, and the minimum length applies to what is left.
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.pop_back();
  if (s.size() < 16) throw UsageError(path + " must hold a secret of at least 16 characters");
  return s;
}

Command parse_command_line(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("no command given");
  Command cmd;
  cmd.name = args[0];
  if (cmd.name != "serve" && cmd.name != "mint-anon-key")
    throw UsageError("unknown command \"" + cmd.name + "\"");
  Config& c = cmd.cfg;
  std::string secret_file, faults_file;
  // Tracked apart from the values, so an explicitly empty --db counts as given; libpq then uses
  // its own defaults.
  bool have_db = false, have_ready = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Every option takes a value, and the next argument is taken as it is, even if it starts with
    // dashes. A repeated option overwrites the earlier one.
    if (i + 1 >= args.size()) throw UsageError(flag + " needs a value");
    const std::string& v = args[++i];
    // Must come first in the chain: it is the one option both commands share, and the next branch
    // refuses everything else for mint-anon-key.
    if (flag == "--jwt-secret-file") {
      secret_file = v;
    } else if (cmd.name == "mint-anon-key") {
      throw UsageError("mint-anon-key takes only --jwt-secret-file");
    } else if (flag == "--host") {
      c.host = v;
    } else if (flag == "--port") {
      c.port = static_cast<int>(to_number(flag, v, 0, 65535));
    } else if (flag == "--db") {
      c.db_conninfo = v;
      have_db = true;
    } else if (flag == "--ready-file") {
      c.ready_file = v;
      have_ready = true;
    } else if (flag == "--access-token-ttl") {
      // At most seven days, 604800 seconds.
      c.access_token_ttl = static_cast<int>(to_number(flag, v, 1, 7 * 86400));
    } else if (flag == "--faults-secret-file") {
      faults_file = v;
    } else if (flag == "--dwt-delay-ms") {
      c.dwt_delay_ms = static_cast<int>(to_number(flag, v, 0, 60000));
    } else if (flag == "--threads") {
      // The lower bound is 1, so the 0 in Config that means "chosen from the core count" is
      // reached only by leaving the option out; --db-pool works alike.
      c.threads = static_cast<int>(to_number(flag, v, 1, 4096));
    } else if (flag == "--db-pool") {
      c.db_pool = static_cast<int>(to_number(flag, v, 1, 1000));
    } else if (flag == "--max-body-bytes") {
      // From 1 KiB to 4 GiB; the upper bound needs the LL suffix, as it does not fit in 32 bits.
      c.max_body_bytes = static_cast<size_t>(to_number(flag, v, 1024, 1LL << 32));
    } else if (flag == "--caller-slots") {
      c.caller_slots = static_cast<int>(to_number(flag, v, 1, 1000));
    } else if (flag == "--header-timeout-ms") {
      c.header_timeout_ms = static_cast<int>(to_number(flag, v, 100, 600000));
    } else if (flag == "--sign-in-failures-per-account") {
      c.sign_in_failures_per_account = static_cast<int>(to_number(flag, v, 1, 1000000));
    } else if (flag == "--sign-in-failures-per-address") {
      c.sign_in_failures_per_address = static_cast<int>(to_number(flag, v, 1, 1000000));
    } else if (flag == "--sign-in-window-seconds") {
      c.sign_in_window_seconds = static_cast<int>(to_number(flag, v, 1, 86400));
    } else if (flag == "--sign-in-slow-down-ms") {
      c.sign_in_slow_down_ms = static_cast<int>(to_number(flag, v, 1, 60000));
    } else {
      throw UsageError("unknown option " + flag);
    }
  }
  // An empty path counts as missing here, unlike an empty --db.
  if (secret_file.empty()) throw UsageError("--jwt-secret-file is required");
  c.jwt_secret = read_secret_file(secret_file);
  if (cmd.name == "serve") {
    if (!have_db) throw UsageError("--db is required");
    if (!have_ready) throw UsageError("--ready-file is required");
    // Rewritten before the loopback check, so the name is never resolved and the server binds a
    // numeric address.
    if (c.host == "localhost") c.host = "127.0.0.1";
    if (!is_loopback_host(c.host))
      throw UsageError("refusing to listen on " + c.host + ": only loopback addresses are allowed");
    // Without this option faults_secret stays unset, which is how the rest of the server knows
    // that faults are off.
    if (!faults_file.empty()) c.faults_secret = read_secret_file(faults_file);
  }
  return cmd;
}

}  // namespace devserver
