// The staged-record processor against the local backend: what it writes, its
// counts and errors, a batch whose answer is lost, and on the per-row path of a
// project without the batch function, a failing number function through fault
// injection and the retry of the staged-row update.
#include <atomic>
#include <mutex>

#include "backend/http.h"
#include "data/pick_lists.h"
#include "data/processor.h"
#include "data/staging.h"
#include "data/templates_data.h"
#include "it_data.h"
#include "templates/template_record.h"

using namespace dit;
using namespace tarnwick;

namespace {

// What Import Review hands the processor: staged rows, active templates, profile.
struct Loaded {
  Record records, templates, profile;
};
// The braces fill the members in the order they are declared and, by the language's rule, read
// them in that order too. It reads through the user's own client, so call it after every row and
// template of the test is in place: the processor works from this snapshot.
Loaded load(const User& u) {
  return {fetch_staged_records(u.c()), fetch_import_templates_full(u.c()), fetch_own_profile(u.c())};
}

// An empty default tare and a fixed date cover the plain case. Passing an empty date as well, as
// the docket row does, makes the processor choose the date itself. The ticket number is random on
// each call.
Record mapped(const std::string& company, Record net, Record tare = "",
              std::string date_in = "2025-03-04T08:15:00") {
  return Record{{"company_name", company},
                {"haulier_name", ""},
                {"consignee_name", ""},
                {"product_name", "Soil"},
                {"product_code", "P1"},
                {"vehicle_reg", "AB12 CDE"},
                {"ticket_id", "TK-" + ts::random_hex(3)},
                {"gross_weight", 15000},
                {"tare_weight", std::move(tare)},
                {"net_weight", std::move(net)},
                {"date_in", date_in},
                {"comments", ""}};
}

// The id is looked up by name and account after the insert, so the user has to be the account's
// owner and the name must be the only one of its kind there. "Single" and "Docket" can stand side
// by side for that reason.
std::string create_template(const User& u, Record t) {
  create_import_template(u.c(), t);
  return sql_value(
      "select id::text from public.wtn_import_templates where primary_admin_id = $1::uuid and name = $2",
      {u.id(), t["name"].get<std::string>()});
}

// The per-row requests of a project that lacks the batch function.
Record process_per_row(SupabaseClient& c, const Loaded& in) {
  ProcessorOptions o;
  // Zero rows per batch keeps process_staged_batch out of play. Note numbers may still be asked
  // for in bulk on this path, which is why the tests that use this helper also deal with
  // generate_unique_note_numbers.
  o.batch_rows = 0;
  return process_staged_records(c, in.records, in.templates, in.profile, o);
}

// Reads the column by SQL and not through the client, because an imported row is gone from the
// list that fetch_staged_records returns.
std::string staged_status(const std::string& id) {
  return sql_value("select status from public.wtn_import_staging where id = $1::uuid", {id});
}

// The real transport, except that chosen requests get a made-up answer.
class Rewriting : public Transport {
 public:
  // Returning nullopt lets the request through to the backend; a Response replaces the answer and
  // the backend never sees the request. The tests set this after signing in and loading, so those
  // steps run untouched.
  std::function<std::optional<Response>(const Request&)> rewrite;
  Response perform(const Request& req) override {
    // Calling an empty std::function throws, so the check is what lets the client sign in before a
    // test has set a rewrite.
    if (rewrite)
      if (auto r = rewrite(req)) return *r;
    return inner_.perform(req);
  }

 private:
  CurlTransport inner_;
};

}  // namespace

