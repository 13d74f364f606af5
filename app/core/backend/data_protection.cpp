#include "backend/data_protection.h"

namespace tarnwick {

namespace {
class Unavailable : public DataProtector {
 public:
  explicit Unavailable(std::string why) : why_(std::move(why)) {}
  std::string name() const override { return "none"; }
  bool available(std::string* why) const override {
    if (why) *why = why_;
    return false;
  }
  std::string protect(std::string_view) const override { throw ProtectionError(why_); }
  std::string unprotect(std::string_view) const override { throw ProtectionError(why_); }

 private:
  std::string why_;
};
}  // namespace

std::shared_ptr<DataProtector> unavailable_protector(std::string why) {
  return std::make_shared<Unavailable>(std::move(why));
}

// The function-local static is built once, on first use and thread-safely, and then shared by all
// callers.
std::shared_ptr<DataProtector> default_protector() {
#if defined(_WIN32)
  static auto p = make_dpapi_protector();
#elif defined(TARNWICK_HAVE_LIBSECRET)
  static auto p = make_secret_service_protector();
#else
  static auto p = unavailable_protector("This build has no secure storage for sign-in tokens");
#endif
  return p;
}

bool can_protect(std::string* why) { return default_protector()->available(why); }

}  // namespace tarnwick
