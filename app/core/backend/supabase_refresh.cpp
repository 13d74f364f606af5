// Keeping the session's tokens fresh, once for many threads, and sending a
// request with them (one refresh and one retry when the token is refused).
#include <algorithm>

#include "backend/supabase_client_parts.h"

namespace tarnwick {

using namespace client_parts;

namespace {

// After a refresh that could not reach the service, calls whose token still
// works wait this long before the next early attempt.
constexpr auto kRetryPause = std::chrono::seconds(5);

}  // namespace

std::chrono::seconds SupabaseClient::margin_locked() const {
  auto margin = options_.refresh_margin;
  if (session_ && session_->expires_in > 0)
    margin = std::min(margin, std::chrono::seconds(session_->expires_in / 2));
  return margin;
}

SupabaseClient::Notice::~Notice() {
  if (seq != 0) client->deliver(*this);
}

void SupabaseClient::deliver(Notice& n) {
  std::unique_lock lock(listener_mu_);
  // In issue order: a later pair is never overwritten by an earlier one.
  delivered_cv_.wait(lock, [&] { return delivered_seq_ + 1 >= n.seq; });
  if (listener_) {
    try {
      listener_(n.session, n.previous_refresh_token);
    } catch (...) {
      // Storing the pair elsewhere must not undo a refresh that worked.
    }
  }
  delivered_seq_ = std::max(delivered_seq_, n.seq);
  n.seq = 0;
  lock.unlock();
  delivered_cv_.notify_all();
}

std::string SupabaseClient::refresh_locked(std::uint64_t generation, Notice& notice) {
  std::string refresh_token;
  {
    std::lock_guard lock(mu_);
    if (!session_) throw signed_out_error_locked();
    if (generation_ != generation) return session_->access_token;  // replaced meanwhile: nothing to refresh
    refresh_token = session_->refresh_token;
  }
  Session fresh;
  try {
    fresh = post_refresh_grant(refresh_token);
  } catch (const BackendError& e) {
    std::lock_guard lock(mu_);
    if (refused(e)) {
      if (session_ && generation_ == generation) {
        session_.reset();
        ended_reason_ = e.message();
        ++generation_;
      }
      throw BackendError(
          BackendError::Kind::NotSignedIn, e.status(), e.code(),
          "Not authenticated: the session has ended (" + e.message() + "). Please sign in again.");
    }
    if (session_ && generation_ == generation)
      session_->next_early_attempt = clock_->steady_now() + kRetryPause;
    throw;
  }
  Record record;
  std::string access;
  {
    std::lock_guard lock(mu_);
    if (!session_) throw signed_out_error_locked();
    if (generation_ != generation) return session_->access_token;  // signed in anew meanwhile: drop this pair
    if (fresh.user.is_null()) fresh.user = session_->user;
    *session_ = std::move(fresh);
    record = session_record_locked();
    access = session_->access_token;
    notice.seq = ++refresh_seq_;
  }
  notice.session = std::move(record);
  notice.previous_refresh_token = std::move(refresh_token);
  return access;
}

SupabaseClient::Tokens SupabaseClient::token_for_call() {
  enum class Need { None, Early, Now };
  auto check = [this](Tokens& out) {
    std::lock_guard lock(mu_);
    if (!session_) throw signed_out_error_locked();
    out = Tokens{session_->access_token, generation_};
    auto now = clock_->steady_now();
    auto left = session_->expires_steady - now;
    if (left > margin_locked()) return Need::None;
    if (left > std::chrono::seconds(0)) return now < session_->next_early_attempt ? Need::None : Need::Early;
    return Need::Now;
  };
  Tokens t;
  Need need = check(t);
  if (need == Need::None) return t;
  Notice notice(this);  // declared before the lock: told after it is released
  if (need == Need::Early) {
    // The token still works: whoever gets here first refreshes, the rest carry on with it.
    std::unique_lock r(refresh_mu_, std::try_to_lock);
    if (!r.owns_lock()) return t;
    Need again = check(t);
    if (again == Need::None) return t;
    try {
      return Tokens{refresh_locked(t.generation, notice), t.generation};
    } catch (const BackendError& e) {
      if (e.kind() == BackendError::Kind::NotSignedIn || again == Need::Now) throw;
      return t;
    }
  }
  std::lock_guard r(refresh_mu_);
  if (check(t) == Need::None) return t;
  return Tokens{refresh_locked(t.generation, notice), t.generation};
}

std::string SupabaseClient::refresh_after_rejection(const std::string& rejected_access) {
  Notice notice(this);
  std::lock_guard r(refresh_mu_);
  std::uint64_t generation;
  {
    std::lock_guard lock(mu_);
    if (!session_) throw signed_out_error_locked();
    if (session_->access_token != rejected_access) return session_->access_token;  // refreshed meanwhile
    generation = generation_;
  }
  return refresh_locked(generation, notice);
}

Response SupabaseClient::send_authorized(Request req) {
  Tokens t = token_for_call();
  set_header(req, "apikey", anon_key_);
  set_header(req, "Authorization", "Bearer " + t.access);
  set_header(req, "X-Client-Info", kClientInfo);
  Response resp = transport_->perform(req);
  if (rejects_jwt(resp)) {
    std::string again = refresh_after_rejection(t.access);
    set_header(req, "Authorization", "Bearer " + again);
    resp = transport_->perform(req);
  }
  return resp;
}

void SupabaseClient::set_session_listener(SessionListener listener) {
  std::lock_guard lock(listener_mu_);
  listener_ = std::move(listener);
}

}  // namespace tarnwick
