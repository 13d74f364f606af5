#pragma once
// The remembered session: `session.json` in `.tarnwick` under the home folder.
// The tokens are stored only in protected form (see data_protection.h); a file
// in the plain form {"access_token", "refresh_token"} is still read. Because
// refresh tokens rotate, every refresh of the remembered session rewrites the
// file with the new pair; otherwise it would be dead after the second refresh.
// Only that session is followed: the one saved or restored, along the chain of
// refresh tokens that starts from it. Another sign-in in the same process
// (without "Remember me") never reaches the file.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "backend/data_protection.h"
#include "records.h"

namespace tarnwick {

class SupabaseClient;

class SessionStore {
 public:
  SessionStore(std::filesystem::path file, std::shared_ptr<DataProtector> protector, SupabaseClient& client);
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // Stores the two tokens of `session` (a record with access_token and
  // refresh_token). Throws std::runtime_error when they cannot be stored
  // protected; nothing is then written.
  void save_session(const Record& session);
  // The restored user, or null. Without a file nothing happens; in every other
  // failing case the file is deleted.
  Record load_saved_session();
  // Deletes the file; an absent file is no error.
  void clear_saved_session();
  // After load_saved_session: kSessionUnreadableNotice when the file was there
  // but could not be read (broken, truncated, nested too deep, protected for
  // someone else) and was removed; empty otherwise. Taking it clears it.
  std::string take_restore_notice();

  bool can_protect(std::string* why = nullptr) const { return protector_->available(why); }
  const std::filesystem::path& file() const { return file_; }

 private:
  void write_locked(const std::string& access, const std::string& refresh);
  void remove_locked();
  void on_refreshed(const Record& session, const std::string& previous_refresh_token);
  void follow_locked(std::string refresh_token, std::string user_id);
  void stop_following_locked();

  std::filesystem::path file_;
  std::shared_ptr<DataProtector> protector_;
  SupabaseClient& client_;
  std::mutex mu_;
  // Protected: our file follows every refresh of its session. PlainKept: a
  // plain-form file that worked as it is; the next refresh of its session makes
  // it useless, so it goes then.
  enum class State { None, Protected, PlainKept } state_ = State::None;
  // The session the file holds: its refresh token now (the next refresh in
  // its chain uses this one up) and its user, when known.
  std::string followed_refresh_;
  std::string followed_user_;
  std::string restore_notice_;
};

inline constexpr const char* kSessionUnreadableNotice =
    "The remembered session could not be read and was removed — please sign in.";

// `<home>/.tarnwick/session.json` (HOME, or USERPROFILE on Windows).
std::filesystem::path default_session_path();
// The process's store: default path, the platform's protector, get_client().
SessionStore& session_store();

void save_session(const Record& session);
Record load_saved_session();
void clear_saved_session();
// The process's store's take_restore_notice (empty when there is no store).
std::string take_restore_notice();

}  // namespace tarnwick
