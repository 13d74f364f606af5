#pragma once
// A signed-in client over the in-memory backend of the client's own tests, with
// the profile lookup answered and every table request recorded, for checking
// the exact requests of the data layer without a server.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/supabase_client.h"
#include "fake_backend.h"

namespace fake {

// Percent-decodes a query string so expectations can be written as PostgREST reads them.
inline std::string decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Seen {
  std::string method;
  std::string path;
  std::string query;  // decoded
  Record body;        // null without one
};

struct FakeAccount {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(clock);
  std::unique_ptr<tarnwick::SupabaseClient> client;
  // The primary_admin_id the profile lookup answers (null: an owner).
  Record primary_admin_id = nullptr;
  // Replaces the profile lookup's answer (a blip, a refusal) when set.
  std::function<Response()> admin_lookup;
  // Answers data requests; nullopt gives 200 [].
  std::function<std::optional<Response>(const Seen&)> answer;

  std::string user_id() const { return backend->user_id; }

  explicit FakeAccount(bool signed_in = true) {
    client = std::make_unique<tarnwick::SupabaseClient>("http://127.0.0.1:9", "anon-key", backend,
                                                        tarnwick::ClientOptions{}, clock);
    backend->rest = [this](const Request& r) {
      Seen s = seen_of(r);
      if (is_admin_lookup(s))
        return admin_lookup ? admin_lookup()
                            : json_response(200, Record{{"primary_admin_id", primary_admin_id}});
      if (answer)
        if (auto a = answer(s)) return *a;
      return json_response(200, Record::array());
    };
    if (signed_in) client->sign_in_with_password(backend->email, backend->password);
  }

  static Seen seen_of(const Request& r) {
    Seen s{r.method, FakeBackend::path_of(r.url), decode(FakeBackend::query_of(r.url)), nullptr};
    if (!r.body.empty()) s.body = Record::parse(r.body, nullptr, false);
    return s;
  }
  static bool is_admin_lookup(const Seen& s) {
    return s.path == "/rest/v1/a_tw_profiles" && s.query.rfind("select=primary_admin_id&", 0) == 0;
  }

  // Table and function requests, without sign-in, user look-ups and admin look-ups.
  std::vector<Seen> data_requests() const {
    std::vector<Seen> out;
    for (const auto& r : backend->requests()) {
      Seen s = seen_of(r);
      if (s.path.rfind("/rest/v1/", 0) == 0 && !is_admin_lookup(s)) out.push_back(std::move(s));
    }
    return out;
  }
};

inline Response error_response(int status, const std::string& message, const std::string& code = "XX000") {
  return json_response(status,
                       Record{{"code", code}, {"message", message}, {"details", nullptr}, {"hint", nullptr}});
}

}  // namespace fake
