// The DWT trigger's answers from the local backend: JSON, an HTML body, an
// error status, a time-out and a refused connection.
#include <gtest/gtest.h>

#include "backend/dwt_trigger.h"
#include "it_common.h"

using tarnwick::Record;
namespace ts = tarnwick::testing;

namespace {
// Calls invoke_auto_dwt_submitter with a signed-in client and checks the record it returns for
// each kind of answer. Failures are expected as an "error" field and not as an exception, and a
// body that is not JSON as a "raw" field. Faults are planted in the backend for one user and one
// path, while the refused connection is made on the client's side by the transport.
const char* kPath = "/functions/v1/auto-dwt-submitter";
// The defaults describe a fault that fires once. Status and hang time are filled in for every
// action, though a case may depend on only one of them.
ts::FaultRule fault(const char* action, int status = 503, int hang_ms = 10000, int count = 1) {
  ts::FaultRule f;
  f.count = count;
  f.action = action;
  f.status = status;
  f.hang_ms = hang_ms;
  return f;
}
}  // namespace

TEST(TriggerIT, JsonAnswer) {
  TARNWICK_REQUIRE_BACKEND();
  auto acct = ts::create_account();
  auto client = it::new_client();
  client->sign_in_with_password(acct.email, acct.password);
  Record answer = tarnwick::invoke_auto_dwt_submitter(*client, acct.user_id, std::chrono::seconds(60));
  ASSERT_TRUE(answer.is_object()) << answer.dump();
  // A "raw" field would mean that the body was not parsed as JSON.
  EXPECT_FALSE(answer.contains("raw")) << answer.dump();
  // The function's own record, not one made up by the trigger.
  EXPECT_GT(answer.size(), 1u) << answer.dump();
  // The trigger refreshed the session: the client still works afterwards.
  EXPECT_EQ(tarnwick::get_user_id(*client), acct.user_id);
}

TEST(TriggerIT, FaultAnswers) {
  TARNWICK_REQUIRE_FAULTS();
  struct Case {
    const char* name;
    ts::FaultRule fault;
    std::chrono::milliseconds timeout;
    std::function<void(const Record&)> check;
  };
  // In the time-out case the backend hangs for 5000 ms against a limit of 500 ms, so the client
  // gives up first. The other cases get 60 s, so that their answer arrives well before the limit.
  const Case cases[] = {
      {"HTML body", fault("not_json"), std::chrono::seconds(60),
       [](const Record& a) {
         ASSERT_TRUE(a.contains("raw")) << a.dump();
         EXPECT_FALSE(a.contains("error")) << a.dump();
         EXPECT_NE(a["raw"].get<std::string>().find('<'), std::string::npos);
       }},
      {"error status", fault("status", 503), std::chrono::seconds(60),
       [](const Record& a) {
         ASSERT_TRUE(a.contains("error")) << a.dump();
         EXPECT_FALSE(a["error"].get<std::string>().empty()) << a.dump();
       }},
      {"time-out", fault("hang", 504, 5000), std::chrono::milliseconds(500),
       [](const Record& a) {
         EXPECT_EQ(a, (Record{{"error", tarnwick::kDwtTimeoutMessage}}));
       }},
      // Two: libcurl tries a reused connection that closes without answer once more.
      {"closed without answer", fault("close", 503, 10000, 2), std::chrono::seconds(60),
       [](const Record& a) {
         ASSERT_TRUE(a.contains("error")) << a.dump();
         EXPECT_EQ(a.size(), 1u) << a.dump();
       }},
  };
  for (const auto& c : cases) {
    auto acct = ts::create_account();
    auto client = it::new_client();
    client->sign_in_with_password(acct.email, acct.password);
    ts::FaultRule f = c.fault;
    // A new account for each case and a rule tied to its id keep a leftover fault from reaching
    // the next case. The path and method leave the session refresh made by the trigger untouched.
    f.user_id = acct.user_id;
    f.path_prefix = kPath;
    f.method = "POST";
    ts::add_fault(f);
    Record answer = tarnwick::invoke_auto_dwt_submitter(*client, acct.user_id, c.timeout);
    // An ASSERT inside a check returns only from that lambda, so the loop goes on. The trace adds
    // the case name to failures reported there.
    SCOPED_TRACE(c.name);
    c.check(answer);
  }
}

TEST(TriggerIT, RefusedConnection) {
  TARNWICK_REQUIRE_BACKEND();
  auto acct = ts::create_account();
  auto transport = std::make_shared<it::RefusingTransport>();
  // Only the function's path is refused. Sign-in and the refresh before the call still reach the
  // backend, so the error can come only from the call itself.
  transport->refuse = [](const tarnwick::Request& r) { return it::path_of(r.url) == kPath; };
  auto client = it::new_client({}, transport);
  client->sign_in_with_password(acct.email, acct.password);
  Record answer = tarnwick::invoke_auto_dwt_submitter(*client, acct.user_id, std::chrono::seconds(30));
  // The error must be the only field, with no partial answer beside it.
  ASSERT_EQ(answer.size(), 1u) << answer.dump();
  EXPECT_NE(answer.value("error", "").find("Could not reach the backend"), std::string::npos)
      << answer.dump();
  // The token is read after the call, so it is the one the client holds once the trigger has
  // refreshed the session.
  EXPECT_EQ(answer.value("error", "").find(it::text(client->current_session(), "access_token")),
            std::string::npos);
}
