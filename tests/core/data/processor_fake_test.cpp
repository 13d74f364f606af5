// The processor over the in-memory backend: the request sequence per row, the
// retry of the staged-row update, and failures that must stay per row.
#include <gtest/gtest.h>

#include <atomic>

#include "data/processor.h"
#include "fake_account.h"
#include "fake_staged_batch.h"

using fake::FakeAccount;
using fake::json_response;
using fake::Seen;
using namespace tarnwick;

namespace {

// Given to the fake account as its primary admin, so a value that comes from the admin id can be
// told from one that comes from the signed-in user: docket numbers are asked for with this id,
// note numbers with the user's.
constexpr const char* kAdmin = "aaaaaaaa-2222-4a2b-8c3d-000000000002";

// Fields are combined without a check for range: an hour of 24 would move the result into the next
// day. The tests pass the result in as the clock, which makes timestamps in the output exact and
// comparable.
UtcTime utc(int y, unsigned m, unsigned d, int h, int min, int s) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s};
}

// A seat user's batch: numbers, inserts and updates answered as the backend would.
struct Batch : FakeAccount {
  // Counted from several writing threads at once.
  std::atomic<int> notes{0}, dockets{0};
  // Staged-row updates to fail, by 1-based order of arrival.
  std::set<int> failing_updates;
  // Makes the staged-row PATCH answer 200 with an empty array: the request succeeded but its
  // filter matched no row. The processor has to look at the returned rows, since the status alone
  // looks like success.
  bool update_matches_nothing = false;
  // Returned for every single-number request, so two rows of one batch get the same number. Tests
  // about the order of numbers replace this answer with a counter.
  Record note_number = "ACM-000001";
  // Counts arrivals, retries included, and is the number that failing_updates is matched against:
  // with {1, 2} a batch of one row loses both its first try and its retry.
  std::atomic<int> staged_updates{0};

  // The handler captures this, so the object has to stay where it was built. Tests that change one
  // answer copy the handler first, install their own and pass other requests on to the copy.
  Batch() {
    primary_admin_id = kAdmin;
    // The paths are tested one after the other, and an empty optional at the end says that this
    // handler has no answer for the request.
    answer = [this](const Seen& s) -> std::optional<Response> {
      // A project that has not applied the batch function's migration.
      if (s.path == "/rest/v1/rpc/process_staged_batch")
        return fake::error_response(404, "Could not find the function public.process_staged_batch(p_rows)",
                                    "PGRST202");
      if (s.path == "/rest/v1/rpc/generate_unique_note_number") return json_response(200, note_number);
      if (s.path == "/rest/v1/rpc/generate_user_docket_number") return json_response(200, "42");
      if (s.path == "/rest/v1/rpc/increment_template_usage") {
        Response r;
        r.status = 204;
        return r;
      }
      // Ids run N1, N2 and so on in order of arrival, and the note number is echoed from the
      // request. A later staged-row update can therefore be traced back to the insert it belongs
      // to.
      if (s.method == "POST" && s.path == "/rest/v1/wtn_notes")
        return json_response(
            201,
            Record::array({{{"id", "N" + std::to_string(++notes)}, {"note_number", s.body["note_number"]}}}));
      if (s.method == "POST" && s.path == "/rest/v1/tw_dockets")
        return json_response(201, Record::array({{{"id", "D" + std::to_string(++dockets)},
                                                  {"docket_number", s.body["docket_number"]}}}));
      // The counter is raised before the lookup, so the first update is number 1. A listed failure
      // is tested first and takes precedence over update_matches_nothing.
      if (s.method == "PATCH" && s.path == "/rest/v1/wtn_import_staging") {
        if (failing_updates.count(++staged_updates)) return fake::error_response(503, "upstream busy");
        if (update_matches_nothing) return json_response(200, Record::array());
        return json_response(200, Record::array({{{"id", "x"}}}));
      }
      return std::nullopt;
    };
  }
  // Gives method and path in order of arrival, without the query. The 9 characters cut are
  // "/rest/v1/", so "/rest/v1/wtn_notes" becomes "POST wtn_notes" for an insert; a path shorter
  // than 9 characters would make substr throw.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& s : data_requests()) out.push_back(s.method + " " + s.path.substr(9));
    return out;
  }
};

// The per-row requests, row after row, each asking for its number just before
// its writes: the request sequence of each row can be read off in order.
Record process_one_by_one(SupabaseClient& client, const Record& records, const Record& templates,
                          const Record& profile) {
  // With zero batch rows the batch function is not called, one worker keeps the requests of
  // different rows from mixing, and without number batches a row asks for its own number. Tests
  // that index into the request list depend on all three settings.
  ProcessorOptions o;
  o.batch_rows = 0;
  o.concurrency = 1;
  o.batch_numbers = false;
  return process_staged_records(client, records, templates, profile, o);
}

// The template id is a Record and not a string so that a row without a template can pass null.
// Leaving out the mapped data gives an empty object, not null.
Record staged(const std::string& id, const Record& template_id, Record mapped = Record::object()) {
  return Record{{"id", id}, {"template_id", template_id}, {"mapped_data", std::move(mapped)}};
}

// Producer, carrier and consignee have different names, so a docket that took a name from the
// wrong party would fail its comparison.
const Record kSeasonTicket = {{"id", "S1"},
                              {"note_number", "ST-1"},
                              {"producer_details", {{"name", "Producer Co"}, {"address", "1 Lane"}}},
                              {"carrier_details", {{"name", "Carrier Co"}}},
                              {"consignee_details", {{"name", "Receiver Co"}}},
                              {"waste_details",
                               {{"waste_name", "Soil"},
                                {"waste_ewc", "17 05 04"},
                                {"waste_description", "Clean soil"},
                                {"physical_form", "Solid"},
                                {"waste_contained", "SKI"},
                                {"recovery_code", "R5"},
                                {"is_hazardous", false}}}};

