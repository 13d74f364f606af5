// Where the client finds its project: the environment, else a file beside the program.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "backend/supabase_client_parts.h"
#include "util/json.h"
#include "util/unicode.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tarnwick {

using client_parts::strip_trailing_slashes;

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace

InstallationSettings load_installation_settings(const std::optional<std::string>& env_url,
                                                const std::optional<std::string>& env_key,
                                                const std::filesystem::path& backend_json) {
  InstallationSettings s;
  if (env_url && env_key) {
    s.url = *env_url;
    s.anon_key = *env_key;
  } else {
    std::ifstream in(backend_json, std::ios::binary);
    if (!in)
      throw BackendError(
          BackendError::Kind::Config, 0, "config",
          "The backend is not configured: set TARNWICK_SUPABASE_URL and TARNWICK_SUPABASE_ANON_KEY, "
          "or provide _internal/backend.json beside the program");
    std::stringstream buf;
    buf << in.rdbuf();
    Record doc = parse_record(buf.str()).value_or(Record());
    auto text = [&doc](std::initializer_list<const char*> keys) {
      for (const char* k : keys)
        if (doc.is_object() && doc.contains(k) && doc[k].is_string()) return doc[k].get<std::string>();
      return std::string();
    };
    s.url = text({"supabase_url", "url"});
    s.anon_key = text({"supabase_anon_key", "anon_key"});
    if (s.url.empty() || s.anon_key.empty())
      throw BackendError(BackendError::Kind::Config, 0, "config",
                         "The backend settings file _internal/backend.json needs \"supabase_url\" and "
                         "\"supabase_anon_key\"");
  }
  s.url = strip_trailing_slashes(trim_ws(s.url));
  s.anon_key = trim_ws(s.anon_key);
  check_url_allowed(s.url);
  return s;
}

std::filesystem::path executable_dir() {
#ifdef _WIN32
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) break;
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf).parent_path();
    }
    buf.resize(buf.size() * 2);
  }
#else
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return p.parent_path();
#endif
  return std::filesystem::current_path();
}

InstallationSettings load_installation_settings() {
  return load_installation_settings(env("TARNWICK_SUPABASE_URL"), env("TARNWICK_SUPABASE_ANON_KEY"),
                                    executable_dir() / "_internal" / "backend.json");
}

}  // namespace tarnwick
