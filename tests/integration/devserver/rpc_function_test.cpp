// POST /rest/v1/rpc/<fn> and the auto-dwt-submitter batch function.

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "http_helpers.h"

namespace {

// Posts named arguments as a JSON object with u's bearer token. Because args.dump() can only
// produce valid JSON, the tests of broken or array bodies go to api directly with a raw string.
dt::HttpResponse rpc(const User& u, const std::string& fn, const json& args) {
  return api("POST", "/rest/v1/rpc/" + fn, u.token, args.dump());
}

// Takes a bare token rather than a User so that the refusal cases can send the anon key or an
// expired token through the same path.
dt::HttpResponse run_batch(const std::string& token, const json& body) {
  return api("POST", "/functions/v1/auto-dwt-submitter", token, body.dump());
}

// A note the batch submits as it stands. Tests overwrite one field afterwards (dwt_status,
// note_type or user_id), so any change in the outcome comes from that field alone. Removing a
// detail here would turn the submitted notes into skipped ones.
json complete_wtn(const User& u, const std::string& number) {
  return {{"user_id", u.id()},
          {"primary_admin_id", u.id()},
          {"note_number", number},
          {"carrier_details", {{"name", "Haul Co"}, {"vehicle_reg", "AB12 CDE"}}},
          {"consignee_details",
           {{"license_no", "EPR/AB1"},
            {"email", "site@x.example"},
            {"address", "1 Road"},
            {"postcode", "AB1 2CD"}}},
          {"waste_details", {{"waste_ewc", "17 09 04"}, {"waste_name", "Mixed"}}},
          {"transfer_details", {{"net_weight", 1200}}}};
}

}  // namespace

TEST(Rpc, FiftyConcurrentNoteNumbersAreDistinct) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  // The random part keeps these numbers apart from those of earlier runs against the same
  // database.
  const std::string prefix = "T" + dt::random_hex(3);
  std::mutex mu;
  std::vector<std::string> numbers;
  std::vector<int> statuses;
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i)
    threads.emplace_back([&] {
      // The call is made before the lock is taken, so the requests can overlap. Moving it under
      // the lock would run them one after another, and the test would no longer show anything
      // about concurrency.
      const auto r =
          rpc(u, "generate_unique_note_number", {{"p_user_id", u.id()}, {"p_prefix_text", prefix}});
      std::lock_guard<std::mutex> l(mu);
      // The threads only collect; the checks run on the main thread after the joins. A refused
      // call adds a status but no number, since its body need not be a JSON string.
      statuses.push_back(r.status);
      if (r.status == 200) numbers.push_back(r.json().get<std::string>());
    });
  // The threads use u, prefix and the vectors by reference, so all must be joined before the
  // results are read or these locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 50);
  // Read together with the count of 200s: with 50 successes, a set of 50 means no number was
  // handed out twice, while a single repeat would leave 49.
  EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), 50u);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the number begins with the prefix.
  for (const auto& n : numbers) EXPECT_EQ(n.rfind(prefix, 0), 0u) << n;
}

TEST(Rpc, DocketNumbersCountUpPerAccountAsText) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner(), v = new_owner();
  for (const char* want : {"1", "2", "3"}) {
    const auto r = rpc(u, "generate_user_docket_number", {{"p_user_id", u.id()}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The reply is compared as JSON with a string, so a numeric 1 would not equal "1". This is
    // what holds the function to answering with text.
    EXPECT_EQ(r.json(), want);
  }
  // The first user has already reached 3, so a "1" here shows that the counter belongs to the
  // account and is not shared.
  EXPECT_EQ(rpc(v, "generate_user_docket_number", {{"p_user_id", v.id()}}).json(), "1");
}

TEST(Rpc, VoidFunctionAnswers204AndCounts) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  const std::string t =
      insert(u, "wtn_import_templates",
             json{{"user_id", u.id()}, {"primary_admin_id", u.id()}, {"name", "T"}})[0]["id"];
  for (int i = 0; i < 2; ++i) {
    const auto r = rpc(u, "increment_template_usage", {{"p_template_id", t}});
    // Either success status is accepted. That the function did its work is proved by the row read
    // below, not by the reply.
    EXPECT_TRUE(r.status == 204 || r.status == 200) << r.body;
  }
  const auto row = dt::sql_exec(
      "select times_used, last_used_at from public.wtn_import_templates where id = $1::uuid", {t});
  // Values read through sql_exec are compared as text, hence "2" after two calls, while an SQL
  // null compares equal to nullptr.
  EXPECT_EQ(row[0]["times_used"], "2");
  EXPECT_NE(row[0]["last_used_at"], nullptr);
}