// The joined ticket and its id are separate arguments because a template can lack either one. The
// signature settings are present but blank, so a docket built from this template is unsigned until
// a test changes them.
Record docket_template(const std::string& id, Record ticket, Record ticket_id) {
  return Record{{"id", id},
                {"wtn_type", "season_ticket_docket"},
                {"season_ticket_id", std::move(ticket_id)},
                {"season_ticket", std::move(ticket)},
                {"pre_sign_consignee", false},
                {"pre_sign_config", {{"print_name", ""}, {"signature_data_url", nullptr}}}};
}

}  // namespace

// Four rows cover the three routes: r1 and r4 use the note template T1, r2 has no template and r3
// makes a docket from T2. That gives three notes and one docket.
TEST(ProcessorFake, MixedBatchCountsAndCallsInOrder) {
  Batch f;
  const Record templates = Record::array(
      {Record{{"id", "T1"}, {"wtn_type", "single"}}, docket_template("T2", kSeasonTicket, "S1")});
  const Record records = Record::array({staged("r1", "T1", {{"company_name", "Acme"}, {"net_weight", 1000}}),
                                        staged("r2", nullptr, {{"company_name", "Other"}}),
                                        staged("r3", "T2", {{"net_weight", "12340.0"}}), staged("r4", "T1")});
  Record res =
      process_one_by_one(*f.client, records, templates, Record{{"company_name", "A&B Skip Hire Ltd"}});
  EXPECT_EQ(res,
            (Record{{"wtn_count", 3}, {"docket_count", 1}, {"fail_count", 0}, {"errors", Record::array()}}));
  // A note row takes three requests and the docket row four, the extra one writing the docket
  // number to the season ticket: 3 + 3 + 4 + 3 = 13. Template usage follows after the last row,
  // once for T1 although two rows used it, and once for T2.
  const std::vector<std::string> expected = {"POST rpc/generate_unique_note_number",
                                             "POST wtn_notes",
                                             "PATCH wtn_import_staging",
                                             "POST rpc/generate_unique_note_number",
                                             "POST wtn_notes",
                                             "PATCH wtn_import_staging",
                                             "POST rpc/generate_user_docket_number",
                                             "POST tw_dockets",
                                             "PATCH wtn_notes",
                                             "PATCH wtn_import_staging",
                                             "POST rpc/generate_unique_note_number",
                                             "POST wtn_notes",
                                             "PATCH wtn_import_staging",
                                             "POST rpc/increment_template_usage",
                                             "POST rpc/increment_template_usage"};
  EXPECT_EQ(f.calls(), expected);

  // The indices below follow from the sequence above: r1 has requests 0 to 2, r2 has 3 to 5, r3
  // has 6 to 9, r4 has 10 to 12, and the usage calls are 13 and 14. Adding a request to a row
  // shifts those that come after it.
  auto reqs = f.data_requests();
  // The note number: the user's id and the profile's prefix.
  EXPECT_EQ(reqs[0].body, (Record{{"p_user_id", f.user_id()}, {"p_prefix_text", "ABS"}}));
  EXPECT_EQ(reqs[1].body["user_id"], f.user_id());
  EXPECT_EQ(reqs[1].body["created_by"], f.user_id());
  EXPECT_EQ(reqs[1].body["primary_admin_id"], kAdmin);
  EXPECT_EQ(reqs[1].body["note_number"], "ACM-000001");
  // The staged row is marked with the inserted note.
  EXPECT_EQ(reqs[2].query, "select=id&id=eq.r1");
  EXPECT_EQ(reqs[2].body["status"], "imported");
  EXPECT_EQ(reqs[2].body["wtn_id"], "N1");
  EXPECT_EQ(reqs[2].body["wtn_note_number"], "ACM-000001");
  EXPECT_EQ(reqs[2].body["processed_by"], f.user_id());
  // The docket number comes from the admin id; the ticket gets the docket's number.
  EXPECT_EQ(reqs[6].body, (Record{{"p_user_id", kAdmin}}));
  // The staged weight was the text "12340.0"; it has to reach the docket as a number.
  EXPECT_EQ(reqs[7].body["net_weight_kg"], 12340.0);
  EXPECT_EQ(reqs[8].query, "select=id&id=eq.S1");
  EXPECT_EQ(reqs[8].body, (Record{{"generated_docket_number", "42"}}));
  // A docket has no note to point at, so wtn_id stays null while its number still goes into
  // wtn_note_number.
  EXPECT_TRUE(reqs[9].body["wtn_id"].is_null());
  EXPECT_EQ(reqs[9].body["wtn_note_number"], "42");
  EXPECT_EQ(reqs[13].body, (Record{{"p_template_id", "T1"}}));
  EXPECT_EQ(reqs[14].body, (Record{{"p_template_id", "T2"}}));
}

// Null, an empty string and an empty array can each come back with status 200, and all three have
// to count as no number. The first row fails and the second still gets its note.
TEST(ProcessorFake, NumberFunctionWithoutDataFailsOnlyThatRow) {
  for (const Record& nothing : {Record(nullptr), Record(""), Record::array()}) {
    SCOPED_TRACE(nothing.dump());
    Batch f;
    int calls = 0;
    // The old handler is copied before the assignment; a handler that called f.answer itself would
    // end up calling itself.
    auto base = f.answer;
    f.answer = [&](const Seen& s) -> std::optional<Response> {
      // The path is compared first, so the counter moves only on number requests: the first one
      // gets the empty answer and the second goes on to the normal handler.
      if (s.path == "/rest/v1/rpc/generate_unique_note_number" && ++calls == 1)
        return json_response(200, nothing);
      return base(s);
    };
    Record res = process_one_by_one(*f.client, Record::array({staged("r1", nullptr), staged("r2", nullptr)}),
                                    Record::array(), Record::object());
    EXPECT_EQ(res["wtn_count"], 1);
    EXPECT_EQ(res["fail_count"], 1);
    EXPECT_EQ(
        res["errors"],
        Record::array({"Record r1: generate_unique_note_number returned no data for user " + f.user_id()}));
  }
}

