/*
 * Checks how a signed-in session is saved to a file, restored at a later start, rewritten as
 * tokens rotate, and dropped. Each test builds a Fixture: sign-ins and refreshes go through the
 * client to a fake backend, and the store passes the tokens through the protector on their way to
 * disk. A new start is played by replacing the client and store while the backend, clock,
 * protector and folder stay. Tests then compare the file, the client's session and the tokens the
 * backend still accepts. Time moves only when a test advances the fake clock.
 */
#include "backend/session_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "backend/codec.h"
#include "backend/supabase_client.h"
#include "fake_backend.h"
#include "small_stack.h"

using fake::FakeBackend;
using fake::FakeClock;
using tarnwick::Record;
using tarnwick::SessionStore;
using tarnwick::SupabaseClient;

namespace {

// Reversible but not plain: enough to show that the store never writes tokens
// as they are and that it refuses to write when protection is unavailable.
class TestProtector : public tarnwick::DataProtector {
 public:
  // Tests set this to false to play a machine without a keyring. protect() then throws, while
  // unprotect() ignores the flag.
  bool up = true;
  std::string name() const override { return "test"; }
  // The reason is written only on failure, and only if the caller passed a string.
  bool available(std::string* why) const override {
    if (!up && why) *why = "no keyring here";
    return up;
  }
  // The marker "P1" goes first, then each byte XORed with 0x5A: "a" (0x61) becomes ";" (0x3B), so
  // the result is "P1;".
  std::string protect(std::string_view plain) const override {
    if (!up) throw tarnwick::ProtectionError("no keyring here");
    std::string out = "P1";
    for (char c : plain) out += static_cast<char>(c ^ 0x5A);
    return out;
  }
  // The marker check also guards the length: a blob under two bytes cannot equal "P1" and throws,
  // so substr(2) below stays in range. A bare "P1" gives an empty string.
  std::string unprotect(std::string_view blob) const override {
    if (blob.substr(0, 2) != "P1") throw tarnwick::ProtectionError("not ours");
    std::string out;
    for (char c : blob.substr(2)) out += static_cast<char>(c ^ 0x5A);
    return out;
  }
};

// Member order matters: the backend's initializer uses the clock, so the clock must be declared
// first. The client comes before the store because the store is built on it.
struct Fixture {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(clock);
  std::shared_ptr<TestProtector> protector = std::make_shared<TestProtector>();
  std::filesystem::path dir;
  std::unique_ptr<SupabaseClient> client;
  std::unique_ptr<SessionStore> store;

