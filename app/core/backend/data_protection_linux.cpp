// Secret Service protection for the remembered session: a random 256-bit key
// lives in the user's keyring (unlocked with their desktop login), the file
// holds only AES-256-GCM ciphertext made with it.
#ifdef TARNWICK_HAVE_LIBSECRET
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>

#include "backend/data_protection.h"
#include "util/shared_library.h"

namespace tarnwick {

namespace {

// libsecret and libcrypto are opened when first needed, not linked (see
// util/shared_library.h); the types come from their headers.
struct Keyring {
  // The types are taken from the header's own declarations, so a pointer cannot drift from the
  // real signature. They are null until keyring() binds them.
  decltype(&::secret_password_lookup_sync) lookup = nullptr;
  decltype(&::secret_password_store_sync) store = nullptr;
  decltype(&::secret_password_free) free_password = nullptr;
  decltype(&::g_error_free) free_error = nullptr;
};

struct Crypto {
  decltype(&::RAND_bytes) rand_bytes = nullptr;
  decltype(&::EVP_CIPHER_CTX_new) ctx_new = nullptr;
  decltype(&::EVP_CIPHER_CTX_free) ctx_free = nullptr;
  decltype(&::EVP_CIPHER_CTX_ctrl) ctx_ctrl = nullptr;
  decltype(&::EVP_aes_256_gcm) aes_256_gcm = nullptr;
  decltype(&::EVP_EncryptInit_ex) encrypt_init = nullptr;
  decltype(&::EVP_EncryptUpdate) encrypt_update = nullptr;
  decltype(&::EVP_EncryptFinal_ex) encrypt_final = nullptr;
  decltype(&::EVP_DecryptInit_ex) decrypt_init = nullptr;
  decltype(&::EVP_DecryptUpdate) decrypt_update = nullptr;
  decltype(&::EVP_DecryptFinal_ex) decrypt_final = nullptr;
  decltype(&::OPENSSL_cleanse) cleanse = nullptr;
};

// Loads once; a library that cannot be loaded is a ProtectionError saying why.
template <class Table, class Bind>
const Table& load_once(Bind bind) {
  // Each bind lambda has its own type and so its own static table. When bind throws, the static
  // stays unset and the next call tries again, so a library that becomes loadable later is still
  // picked up.
  static const Table t = [&] {
    try {
      return bind();
    } catch (const std::exception& e) {
      throw ProtectionError(e.what());
    }
  }();
  return t;
}

const Keyring& keyring() {
  return load_once<Keyring>([] {
    // Static because the pointers in the returned table lead into this library and must not
    // outlive it.
    static const SharedLibrary lib({"libsecret-1.so.0"});
    Keyring k;
    lib.bind(k.lookup, "secret_password_lookup_sync");
    lib.bind(k.store, "secret_password_store_sync");
    lib.bind(k.free_password, "secret_password_free");
    lib.bind(k.free_error, "g_error_free");  // from libsecret's own glib
    return k;
  });
}

const Crypto& crypto() {
  return load_once<Crypto>([] {
    static const SharedLibrary lib({"libcrypto.so.3"});
    Crypto c;
    lib.bind(c.rand_bytes, "RAND_bytes");
    lib.bind(c.ctx_new, "EVP_CIPHER_CTX_new");
    lib.bind(c.ctx_free, "EVP_CIPHER_CTX_free");
    lib.bind(c.ctx_ctrl, "EVP_CIPHER_CTX_ctrl");
    lib.bind(c.aes_256_gcm, "EVP_aes_256_gcm");
    lib.bind(c.encrypt_init, "EVP_EncryptInit_ex");
    lib.bind(c.encrypt_update, "EVP_EncryptUpdate");
    lib.bind(c.encrypt_final, "EVP_EncryptFinal_ex");
    lib.bind(c.decrypt_init, "EVP_DecryptInit_ex");
    lib.bind(c.decrypt_update, "EVP_DecryptUpdate");
    lib.bind(c.decrypt_final, "EVP_DecryptFinal_ex");
    lib.bind(c.cleanse, "OPENSSL_cleanse");
    return c;
  });
}

const SecretSchema* key_schema() {
  // Static because its address is handed out. The entry with the null name ends the attribute
  // list. The schema name and the purpose attribute together find the stored key, so changing
  // either one makes an existing key unfindable and the data made with it unreadable.
  static const SecretSchema schema = {
      "org.tarnwick.Divovu.SessionKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}
constexpr const char* kPurpose = "remembered-session-key";
constexpr char kMagic[] = "TWK1";
// Twelve bytes is GCM's default nonce length, so no call sets it. With the 4-byte mark, a session
// of 100 bytes becomes 4 + 12 + 16 + 100 = 132 bytes.
constexpr std::size_t kNonce = 12, kTag = 16, kKey = 32;
// Authenticated with the data but not stored in it. Both directions must feed the same bytes, so a
// changed text makes earlier data fail to open.
constexpr char kAad[] = "tarnwick-divovu/remembered-session/v1";

// A cheap look at the environment before libsecret is loaded: a set bus address is enough,
// otherwise a "bus" entry in the runtime directory. It shows only that a bus is likely, not that a
// keyring answers on it.
bool session_bus_present() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) {
    std::error_code ec;
    // The error_code form reports an unreadable directory as false instead of throwing.
    return std::filesystem::exists(std::filesystem::path(rt) / "bus", ec);
  }
  return false;
}

struct GErrorFree {
  // unique_ptr calls this only for a non-null error, which means a keyring call was made and the
  // table is already loaded.
  void operator()(GError* e) const { keyring().free_error(e); }
};

std::string to_hex(const unsigned char* p, std::size_t n) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += hex[p[i] >> 4];
    s += hex[p[i] & 15];
  }
  return s;
}