// Docket numbers are requested for the primary admin, so the error has to name that id and not the
// signed-in user's.
TEST(ProcessorFake, DocketNumberWithoutDataNamesTheAdmin) {
  Batch f;
  auto base = f.answer;
  f.answer = [&](const Seen& s) -> std::optional<Response> {
    if (s.path == "/rest/v1/rpc/generate_user_docket_number") return json_response(200, nullptr);
    return base(s);
  };
  Record res =
      process_one_by_one(*f.client, Record::array({staged("r1", "T2")}),
                         Record::array({docket_template("T2", kSeasonTicket, "S1")}), Record::object());
  EXPECT_EQ(res["errors"],
            Record::array({std::string("Record r1: generate_user_docket_number returned no data for "
                                       "admin ") +
                           kAdmin}));
  // Without a number the row stops before the insert, the ticket link and the staged-row update.
  // No row used the template successfully, so no usage call follows either.
  EXPECT_EQ(f.calls(),
            std::vector<std::string>{"POST rpc/generate_user_docket_number"});  // no usage: nothing done
}

// The note is already written when its staged row is updated, so a failed update is repeated on
// its own. Repeating the whole row would insert a second note.
TEST(ProcessorFake, StagedRowUpdateIsTriedOnceMoreAfterTheWrite) {
  struct Case {
    const char* name;
    std::set<int> failing;
    bool matches_nothing;
    int wtns, fails, patches;
  };
  // In the first case update 1 gets a 503 and update 2 succeeds, so the row counts as a note. In
  // the second both fail. In the third both answer 200 with no row changed, which also ends as a
  // failure after two tries.
  for (const Case& k : std::vector<Case>{{"first try fails", {1}, false, 1, 0, 2},
                                         {"both tries fail", {1, 2}, false, 0, 1, 2},
                                         {"no row changed", {}, true, 0, 1, 2}}) {
    SCOPED_TRACE(k.name);
    Batch f;
    f.failing_updates = k.failing;
    f.update_matches_nothing = k.matches_nothing;
    Record res = process_one_by_one(*f.client, Record::array({staged("r1", "T1")}),
                                    Record::array({Record{{"id", "T1"}}}), Record::object());
    EXPECT_EQ(res["wtn_count"], k.wtns);
    EXPECT_EQ(res["fail_count"], k.fails);
    int patches = 0, inserts = 0;
    for (auto& c : f.calls()) {
      patches += c == "PATCH wtn_import_staging";
      inserts += c == "POST wtn_notes";
    }
    EXPECT_EQ(patches, k.patches);
    EXPECT_EQ(inserts, 1);  // the note is written once, and stays
    if (k.fails) {
      ASSERT_EQ(res["errors"].size(), 1u);
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix: the error has to open with the row's id.
      EXPECT_EQ(res["errors"][0].get<std::string>().rfind("Record r1: ", 0), 0u);
    }
    // The template was used only when the row went through.
    bool counted = f.calls().back() == "POST rpc/increment_template_usage";
    // Usage calls come last, so the final request tells whether one was made. After a failed row
    // the final request is the second update.
    EXPECT_EQ(counted, k.fails == 0);
  }
}

// An id that is in no loaded template does not fail the row: it becomes a plain note, and the
// usage call still carries the id found on the row.
TEST(ProcessorFake, MissingTemplateGivesABasicWtnAndIsStillCounted) {
  Batch f;
  Record res = process_one_by_one(
      *f.client, Record::array({staged("r1", "gone", {{"company_name", "Acme"}, {"haulier_name", ""}})}),
      Record::array(), Record::object());
  EXPECT_EQ(res["wtn_count"], 1);
  auto reqs = f.data_requests();
  // The profile has no company name, so the prefix falls back to WTN, the same result the prefix
  // function gives for an empty name.
  EXPECT_EQ(reqs[0].body["p_prefix_text"], "WTN");
  EXPECT_EQ(reqs[1].body["producer_details"]["name"], "Acme");
  // The staged haulier_name is an empty string, which counts as absent: the carrier name falls
  // back to the company name.
  EXPECT_EQ(reqs[1].body["carrier_details"]["name"], "Acme");
  EXPECT_EQ(reqs[1].body["signatures"]["consignee"]["hasSigned"], false);
  EXPECT_EQ(reqs.back().path, "/rest/v1/rpc/increment_template_usage");
  EXPECT_EQ(reqs.back().body["p_template_id"], "gone");
}

// With neither a joined ticket nor a ticket id there is nothing to link, so the PATCH on wtn_notes
// drops out of the usual docket sequence. The docket is still written, with empty names and
// details in place of the ticket's.
TEST(ProcessorFake, DocketWithoutJoinedTicketAndWithoutTicketIdMakesNoLink) {
  Batch f;
  Record res = process_one_by_one(*f.client, Record::array({staged("r1", "T2", {{"tare_weight", ""}})}),
                                  Record::array({docket_template("T2", nullptr, nullptr)}), Record::object());
  EXPECT_EQ(res["docket_count"], 1);
  const std::vector<std::string> expected = {"POST rpc/generate_user_docket_number", "POST tw_dockets",
                                             "PATCH wtn_import_staging", "POST rpc/increment_template_usage"};
  EXPECT_EQ(f.calls(), expected);
  auto body = f.data_requests()[1].body;
  EXPECT_EQ(body["company_name"], "");
  EXPECT_EQ(body["producer_details"], Record::object());
  EXPECT_TRUE(body["season_ticket_id"].is_null());
  EXPECT_EQ(body["tare_weight_kg"], 0.0);
}