// Four staged rows cover the ways a record can be written: r1 and r2 share a note template, r3
// uses a docket template, and r4 names a template that does not exist. That gives three notes and
// one docket, and the later checks follow each staged row to the record written for it.
TEST(ProcessorIt, BatchOfNotesAndADocketWithItsRows) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  create_customer(owner.c(), "Linked Producer", "1 Lane", "AB1 2CD", "p@x.test", "", "LIC-P");
  // Taking the first entry relies on this customer being the only one in the new account.
  const std::string producer = fetch_customers(owner.c())[0]["id"];
  // A season ticket is itself a row of wtn_notes, so the query for written notes below filters on
  // note_type 'single'; without that it would count four rows instead of three.
  const std::string ticket =
      insert_note({owner.id(), "season_ticket", "complete", "ST-" + ts::random_hex(4)});

  Record single = new_template();
  single["name"] = "Single";
  single["producer_customer_id"] = producer;
  single["pre_sign_consignee"] = true;
  // Signed in advance by name only: the null drawing must still give hasSigned true on the note,
  // and a null signature on the docket.
  single["pre_sign_config"] = {{"print_name", "J Smith"}, {"signature_data_url", nullptr}};
  const std::string t1 = create_template(owner, single);
  Record docket = new_template();
  docket["name"] = "Docket";
  docket["wtn_type"] = "season_ticket_docket";
  docket["season_ticket_id"] = ticket;
  docket["pre_sign_consignee"] = true;
  docket["pre_sign_config"] = {{"print_name", "J Smith"}, {"signature_data_url", nullptr}};
  const std::string t2 = create_template(owner, docket);

  const std::string r1 =
      insert_staged({owner.id(), owner.id(), "staged", "valid", mapped("Acme", 1000), t1, 4});
  // The net weight of 0 is there to check that a zero ends up as empty text in the note, not as
  // the number 0.
  const std::string r2 = insert_staged({owner.id(), owner.id(), "staged", "valid", mapped("Beta", 0), t1, 3});
  // Weight as text, no tare and no date: the docket must turn "12340.0" into the number 12340, the
  // empty tare into 0 and the empty date into today.
  const std::string r3 =
      insert_staged({owner.id(), owner.id(), "staged", "valid", mapped("Row Co", "12340.0", "", ""), t2, 2});
  // Well formed, so it passes as a uuid, but no template created here has it. The row must still
  // be imported, not counted as a failure.
  const std::string gone = "00000000-0000-4000-8000-00000000dead";
  const std::string r4 =
      insert_staged({owner.id(), owner.id(), "staged", "valid", mapped("Gamma", 500), gone, 1});

  Loaded in = load(owner);
  ASSERT_EQ(in.records.size(), 4u);
  Record res = process_staged_records(owner.c(), in.records, in.templates, in.profile);
  EXPECT_EQ(res,
            (Record{{"wtn_count", 3}, {"docket_count", 1}, {"fail_count", 0}, {"errors", Record::array()}}));

  // Every row is imported and names what was written for it.
  Record notes =
      sql("select id::text as id, note_number, user_id::text as u, created_by::text as c, "
          "primary_admin_id::text as a, note_type, status, dwt_status, signatures::text as sig, "
          "producer_details::text as prod, transfer_details::text as tr "
          "from public.wtn_notes where primary_admin_id = $1::uuid and note_type = 'single'",
          {owner.id()});
  ASSERT_EQ(notes.size(), 3u);
  // Keyed by id so that each staged row's wtn_id can be matched with its note, whatever order the
  // query returned them in.
  std::map<std::string, Record> note_by_id;
  for (auto& n : notes) {
    EXPECT_EQ(n["note_number"].get<std::string>().rfind("TES-", 0), 0u);
    EXPECT_EQ(n["u"], owner.id());
    EXPECT_EQ(n["c"], owner.id());
    EXPECT_EQ(n["a"], owner.id());
    EXPECT_EQ(n["status"], "complete");
    EXPECT_EQ(n["dwt_status"], "pending");
    note_by_id[n["id"].get<std::string>()] = n;
  }
  // r3 is left out because a docket row has no wtn_id; it is checked on its own further down.
  for (const std::string& r : {r1, r2, r4}) {
    Record s =
        sql("select status, wtn_id::text as w, wtn_note_number as n, processed_by::text as by, "
            "(processed_at > now() - interval '5 minutes')::text as recent "
            "from public.wtn_import_staging where id = $1::uuid",
            {r})[0];
    EXPECT_EQ(s["status"], "imported");
    // This has to be an ASSERT: the lookup below uses operator[], which would quietly add an empty
    // record for an unknown id.
    ASSERT_TRUE(note_by_id.count(s["w"].get<std::string>())) << r;
    EXPECT_EQ(s["n"], note_by_id[s["w"].get<std::string>()]["note_number"]);
    EXPECT_EQ(s["by"], owner.id());
    EXPECT_EQ(s["recent"], "true");
  }
  // The linked customer is the producer; the consignee is signed in advance without a drawing.
  const Record n1 =
      note_by_id[sql_value("select wtn_id::text from public.wtn_import_staging where id = $1::uuid", {r1})];
  const Record prod = Record::parse(n1["prod"].get<std::string>());
  // The staged row says "Acme", so this shows that the template's linked customer wins over the
  // company name in the row.
  EXPECT_EQ(prod["name"], "Linked Producer");
  EXPECT_EQ(prod["license_no"], "LIC-P");
  const Record sig = Record::parse(n1["sig"].get<std::string>());
  EXPECT_EQ(sig["consignee"]["name"], "J Smith");
  EXPECT_EQ(sig["consignee"]["hasSigned"], true);
  EXPECT_TRUE(sig["consignee"]["signatureData"].is_null());
  EXPECT_EQ(sig["producer"]["hasSigned"], false);
  const Record tr1 = Record::parse(n1["tr"].get<std::string>());
  EXPECT_EQ(tr1["net_weight"], 1000);
  // The time of day is dropped: 2025-03-04T08:15:00 in the staged row becomes midnight UTC of the
  // same day.
  EXPECT_EQ(tr1["transfer_date"], "2025-03-04T00:00:00+00:00");
  const Record n2 =
      note_by_id[sql_value("select wtn_id::text from public.wtn_import_staging where id = $1::uuid", {r2})];
  EXPECT_EQ(Record::parse(n2["tr"].get<std::string>())["net_weight"], "");  // a weight of 0 is written empty
  // The row whose template is gone became a basic WTN.
  const Record n4 =
      note_by_id[sql_value("select wtn_id::text from public.wtn_import_staging where id = $1::uuid", {r4})];
  // With no template there is no linked customer, so the producer's name is the row's own company
  // name.
  EXPECT_EQ(Record::parse(n4["prod"].get<std::string>())["name"], "Gamma");

  // The docket: parties from the season ticket, weights as numbers, today's date, no signature.
  Record d =
      sql("select docket_number, company_name, product_name, ewc_code, net_weight_kg::text as net, "
          "tare_weight_kg::text as tare, (date_in::date = (now() at time zone 'utc')::date)::text as today, "
          "coalesce(signature_data, '<null>') as sig, season_ticket_id::text as st, status, dwt_status "
          "from public.tw_dockets where primary_admin_id = $1::uuid",
          {owner.id()});
  ASSERT_EQ(d.size(), 1u);
  // The staged row says "Row Co"; the name here is the season ticket's producer.
  EXPECT_EQ(d[0]["company_name"], "Producer Co");
  EXPECT_EQ(d[0]["product_name"], "Soil");
  EXPECT_EQ(d[0]["ewc_code"], "17 05 04");
  // Compared as numbers because the text of a numeric column can carry trailing zeros, so "12340"
  // and "12340.00" both pass.
  EXPECT_EQ(std::stod(d[0]["net"].get<std::string>()), 12340.0);
  EXPECT_EQ(std::stod(d[0]["tare"].get<std::string>()), 0.0);
  EXPECT_EQ(d[0]["today"], "true");
  EXPECT_EQ(d[0]["sig"], "<null>");
  EXPECT_EQ(d[0]["st"], ticket);
  EXPECT_EQ(d[0]["status"], "active");
  EXPECT_EQ(d[0]["dwt_status"], "pending");
  const std::string number = d[0]["docket_number"];
  // The docket's number is also written back to its season ticket.
  EXPECT_EQ(sql_value("select generated_docket_number from public.wtn_notes where id = $1::uuid", {ticket}),
            number);
  Record s3 =
      sql("select status, coalesce(wtn_id::text, '<null>') as w, wtn_note_number as n "
          "from public.wtn_import_staging where id = $1::uuid",
          {r3})[0];
  EXPECT_EQ(s3["status"], "imported");
  EXPECT_EQ(s3["w"], "<null>");
  // For a docket row, wtn_note_number holds the docket number, while wtn_id stays null.
  EXPECT_EQ(s3["n"], number);

  // One use per template per batch, however many rows used it.
  EXPECT_EQ(sql_value("select times_used::text from public.wtn_import_templates where id = $1::uuid", {t1}),
            "1");
  EXPECT_EQ(sql_value("select times_used::text from public.wtn_import_templates where id = $1::uuid", {t2}),
            "1");
  // Processed rows leave the list.
  EXPECT_TRUE(fetch_staged_records(owner.c()).empty());
}

