/*
 * Checks how invoke_auto_dwt_submitter turns an answer or a failure of the submitter function into
 * one Record, and which bearer token it sends. Each case builds its own Fixture, a real
 * SupabaseClient over a fake backend. The fixture's intercept takes requests for the function's
 * path, keeps the last one and answers through a replaceable callback; other requests, such as
 * sign-in and token refresh, go on to the fake backend. A test therefore sets up the session
 * first, then calls the trigger, then looks at the answer and the kept request.
 */
#include "backend/dwt_trigger.h"

#include <gtest/gtest.h>

#include "backend/supabase_client.h"
#include "fake_backend.h"

using fake::FakeBackend;
using fake::FakeClock;
using fake::json_response;
using tarnwick::BackendError;
using tarnwick::Record;
using tarnwick::Request;
using tarnwick::Response;

namespace {

// The member order matters: backend is built from clock, and client from both. The intercept holds
// this, so a copied or moved Fixture would still write to the old object; the tests build it in
// place and pass it by reference.
struct Fixture {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(clock);
  tarnwick::SupabaseClient client{"http://127.0.0.1:9", "anon-key", backend, tarnwick::ClientOptions{},
                                  clock};
  std::function<Response(const Request&)> function = [](const Request&) {
    return json_response(200, Record{{"records_found", 0}});
  };
  Request last;
  Fixture() {
    backend->intercept = [this](const Request& r) -> std::optional<Response> {
      // nullopt means that the intercept does not answer.
      if (FakeBackend::path_of(r.url) != "/functions/v1/auto-dwt-submitter") return std::nullopt;
      last = r;
      return function(r);
    };
  }
};

Response text_response(int status, std::string body) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/html");
  r.body = std::move(body);
  return r;
}

// Gives the empty string when there is no session, so the caller can compare tokens without a
// special case.
std::string access_of(tarnwick::SupabaseClient& c) {
  Record s = c.current_session();
  return s.is_object() ? s.value("access_token", "") : "";
}

}  // namespace