// Writing the docket number back to the season ticket comes after the docket insert. If that link
// fails, the docket still exists, so the row is counted as created and reports no error.
TEST(ProcessorFake, SeasonTicketLinkFailureNeverFailsTheRow) {
  Batch f;
  auto base = f.answer;
  f.answer = [&](const Seen& s) -> std::optional<Response> {
    // The method has to be part of the test because note inserts go to the same path.
    if (s.method == "PATCH" && s.path == "/rest/v1/wtn_notes") return fake::error_response(500, "boom");
    return base(s);
  };
  Record res =
      process_one_by_one(*f.client, Record::array({staged("r1", "T2")}),
                         Record::array({docket_template("T2", kSeasonTicket, "S1")}), Record::object());
  EXPECT_EQ(res["docket_count"], 1);
  EXPECT_EQ(res["fail_count"], 0);
}

// These rows fail on what is known before a request is made. The empty request list matters as
// much as the error: not even a number is used up for them.
TEST(ProcessorFake, RowsThatCannotBeProcessedFailWithoutWriting) {
  {
    FakeAccount f(false);  // not signed in
    Record res = process_one_by_one(*f.client, Record::array({staged("r1", nullptr), staged("r2", nullptr)}),
                                    Record::array(), Record::object());
    EXPECT_EQ(res["fail_count"], 2);
    // The same reason is repeated for each row, so the counts and the error list still agree with
    // the number of rows.
    EXPECT_EQ(res["errors"], Record::array({"Record r1: Not signed in", "Record r2: Not signed in"}));
    EXPECT_TRUE(f.data_requests().empty());
  }
  {
    Batch f;
    Record res = process_one_by_one(*f.client, Record::array({Record{{"mapped_data", Record::object()}}}),
                                    Record::array(), Record::object());
    // The error prefix normally holds the row's id; a question mark takes its place when the row
    // has none.
    EXPECT_EQ(res["errors"], Record::array({"Record ?: the staged row has no id"}));
    EXPECT_TRUE(f.data_requests().empty());
  }
  {
    Batch f;  // an empty batch makes no request at all beyond the ids
    Record res = process_one_by_one(*f.client, Record::array(), Record::array(), Record::object());
    EXPECT_EQ(
        res, (Record{{"wtn_count", 0}, {"docket_count", 0}, {"fail_count", 0}, {"errors", Record::array()}}));
    EXPECT_TRUE(f.data_requests().empty());
  }
}

// Only the first insert is refused. The error joins the backend's message with the HTTP status and
// the database code in brackets, and the second row is still written.
TEST(ProcessorFake, InsertFailureCarriesTheBackendMessageAndTheBatchGoesOn) {
  Batch f;
  auto base = f.answer;
  int inserts = 0;
  f.answer = [&](const Seen& s) -> std::optional<Response> {
    if (s.method == "POST" && s.path == "/rest/v1/wtn_notes" && ++inserts == 1)
      return fake::error_response(403, "new row violates row-level security policy for table \"wtn_notes\"",
                                  "42501");
    return base(s);
  };
  Record res = process_one_by_one(*f.client, Record::array({staged("r1", "T1"), staged("r2", "T1")}),
                                  Record::array(), Record::object());
  EXPECT_EQ(res["wtn_count"], 1);
  EXPECT_EQ(res["errors"], Record::array({"Record r1: new row violates row-level security policy for table "
                                          "\"wtn_notes\" (HTTP 403, 42501)"}));
}

// ---- the docket row and the staged-row update as pure builders