TEST(Rpc, BadCallsAreRefusedClearly) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  struct Case {
    // The body is kept as raw text so that malformed JSON can be sent unchanged. Each case pins
    // both the HTTP status and the error code, as several different mistakes share the same 404 or
    // 400.
    std::string name, fn, body;
    int status;
    std::string code;
  } cases[] = {
      {"unknown function", "no_such_function", "{}", 404, "PGRST202"},
      {"unknown argument", "generate_user_docket_number", json{{"p_nope", 1}}.dump(), 404, "PGRST202"},
      {"missing argument", "generate_unique_note_number", json{{"p_user_id", u.id()}}.dump(), 404,
       "PGRST202"},
      {"argument of the wrong type", "generate_user_docket_number",
       json{{"p_user_id", "x'; drop table y; --"}}.dump(), 400, "22P02"},
      {"array body", "generate_user_docket_number", "[1]", 400, "PGRST102"},
      {"broken body", "generate_user_docket_number", "{", 400, "PGRST102"},
      {"private helper", "current_admin_id", "{}", 404, "PGRST202"},
  };
  for (const auto& c : cases) {
    const auto r = api("POST", "/rest/v1/rpc/" + c.fn, u.token, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // A reply object without a code yields the empty string, which matches none of the expected
    // codes and so fails the case.
    EXPECT_EQ(body_json(r).value("code", ""), c.code) << c.name << ": " << r.body;
  }
  // The function exists and answers POST, so it is the method that is refused here, not the name.
  EXPECT_EQ(api("GET", "/rest/v1/rpc/generate_user_docket_number", u.token).status, 405);
}

// A function whose one argument is an unnamed jsonb gets the body whole: the
// rows are staged as through stage_rows, and a body that is not JSON, or not
// the arguments, is refused as for any call.
TEST(Rpc, AFunctionOfOneUnnamedJsonbArgumentTakesTheBodyWhole) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  // Both rows carry this one ticket id, which makes the second a duplicate of the first within a
  // single request. Deriving it from the user id keeps it distinct between accounts.
  const std::string ticket = "BODY-" + u.id().substr(0, 8);
  const json rows = json::array({json{{"row_number", 1}, {"mapped_data", {{"ticket_id", ticket}}}},
                                 json{{"row_number", 2}, {"mapped_data", {{"ticket_id", ticket}}}}});
  const json body{{"p_rows", rows}, {"p_common", {{"batch_name", "body"}, {"status", "staged"}}}};
  // The order of the cases matters. The first stages one row and reports position 1 as a
  // duplicate; the second sends the same body and gets both positions, 0 and 1, because the ticket
  // is now staged. Positions count from zero in p_rows and are not the row_number values.
  struct Case {
    std::string name, body;
    int status;
    std::string code;
    json answer;  // when it answers 200
  } cases[] = {
      {"rows", body.dump(), 200, "", json{{"staged", 1}, {"duplicates", {1}}}},
      {"the same rows again", body.dump(), 200, "", json{{"staged", 0}, {"duplicates", {0, 1}}}},
      {"broken body", "{\"p_rows\": [", 400, "PGRST102", nullptr},
      {"not its arguments", json{{"p_rows", rows}, {"p_nope", 1}}.dump(), 400, "22023", nullptr},
  };
  for (const auto& c : cases) {
    const auto r = api("POST", "/rest/v1/rpc/stage_rows_body", u.token, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status == 200)
      EXPECT_EQ(body_json(r), c.answer) << c.name;
    else
      EXPECT_EQ(body_json(r).value("code", ""), c.code) << c.name << ": " << r.body;
  }
  // Four posts must leave exactly one row: one staged by the first case, none by the repeat and
  // none by the two refused bodies. The row also shows that p_common's batch_name was applied and
  // that it belongs to the caller.
  const auto staged =
      api("GET", "/rest/v1/wtn_import_staging?select=batch_name,user_id&batch_name=eq.body", u.token);
  EXPECT_EQ(body_json(staged), json::array({json{{"batch_name", "body"}, {"user_id", u.id()}}}));
}