TEST(ProcessorIt, FailingNoteNumberFunctionFailsOnlyItsRow) {
  TARNWICK_REQUIRE_FAULTS();
  // An error status and an answer that is not JSON must both end as a failure of that one row,
  // with the next row still processed.
  for (const char* action : {"status", "not_json"}) {
    SCOPED_TRACE(action);
    User owner = new_owner();
    // Listed newest first: r1 is processed first.
    const std::string r1 =
        insert_staged({owner.id(), owner.id(), "staged", "valid", mapped("Acme", 10), {}, 1});
    const std::string r2 =
        insert_staged({owner.id(), owner.id(), "staged", "valid", mapped("Beta", 20), {}, 2});
    Loaded in = load(owner);
    ts::FaultRule f;
    f.user_id = owner.id();
    // The prefix covers the batch function too: the batch call fails, then
    // the first row's own call, and the second row's own call works.
    f.path_prefix = "/rest/v1/rpc/generate_unique_note_number";
    f.count = 2;
    f.action = action;
    f.status = 503;
    ts::add_fault(f);
    Record res = process_per_row(owner.c(), in);
    EXPECT_EQ(res["wtn_count"], 1);
    EXPECT_EQ(res["fail_count"], 1);
    ASSERT_EQ(res["errors"].size(), 1u);
    const std::string err = res["errors"][0];
    EXPECT_EQ(err.rfind("Record " + r1 + ": ", 0), 0u) << err;
    // Only the prefix is fixed, so this makes sure some reason follows it.
    EXPECT_GT(err.size(), ("Record " + r1 + ": ").size());
    // A failed row stays staged, so it is still there for a later run.
    EXPECT_EQ(staged_status(r1), "staged");
    EXPECT_EQ(staged_status(r2), "imported");
  }
}

