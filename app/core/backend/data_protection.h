#pragma once
// The operating system's per-user protection for secrets at rest: DPAPI on
// Windows, the Secret Service on Linux where one answers. Kept free of other
// project headers so the Windows part builds on its own with mingw-w64.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick {

class ProtectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DataProtector {
 public:
  virtual ~DataProtector() = default;
  // Stored beside the protected data, so a file from another kind is recognised.
  virtual std::string name() const = 0;
  // Whether protect() can work here; when not, `why` says so in words for the user.
  virtual bool available(std::string* why = nullptr) const = 0;
  // Opaque bytes that only this user (on this machine) can turn back. Throws ProtectionError.
  virtual std::string protect(std::string_view plain) const = 0;
  // Throws ProtectionError for data that was tampered with or is not this user's.
  virtual std::string unprotect(std::string_view blob) const = 0;
};

// The platform's protector; never null (one that is never available where the
// platform offers none).
std::shared_ptr<DataProtector> default_protector();
// For the login window: whether "Remember me on this device" can work, and why not.
bool can_protect(std::string* why = nullptr);

// A protector that is never available, for platforms without one.
std::shared_ptr<DataProtector> unavailable_protector(std::string why);

#ifdef _WIN32
// DPAPI, bound to the current user's logon (data_protection_win.cpp).
std::shared_ptr<DataProtector> make_dpapi_protector();
#endif
#ifdef TARNWICK_HAVE_LIBSECRET
// AES-256-GCM with a key kept in the Secret Service (data_protection_linux.cpp).
std::shared_ptr<DataProtector> make_secret_service_protector();
#endif

}  // namespace tarnwick