TEST(DwtFunction, SubmitsCompleteRecordsAndMarksIncompleteOnes) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  // Without an API code the batch is refused with 400 before any record is looked at, so this has
  // to come before the run.
  insert(u, "dwt_credentials", json{{"user_id", u.id()}, {"api_code", "DEFRA-KEY"}});
  const std::string good = insert(u, "wtn_notes", complete_wtn(u, "W-GOOD"))[0]["id"];
  json flagged = complete_wtn(u, "W-AGAIN");
  // A note flagged for resubmission is picked up just like one that was never sent.
  flagged["dwt_status"] = "pending_resubmission";
  const std::string again = insert(u, "wtn_notes", flagged)[0]["id"];
  json done = complete_wtn(u, "W-DONE");
  done["dwt_status"] = "submitted";
  insert(u, "wtn_notes", done);
  json ticket = complete_wtn(u, "W-ST");
  // Complete in every other respect, so only its note type can keep this one out of the batch.
  ticket["note_type"] = "season_ticket";
  insert(u, "wtn_notes", ticket);
  // Has a weight but no carrier, so it is found by the batch and then skipped with a reason.
  const std::string bad = insert(u, "tw_dockets",
                                 json{{"user_id", u.id()},
                                      {"primary_admin_id", u.id()},
                                      {"docket_number", "5"},
                                      {"net_weight_kg", 900}})[0]["id"];

  const auto r = run_batch(u.token, {{"forceUserId", u.id()}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json out = r.json();
  // Five records were inserted. The submitted note and the season ticket are left out, which
  // leaves two notes and the docket: 3 found = 2 submitted + 1 skipped.
  EXPECT_EQ(out["recordsFound"], 3);
  EXPECT_EQ(out["recordsSubmitted"], 2);
  EXPECT_EQ(out["recordsSkipped"], 1);
  ASSERT_EQ(out["errors"].size(), 1u);
  EXPECT_NE(out["errors"][0].get<std::string>().find("#5"), std::string::npos);

  for (const auto& id : {good, again}) {
    const auto row = dt::sql_exec(
        "select dwt_status, dwt_id, api_submission_error from public.wtn_notes "
        "where id = $1::uuid",
        {id});
    EXPECT_EQ(row[0]["dwt_status"], "submitted");
    EXPECT_NE(row[0]["dwt_id"], nullptr);
    EXPECT_EQ(row[0]["api_submission_error"], nullptr);
  }
  const auto d = dt::sql_exec(
      "select dwt_status, api_submission_error from public.tw_dockets where id = $1::uuid", {bad});
  EXPECT_EQ(d[0]["dwt_status"], "error");
  const std::string why = d[0]["api_submission_error"];
  // The reason must name what is missing and nothing else: the carrier is absent, but the weight
  // of 900 was given.
  EXPECT_NE(why.find("Carrier name is missing"), std::string::npos) << why;
  EXPECT_EQ(why.find("Weight is missing"), std::string::npos) << why;

  const auto log = dt::sql_exec(
      "select records_found, records_submitted, records_skipped, jsonb_array_length(errors) n "
      "from public.tw_auto_dwt_log where admin_id = $1::uuid",
      {u.id()});
  // One run writes one log row, and its counts must agree with those in the reply.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["records_found"], "3");
  EXPECT_EQ(log[0]["records_submitted"], "2");
  EXPECT_EQ(log[0]["records_skipped"], "1");
  EXPECT_EQ(log[0]["n"], "1");
  // The client reads the log through its own access.
  const auto seen =
      api("GET", "/rest/v1/tw_auto_dwt_log?select=records_found&admin_id=eq." + u.id(), u.token);
  EXPECT_EQ(seen.json().size(), 1u);

  // A second run finds nothing left to send.
  const auto again_run = run_batch(u.token, {{"forceUserId", u.id()}});
  // Zero also covers the docket marked "error": a skipped record does not come back by itself on
  // the next run.
  EXPECT_EQ(again_run.json()["recordsFound"], 0);
}

TEST(DwtFunction, TakesAtMostFiftyRecordsARun) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  dt::sql_exec("insert into public.dwt_credentials (user_id, api_code) values ($1::uuid, 'K')", {u.id()});
  // One statement makes 55 bare notes without going through the REST layer. They hold no carrier
  // or waste details, which does not matter because only recordsFound is checked.
  dt::sql_exec(
      "insert into public.wtn_notes (user_id, primary_admin_id, note_number) "
      "select $1::uuid, $1::uuid, 'N' || g from generate_series(1, 55) g",
      {u.id()});
  auto r = run_batch(u.token, json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["recordsFound"], 50);
  // A null forceUserId is accepted like an absent one and runs the caller's own account. The count
  // of 5 (55 - 50) also needs the first run to have taken its 50 notes out of the queue.
  r = run_batch(u.token, {{"forceUserId", nullptr}});
  EXPECT_EQ(r.json()["recordsFound"], 5);
}