TEST(ProcessorIt, NumberFunctionWithoutAnAnswerNamesTheUser) {
  TARNWICK_REQUIRE_BACKEND();
  auto transport = std::make_shared<Rewriting>();
  User owner = signed_in(ts::create_account(), transport);
  const std::string r1 =
      insert_staged({owner.id(), owner.id(), "staged", "valid", mapped("Acme", 10), {}, 1});
  const std::string r2 =
      insert_staged({owner.id(), owner.id(), "staged", "valid", mapped("Beta", 20), {}, 2});
  Loaded in = load(owner);
  std::mutex mu;
  int calls = 0;
  transport->rewrite = [&](const Request& req) -> std::optional<Response> {
    // The lock keeps the count right should requests come from more than one thread.
    std::lock_guard lock(mu);
    // The batch call gives nothing usable either, so each row asks on its own.
    const bool batch = req.url.find("/rest/v1/rpc/generate_unique_note_numbers") != std::string::npos;
    if (batch) return Response{200, {}, "null"};
    // The plural name contains the singular one, so the batch call has to be answered before this
    // test or it would use up the count. The first single call, for r1, makes calls 1 and gets
    // null; r2's makes it 2 and goes to the backend.
    if (req.url.find("/rest/v1/rpc/generate_unique_note_number") == std::string::npos || ++calls > 1)
      return std::nullopt;
    Response r;
    r.status = 200;
    r.body = "null";
    return r;
  };
  Record res = process_per_row(owner.c(), in);
  EXPECT_EQ(res["errors"],
            Record::array(
                {"Record " + r1 + ": generate_unique_note_number returned no data for user " + owner.id()}));
  EXPECT_EQ(res["wtn_count"], 1);
  EXPECT_EQ(staged_status(r1), "staged");
  EXPECT_EQ(staged_status(r2), "imported");
}

