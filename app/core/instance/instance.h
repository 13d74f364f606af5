#pragma once
// One copy of the program per OS user and PC. A start first takes a lock file
// in the settings folder (so two starts at once are served one after the
// other), then asks on a local channel whether a copy is running: if one
// answers, the start hands over ("activate") and ends; otherwise it serves the
// channel itself. The channel's name is derived from the user, the Windows
// session and the home folder, so other users and sessions never meet it.
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick {

struct InstanceIdentity {
  std::string user;     // the OS account (a name on Windows, the uid elsewhere)
  std::string session;  // the Windows session; empty elsewhere
};

InstanceIdentity current_instance_identity();

// "tarnwick-divovu-" and 16 hexadecimal digits; the same for the same inputs.
std::string instance_channel_name(const InstanceIdentity& who, const std::filesystem::path& home);
// <home>/.tarnwick/instance.lock
std::filesystem::path instance_lock_path(const std::filesystem::path& home);

// What a second start sends, one line.
inline constexpr std::string_view kInstanceActivate = "activate";

enum class ActivationReply {
  Activated,  // the running copy brought its window to the front
  Running,    // it is running but had no window it could bring forward
  NoAnswer,   // it accepted the request and said nothing in time
};
// The running copy's answer line (without the line break).
std::string_view activation_reply_line(bool window_raised);
ActivationReply parse_activation_reply(std::string_view line);

// What the second start says: on its diagnostic output after Activated; in a
// message box otherwise, as the user has no window in front of them.
inline constexpr std::string_view kSecondStartActivatedText =
    "Tarnwick Divovu is already running: its window was brought to the front.";
inline constexpr std::string_view kSecondStartRunningText =
    "Tarnwick Divovu is already running for your user account on this PC. Look for its window on the "
    "taskbar.";

}  // namespace tarnwick