TEST(DwtFunction, SeatUserRunsTheOwnersBatch) {
  TARNWICK_REQUIRE_BACKEND();
  const User owner = new_owner();
  const User seat = new_seat(owner);
  dt::sql_exec("insert into public.dwt_credentials (user_id, api_code) values ($1::uuid, 'K')", {owner.id()});
  // The seat user writes the note, but primary_admin_id still names the owner. The owner's batch
  // therefore has to find it by the owning account and not by its author.
  insert(seat, "wtn_notes", [&] {
    json n = complete_wtn(owner, "SEAT-1");
    n["user_id"] = seat.id();
    return n;
  }());
  const auto r = run_batch(seat.token, {{"forceUserId", owner.id()}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["recordsSubmitted"], 1);
  // A seat user may name the owner's account but not its own id.
  EXPECT_EQ(run_batch(seat.token, {{"forceUserId", seat.id()}}).status, 403);
}

TEST(DwtFunction, RefusesWhatItCannotRun) {
  TARNWICK_REQUIRE_BACKEND();
  const User u = new_owner();
  const User stranger = new_owner();
  // The token signed with a lifetime of zero is expired at once. The normal lifetime is then put
  // back for this user; u.token was issued before the change and keeps working.
  dt::set_token_ttl(u.id(), 0);
  const std::string expired = dt::sign_in(u.acc);
  dt::set_token_ttl(u.id(), 3600);
  // Must run before the insert below, while the account has no credentials row at all.
  auto r = run_batch(u.token, {{"forceUserId", u.id()}});
  EXPECT_EQ(r.status, 400) << "no credentials";
  EXPECT_NE(body_json(r).value("error", "").find("API Code"), std::string::npos) << r.body;
  // A code made only of spaces counts as no code.
  dt::sql_exec("insert into public.dwt_credentials (user_id, api_code) values ($1::uuid, '   ')", {u.id()});
  EXPECT_EQ(run_batch(u.token, json::object()).status, 400) << "blank code";

  // The requests are sent while this table is being built, so the loop below only checks stored
  // replies. The field is the key that carries the refusal, and an empty text means only its
  // presence is checked. The account still has a blank code, so the 403 shows that the account
  // check comes before the one for credentials.
  struct Case {
    std::string name;
    dt::HttpResponse r;
    int status;
    std::string field, text;
  } cases[] = {
      {"another account", run_batch(u.token, {{"forceUserId", stranger.id()}}), 403, "error", ""},
      {"not a user id", run_batch(u.token, {{"forceUserId", "1 or 1=1"}}), 400, "error", ""},
      {"anon key as bearer", run_batch(dt::anon_key(), json::object()), 401, "error", ""},
      {"expired token", run_batch(expired, json::object()), 401, "message", "Invalid JWT"},
      {"no authorization",
       dt::http_request("POST", "/functions/v1/auto-dwt-submitter", "{}", {{"apikey", dt::anon_key()}}), 401,
       "message", "Missing authorization header"},
      {"body not json", api("POST", "/functions/v1/auto-dwt-submitter", u.token, "{x"), 400, "error", ""},
      {"unknown function", api("POST", "/functions/v1/nope", u.token, "{}"), 404, "message", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.r.status, c.status) << c.name << ": " << c.r.body;
    const json b = body_json(c.r);
    // Stops here on a non-object, because value() throws on anything else.
    ASSERT_TRUE(b.is_object()) << c.name;
    EXPECT_TRUE(b.contains(c.field)) << c.name << ": " << c.r.body;
    if (!c.text.empty()) {
      EXPECT_EQ(b.value(c.field, ""), c.text) << c.name;
    }
  }
}
