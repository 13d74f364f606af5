#pragma once
#include <filesystem>
#include <string>

#include "util/uuid.h"

namespace tarnwick::test {

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder() : dir_(std::filesystem::temp_directory_path() / ("tw-companion-" + new_uuid())) {
    std::filesystem::create_directories(dir_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace tarnwick::test