TEST(ProcessorFake, AProfileThatCannotBeReadWritesNothingAndEveryRowSaysWhy) {
  // The profile lookup gives the admin id that is stored on the records. Where it fails the owner
  // is unknown, so nothing may be written under a guessed one; written tells which answers still
  // settle the question.
  struct Case {
    const char* name;
    std::function<Response()> lookup;
    bool written;
  };
  // A network failure and a 503 say nothing about who the admin is. PGRST116 says that the query
  // ran and found no row, which is an answer: the user's own id is then used as the primary admin.
  const Case cases[] = {
      {"unreachable", [] { return fake::network_failure(); }, false},
      {"gateway", [] { return fake::error_response(503, "Service Unavailable"); }, false},
      {"no profile row: the user owns the account",
       [] { return fake::error_response(406, "0 rows", "PGRST116"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Batch f;
    f.admin_lookup = c.lookup;
    const Record templates = Record::array({Record{{"id", "T1"}, {"wtn_type", "single"}}});
    Record res = process_one_by_one(*f.client, Record::array({staged("r1", "T1"), staged("r2", "T1")}),
                                    templates, Record::object());
    if (c.written) {
      EXPECT_EQ(res["wtn_count"], 2);
      for (const auto& r : f.data_requests())
        if (r.method == "POST" && r.path == "/rest/v1/wtn_notes") {
          // With no profile row the admin id on the note has to be the user's own, not kAdmin,
          // because the lookup set above takes the place of the usual answer.
          EXPECT_EQ(r.body["primary_admin_id"], f.user_id());
        }
      continue;
    }
    EXPECT_EQ(res["wtn_count"], 0);
    EXPECT_EQ(res["fail_count"], 2);
    // The streamed part is evaluated only when the expectation fails, that is when there is at
    // least one request, so front() is not reached on an empty list.
    EXPECT_TRUE(f.data_requests().empty()) << f.calls().front();
    ASSERT_EQ(res["errors"].size(), 2u);
    for (const auto& e : res["errors"])
      EXPECT_NE(e.get<std::string>().find("could not be confirmed"), std::string::npos) << e;
  }
}

TEST(ProcessorFake, ManyRowsAtOnceGiveTheSameResultsAndNumbersRiseWithTheRows) {
  const Record templates = Record::array(
      {Record{{"id", "T1"}, {"wtn_type", "single"}}, docket_template("T2", kSeasonTicket, "S1")});
  // Rows 5, 10 and so on up to 40 are dockets, 8 in total. The other 32 are notes, odd rows with
  // template T1 and even rows without a template.
  Record records = Record::array();
  for (int i = 1; i <= 40; ++i)
    records.push_back(staged("r" + std::to_string(i),
                             i % 5 == 0 ? Record("T2") : (i % 2 ? Record("T1") : Record(nullptr))));
  struct Mode {
    const char* name;
    std::size_t concurrency;
    bool batch;
  };
  // Holds the result of the first mode, one row at a time; the other modes are compared with it,
  // so concurrency and number batches may not change counts or errors.
  Record want;
  // The last field switches batches of note numbers, not batches of rows. The fake answers the row
  // batch function with "not found", so all four modes end up writing row by row.
  for (const Mode m : {Mode{"one by one", 1, false}, Mode{"six at once", 6, true},
                       Mode{"six, no batch", 6, false}, Mode{"one, batch numbers", 1, true}}) {
    SCOPED_TRACE(m.name);
    Batch f;
    // Number requests can arrive from several writing threads, and the counter below is a plain
    // int, so it is changed only under this lock.
    std::mutex mu;
    int issued = 0;
    std::atomic<int> progress_calls{0};
    std::size_t last_done = 0;
    // Starting above 100000 keeps the numbers the same length: ABS-100001 up to ABS-100032 for 32
    // notes. That is needed because they are compared as text further down, where "ABS-10" would
    // sort before "ABS-9".
    auto next = [&] {
      std::lock_guard lock(mu);
      return "ABS-" + std::to_string(100000 + ++issued);
    };
    auto inner = f.answer;
    f.answer = [&, inner](const fake::Seen& s) -> std::optional<Response> {
      if (s.path == "/rest/v1/rpc/generate_unique_note_numbers") {
        Record out = Record::array();
        // The lock is taken for each number, not for the whole list, so two requests at once could
        // interleave. Within one answer the numbers still rise.
        for (int k = 0; k < s.body["p_count"].get<int>(); ++k) out.push_back(next());
        return json_response(200, out);
      }
      if (s.path == "/rest/v1/rpc/generate_unique_note_number") return json_response(200, next());
      return inner(s);
    };
    ProcessorOptions o;
    o.concurrency = m.concurrency;
    o.batch_numbers = m.batch;
    // last_done is not locked: the callback relies on the processor making one progress call at a
    // time, even with six workers. The check against last_done + 1 catches a skipped or repeated
    // count.
    o.progress = [&](std::size_t done, std::size_t total) {
      ++progress_calls;
      EXPECT_EQ(total, 40u);
      EXPECT_EQ(done, last_done + 1);  // one call at a time, counting up
      last_done = done;
    };
    const Record res =
        process_staged_records(*f.client, records, templates, Record{{"company_name", "ABS"}}, o);
    if (want.is_null()) want = res;
    EXPECT_EQ(res, want);
    EXPECT_EQ(res["wtn_count"], 32);
    EXPECT_EQ(res["docket_count"], 8);
    EXPECT_EQ(progress_calls.load(), 40);
    // The note number each staged row was marked with rises with the rows.
    std::vector<std::pair<int, std::string>> marked;
    // Dockets are left out because their wtn_id is null. The row number is read from the filter:
    // "id=eq.r" is 7 characters, so from "select=id&id=eq.r12" the parse starts at "12".
    for (const auto& r : f.data_requests())
      if (r.method == "PATCH" && r.path == "/rest/v1/wtn_import_staging" && r.body["wtn_id"].is_string())
        marked.emplace_back(std::stoi(r.query.substr(r.query.find("id=eq.r") + 7)),
                            r.body["wtn_note_number"].get<std::string>());
    ASSERT_EQ(marked.size(), 32u);
    // With several workers the updates arrive in no fixed order. Sorting the pairs puts them in
    // row order first, so the loop below compares the numbers of neighbouring note rows.
    std::sort(marked.begin(), marked.end());
    for (std::size_t k = 1; k < marked.size(); ++k)
      EXPECT_LT(marked[k - 1].second, marked[k].second) << marked[k].first;
    // Usage counted once per template, whatever the order of the writes.
    int usage = 0;
    for (const auto& c : f.calls()) usage += c == "POST rpc/increment_template_usage";
    EXPECT_EQ(usage, 2);
  }
}

// Company, haulier, receiver and waste fields come from the season ticket, while weights, date,
// vehicle, reference and comments come from the staged row. The test fixes the order of the keys
// as well as their values.
TEST(DocketRow, FieldsInOrderFromTheSeasonTicketAndTheRow) {
  const UtcTime now = utc(2025, 3, 4, 9, 15, 27);
  Record tmpl = docket_template("T2", kSeasonTicket, "S1");
  Record row = staged("r1", "T2",
                      {{"company_name", "Row Co"},
                       {"gross_weight", 15000},
                       {"tare_weight", "2660.5"},
                       {"net_weight", "12340.0"},
                       {"date_in", "2025-03-04T08:15:00"},
                       {"vehicle_reg", "AB12 CDE"},
                       {"ticket_id", "T-77"},
                       {"comments", "wet"}});
  Record d = build_docket_row("42", "U1", "A1", tmpl, row, now);
  std::vector<std::string> keys;
  // Keys are collected in the order in which the record yields them, so this comparison needs a
  // record type that keeps insertion order; one that sorts its keys would fail here.
  for (auto& [k, v] : d.items()) keys.push_back(k);
  const std::vector<std::string> order = {
      "docket_number", "user_id",           "created_by",      "primary_admin_id",  "season_ticket_id",
      "status",        "dwt_status",        "updated_at",      "company_name",      "producer_details",
      "haulier_name",  "carrier_details",   "receiver_name",   "consignee_details", "product_name",
      "ewc_code",      "waste_description", "waste_type",      "waste_contained",   "recovery_code",
      "is_hazardous",  "tare_weight_kg",    "gross_weight_kg", "net_weight_kg",     "date_in",
      "vehicle_reg",   "weighbridge_ref",   "comments",        "signature_data"};
  EXPECT_EQ(keys, order);
  EXPECT_EQ(d["company_name"], "Producer Co");  // the row's own names are not used
  EXPECT_EQ(d["producer_details"], kSeasonTicket["producer_details"]);
  EXPECT_EQ(d["haulier_name"], "Carrier Co");
  EXPECT_EQ(d["receiver_name"], "Receiver Co");
  EXPECT_EQ(d["product_name"], "Soil");
  EXPECT_EQ(d["ewc_code"], "17 05 04");
  EXPECT_EQ(d["waste_type"], "Solid");
  EXPECT_EQ(d["waste_contained"], "SKI");
  EXPECT_EQ(d["recovery_code"], "R5");
  EXPECT_EQ(d["status"], "active");
  EXPECT_EQ(d["dwt_status"], "pending");
  // The time comes from the now argument, written with six decimal places and an explicit zero
  // offset, so the builder needs no clock of its own.
  EXPECT_EQ(d["updated_at"], "2025-03-04T09:15:27.000000+00:00");
  EXPECT_EQ(d["gross_weight_kg"], 15000.0);
  EXPECT_EQ(d["tare_weight_kg"], 2660.5);
  EXPECT_EQ(d["net_weight_kg"], 12340.0);
  // JSON comparison treats 12340 and 12340.0 as equal, so the check above would pass for an
  // integer too. This one makes sure that a float is stored.
  EXPECT_TRUE(d["net_weight_kg"].is_number_float());
  EXPECT_EQ(d["date_in"], "2025-03-04T08:15:00");
  EXPECT_EQ(d["weighbridge_ref"], "T-77");
  EXPECT_TRUE(d["signature_data"].is_null());
}

TEST(DocketRow, WeightsDatesAndSignatureRules) {
  // One second before the year ends in UTC: a date taken in a time zone ahead of UTC would already
  // be 2026-01-01, so the empty-date case shows that the UTC day is used.
  const UtcTime now = utc(2025, 12, 31, 23, 59, 59);
  struct Case {
    // A case sets the row's mapped data and the template's signature settings, then compares the
    // single docket field named by key.
    const char* name;
    Record mapped;
    Record pre_sign_consignee, config;
    const char* key;
    Record expected;
  };
  const Record sig = {{"print_name", "J Smith"}, {"signature_data_url", "data:image/png;base64,AAA"}};
  // Text that is not wholly a number becomes 0.0 and is not cut short: "1,234" gives 0 and not 1,
  // while spaces around " 12.5 " are ignored. The signature is copied only when the template is
  // marked as pre-signed and both the print name and the drawing are present.
  const std::vector<Case> cases = {
      {"empty weight", {{"net_weight", ""}}, false, nullptr, "net_weight_kg", 0.0},
      {"thousands comma is no number", {{"net_weight", "1,234"}}, false, nullptr, "net_weight_kg", 0.0},
      {"text number", {{"net_weight", " 12.5 "}}, false, nullptr, "net_weight_kg", 12.5},
      {"absent weight", Record::object(), false, nullptr, "gross_weight_kg", 0.0},
      {"empty date is today's UTC date", {{"date_in", ""}}, false, nullptr, "date_in", "2025-12-31"},
      {"absent comments", Record::object(), false, nullptr, "comments", ""},
      {"signed in advance", Record::object(), true, sig, "signature_data", "data:image/png;base64,AAA"},
      {"print name but no drawing",
       Record::object(),
       true,
       {{"print_name", "J Smith"}, {"signature_data_url", nullptr}},
       "signature_data",
       nullptr},
      {"drawing but no print name",
       Record::object(),
       true,
       {{"print_name", ""}, {"signature_data_url", "data:x"}},
       "signature_data",
       nullptr},
      {"not pre-signed", Record::object(), false, sig, "signature_data", nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Record tmpl = docket_template("T2", nullptr, nullptr);
    tmpl["pre_sign_consignee"] = k.pre_sign_consignee;
    tmpl["pre_sign_config"] = k.config;
    Record d = build_docket_row("1", "U", "A", tmpl, staged("r", "T2", k.mapped), now);
    EXPECT_EQ(d[k.key], k.expected);
  }
}

TEST(DocketRow, StagedUpdateAfterAWrite) {
  const UtcTime now = utc(2025, 3, 4, 9, 15, 27);
  EXPECT_EQ(staged_update_after_write("N1", "ABC-000001", "U1", now),
            (Record{{"status", "imported"},
                    {"wtn_id", "N1"},
                    {"wtn_note_number", "ABC-000001"},
                    {"processed_at", "2025-03-04T09:15:27.000000+00:00"},
                    {"processed_by", "U1"}}));
  // A null id or number is kept in the update as null; the remaining fields are filled in as for a
  // written record.
  Record u = staged_update_after_write(nullptr, nullptr, "U1", now);
  EXPECT_TRUE(u["wtn_id"].is_null());
  EXPECT_TRUE(u["wtn_note_number"].is_null());
}

// The middle row has no id and fails, yet it moves the count like the others. A caller can
// therefore take done == total as the end of the batch, whatever the outcome of the rows.
TEST(ProcessorFake, RowProgressReportsEachRowFailedOnesIncluded) {
  Batch f;
  const Record records = Record::array({staged("r1", nullptr),
                                        Record{{"template_id", nullptr}, {"mapped_data", Record::object()}},
                                        staged("r3", nullptr)});
  std::vector<std::pair<int, int>> seen;
  process_staged_records(
      *f.client, records, Record::array(), Record::object(), [] { return utc(2025, 3, 4, 9, 0, 0); },
      [&](int done, int total) { seen.emplace_back(done, total); });
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
}

namespace {

// A project with the batch function: its answers come from the in-memory store.
struct BatchRpc : Batch {
  // Holds what the batch function has written, by staged-row id, and lives as long as the fake. A
  // second run against the same object therefore meets the rows of the first, which the rerun
  // tests depend on.
  fake::StagedBatchStore store;
  BatchRpc() {
    // The base constructor has already installed its handler, and this copy keeps it for the
    // requests that the store does not answer. The store is asked first; otherwise the base's "not
    // found" for the batch function would win.
    auto per_row = answer;
    answer = [this, per_row](const Seen& s) -> std::optional<Response> {
      if (auto a = store.answer(s)) return a;
      return per_row(s);
    };
  }
  // Counts the requests that belong to writing rows one at a time: number requests, inserts and
  // staged-row updates. Zero shows that the rows went through the batch function alone. Usage
  // calls are left out because the batch route makes them too.
  int per_row_writes() const {
    int n = 0;
    for (const auto& c : calls())
      n += c == "POST wtn_notes" || c == "POST tw_dockets" || c == "PATCH wtn_import_staging" ||
           c.rfind("POST rpc/generate_", 0) == 0;
    return n;
  }
};

// Uses a fixed pattern, so the expected counts follow from n: every fifth row is a docket and the
// rest are notes. 250 rows give 50 dockets and 200 notes, 10 rows give 2 and 8, and 6 rows give 1
// and 5.
Record mixed_rows(int n) {
  Record records = Record::array();
  for (int i = 1; i <= n; ++i)
    records.push_back(staged("r" + std::to_string(i),
                             i % 5 == 0 ? Record("T2") : (i % 2 ? Record("T1") : Record(nullptr)),
                             {{"ticket_id", "TK-" + std::to_string(i)}}));
  return records;
}

// Built from kSeasonTicket during static initialisation, so it has to be defined after it in the
// same source file.
const Record kTemplates =
    Record::array({Record{{"id", "T1"}, {"wtn_type", "single"}}, docket_template("T2", kSeasonTicket, "S1")});

}  // namespace

TEST(ProcessorBatch, RowsTravelInBatchesInOrderAndEachGetsOneRecord) {
  BatchRpc f;
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  ProcessorOptions o;
  o.progress = [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); };
  const Record res = process_staged_records(*f.client, mixed_rows(250), kTemplates,
                                            Record{{"company_name", "A&B Skip Hire Ltd"}}, o);
  EXPECT_EQ(
      res,
      (Record{{"wtn_count", 200}, {"docket_count", 50}, {"fail_count", 0}, {"errors", Record::array()}}));
  // Depends on the default batch size, as no batch_rows is set here: three calls for 250 rows hold
  // for any size from 84 to 124.
  EXPECT_EQ(f.store.calls, 3);
  EXPECT_EQ(f.store.written.size(), 250u);
  EXPECT_EQ(f.per_row_writes(), 0);
  // The rows went out in their order, each with its kind, prefix and the record without its number.
  std::vector<std::string> order;
  for (const auto& r : f.data_requests())
    if (r.path == "/rest/v1/rpc/process_staged_batch")
      for (const auto& item : r.body["p_rows"]) {
        // The id is added before the checks, so order.size() is the 1-based number of the current
        // row. Row 5 of the input is then tested with 5 % 5 == 0 and expected to be a docket.
        order.push_back(item["staging_id"].get<std::string>());
        const bool docket = item["kind"] == "docket";
        EXPECT_EQ(docket, order.size() % 5 == 0) << order.back();
        // The number is left out because the batch function's side gives it out with the write;
        // the numbers compared further down are read from the store, not from the requests.
        EXPECT_FALSE(item["record"].contains(docket ? "docket_number" : "note_number"));
        EXPECT_EQ(item["record"]["user_id"], f.user_id());
        EXPECT_EQ(item["record"]["primary_admin_id"], kAdmin);
        if (docket) {
          EXPECT_EQ(item["record"]["weighbridge_ref"], "TK-" + std::to_string(order.size()));
        } else {
          EXPECT_EQ(item["prefix"], "ABS");
        }
      }
  ASSERT_EQ(order.size(), 250u);
  for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], "r" + std::to_string(k + 1));
  // Note numbers rise with the rows.
  for (int i = 2; i <= 250; ++i)
    if (i % 5 && (i - 1) % 5) {
      // Dockets have numbers of their own, so a pair with a docket in it is skipped: rows 3 and 4
      // are compared, rows 4 and 5 or 5 and 6 are not.
      EXPECT_LT(f.store.written["r" + std::to_string(i - 1)].number,
                f.store.written["r" + std::to_string(i)].number);
    }
  // Usage once per template; progress counts up to the batch's size.
  int usage = 0;
  for (const auto& c : f.calls()) usage += c == "POST rpc/increment_template_usage";
  EXPECT_EQ(usage, 2);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (std::pair<std::size_t, std::size_t>{250, 250}));
  for (std::size_t k = 1; k < progress.size(); ++k) EXPECT_EQ(progress[k].first, progress[k - 1].first + 1);
}

