// The client itself: its construction, the tables and functions it calls, and
// the process's one client.
#include "backend/supabase_client.h"

#include "backend/supabase_client_parts.h"

namespace tarnwick {

using namespace client_parts;

SupabaseClient::SupabaseClient(std::string base_url, std::string anon_key,
                               std::shared_ptr<Transport> transport, ClientOptions options,
                               std::shared_ptr<Clock> clock)
    : base_url_(strip_trailing_slashes(std::move(base_url))),
      anon_key_(std::move(anon_key)),
      transport_(transport ? std::move(transport) : std::make_shared<CurlTransport>()),
      options_(options),
      clock_(clock ? std::move(clock) : std::make_shared<Clock>()) {
  // Checked here as well as in load_installation_settings, because a client can be built directly
  // from a URL that did not pass through there.
  check_url_allowed(base_url_);
  if (anon_key_.empty())
    throw BackendError(BackendError::Kind::Config, 0, "config", "The backend's anonymous key is missing");
}

// Defined here, where Session is complete: the unique_ptr member cannot destroy a type that the
// header only declares.
SupabaseClient::~SupabaseClient() = default;

Record SupabaseClient::rpc(const std::string& function, const Record& params) {
  // Not a BackendError, so callers that catch only that type will not see this one.
  if (function.empty()) throw std::invalid_argument("rpc needs a function name");
  Request req;
  req.method = "POST";
  req.url = base_url_ + "/rest/v1/rpc/" + percent_encode(function);
  req.timeout = options_.request_timeout;
  req.connect_timeout = options_.connect_timeout;
  req.header("Accept", "application/json");
  req.header("Content-Type", "application/json");
  // Null parameters are sent as an empty object, so the body is a JSON object for a function
  // without arguments too.
  req.body =
      (params.is_null() ? Record::object() : params).dump(-1, ' ', false, Record::error_handler_t::replace);
  Response resp = send_authorized(std::move(req));
  if (!resp.ok()) throw backend_error_from(resp);
  // A function without a result sends no body, which would fail to parse as JSON; null stands for
  // it.
  if (resp.status == 204 || resp.body.empty()) return nullptr;
  return parse_json_or_throw(resp);
}

Record SupabaseClient::run(const PostgrestQuery& query) {
  Request req = query.to_request(base_url_);
  req.timeout = options_.request_timeout;
  req.connect_timeout = options_.connect_timeout;
  Response resp = send_authorized(std::move(req));
  // The status is not examined here; reading the answer, errors included, is left to the query.
  return query.result_of(resp);
}

// ---------------------------------------------------------------- process-wide

SupabaseClient& get_client() {
  // Neither is ever destroyed: worker and engine threads may still be using
  // them while the program exits.
  static std::mutex& mu = *new std::mutex;
  static SupabaseClient* client = nullptr;
  std::lock_guard lock(mu);
  if (!client) {
    // Should this or the constructor throw, client stays null and the next call reads the settings
    // afresh.
    auto s = load_installation_settings();
    client = new SupabaseClient(s.url, s.anon_key);
  }
  return *client;
}

}  // namespace tarnwick
