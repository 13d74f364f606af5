#pragma once
// The command line:
//   devserver serve --host 127.0.0.1 --port 0 --db CONNINFO --jwt-secret-file F
//       --ready-file R [--access-token-ttl S] [--faults-secret-file S]
//       [--dwt-delay-ms N] [--threads N] [--db-pool N] [--max-body-bytes N]
//       [--caller-slots N] [--header-timeout-ms N] [--sign-in-failures-per-account N]
//       [--sign-in-failures-per-address N] [--sign-in-window-seconds N]
//   devserver mint-anon-key --jwt-secret-file F

#include <stdexcept>
#include <string>
#include <vector>

#include "context.h"

namespace devserver {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Command {
  std::string name;  // "serve" or "mint-anon-key"
  Config cfg;
};

// Throws UsageError with a readable message; reads the secret files.
Command parse_command_line(const std::vector<std::string>& args);
std::string read_secret_file(const std::string& path);
std::string usage_text();

}  // namespace devserver