// Of the six rows, r5 is a docket and five are notes. With r3 refused, four notes and one docket
// remain, and the refusal does not undo the other rows of the same batch.
TEST(ProcessorBatch, ARefusedRowFailsAloneAndARerunFindsTheOthersDone) {
  BatchRpc f;
  f.store.refuse["r3"] = "new row violates row-level security policy for table \"wtn_notes\"";
  const Record rows = mixed_rows(6);
  const Record first = process_staged_records(*f.client, rows, kTemplates, Record::object());
  EXPECT_EQ(first["wtn_count"], 4);
  EXPECT_EQ(first["docket_count"], 1);
  EXPECT_EQ(first["fail_count"], 1);
  EXPECT_EQ(first["errors"],
            Record::array({"Record r3: new row violates row-level security policy for table \"wtn_notes\""}));
  // The same rows again (an answer lost, a second submission): the written ones
  // are done, counted as created, and get no second record.
  f.store.refuse.clear();
  const int before = f.store.records_inserted;
  const Record again = process_staged_records(*f.client, rows, kTemplates, Record::object());
  EXPECT_EQ(again,
            (Record{{"wtn_count", 5}, {"docket_count", 1}, {"fail_count", 0}, {"errors", Record::array()}}));
  // The second run reports six successes but adds a single record, the one for r3. The other five
  // are recognised by their staged rows and only counted.
  EXPECT_EQ(f.store.records_inserted, before + 1);
}

