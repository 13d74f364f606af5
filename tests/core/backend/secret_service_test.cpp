// The Linux protector against a real Secret Service. ctest runs this a second
// time inside a private D-Bus session with a throwaway unlocked keyring
// (run_with_keyring.sh), where TARNWICK_EXPECT_SECRET_SERVICE=1 turns a
// missing service into a failure instead of a skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "backend/data_protection.h"

#ifdef TARNWICK_HAVE_LIBSECRET

namespace {

class EnvOverride {
 public:
  explicit EnvOverride(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    ::unsetenv(name);
  }
  ~EnvOverride() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

bool expected() {
  const char* v = std::getenv("TARNWICK_EXPECT_SECRET_SERVICE");
  return v && std::string(v) == "1";
}

}  // namespace

TEST(SecretServiceProtector, RoundTripWhereAServiceAnswers) {
  auto p = tarnwick::make_secret_service_protector();
  std::string why;
  if (!p->available(&why)) {
    if (expected()) FAIL() << "no Secret Service: " << why;
    GTEST_SKIP() << why;
  }
  EXPECT_EQ(p->name(), "secret-service");
  const std::string samples[] = {"", "x", R"({"access_token":"a.b.c","refresh_token":"r1"})",
                                 std::string("\0\xff", 2), std::string(50000, 'q')};
  for (const auto& s : samples) {
    std::string blob = p->protect(s);
    EXPECT_EQ(blob.find("refresh_token"), std::string::npos);
    EXPECT_EQ(p->unprotect(blob), s);
  }
  // A second protector (a later start) reads what the first wrote: the key lives in the keyring.
  EXPECT_EQ(tarnwick::make_secret_service_protector()->unprotect(p->protect("kept")), "kept");
  // Two protections of one text differ (fresh nonce).
  EXPECT_NE(p->protect("same"), p->protect("same"));

  std::string good = p->protect("secret");
  for (std::size_t at : {std::size_t{0}, std::size_t{5}, good.size() / 2, good.size() - 1}) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    EXPECT_THROW(p->unprotect(bad), tarnwick::ProtectionError) << "byte " << at;
  }
  EXPECT_THROW(p->unprotect("short"), tarnwick::ProtectionError);
}

TEST(SecretServiceProtector, WithoutASessionBusItSaysWhy) {
  EnvOverride bus("DBUS_SESSION_BUS_ADDRESS");
  EnvOverride runtime("XDG_RUNTIME_DIR");
  auto p = tarnwick::make_secret_service_protector();
  std::string why;
  EXPECT_FALSE(p->available(&why));
  EXPECT_NE(why.find("Secret Service"), std::string::npos) << why;
  EXPECT_THROW(p->protect("x"), tarnwick::ProtectionError);
}

#endif
