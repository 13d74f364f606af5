#pragma once
// The names a pass gives and reads: a file's batch name, the stamped name it
// is moved under, cut to fit the file system, and the local time texts.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/time.h"

namespace tarnwick {

// The file name without its last extension ("weighbridge_0312.csv" ->
// "weighbridge_0312"); a name whose only dot leads it is kept whole.
std::string batch_name_of(std::string_view file_name);

// The longest file name most file systems take, in bytes of UTF-8 (Windows counts
// UTF-16 units, never more than the UTF-8 bytes).
inline constexpr size_t kMaxFileNameBytes = 255;

// `base` + `middle` + `ext`, with `base` cut (at a character boundary) so that the whole
// fits in kMaxFileNameBytes.
std::string fit_file_name(const std::string& base, const std::string& middle, const std::string& ext);

// "weighbridge_0312_20250305_140709.csv" / "weighbridge_0312_partial_20250305_140709.csv";
// the base name is cut so that the result fits kMaxFileNameBytes.
std::string stamped_file_name(const std::string& file_name, bool partial, LocalTime now);

namespace folder_watch_detail {

// "20250314_091527" with `stamp`, else "09:15:27".
std::string local_fmt(LocalTime t, bool stamp);

}  // namespace folder_watch_detail
}  // namespace tarnwick