// A lost answer leaves it open whether the batch was written. Here the rows are in the store
// although the reply is gone, so sending the same batch again has to find them and not insert them
// twice.
TEST(ProcessorBatch, ALostAnswerIsAskedAgainAndWritesNothingTwice) {
  for (int lost : {1, 2, 3}) {
    SCOPED_TRACE(lost);
    BatchRpc f;
    f.store.lose_answers = lost;
    ProcessorOptions o;
    // Ten rows make batches of 4, 4 and 2, so losing the three answers to the first batch costs
    // exactly four rows.
    o.batch_rows = 4;
    const Record res = process_staged_records(*f.client, mixed_rows(10), kTemplates, Record::object(), o);
    // Holds even when three answers are lost: the first batch was stored, and only its
    // confirmation is missing.
    EXPECT_EQ(f.store.records_inserted, 10);
    EXPECT_EQ(f.per_row_writes(), 0);
    if (lost < 3) {
      // Asked again: the batch's rows come back done.
      EXPECT_EQ(
          res,
          (Record{{"wtn_count", 8}, {"docket_count", 2}, {"fail_count", 0}, {"errors", Record::array()}}));
    } else {
      // Three answers lost in a row: that batch's rows are reported failed, with
      // the advice that a rerun finds them; the later batches go on.
      EXPECT_EQ(res["fail_count"], 4);
      EXPECT_NE(res["errors"][0].get<std::string>().find("found done"), std::string::npos)
          << res["errors"][0];
      const Record rerun = process_staged_records(*f.client, mixed_rows(10), kTemplates, Record::object(), o);
      EXPECT_EQ(rerun["fail_count"], 0);
      EXPECT_EQ(f.store.records_inserted, 10);
    }
  }
}