  Fixture() {
    // The process id separates parallel test programs and the counter separates fixtures within
    // one program. A folder left behind by an earlier process with the same id is removed before
    // use.
    static std::atomic<int> n{0};
    dir = std::filesystem::temp_directory_path() /
          ("tw-session-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::remove_all(dir);
    client = std::make_unique<SupabaseClient>("http://127.0.0.1:9", "anon", backend,
                                              tarnwick::ClientOptions{}, clock);
    store = std::make_unique<SessionStore>(dir / ".tarnwick" / "session.json", protector, *client);
  }
  ~Fixture() {
    // The store goes before its folder is deleted. The error_code overload keeps a failed cleanup
    // from throwing out of the destructor.
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string file_text() const {
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(store->file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const std::string& text) const {
    // Plants any bytes without going through the store. The folder is made first because ofstream
    // does not create one, and the temporary stream closes at the end of its statement, so the
    // text is on disk when this returns.
    std::filesystem::create_directories(store->file().parent_path());
    std::ofstream(store->file(), std::ios::binary) << text;
  }
  bool exists() const { return std::filesystem::exists(store->file()); }
  // The two tokens inside the protected file.
  Record stored_tokens() const {
    // Undoes the layers in turn: outer JSON, base64 in "data", protection, inner JSON. Null comes
    // back if the base64 cannot be decoded.
    Record doc = Record::parse(file_text());
    auto blob = tarnwick::base64_decode(doc.value("data", ""));
    if (!blob) return nullptr;
    return Record::parse(protector->unprotect(*blob));
  }
  // Compared with stored_tokens() to tell whether the file has kept up with the client.
  std::string client_refresh_token() const { return client->current_session().value("refresh_token", ""); }
  // A new process: a fresh client and store reading the same file.
  void restart() {
    // The old store is destroyed before the client it was built on is replaced. Backend and clock
    // carry over, so earlier tokens keep their state and age across the restart.
    store.reset();
    client = std::make_unique<SupabaseClient>("http://127.0.0.1:9", "anon", backend,
                                              tarnwick::ClientOptions{}, clock);
    store = std::make_unique<SessionStore>(dir / ".tarnwick" / "session.json", protector, *client);
  }
};

}  // namespace

TEST(SessionStoreTest, RoundTripNeverWritesTokensInTheClear) {
  Fixture f;
  Record r = f.client->sign_in_with_password(f.backend->email, f.backend->password);
  f.store->save_session(r["session"]);
  ASSERT_TRUE(f.exists());
  std::string text = f.file_text();
  EXPECT_EQ(text.find(r["session"]["access_token"].get<std::string>()), std::string::npos);
  EXPECT_EQ(text.find(r["session"]["refresh_token"].get<std::string>()), std::string::npos);
  EXPECT_EQ(Record::parse(text)["protection"], "test");
#ifndef _WIN32
  // Masking with the group and other bits must leave nothing: 0600 gives 0, while 0640 would leave
  // 0040 and fail.
  auto perms = std::filesystem::status(f.store->file()).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
#endif

  f.restart();
  Record user = f.store->load_saved_session();
  EXPECT_EQ(user["id"], f.backend->user_id);
  EXPECT_TRUE(f.client->has_session());
  EXPECT_TRUE(f.exists());
}

// With no file there is nothing to ask the service, so the backend must not see a single request.
// Clearing what was never saved is no error either.
TEST(SessionStoreTest, NoFileMeansNothingHappens) {
  Fixture f;
  EXPECT_TRUE(f.store->load_saved_session().is_null());
  EXPECT_TRUE(f.backend->requests().empty());
  EXPECT_NO_THROW(f.store->clear_saved_session());
}

TEST(SessionStoreTest, EveryFailedRestoreDeletesTheFile) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> prepare;
    // The three cases that pass false hold readable tokens that the service refuses or cannot be
    // reached to check; for those the notice must stay empty.
    bool unreadable = true;  // the file itself could not be read: the login window is told
  };
  // Builds the outer form with a chosen payload, so a case can spoil one layer and leave the
  // others good. Base64 lets arbitrary protected bytes sit inside JSON text.
  auto protected_form = [](Fixture& f, const Record& tokens) {
    return Record{{"format", 1},
                  {"protection", "test"},
                  {"data", tarnwick::base64_encode(f.protector->protect(tokens.dump()))}}
        .dump();
  };
  const Case cases[] = {
      {"not JSON", [](Fixture& f) { f.write("{not json"); }},
      {"empty file", [](Fixture& f) { f.write(""); }},
      {"a list", [](Fixture& f) { f.write("[1,2]"); }},
      {"only an access token",
       [](Fixture& f) {
         f.write(Record{{"access_token", f.backend->issue()["access_token"]}}.dump());
       }},
      {"refresh token not text",
       [](Fixture& f) {
         f.write(Record{{"access_token", "a"}, {"refresh_token", 5}}.dump());
       }},
      {"tokens refused",
       [](Fixture& f) {
         // The pair is issued first and then revoked: the file is well formed, and only the
         // service turns it down.
         Record s = f.backend->issue();
         f.backend->revoke_all();
         f.write(Record{{"access_token", s["access_token"]}, {"refresh_token", s["refresh_token"]}}.dump());
       },
       false},
      {"expired and refresh refused",
       [&](Fixture& f) {
         Record s = f.backend->issue();
         // 4000 seconds is past the access token's hour, so the restore depends on the refresh
         // token, which the next line revokes.
         f.clock->advance(4000);
         f.backend->revoke_all();
         f.write(protected_form(
             f, Record{{"access_token", s["access_token"]}, {"refresh_token", s["refresh_token"]}}));
       },
       false},
      {"service unreachable",
       [&](Fixture& f) {
         Record s = f.backend->issue();
         // From here each request ends in a network failure. The tokens themselves are still good,
         // yet the restore must give up and delete the file.
         f.backend->intercept = [](const tarnwick::Request&) -> std::optional<tarnwick::Response> {
           return fake::network_failure();
         };
         f.write(protected_form(
             f, Record{{"access_token", s["access_token"]}, {"refresh_token", s["refresh_token"]}}));
       },
       false},
      {"protected by another kind",
       [](Fixture& f) {
         // "AAAA" is valid base64, so the decoding step is not what fails; the protection name
         // differs from the protector's "test".
         f.write(Record{{"format", 1}, {"protection", "dpapi"}, {"data", "AAAA"}}.dump());
       }},
      {"tampered",
       [](Fixture& f) {
         // The base64 decodes, but the bytes start with "XX" instead of "P1", so unprotect()
         // throws.
         f.write(Record{{"format", 1}, {"protection", "test"}, {"data", tarnwick::base64_encode("XXgarbage")}}
                     .dump());
       }},
      {"data not base64",
       [](Fixture& f) {
         // "%" is outside the base64 alphabet, so this fails before the protector has anything to
         // open.
         f.write(Record{{"format", 1}, {"protection", "test"}, {"data", "%%%"}}.dump());
       }},
      {"protected data holds one token",
       [&](Fixture& f) {
         // Every layer opens here; what is missing is the refresh token inside.
         f.write(protected_form(f, Record{{"access_token", "a"}}));
       }},
      // Hostile files: these crashed the program at every start.
      {"nested 60,000 deep", [](Fixture& f) { f.write(std::string(60000, '[') + std::string(60000, ']')); }},
      {"tokens beside a value nested 60,000 deep",
       [](Fixture& f) {
         // Both tokens stand before the bad value, so a reader that picked them out and ignored
         // the rest would wrongly accept this file.
         f.write("{\"access_token\":\"a\",\"refresh_token\":\"r\",\"x\":" + std::string(60000, '{') + "}");
       }},
      {"objects nested 60,000 deep",
       [](Fixture& f) {
         std::string t;
         // Unlike a run of bare braces, each level here is valid JSON with a key, so a parser
         // really has to descend. The depth sits under "data", the key that normally holds text.
         for (int i = 0; i < 60000; ++i) t += "{\"data\":";
         f.write(t + "1" + std::string(60000, '}'));
       }},
      {"protected data nested 60,000 deep",
       [](Fixture& f) {
         // The outer document is shallow and valid. The depth shows up only after unprotecting, so
         // the inner parse has to cope with it as well.
         f.write(Record{{"format", 1},
                        {"protection", "test"},
                        {"data", tarnwick::base64_encode(f.protector->protect(std::string(60000, '[') +
                                                                              std::string(60000, ']')))}}
                     .dump());
       }},
      {"truncated protected form",
       [&](Fixture& f) {
         Record s = f.backend->issue();
         const std::string whole = protected_form(
             f, Record{{"access_token", s["access_token"]}, {"refresh_token", s["refresh_token"]}});
         // Half of the text loses at least the closing brace, as an interrupted write would.
         f.write(whole.substr(0, whole.size() / 2));
       }},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case keeps revoked tokens, an advanced clock or an intercept from
    // leaking into the next one.
    Fixture f;
    c.prepare(f);
    // Without this check, a case that failed to plant its file would pass the later test that the
    // file is gone.
    ASSERT_TRUE(f.exists()) << c.name;
    // As much stack as a Windows program's main thread has.
    Record restored = "not run";
    // The small stack makes runaway recursion show up here. The starting value "not run" is not
    // null, so a restore that never ran fails the check below.
    tarnwick::test::run_on_stack(tarnwick::test::kWindowsMainStack,
                                 [&] { restored = f.store->load_saved_session(); });
    EXPECT_TRUE(restored.is_null()) << c.name;
    EXPECT_FALSE(f.exists()) << c.name;
    EXPECT_FALSE(f.client->has_session()) << c.name;
    EXPECT_EQ(f.store->take_restore_notice(), c.unreadable ? tarnwick::kSessionUnreadableNotice : "")
        << c.name;
    EXPECT_EQ(f.store->take_restore_notice(), "") << c.name;  // said once
  }
}

// Restoring a plain file must itself replace it with the protected form, without waiting for a
// later refresh.
TEST(SessionStoreTest, PlainFormIsStillReadAndThenStoredProtected) {
  Fixture f;
  Record s = f.backend->issue();
  f.write(Record{{"access_token", s["access_token"]}, {"refresh_token", s["refresh_token"]}}.dump());
  Record user = f.store->load_saved_session();
  EXPECT_EQ(user["id"], f.backend->user_id);
  std::string text = f.file_text();
  EXPECT_EQ(text.find(s["refresh_token"].get<std::string>()), std::string::npos);
  EXPECT_EQ(Record::parse(text)["protection"], "test");
}

// While protection is down the plain file stays byte for byte, since its tokens still work. After
// a refresh the new pair cannot be written protected, so the store must delete the file instead of
// leaving a spent token or writing the new one in the clear.
TEST(SessionStoreTest, PlainFormWithoutProtectionIsReadButNeverRewrittenInTheClear) {
  Fixture f;
  f.protector->up = false;
  Record s = f.backend->issue();
  std::string plain =
      Record{{"access_token", s["access_token"]}, {"refresh_token", s["refresh_token"]}}.dump();
  f.write(plain);
  EXPECT_FALSE(f.store->load_saved_session().is_null());
  EXPECT_EQ(f.file_text(), plain);  // still works as it is
  // The next refresh makes its refresh token useless: the file goes.
  f.client->refresh_session();
  EXPECT_FALSE(f.exists());
}

TEST(SessionStoreTest, SavingWithoutProtectionFailsAndWritesNothing) {
  Fixture f;
  f.protector->up = false;
  Record r = f.client->sign_in_with_password(f.backend->email, f.backend->password);
  std::string why;
  EXPECT_FALSE(f.store->can_protect(&why));
  // The protector's own reason must reach the caller unchanged here, and as part of the
  // exception's message below.
  EXPECT_EQ(why, "no keyring here");
  try {
    f.store->save_session(r["session"]);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no keyring here"), std::string::npos);
  }
  EXPECT_FALSE(f.exists());
  // The folder may have been created, but it must be empty: no partial or temporary file may stay
  // behind.
  EXPECT_FALSE(std::filesystem::exists(f.store->file().parent_path()) &&
               !std::filesystem::is_empty(f.store->file().parent_path()));
  // With protection still down, a session lacking its refresh token is refused with the same
  // exception type.
  EXPECT_THROW(f.store->save_session(Record{{"access_token", "x"}}), std::runtime_error);
}

TEST(SessionStoreTest, EveryRefreshRewritesTheRememberedSession) {
  Fixture f;
  Record r = f.client->sign_in_with_password(f.backend->email, f.backend->password);
  f.store->save_session(r["session"]);
  for (int i = 0; i < 3; ++i) {
    // 3590 seconds leaves ten of the token's 3600, so the client has to refresh ahead of expiry
    // for the count below to come out.
    f.clock->advance(3600 - 10);
    f.client->table("t").select("id").execute();  // refreshes: the old pair is dead now
  }
  // Three requests, three refreshes: one for each, with none skipped or doubled.
  EXPECT_EQ(f.backend->refresh_calls, 3);
  // Restoring in a new process works only because the file follows the rotation.
  f.restart();
  EXPECT_FALSE(f.store->load_saved_session().is_null());
  EXPECT_TRUE(f.client->has_session());

  // A restore that itself refreshed (expired access token) leaves the new pair.
  f.clock->advance(4000);
  f.restart();
  EXPECT_FALSE(f.store->load_saved_session().is_null());
  // The restore just before had to refresh, which spent the stored pair. This second restart
  // succeeds only if that restore wrote the new pair back.
  f.restart();
  EXPECT_FALSE(f.store->load_saved_session().is_null());
}

// The client stays signed in after the clear, so its next refresh would bring the file back if the
// store were still following.
TEST(SessionStoreTest, ClearStopsFollowingRefreshes) {
  Fixture f;
  Record r = f.client->sign_in_with_password(f.backend->email, f.backend->password);
  f.store->save_session(r["session"]);
  f.store->clear_saved_session();
  EXPECT_FALSE(f.exists());
  EXPECT_NO_THROW(f.store->clear_saved_session());
  f.client->refresh_session();
  EXPECT_FALSE(f.exists());
}

// After the restart the new store has neither loaded nor saved anything, so it has no session to
// follow. The file is compared whole, so even a rewrite with the same tokens in another layout
// would show.
TEST(SessionStoreTest, SignInWithoutRememberLeavesAnExistingFileAlone) {
  Fixture f;
  Record r = f.client->sign_in_with_password(f.backend->email, f.backend->password);
  f.store->save_session(r["session"]);
  std::string before = f.file_text();
  f.restart();
  f.client->sign_in_with_password(f.backend->email, f.backend->password);
  f.client->refresh_session();  // not remembered in this process: no rewrite
  EXPECT_EQ(f.file_text(), before);
}

TEST(SessionStoreTest, OnlyTheRememberedSessionIsFollowed) {
  const FakeBackend::Account other{"0d6a3c9e-2222-4a2b-8c3d-000000000002", "seat@example.test", "other pass"};
  struct Case {
    const char* name;
    bool restored;  // remembered at the last start (else saved in this process)
    // What happens after: a session that is not the remembered one takes over.
    std::function<void(Fixture&)> take_over;
  };
  const Case cases[] = {
      {"restored, then another account signs in without Remember me", true,
       [&](Fixture& f) { f.client->sign_in_with_password(other.email, other.password); }},
      {"restored, then the same account signs in anew without Remember me", true,
       [](Fixture& f) { f.client->sign_in_with_password(f.backend->email, f.backend->password); }},
      {"restored, then another session is set from its tokens", true,
       [&](Fixture& f) {
         // A second client on the same backend and clock obtains a valid pair without touching the
         // session of f.client, which then receives it through set_session alone.
         SupabaseClient elsewhere("http://127.0.0.1:9", "anon", f.backend, tarnwick::ClientOptions{},
                                  f.clock);
         Record s = elsewhere.sign_in_with_password(other.email, other.password)["session"];
         f.client->set_session(s["access_token"], s["refresh_token"]);
       }},
      {"saved, then another account signs in without Remember me", false,
       [&](Fixture& f) { f.client->sign_in_with_password(other.email, other.password); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Must be set before take_over runs, or the backend would not know the second account when it
    // signs in.
    f.backend->other_accounts = {other};
    Record r = f.client->sign_in_with_password(f.backend->email, f.backend->password);
    f.store->save_session(r["session"]);
    if (c.restored) {
      f.restart();
      ASSERT_EQ(f.store->load_saved_session()["id"], f.backend->user_id);
    }
    // The remembered session's own refreshes are followed.
    f.client->refresh_session();
    // Shows that following works before the take-over; otherwise an unchanged file later on would
    // prove nothing.
    ASSERT_EQ(f.stored_tokens()["refresh_token"], f.client_refresh_token());

    // Taken after the refresh above, because that one is meant to rewrite the file.
    const std::string before = f.file_text();
    const std::string remembered_refresh = f.stored_tokens()["refresh_token"];
    c.take_over(f);
    // Two rounds, so the new session rotates its tokens repeatedly and the store gets more than
    // one chance to pick up the wrong pair.
    for (int i = 0; i < 2; ++i) {
      f.clock->advance(3600 - 10);
      f.client->table("t").select("id").execute();  // refreshes the new session
    }
    EXPECT_NE(f.client_refresh_token(), remembered_refresh);
    EXPECT_EQ(f.file_text(), before);
    // An unchanged file is not enough: its token must also still be unspent at the service, or the
    // next start would fail.
    EXPECT_TRUE(f.backend->refresh_token_valid(remembered_refresh));

    // The next start signs in the remembered account, not the one that took over.
    f.restart();
    EXPECT_EQ(f.store->load_saved_session()["id"], f.backend->user_id);
    EXPECT_TRUE(f.exists());
  }
}

TEST(SessionStoreTest, RestoreThatTheServiceCallsExpiredRefreshesAndKeepsTheFile) {
  Fixture f;
  Record s = f.backend->issue();
  // Kept apart because only this token is to be refused; the one obtained by refreshing must get
  // through.
  const std::string stale_access = s["access_token"];
  // By our clock the token has an hour left; the service's clock says it is over.
  f.backend->intercept = [&](const tarnwick::Request& r) -> std::optional<tarnwick::Response> {
    if (FakeBackend::path_of(r.url) == "/auth/v1/user" &&
        fake::header_of(r, "Authorization") == "Bearer " + stale_access)
      return fake::json_response(403, Record{{"code", "bad_jwt"},
                                             {"message",
                                              "invalid JWT: unable to parse or verify signature, token has "
                                              "invalid claims: token is expired"}});
    // Returning nothing lets the fake backend answer as usual, so the refresh and the second user
    // request succeed.
    return std::nullopt;
  };
  f.write(Record{{"access_token", s["access_token"]}, {"refresh_token", s["refresh_token"]}}.dump());
  EXPECT_EQ(f.store->load_saved_session()["id"], f.backend->user_id);
  ASSERT_TRUE(f.exists());
  // One refresh only. It spends the refresh token that was in the file, so the file must now hold
  // the client's new pair for the restart below to work.
  EXPECT_EQ(f.backend->refresh_calls, 1);
  EXPECT_FALSE(f.backend->refresh_token_valid(s["refresh_token"]));
  EXPECT_EQ(f.stored_tokens()["refresh_token"], f.client_refresh_token());
  f.restart();
  EXPECT_FALSE(f.store->load_saved_session().is_null());
}