// Accepts exactly 2 * n lower-case digits, so a 32-byte key needs 64 characters. The pair "3f"
// gives 3 * 16 + 15 = 63. On false, out may already be partly written.
bool from_hex(const char* s, unsigned char* out, std::size_t n) {
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < n; ++i) {
    // The first digit is tested before the second is read, so a string that ends early is never
    // read past its terminator.
    if (!s[2 * i] || !s[2 * i + 1]) return false;
    int hi = val(s[2 * i]), lo = val(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  // Refuses text longer than the key.
  return s[2 * n] == '\0';
}

class SecretService : public DataProtector {
 public:
  std::string name() const override { return "secret-service"; }

  // Asks the keyring a real question, because a session bus alone does not prove that a keyring
  // runs. Finding no key is still a success: protect() makes one on first use. The reason is
  // written only when the result is false.
  bool available(std::string* why) const override {
    if (!session_bus_present()) {
      if (why) *why = "No Secret Service (keyring) is running for this desktop session";
      return false;
    }
    const Keyring* k = nullptr;
    try {
      k = &keyring();
    } catch (const ProtectionError& e) {
      if (why) *why = e.what();
      return false;
    }
    GError* raw = nullptr;
    // The last null ends the attribute pairs. Only the error matters here, so a key that is found
    // is released at once.
    gchar* found = k->lookup(key_schema(), nullptr, &raw, "purpose", kPurpose, nullptr);
    std::unique_ptr<GError, GErrorFree> err(raw);
    if (found) k->free_password(found);
    if (err) {
      if (why) *why = std::string("The Secret Service (keyring) does not answer: ") + err->message;
      return false;
    }
    return true;
  }

  // The result is mark, nonce, tag and ciphertext in that order; unprotect() cuts it at the same
  // offsets.
  std::string protect(std::string_view plain) const override {
    const Crypto& c = crypto();
    unsigned char key[kKey];
    load_key(key, true);
    unsigned char nonce[kNonce];
    // Fresh for every call: GCM loses its protection when one key is used twice with the same
    // nonce.
    if (c.rand_bytes(nonce, kNonce) != 1)
      throw ProtectionError("No random numbers for protecting the session");
    std::string out(kMagic, 4);
    out.append(reinterpret_cast<char*>(nonce), kNonce);
    std::string cipher(plain.size(), '\0');
    unsigned char tag[kTag];
    std::unique_ptr<EVP_CIPHER_CTX, decltype(c.ctx_free)> ctx(c.ctx_new(), c.ctx_free);
    int len = 0;
    // The chain stops at the first failure, and its order matters. The additional data goes in
    // with a null output before the text, and the tag exists only after the final step. GCM adds
    // no padding, so the ciphertext is as long as the text and the final step writes nothing.
    bool ok = ctx && c.encrypt_init(ctx.get(), c.aes_256_gcm(), nullptr, key, nonce) == 1 &&
              c.encrypt_update(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad),
                               sizeof(kAad) - 1) == 1 &&
              c.encrypt_update(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &len,
                               reinterpret_cast<const unsigned char*>(plain.data()),
                               static_cast<int>(plain.size())) == 1 &&
              c.encrypt_final(ctx.get(), nullptr, &len) == 1 &&
              c.ctx_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, tag) == 1;
    // Before the test of ok, so the key is wiped on the failing path too.
    c.cleanse(key, kKey);
    if (!ok) throw ProtectionError("Protecting the session failed");
    out.append(reinterpret_cast<char*>(tag), kTag);
    out += cipher;
    return out;
  }

  std::string unprotect(std::string_view blob) const override {
    // The length is checked first because the offsets below rely on it. The minimum is 4 + 12 + 16
    // = 32 bytes, which is an empty session.
    if (blob.size() < 4 + kNonce + kTag || blob.substr(0, 4) != std::string_view(kMagic, 4))
      throw ProtectionError("The protected session is not in a known form");
    const Crypto& c = crypto();
    unsigned char key[kKey];
    // No key is created here: a new one could not open data made with an earlier key.
    load_key(key, false);
    auto nonce = reinterpret_cast<const unsigned char*>(blob.data() + 4);
    unsigned char tag[kTag];
    // Copied because the control call takes a non-const pointer.
    std::copy_n(blob.data() + 4 + kNonce, kTag, reinterpret_cast<char*>(tag));
    auto cipher = blob.substr(4 + kNonce + kTag);
    std::string plain(cipher.size(), '\0');
    std::unique_ptr<EVP_CIPHER_CTX, decltype(c.ctx_free)> ctx(c.ctx_new(), c.ctx_free);
    int len = 0;
    // The update step already writes text that has not been verified. Only the final step compares
    // the tag, which must be set before it, so plain is returned only when the whole chain
    // succeeded.
    bool ok = ctx && c.decrypt_init(ctx.get(), c.aes_256_gcm(), nullptr, key, nonce) == 1 &&
              c.decrypt_update(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad),
                               sizeof(kAad) - 1) == 1 &&
              c.decrypt_update(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                               reinterpret_cast<const unsigned char*>(cipher.data()),
                               static_cast<int>(cipher.size())) == 1 &&
              c.ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1 &&
              c.decrypt_final(ctx.get(), nullptr, &len) == 1;
    c.cleanse(key, kKey);
    if (!ok)
      throw ProtectionError("The protected session could not be read (changed, or made by another key)");
    return plain;
  }

 private:
  // Fills key with kKey bytes or throws. With create, a missing or damaged key is replaced by a
  // new random one; without it, both are errors. A keyring that reports an error throws in either
  // case, so an outage never leads to a new key over a good one.
  void load_key(unsigned char* key, bool create) const {
    if (!session_bus_present())
      throw ProtectionError("No Secret Service (keyring) is running for this desktop session");
    const Keyring& k = keyring();
    const Crypto& c = crypto();
    GError* raw = nullptr;
    gchar* found = k.lookup(key_schema(), nullptr, &raw, "purpose", kPurpose, nullptr);
    std::unique_ptr<GError, GErrorFree> err(raw);
    if (err)
      throw ProtectionError(std::string("The Secret Service (keyring) does not answer: ") + err->message);
    if (found) {
      bool ok = from_hex(found, key, kKey);
      k.free_password(found);
      if (ok) return;
      // With create, control falls through to the making of a new key. Data protected with the old
      // key can then no longer be opened.
      if (!create) throw ProtectionError("The session key in the keyring is damaged");
    } else if (!create) {
      throw ProtectionError("The keyring holds no session key");
    }
    if (c.rand_bytes(key, kKey) != 1) throw ProtectionError("No random numbers for a session key");
    std::string hex = to_hex(key, kKey);
    raw = nullptr;
    // Libsecret updates an item with the same attributes, so a damaged key is overwritten and not
    // stored twice.
    gboolean stored =
        k.store(key_schema(), SECRET_COLLECTION_DEFAULT, "Tarnwick Divovu remembered-session key",
                hex.c_str(), nullptr, &raw, "purpose", kPurpose, nullptr);
    std::unique_ptr<GError, GErrorFree> store_err(raw);
    // Wiped before the result is looked at, so the hex copy is cleared on both paths.
    c.cleanse(hex.data(), hex.size());
    if (!stored)
      throw ProtectionError(std::string("The keyring refused the session key: ") +
                            (store_err ? store_err->message : "unknown reason"));
  }
};

}  // namespace

std::shared_ptr<DataProtector> make_secret_service_protector() { return std::make_shared<SecretService>(); }

}  // namespace tarnwick
#endif