// Going over to single-row requests is allowed only when the answer proves that the function does
// not exist and so cannot have written anything. Other errors are reported on the rows.
TEST(ProcessorBatch, OnlyAMissingFunctionFallsBackToPerRowRequests) {
  struct Case {
    const char* name;
    int status;
    const char* code;
    bool falls_back;
  };
  for (const Case c :
       {Case{"function not in the schema cache", 404, "PGRST202", true}, Case{"refused", 403, "42501", false},
        Case{"bad request", 400, "22023", false}, Case{"server error, every try", 500, "XX000", false}}) {
    SCOPED_TRACE(c.name);
    Batch f;  // answers the per-row requests
    auto per_row = f.answer;
    f.answer = [&, per_row](const Seen& s) -> std::optional<Response> {
      if (s.path == "/rest/v1/rpc/process_staged_batch")
        return fake::error_response(c.status, c.name, c.code);
      return per_row(s);
    };
    const Record res = process_staged_records(*f.client, mixed_rows(5), kTemplates, Record::object());
    int inserts = 0;
    for (const auto& call : f.calls()) inserts += call == "POST wtn_notes" || call == "POST tw_dockets";
    if (c.falls_back) {
      EXPECT_EQ(res["fail_count"], 0);
      // Five rows give four notes and one docket, so inserts into both tables are added up.
      EXPECT_EQ(inserts, 5);
    } else {
      // The batch may have been written: writing the rows another way could make a second record.
      EXPECT_EQ(inserts, 0);
      EXPECT_EQ(res["fail_count"], 5);
      EXPECT_NE(res["errors"][0].get<std::string>().find(c.name), std::string::npos) << res["errors"][0];
    }
  }
}

// The stop is looked at between batches. A batch already sent is waited for and counted, because
// its rows may be in the database.
TEST(ProcessorBatch, AStopBetweenBatchesLeavesTheRestUnsent) {
  BatchRpc f;
  auto stop = std::make_shared<CancelFlag>();
  // Raised inside the first call, before its answer is back, so the flag is already set when the
  // processor comes to the second batch.
  f.store.on_call = [&](const Record&) { stop->cancel(); };  // raised while the first batch is in flight
  ProcessorOptions o;
  o.batch_rows = 4;
  o.stop = stop;
  std::size_t last = 0;
  o.progress = [&](std::size_t done, std::size_t) { last = done; };
  const Record res = process_staged_records(*f.client, mixed_rows(10), kTemplates, Record::object(), o);
  EXPECT_EQ(f.store.calls, 1);
  EXPECT_EQ(f.store.records_inserted, 4);  // the batch in flight was answered and counted
  EXPECT_EQ(res["wtn_count"].get<int>() + res["docket_count"].get<int>(), 4);
  // The 6 rows of the second and third batch were not sent; they are reported as failed, not left
  // out, so written and failed rows still add up to 10.
  EXPECT_EQ(res["fail_count"], 6);
  EXPECT_NE(res["errors"][0].get<std::string>().find("not written"), std::string::npos) << res["errors"][0];
  // Progress reaches the total after a stop too, because the unsent rows are counted as finished.
  EXPECT_EQ(last, 10u);
}

TEST(ProcessorBatch, AnAnswerThatCannotBeReadFailsItsRowsWithoutWritingThemAgain) {
  // Status 200 with an answer of the wrong shape, or one that speaks of r9 when r1 was sent, says
  // nothing about r1. The row may have been written, so it is reported as failed and not sent
  // again as single requests.
  for (const Record& bad : {Record::array(), Record::object(), Record("x"),
                            Record::array({{{"staging_id", "r9"}, {"outcome", "written"}}})}) {
    SCOPED_TRACE(bad.dump());
    BatchRpc f;
    auto inner = f.answer;
    f.answer = [&, inner](const Seen& s) -> std::optional<Response> {
      if (s.path == "/rest/v1/rpc/process_staged_batch") return json_response(200, bad);
      return inner(s);
    };
    const Record res = process_staged_records(*f.client, Record::array({staged("r1", nullptr)}), kTemplates,
                                              Record::object());
    EXPECT_EQ(res["fail_count"], 1);
    EXPECT_EQ(f.per_row_writes(), 0);
  }
}
