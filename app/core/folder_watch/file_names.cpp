#include "folder_watch/file_names.h"

#include <fmt/format.h>

#include <chrono>

namespace tarnwick {

using namespace std::chrono;

std::string batch_name_of(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
  return std::string(file_name.substr(0, dot));
}

std::string fit_file_name(const std::string& base, const std::string& middle, const std::string& ext) {
  const size_t fixed = middle.size() + ext.size();
  if (base.size() + fixed <= kMaxFileNameBytes) return base + middle + ext;
  size_t keep = fixed >= kMaxFileNameBytes ? 0 : kMaxFileNameBytes - fixed;
  // Back up to the first byte of a UTF-8 character.
  while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  return base.substr(0, keep) + middle + ext;
}

namespace folder_watch_detail {

std::string local_fmt(LocalTime t, bool stamp) {
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> hms{t - day};
  if (stamp)
    return fmt::format("{:04d}{:02d}{:02d}_{:02d}{:02d}{:02d}", int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(),
                       hms.seconds().count());
  return fmt::format("{:02d}:{:02d}:{:02d}", hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());
}

}  // namespace folder_watch_detail

using folder_watch_detail::local_fmt;

std::string stamped_file_name(const std::string& file_name, bool partial, LocalTime now) {
  std::string base = batch_name_of(file_name);
  // A name that is only an extension (".csv") keeps it too.
  if (base == file_name && !base.empty() && base[0] == '.') base.clear();
  const std::string ext = file_name.substr(base.size());
  // A long name is cut so that the stamped one still fits the file system.
  return fit_file_name(base, (partial ? "_partial_" : "_") + local_fmt(now, true), ext);
}

}  // namespace tarnwick
