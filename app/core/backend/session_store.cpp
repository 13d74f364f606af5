#include "backend/session_store.h"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "backend/codec.h"
#include "backend/supabase_client.h"
#include "util/files.h"
#include "util/json.h"

namespace tarnwick {

namespace {

// Written into the file as "format". Loading tells the two forms apart by the presence of
// "protection" or "data" instead.
constexpr int kFormat = 1;

struct Tokens {
  std::string access, refresh;
};

// Missing, non-text and empty values all give null, so callers need one check. The pointer refers
// into the record and holds only while that record lives unchanged.
const std::string* text_key(const Record& r, const char* key) {
  if (!r.is_object()) return nullptr;
  auto it = r.find(key);
  if (it == r.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Accepts a session with a nested user as well as a bare user record: the nested id is tried
// first, then the record's own. An empty result means the user is unknown, and the checks on it
// are then skipped.
std::string user_id_of(const Record& session_or_user) {
  const std::string* id = text_key(field(session_or_user, "user"), "id");
  if (!id) id = text_key(session_or_user, "id");
  return id ? *id : std::string();
}

}  // namespace

SessionStore::SessionStore(std::filesystem::path file, std::shared_ptr<DataProtector> protector,
                           SupabaseClient& client)
    : file_(std::move(file)),
      protector_(protector ? std::move(protector) : default_protector()),
      client_(client) {
  // Registered in the constructor body, once the members the callback uses are set. A null
  // protector has been replaced by the default one by then.
  client_.set_session_listener(
      [this](const Record& s, const std::string& previous) { on_refreshed(s, previous); });
}

// The callback holds a bare pointer to this store, so it must be gone before the members are.
SessionStore::~SessionStore() { client_.set_session_listener(nullptr); }

// The file is replaced in the last step, so a failure in protection or folder creation leaves the
// earlier contents alone. Callers change the followed token only after this returns, which keeps
// memory and file in agreement.
void SessionStore::write_locked(const std::string& access, const std::string& refresh) {
  std::string why;
  if (!protector_->available(&why))
    throw std::runtime_error("Remember me is not available on this device: " + why);
  std::string inner = Record{{"access_token", access}, {"refresh_token", refresh}}.dump();
  std::string blob;
  try {
    blob = protector_->protect(inner);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Could not protect the remembered session: ") + e.what());
  }
  std::string text =
      Record{{"format", kFormat}, {"protection", protector_->name()}, {"data", base64_encode(blob)}}.dump(2);

  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) throw std::runtime_error("Could not create the folder for the remembered session: " + ec.message());
  if (auto err = replace_file_atomically(file_, text))
    throw std::runtime_error("Could not store the remembered session: " + err.message());
}

void SessionStore::remove_locked() {
  std::error_code ec;
  std::filesystem::remove(file_, ec);
  // Removing an absent file sets no error. A real error counts only if the file is still there.
  if (ec && std::filesystem::exists(file_))
    throw std::runtime_error("Could not delete the remembered session: " + ec.message());
}

void SessionStore::follow_locked(std::string refresh_token, std::string user_id) {
  followed_refresh_ = std::move(refresh_token);
  followed_user_ = std::move(user_id);
}

// With the state at None, on_refreshed() returns at once, so later refreshes cannot bring the file
// back.
void SessionStore::stop_following_locked() {
  state_ = State::None;
  followed_refresh_.clear();
  followed_user_.clear();
}

void SessionStore::save_session(const Record& session) {
  const std::string* access = text_key(session, "access_token");
  const std::string* refresh = text_key(session, "refresh_token");
  if (!access || !refresh) throw std::runtime_error("There is no session to remember");
  std::string user = user_id_of(session);
  if (user.empty()) {
    // A record without a user can borrow the id from the client's current session, but only when
    // both hold the same refresh token; otherwise the id could belong to another account.
    const Record now = client_.current_session();
    if (const std::string* r = text_key(now, "refresh_token"); r && *r == *refresh) user = user_id_of(now);
  }
  std::lock_guard lock(mu_);
  write_locked(*access, *refresh);  // on failure the file still holds, and follows, what it held
  state_ = State::Protected;
  follow_locked(*refresh, std::move(user));
}

Record SessionStore::load_saved_session() {
  Tokens stored;
  bool was_plain = false;
  {
    std::lock_guard lock(mu_);
    restore_notice_.clear();
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return nullptr;
    // Every failure here is the file's own: it cannot be read as a session.
    auto fail = [this] {
      stop_following_locked();
      std::error_code ignore;
      std::filesystem::remove(file_, ignore);
      restore_notice_ = kSessionUnreadableNotice;
      return Record(nullptr);
    };
    const auto text = read_whole_file(file_);
    if (!text) return fail();
    auto doc = parse_record(*text).value_or(Record());
    if (!doc.is_object()) return fail();
    Record tokens = doc;
    if (doc.contains("protection") || doc.contains("data")) {
      const std::string* data = text_key(doc, "data");
      const std::string* kind = text_key(doc, "protection");
      if (!data || !kind || *kind != protector_->name()) return fail();
      auto blob = base64_decode(*data);
      if (!blob) return fail();
      try {
        tokens = parse_record(protector_->unprotect(*blob)).value_or(Record());
      } catch (...) {
        return fail();
      }
      if (!tokens.is_object()) return fail();
    } else {
      was_plain = true;
    }
    const std::string* a = text_key(tokens, "access_token");
    const std::string* r = text_key(tokens, "refresh_token");
    if (!a || !r) return fail();
    stored = Tokens{*a, *r};
  }

  // Not under mu_: the client may refresh here, and its listener takes mu_.
  Record user;
  try {
    user = client_.set_session(stored.access, stored.refresh);
  } catch (...) {
    user = nullptr;
  }
  std::lock_guard lock(mu_);
  if (!user.is_object()) {
    stop_following_locked();
    std::error_code ignore;
    std::filesystem::remove(file_, ignore);
    return nullptr;
  }
  // Keep the file in step with the pair the client now holds (a restore of an
  // expired token has rotated it), in protected form only. A refresh that
  // finished since set_session is already in that pair; one still waiting for
  // mu_ follows on from it.
  Record now = client_.current_session();
  const std::string* a = text_key(now, "access_token");
  const std::string* r = text_key(now, "refresh_token");
  const std::string user_id = user_id_of(user);
  const bool ours = a && r && (user_id.empty() || user_id_of(now) == user_id);
  const bool unchanged = ours && *a == stored.access && *r == stored.refresh;
  try {
    if (ours && protector_->available()) {
      write_locked(*a, *r);
      state_ = State::Protected;
      follow_locked(*r, user_id);
    } else if (was_plain && unchanged) {
      state_ = State::PlainKept;  // never rewritten in plain form
      follow_locked(*r, user_id);
    } else {
      stop_following_locked();
      remove_locked();
    }
  } catch (...) {
    stop_following_locked();
    std::error_code ignore;
    std::filesystem::remove(file_, ignore);
  }
  return user;
}

std::string SessionStore::take_restore_notice() {
  std::lock_guard lock(mu_);
  return std::exchange(restore_notice_, std::string());
}

void SessionStore::clear_saved_session() {
  std::lock_guard lock(mu_);
  // Following stops first, so even if the deletion throws, a later refresh does not write the file
  // again.
  stop_following_locked();
  remove_locked();
}

void SessionStore::on_refreshed(const Record& session, const std::string& previous_refresh_token) {
  std::lock_guard lock(mu_);
  if (state_ == State::None) return;
  // Another session's refresh (a later sign-in without "Remember me", another
  // account): the file is not its to hold.
  if (previous_refresh_token.empty() || previous_refresh_token != followed_refresh_) return;
  const std::string user = user_id_of(session);
  // Compared only when both ids are known; an unknown one does not break the chain.
  if (!followed_user_.empty() && !user.empty() && user != followed_user_) return;
  const std::string* a = text_key(session, "access_token");
  const std::string* r = text_key(session, "refresh_token");
  try {
    // Thrown to reach the same cleanup as a failed write.
    if (!a || !r) throw std::runtime_error("no tokens");
    write_locked(*a, *r);  // throws when protection is not available
    state_ = State::Protected;
    // Keeps the known user, or learns it from this refresh if it was unknown. A kept plain file
    // also turns into a protected one here once protection is available.
    follow_locked(*r, followed_user_.empty() ? user : followed_user_);
  } catch (...) {
    // The file's refresh token is used up now: it could only fail a later restore.
    stop_following_locked();
    std::error_code ignore;
    std::filesystem::remove(file_, ignore);
  }
}

std::filesystem::path default_session_path() { return home_folder() / ".tarnwick" / "session.json"; }

SessionStore& session_store() {
  // Never destroyed, like the client it listens to (a refresh on an engine
  // thread may save the session while the program exits).
  static std::mutex& mu = *new std::mutex;
  static SessionStore* store = nullptr;
  std::lock_guard lock(mu);
  // If creation throws, the pointer stays null and the next call tries again. The lock keeps two
  // first callers from each making a store.
  if (!store) store = new SessionStore(default_session_path(), default_protector(), get_client());
  return *store;
}

void save_session(const Record& session) { session_store().save_session(session); }
Record load_saved_session() {
  try {
    return session_store().load_saved_session();
  } catch (...) {
    // No client (installation settings missing): a failed restore like any other.
    std::error_code ignore;
    std::filesystem::remove(default_session_path(), ignore);
    return nullptr;
  }
}
void clear_saved_session() { session_store().clear_saved_session(); }
std::string take_restore_notice() {
  try {
    return session_store().take_restore_notice();
  } catch (...) {
    return {};  // no client: nothing was restored
  }
}

}  // namespace tarnwick
