// The remembered session against the local backend, with a test protector
// (the platform ones have their own tests).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "backend/codec.h"
#include "backend/session_store.h"
#include "it_common.h"
#include "util/uuid.h"

using tarnwick::Record;
using tarnwick::SessionStore;
namespace ts = tarnwick::testing;

namespace {

// Saves a signed-in pair through SessionStore, then acts out restarts by building a new client and
// a new store on the same file. The protector is a reversible XOR, enough to show whether the
// tokens pass through it before they reach the disk. A temporary home directory holds the file,
// and the tests read or write it directly to check its contents or to plant a bad one. A store is
// built on its client before anything is saved or loaded, and is declared after it, so it is
// destroyed first.
class XorProtector : public tarnwick::DataProtector {
 public:
  std::string name() const override { return "test-xor"; }
  bool available(std::string*) const override { return true; }
  // The leading X marks the result as this protector's own. For example "a" (0x61) becomes "XR",
  // since 0x61 ^ 0x33 is 0x52.
  std::string protect(std::string_view plain) const override {
    std::string out = "X";
    for (char c : plain) out += static_cast<char>(c ^ 0x33);
    return out;
  }
  std::string unprotect(std::string_view blob) const override {
    // The empty check comes first because blob[0] must not be read on an empty view. Past the
    // mark, the same XOR restores the text.
    if (blob.empty() || blob[0] != 'X') throw tarnwick::ProtectionError("not ours");
    std::string out;
    for (char c : blob.substr(1)) out += static_cast<char>(c ^ 0x33);
    return out;
  }
};

// The random name keeps tests from sharing a file. dir must stay declared before file, which is
// built from it.
struct Home {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tw-it-home-" + tarnwick::new_uuid());
  std::filesystem::path file = dir / ".tarnwick" / "session.json";
  ~Home() {
    std::error_code ec;
    // The overload with an error code is used so that a failed removal does not throw from the
    // destructor.
    std::filesystem::remove_all(dir, ec);
  }
  bool exists() const { return std::filesystem::exists(file); }
  std::string read() const {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const std::string& t) const {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on file before a
    // store reads it.
    std::ofstream(file) << t;
  }
};

}  // namespace

TEST(RememberedSessionIT, RoundTripAcrossRestartsAndRefreshes) {
  TARNWICK_REQUIRE_BACKEND();
  auto acct = ts::create_account();
  Home home;
  auto protector = std::make_shared<XorProtector>();
  {
    auto client = it::new_client();
    // Built before the sign-in and kept alive through the refreshes, since the file has to follow
    // each new pair.
    SessionStore store(home.file, protector, *client);
    Record r = client->sign_in_with_password(acct.email, acct.password);
    store.save_session(r["session"]);
    EXPECT_EQ(home.read().find(it::text(r["session"], "refresh_token")), std::string::npos);
    // Two refreshes in this "day": without rewriting, the stored pair would now be dead.
    client->refresh_session();
    client->refresh_session();
  }
  // Each start can only load what the one before left behind, and each refresh retires the loaded
  // pair. The second start, and the load after the loop, fail if the rotated pair was not written.
  for (int start = 0; start < 2; ++start) {
    auto client = it::new_client();
    SessionStore store(home.file, protector, *client);
    Record user = store.load_saved_session();
    ASSERT_FALSE(user.is_null()) << "start " << start;
    EXPECT_EQ(it::text(user, "id"), acct.user_id);
    EXPECT_EQ(tarnwick::get_admin_id(*client), acct.user_id);
    client->refresh_session();
  }
  // Sign-out: the file goes with the session.
  auto client = it::new_client();
  SessionStore store(home.file, protector, *client);
  ASSERT_FALSE(store.load_saved_session().is_null());
  client->sign_out();
  store.clear_saved_session();
  EXPECT_FALSE(home.exists());
}

TEST(RememberedSessionIT, EveryFailedRestoreDeletesTheFile) {
  TARNWICK_REQUIRE_BACKEND();
  auto acct = ts::create_account();
  auto protector = std::make_shared<XorProtector>();
  // Builds the protected file form by hand: the pair as JSON, protected, then base64, inside an
  // outer object that names the format and the protector.
  auto protected_text = [&](const Record& s) {
    Record inner{{"access_token", s["access_token"]}, {"refresh_token", s["refresh_token"]}};
    return Record{{"format", 1},
                  {"protection", protector->name()},
                  {"data", tarnwick::base64_encode(protector->protect(inner.dump()))}}
        .dump();
  };
  struct Case {
    const char* name;
    // A function and not a string, so that the tokens are issued when the case runs and not when
    // the table is built.
    std::function<std::string()> file;
    bool unreachable;
  };
  const Case cases[] = {
      {"revoked tokens",
       [&] {
         Record s = ts::sign_in_session(acct);
         auto c = it::new_client();
         c->set_session(s["access_token"], s["refresh_token"]);
         c->sign_out();
         return protected_text(s);
       },
       false},
      {"service unreachable", [&] { return protected_text(ts::sign_in_session(acct)); }, true},
      {"only an access token",
       [&] {
         return Record{{"access_token", ts::sign_in_session(acct)["access_token"]}}.dump();
       },
       false},
      {"garbage", [] { return std::string("\x01\x02 not json"); }, false},
  };
  for (const auto& c : cases) {
    Home home;
    home.write(c.file());
    // The unreachable case points at a port that refuses connections. The others use the real
    // backend with a clock 7200 s ahead, so revoked tokens have to face a refresh and cannot pass
    // on an access token that still looks valid.
    std::unique_ptr<tarnwick::SupabaseClient> client =
        c.unreachable ? std::make_unique<tarnwick::SupabaseClient>(
                            "http://127.0.0.1:" + std::to_string(it::dead_port()), ts::anon_key())
                      : it::new_client({}, nullptr, std::make_shared<it::AheadClock>(7200));
    SessionStore store(home.file, protector, *client);
    EXPECT_TRUE(store.load_saved_session().is_null()) << c.name;
    // The file must go even when the service was merely unreachable, unlike a failed refresh in a
    // running client, which keeps its session.
    EXPECT_FALSE(home.exists()) << c.name;
    EXPECT_FALSE(client->has_session()) << c.name;
  }
}

TEST(RememberedSessionIT, PlainFormFileIsStillRead) {
  TARNWICK_REQUIRE_BACKEND();
  auto acct = ts::create_account();
  Home home;
  Record s = ts::sign_in_session(acct);
  // The pair sits at the top level with no format or protection field, so the store has to
  // recognise this form by its shape.
  home.write(Record{{"access_token", s["access_token"]}, {"refresh_token", s["refresh_token"]}}.dump());
  auto client = it::new_client();
  SessionStore store(home.file, std::make_shared<XorProtector>(), *client);
  EXPECT_EQ(it::text(store.load_saved_session(), "id"), acct.user_id);
  EXPECT_EQ(home.read().find(it::text(s, "refresh_token")), std::string::npos) << "rewritten protected";
}
