// The DPAPI round trip as a plain Windows program: the cross build runs it
// under wine64 (CTest: core_dpapi_round_trip).
#include <cstdio>
#include <string>

#include "backend/data_protection.h"

namespace {
int failures = 0;
int passes = 0;
void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok)
    ++failures;
  else
    ++passes;
}
}  // namespace

int main() {
  std::printf("dpapi-test: started\n");
  auto p = tarnwick::default_protector();
  check(p->name() == "dpapi", "the default protector is DPAPI");
  std::string why;
  // The reason is collected in why but not printed; a failure shows only the label.
  check(tarnwick::can_protect(&why), "protection is available");

  // The explicit length 10 keeps the sample whole: built from the bare literal, it would end at
  // its leading NUL.
  const std::string samples[] = {
      "", "x", R"({"access_token":"eyJhbGciOiJIUzI1NiJ9.e30.sig","refresh_token":"abc123"})",
      std::string("\0\x01\xff binary", 10), std::string(100000, 'z')};
  for (const auto& s : samples) {
    std::string blob = p->protect(s);
    // For the empty sample this demands a blob that is not empty. The search for the key name
    // matters for the token sample, where a readable fragment would show.
    check(blob != s && blob.find("refresh_token") == std::string::npos, "the blob is not the plain text");
    check(p->unprotect(blob) == s, "unprotect gives the plain text back");
  }

  // The end of the blob holds the ciphertext and its signature.
  const std::string good = p->protect("secret");
  // Offsets count from the end, so 1 is the last byte. Each round starts from a fresh copy and
  // flips one bit.
  for (std::size_t back : {1, 8, 30}) {
    std::string blob = good;
    blob[blob.size() - back] = static_cast<char>(blob[blob.size() - back] ^ 0x01);
    bool refused = false;
    try {
      // Either outcome counts as refusal: an exception or a different text.
      refused = p->unprotect(blob) != "secret";
    } catch (const tarnwick::ProtectionError&) {
      refused = true;
    }
    std::printf("  byte %zu from the end changed\n", back);
    check(refused, "a changed blob is refused");
  }
  bool threw = false;
  try {
    p->unprotect("not a DPAPI blob at all");
  } catch (const tarnwick::ProtectionError&) {
    threw = true;
  }
  check(threw, "foreign bytes are refused");

  std::printf("%d passed, %d failed\n", passes, failures);
  // CTest reads the exit code, so one failed check fails the whole run.
  return failures == 0 ? 0 : 1;
}