TEST(ProcessorIt, StagedRowUpdateIsRetriedOnceAndTheNoteStays) {
  TARNWICK_REQUIRE_FAULTS();
  struct Case {
    int failures;
    int wtns, fails;
    const char* status;
  };
  // With one failure the first PATCH fails and the retry succeeds. With two, the retry fails as
  // well, so the row counts as failed and stays staged although its note exists.
  for (const Case& k : std::vector<Case>{{1, 1, 0, "imported"}, {2, 0, 1, "staged"}}) {
    SCOPED_TRACE(k.failures);
    User owner = new_owner();
    const std::string r1 = insert_staged({owner.id(), owner.id(), "staged", "valid", mapped("Acme", 10)});
    Loaded in = load(owner);
    ts::FaultRule f;
    f.user_id = owner.id();
    f.path_prefix = "/rest/v1/wtn_import_staging";
    // Staged rows are read under the same path, so the method narrows the fault to the update.
    f.method = "PATCH";
    f.count = k.failures;
    f.status = 503;
    ts::add_fault(f);
    Record res = process_per_row(owner.c(), in);
    EXPECT_EQ(res["wtn_count"], k.wtns);
    EXPECT_EQ(res["fail_count"], k.fails);
    EXPECT_EQ(staged_status(r1), k.status);
    // The note was written once either way.
    EXPECT_EQ(sql_value("select count(*)::text from public.wtn_notes where primary_admin_id = $1::uuid",
                        {owner.id()}),
              "1");
  }
}

TEST(ProcessorIt, SeatUserWritesForTheAccount) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  User seat = new_seat(owner);
  const std::string ticket =
      insert_note({owner.id(), "season_ticket", "complete", "ST-" + ts::random_hex(4)});
  Record docket = new_template();
  docket["name"] = "Docket";
  docket["wtn_type"] = "season_ticket_docket";
  docket["season_ticket_id"] = ticket;
  // The owner creates the template and the seat user processes with it, since load(seat) reads the
  // account's templates.
  const std::string t = create_template(owner, docket);
  const std::string r1 = insert_staged({seat.id(), owner.id(), "staged", "valid", mapped("Acme", 10), {}, 2});
  const std::string r2 = insert_staged({seat.id(), owner.id(), "staged", "valid", mapped("Beta", 20), t, 1});
  Loaded in = load(seat);
  ASSERT_EQ(in.records.size(), 2u);
  Record res = process_staged_records(seat.c(), in.records, in.templates, in.profile);
  EXPECT_EQ(res,
            (Record{{"wtn_count", 1}, {"docket_count", 1}, {"fail_count", 0}, {"errors", Record::array()}}));
  Record n =
      sql("select user_id::text as u, primary_admin_id::text as a, note_number from public.wtn_notes "
          "where note_type = 'single' and primary_admin_id = $1::uuid",
          {owner.id()});
  ASSERT_EQ(n.size(), 1u);
  // The two ids part here: user_id is the seat user who ran the processor, primary_admin_id the
  // owner whose account it is.
  EXPECT_EQ(n[0]["u"], seat.id());
  EXPECT_EQ(n[0]["a"], owner.id());
  EXPECT_EQ(n[0]["note_number"].get<std::string>().rfind("SEA-", 0), 0u);  // the seat's own profile
  EXPECT_EQ(sql_value("select user_id::text || '/' || primary_admin_id::text from public.tw_dockets "
                      "where primary_admin_id = $1::uuid",
                      {owner.id()}),
            seat.id() + "/" + owner.id());
  EXPECT_EQ(staged_status(r1), "imported");
  EXPECT_EQ(staged_status(r2), "imported");
}

