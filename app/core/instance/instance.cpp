/*
 * Works out the channel name and lock file path that a start uses to find a copy already running,
 * and words the one-line answer between the two. The user and session are read from the OS, then
 * hashed with the home folder; nothing else enters the name, so two starts agreeing on these
 * inputs reach the same channel. The reply writer and the parser share two literal words, which
 * must change together.
 */
#include "instance/instance.h"

#include <fmt/format.h>

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tarnwick {

namespace {

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

#ifdef _WIN32
std::string utf8_of(const wchar_t* w, int n) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, w, n, out.data(), size, nullptr, nullptr);
  return out;
}
#endif

}  // namespace

InstanceIdentity current_instance_identity() {
  InstanceIdentity who;
#ifdef _WIN32
  wchar_t name[257];
  DWORD len = 257;
  // GetUserNameW counts the terminating null in `len`, hence one less is converted; if the call
  // fails the user stays empty.
  if (GetUserNameW(name, &len) && len > 0) who.user = utf8_of(name, int(len) - 1);
  DWORD session = 0;
  if (ProcessIdToSessionId(GetCurrentProcessId(), &session)) who.session = std::to_string(session);
#else
  who.user = std::to_string(getuid());
#endif
  return who;
}

std::string instance_channel_name(const InstanceIdentity& who, const std::filesystem::path& home) {
  // A zero byte between the parts: "ab"+"c" and "a"+"bc" differ.
  std::uint64_t h = fnv1a(who.user);
  // The explicit length keeps the zero byte; built from the literal alone, the view would be
  // empty.
  h = fnv1a(std::string_view("\0", 1), h);
  h = fnv1a(who.session, h);
  h = fnv1a(std::string_view("\0", 1), h);
  std::filesystem::path folder = home.lexically_normal();
  // A trailing slash leaves an empty last component, so it is dropped to give "/home/a/" and
  // "/home/a" one hash; a bare root stays.
  if (!folder.has_filename() && folder != folder.root_path()) folder = folder.parent_path();  // "/home/a/"
  const auto path = folder.generic_u8string();
  h = fnv1a(std::string_view(reinterpret_cast<const char*>(path.data()), path.size()), h);
  return fmt::format("tarnwick-divovu-{:016x}", h);
}

std::filesystem::path instance_lock_path(const std::filesystem::path& home) {
  return home / ".tarnwick" / "instance.lock";
}

std::string_view activation_reply_line(bool window_raised) { return window_raised ? "activated" : "running"; }

ActivationReply parse_activation_reply(std::string_view line) {
  // Trailing line breaks and spaces go first, so "running\r\n" still matches; any other text,
  // empty included, is NoAnswer.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.remove_suffix(1);
  if (line == "activated") return ActivationReply::Activated;
  if (line == "running") return ActivationReply::Running;
  return ActivationReply::NoAnswer;
}

}  // namespace tarnwick
