/*
 * Posts a batch submission request for one account and turns the outcome into a record. The
 * overload that takes a client does the work: it picks the best token it can get, sends the
 * request through the client's transport and shapes the answer. The other overloads only supply
 * the shared client and the default time-out.
 */
#include "backend/dwt_trigger.h"

#include "backend/supabase_client.h"
#include "util/json.h"

namespace tarnwick {

namespace {

std::string access_token_of(const Record& session) {
  const auto& t = field(session, "access_token");
  return t.is_string() ? t.get<std::string>() : std::string();
}

// An "error" that is an empty string does not count, so the caller replaces it with a useful text.
bool has_error_text(const Record& answer) {
  const auto& e = field(answer, "error");
  return e.is_string() ? !e.get_ref<const std::string&>().empty() : is_set(e);
}

}  // namespace

Record invoke_auto_dwt_submitter(SupabaseClient& client, const std::string& admin_id,
                                 std::chrono::milliseconds timeout) {
  try {
    // The anonymous key is the last resort. A refreshed session's token replaces it, or the
    // current session's token when the refresh fails.
    std::string token = client.anon_key();
    try {
      Record session = client.refresh_session();
      if (auto t = access_token_of(session); !t.empty()) token = t;
    } catch (const BackendError& e) {
      // A cancelled refresh must not fall back to another token and send the batch anyway; the
      // outer handler rethrows it.
      if (e.kind() == BackendError::Kind::Cancelled) throw;
      try {
        if (auto t = access_token_of(client.get_session()); !t.empty()) token = t;
      } catch (...) {
      }
    } catch (...) {
      try {
        if (auto t = access_token_of(client.get_session()); !t.empty()) token = t;
      } catch (...) {
      }
    }

    Request req;
    req.method = "POST";
    req.url = client.base_url() + "/functions/v1/auto-dwt-submitter";
    // Limits the POST alone, as the refresh above is not given this value.
    req.timeout = timeout;
    req.connect_timeout = std::min(timeout, client.options().connect_timeout);
    req.header("Authorization", "Bearer " + token);
    req.header("apikey", client.anon_key());
    req.header("Content-Type", "application/json");
    // Invalid UTF-8 in admin_id is replaced, where the default handler of dump() would throw.
    req.body = Record{{"forceUserId", admin_id}}.dump(-1, ' ', false, Record::error_handler_t::replace);

    Response resp = client.transport().perform(req);
    auto parsed = parse_record(resp.body);
    const std::string status_text = "HTTP " + std::to_string(resp.status);
    if (!parsed) {
      Record raw{{"raw", resp.body}};
      if (!resp.ok()) raw["error"] = status_text;
      return raw;
    }
    Record answer = std::move(*parsed);
    if (!resp.ok()) {
      // An array or a plain value cannot take an "error" key, so it is wrapped as raw text.
      if (!answer.is_object()) return Record{{"error", status_text}, {"raw", resp.body}};
      // An error text from the function itself is kept. Otherwise a 401 with {"msg":"Invalid JWT"}
      // gets "Invalid JWT", and one without either text gets "HTTP 401".
      if (!has_error_text(answer)) {
        std::string text = status_text;
        for (const char* k : {"message", "msg"}) {
          const auto& m = field(answer, k);
          if (m.is_string() && !m.get_ref<const std::string&>().empty()) {
            text = m.get<std::string>();
            break;
          }
        }
        answer["error"] = text;
      }
    }
    return answer;
  } catch (const BackendError& e) {
    if (e.kind() == BackendError::Kind::Cancelled) throw;  // the engine stopped: no reply to report
    if (e.kind() == BackendError::Kind::Timeout) return Record{{"error", kDwtTimeoutMessage}};
    return Record{{"error", e.what()}};
  } catch (const std::exception& e) {
    return Record{{"error", e.what()}};
  } catch (...) {
    return Record{{"error", "The submission could not be started"}};
  }
}

Record invoke_auto_dwt_submitter(const std::string& admin_id, std::chrono::milliseconds timeout) {
  try {
    return invoke_auto_dwt_submitter(get_client(), admin_id, timeout);
  } catch (const std::exception& e) {
    return Record{{"error", e.what()}};
  } catch (...) {
    return Record{{"error", "The submission could not be started"}};
  }
}

Record invoke_auto_dwt_submitter(const std::string& admin_id) {
  return invoke_auto_dwt_submitter(admin_id, kDwtTriggerTimeout);
}

}  // namespace tarnwick
