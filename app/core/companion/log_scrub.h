#pragma once
// Takes every secret out of a line before it goes to the log file: tokens
// (JWT-shaped text, "Bearer …", access/refresh tokens), the anonymous key and
// passwords. E-mail addresses stay, as the header shows them.
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

inline constexpr std::string_view kScrubbedMark = "[removed]";

// The line with every secret replaced by kScrubbedMark; line breaks become
// spaces, so one event is always one line.
// `known` are secrets the caller holds (the anonymous key, the session's
// tokens): any occurrence of one (8 characters or longer) is removed too.
std::string scrub_log_line(std::string_view line, const std::vector<std::string>& known = {});

}  // namespace tarnwick