// The error text is chosen in steps: a non-empty "error" is kept, else "message" or "msg" is
// copied into it, else it becomes "HTTP" and the status. So a 503 holding just counts keeps them
// and gains "HTTP 503". A body that is not JSON goes under "raw", and a thrown transport error
// comes back as a Record too.
TEST(DwtTrigger, Answers) {
  struct Case {
    const char* name;
    std::function<Response(const Request&)> answer;
    Record expected;
  };
  const Case cases[] = {
      {"JSON 200",
       [](const Request&) {
         return json_response(200, Record{{"records_found", 3}, {"records_submitted", 2}});
       },
       Record{{"records_found", 3}, {"records_submitted", 2}}},
      {"JSON error status with error text kept",
       [](const Request&) {
         return json_response(400, Record{{"error", "No DWT credentials"}, {"code", 7}});
       },
       Record{{"error", "No DWT credentials"}, {"code", 7}}},
      {"JSON error status with message",
       [](const Request&) {
         return json_response(401, Record{{"code", 401}, {"message", "Invalid JWT"}});
       },
       Record{{"code", 401}, {"message", "Invalid JWT"}, {"error", "Invalid JWT"}}},
      {"JSON error status with msg",
       [](const Request&) {
         return json_response(500, Record{{"msg", "boom"}});
       },
       Record{{"msg", "boom"}, {"error", "boom"}}},
      {"JSON error status with counts only",
       [](const Request&) {
         return json_response(503, Record{{"records_found", 0}});
       },
       Record{{"records_found", 0}, {"error", "HTTP 503"}}},
      {"JSON error status with empty error text",
       [](const Request&) {
         // Empty error text counts as absent and is replaced by the status.
         return json_response(500, Record{{"error", ""}});
       },
       Record{{"error", "HTTP 500"}}},
      {"HTML 200", [](const Request&) { return text_response(200, "<html>hello</html>"); },
       Record{{"raw", "<html>hello</html>"}}},
      {"HTML 502", [](const Request&) { return text_response(502, "<html>Bad gateway</html>"); },
       Record{{"raw", "<html>Bad gateway</html>"}, {"error", "HTTP 502"}}},
      {"time-out",
       [](const Request&) -> Response { throw BackendError(BackendError::Kind::Timeout, 0, "timeout", "x"); },
       Record{{"error", tarnwick::kDwtTimeoutMessage}}},
      {"refused connection", [](const Request&) { return fake::network_failure(); },
       Record{{"error", "Could not reach the backend: Connection refused"}}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.client.sign_in_with_password(f.backend->email, f.backend->password);
    f.function = c.answer;
    EXPECT_EQ(tarnwick::invoke_auto_dwt_submitter(f.client, "admin-1"), c.expected) << c.name;
  }
}

TEST(DwtTrigger, RequestShapeAndTokenChoice) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> prepare;
    // If both flags are false, the anon key is expected as bearer.
    bool fresh_token;    // bearer is the token from the refresh
    bool current_token;  // bearer is the token held before
  };
  const Case cases[] = {
      {"refresh works",
       [](Fixture& f) { f.client.sign_in_with_password(f.backend->email, f.backend->password); }, true,
       false},
      {"refresh unreachable, session kept",
       [](Fixture& f) {
         f.client.sign_in_with_password(f.backend->email, f.backend->password);
         // The fixture's own intercept is copied before it is replaced, so requests to the
         // function still reach it. The replacement goes in after sign-in, because Supabase's
         // password sign-in uses the same token path.
         auto inner = f.backend->intercept;
         f.backend->intercept = [inner](const Request& r) -> std::optional<Response> {
           if (FakeBackend::path_of(r.url) == "/auth/v1/token") return fake::network_failure();
           return inner(r);
         };
       },
       false, true},
      {"refresh refused",
       [](Fixture& f) {
         f.client.sign_in_with_password(f.backend->email, f.backend->password);
         f.backend->revoke_all();
       },
       false, false},
      {"no session", [](Fixture&) {}, false, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.prepare(f);
    // Must be read before the call, which may replace the session's token.
    std::string before = access_of(f.client);
    Record answer =
        tarnwick::invoke_auto_dwt_submitter(f.client, "admin \"1\"", std::chrono::milliseconds(1234));
    EXPECT_EQ(answer, (Record{{"records_found", 0}})) << c.name;
    EXPECT_EQ(f.last.method, "POST") << c.name;
    EXPECT_EQ(f.last.url, "http://127.0.0.1:9/functions/v1/auto-dwt-submitter") << c.name;
    EXPECT_EQ(f.last.timeout, std::chrono::milliseconds(1234)) << c.name;
    // The quotes in the user id would break a body put together without JSON escaping; parsing it
    // back also makes the comparison independent of layout.
    EXPECT_EQ(Record::parse(f.last.body), (Record{{"forceUserId", "admin \"1\""}})) << c.name;
    EXPECT_EQ(fake::header_of(f.last, "apikey"), "anon-key") << c.name;
    EXPECT_EQ(fake::header_of(f.last, "Content-Type"), "application/json") << c.name;
    std::string bearer = fake::header_of(f.last, "Authorization");
    std::string now = access_of(f.client);
    if (c.fresh_token) {
      // Without this check a call that skipped the refresh would pass as well, since the old token
      // would equal the current one.
      EXPECT_NE(now, before) << c.name;
      EXPECT_EQ(bearer, "Bearer " + now) << c.name;
    } else if (c.current_token) {
      EXPECT_EQ(bearer, "Bearer " + before) << c.name;
    } else {
      EXPECT_EQ(bearer, "Bearer anon-key") << c.name;
    }
  }
}

TEST(DwtTrigger, DefaultTimeoutIsFiveMinutes) {
  Fixture f;
  f.client.sign_in_with_password(f.backend->email, f.backend->password);
  tarnwick::invoke_auto_dwt_submitter(f.client, "a");
  EXPECT_EQ(f.last.timeout, std::chrono::seconds(300));
}
