// DPAPI protection for the remembered session: bound to the current user's
// logon, so another account (or another PC) cannot read it. Builds with MSVC
// and with mingw-w64 (scripts/test-windows runs its test under wine64).
#ifdef _WIN32
#include <windows.h>

// After windows.h, whose types it uses.
#include <wincrypt.h>

#include "backend/data_protection.h"

namespace tarnwick {

namespace {

// Not a secret: it only keeps other programs' DPAPI blobs from being taken for ours.
constexpr char kEntropy[] = "tarnwick-divovu/remembered-session/v1";

std::string last_error_text(const char* what) {
  return std::string(what) + " failed (Windows error " + std::to_string(GetLastError()) + ")";
}

class Dpapi : public DataProtector {
 public:
  std::string name() const override { return "dpapi"; }
  bool available(std::string*) const override { return true; }

  std::string protect(std::string_view plain) const override {
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB entropy{sizeof(kEntropy) - 1, reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
    DATA_BLOB out{0, nullptr};
    if (!CryptProtectData(&in, L"Tarnwick Divovu session", &entropy, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
      throw ProtectionError(last_error_text("Protecting the session with Windows data protection"));
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return blob;
  }

  std::string unprotect(std::string_view blob) const override {
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB entropy{sizeof(kEntropy) - 1, reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
    DATA_BLOB out{0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      throw ProtectionError(last_error_text("Reading the protected session"));
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plain;
  }
};

}  // namespace

std::shared_ptr<DataProtector> make_dpapi_protector() { return std::make_shared<Dpapi>(); }

}  // namespace tarnwick
#endif