TEST(ProcessorIt, ABatchWhoseAnswerIsLostIsAskedAgainAndEachRowHasOneRecord) {
  TARNWICK_REQUIRE_FAULTS();
  struct Case {
    const char* action;
    int count, status;
  };
  // Each case is an action, how many requests it hits and a status, where 0 leaves the rule's own
  // default. Whatever the fault, the result must be the same: three notes, no failures and no
  // duplicates.
  for (const Case& k :
       {Case{"close_after", 1, 0}, Case{"close_after", 2, 0}, Case{"close", 1, 0}, Case{"status", 2, 503}}) {
    SCOPED_TRACE(std::string(k.action) + " x" + std::to_string(k.count));
    User owner = new_owner();
    std::vector<std::string> ids;
    for (int i = 1; i <= 3; ++i)
      ids.push_back(
          insert_staged({owner.id(), owner.id(), "staged", "valid", mapped("Acme", 10 * i), {}, i}));
    Loaded in = load(owner);
    ts::FaultRule f;
    f.user_id = owner.id();
    f.path_prefix = "/rest/v1/rpc/process_staged_batch";
    f.count = k.count;
    f.action = k.action;
    if (k.status) f.status = k.status;
    ts::add_fault(f);
    Record res = process_staged_records(owner.c(), in.records, in.templates, in.profile);
    EXPECT_EQ(
        res, (Record{{"wtn_count", 3}, {"docket_count", 0}, {"fail_count", 0}, {"errors", Record::array()}}));
    // staging_id links a note to its staged row, so a count of 1 shows that asking again neither
    // wrote a second note nor skipped one.
    for (const auto& id : ids) {
      EXPECT_EQ(staged_status(id), "imported");
      EXPECT_EQ(sql_value("select count(*)::text from public.wtn_notes where staging_id = $1::uuid", {id}),
                "1");
    }
    // No number was drawn for a record that does not exist.
    EXPECT_EQ(sql_value("select string_agg(note_number, ',' order by note_number) from public.wtn_notes "
                        "where primary_admin_id = $1::uuid",
                        {owner.id()}),
              "TES-000001,TES-000002,TES-000003");
  }
}

TEST(ProcessorIt, AProjectWithoutTheBatchFunctionGetsThePerRowRequests) {
  TARNWICK_REQUIRE_BACKEND();
  auto transport = std::make_shared<Rewriting>();
  User owner = signed_in(ts::create_account(), transport);
  const std::string r1 =
      insert_staged({owner.id(), owner.id(), "staged", "valid", mapped("Acme", 10), {}, 1});
  const std::string r2 =
      insert_staged({owner.id(), owner.id(), "staged", "valid", mapped("Beta", 20), {}, 2});
  Loaded in = load(owner);
  std::atomic<int> asked{0};
  // Gives the 404 with code PGRST202 that PostgREST sends for a function it cannot find. The
  // processor runs with its default options here, so it is this answer, not batch_rows, that puts
  // it on the per-row path.
  transport->rewrite = [&](const Request& req) -> std::optional<Response> {
    if (req.url.find("/rest/v1/rpc/process_staged_batch") == std::string::npos) return std::nullopt;
    ++asked;
    Response r;
    r.status = 404;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = R"({"code":"PGRST202","details":null,"hint":null,"message":"Could not find the function )"
             R"(public.process_staged_batch(p_rows) in the schema cache"})";
    return r;
  };
  Record res = process_staged_records(owner.c(), in.records, in.templates, in.profile);
  EXPECT_EQ(res,
            (Record{{"wtn_count", 2}, {"docket_count", 0}, {"fail_count", 0}, {"errors", Record::array()}}));
  // Two rows but one question: after the 404 the processor does not try the batch function again
  // in this run.
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(staged_status(r1), "imported");
  EXPECT_EQ(staged_status(r2), "imported");
  // The per-row requests leave the records without their staged row's id.
  EXPECT_EQ(sql_value("select count(*)::text from public.wtn_notes where primary_admin_id = $1::uuid "
                      "and staging_id is null",
                      {owner.id()}),
            "2");
}
