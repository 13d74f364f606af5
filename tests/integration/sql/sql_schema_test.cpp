// The schema as the client relies on it: columns, types, foreign keys and what they do
// on delete, the checks on references written by signed-in users, and the seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "pg_session.h"

namespace tarnwick::sqltest {
namespace {

// Queries a PostgreSQL database and compares its catalogs and rows with expected values held in
// this code. Catalog and seed tests use this fixture directly and read mostly through db.exec.
// AccountRows extends it with a new owner and three linked rows, and writes through db.as_user so
// that statements run as a signed-in user. ColumnType and ForeignReference run one test per entry
// of a case table. The base SetUp has to run before any other database work, because it is what
// skips a test when there is no connection.
class SqlSchema : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from this function only. A derived SetUp therefore carries on after calling
  // this one unless it checks IsSkipped() itself. The test body is not run once a test is marked
  // as skipped, so without a database these tests show up as skipped, not failed.
  void SetUp() override {
    if (!db.connected()) GTEST_SKIP() << "no database: " << db.error();
  }
  // Gives the type name as information_schema spells it. The tests read an empty string as "no
  // such column". The schema filter keeps a table of the same name in another schema, such as
  // auth, from answering for the public one.
  std::string column_type(const std::string& table, const std::string& column) {
    return db
        .exec(
            "select data_type from information_schema.columns "
            "where table_schema = 'public' and table_name = $1 and column_name = $2",
            {table, column})
        .scalar();
  }
  Db db;
};

// Adjacent string literals are joined with nothing between them, so a list that runs over several
// lines needs a blank at the end of each piece. Without it, "waste_license_no" and
// "waste_carrier_no" would become one name that no table has.
struct TableColumns {
  const char* table;
  const char* columns;  // blank-separated
};

// Every column that the client reads or writes.
const TableColumns kColumns[] = {
    {"wtn_pick_list_customers_v2",
     "id user_id business_name address postcode default_email cc_email waste_license_no "
     "waste_carrier_no sic_code broker_reg_no roles"},
    {"wtn_pick_list_vehicles",
     "id user_id vehicle_reg customer_id haulier_id receiver_id customer_is_own haulier_is_own "
     "receiver_is_own"},
    {"wtn_pick_list_wastes",
     "id user_id waste_name waste_description product_ewc waste_type waste_contained recovery_code"},
    {"wtn_ref_ewc_codes", "code description"},
    {"dwt_dr_codes", "code description"},
    {"a_tw_profiles",
     "id primary_admin_id company_name business_address business_postcode waste_license_no "
     "waste_carrier_no sic_code contact_email legislative_country"},
    {"wtn_import_staging",
     "id user_id primary_admin_id batch_id batch_name source_filename row_number raw_data mapped_data "
     "validation_status validation_errors status template_id template_applied_at wtn_id "
     "wtn_note_number processed_at processed_by created_at updated_at"},
    {"wtn_import_templates",
     "id user_id primary_admin_id created_at updated_at times_used last_used_at name description "
     "is_active wtn_type season_ticket_id matching_rules priority producer_customer_id "
     "producer_details_override use_own_site_as_producer carrier_customer_id carrier_details_override "
     "use_own_site_as_carrier consignee_customer_id consignee_details_override "
     "use_own_site_as_consignee waste_id waste_details_override transfer_defaults pre_sign_producer "
     "pre_sign_carrier pre_sign_consignee pre_sign_config"},
    {"wtn_notes",
     "id user_id created_by primary_admin_id note_number note_type status producer_details "
     "carrier_details consignee_details waste_details transfer_details signatures dwt_status dwt_id "
     "api_submission_error generated_docket_number created_at"},
    {"tw_dockets",
     "id docket_number user_id created_by primary_admin_id season_ticket_id source_wtn_id status "
     "dwt_status dwt_id api_submission_error updated_at company_name producer_details haulier_name "
     "carrier_details receiver_name consignee_details product_name ewc_code waste_description "
     "waste_type waste_contained recovery_code is_hazardous tare_weight_kg gross_weight_kg "
     "net_weight_kg date_in vehicle_reg weighbridge_ref comments signature_data created_at"},
    {"dwt_credentials", "user_id api_code"},
    {"tw_auto_dwt_log", "admin_id run_at records_found records_submitted records_skipped errors"},
};

TEST_F(SqlSchema, EveryColumnTheClientUsesExists) {
  // EXPECT_NE lets the loops go on after a failure, so one run reports every missing column and
  // not just the first. A missing table shows up as all of its columns missing.
  for (const TableColumns& t : kColumns) {
    std::istringstream in(t.columns);
    std::string col;
    while (in >> col) EXPECT_NE(column_type(t.table, col), "") << t.table << "." << col;
  }
}

// The type must use the long name from information_schema: "timestamp with time zone" matches,
// while the alias timestamptz would not.
struct TypeCase {
  const char* table;
  const char* column;
  const char* type;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// TypeCase. Without it, the parameter of a failed test would be printed as raw bytes.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.table << "." << c.column; }

// Among the timestamps listed here, date_in is the one stored without a time zone. Changing it to
// the zoned type would make its value depend on the session's zone when it is converted or
// displayed.
const TypeCase kTypes[] = {
    {"tw_dockets", "date_in", "timestamp without time zone"},
    {"tw_dockets", "net_weight_kg", "numeric"},
    {"tw_dockets", "is_hazardous", "boolean"},
    {"tw_dockets", "producer_details", "jsonb"},
    {"tw_dockets", "carrier_details", "jsonb"},
    {"tw_dockets", "consignee_details", "jsonb"},
    {"wtn_notes", "producer_details", "jsonb"},
    {"wtn_notes", "carrier_details", "jsonb"},
    {"wtn_notes", "consignee_details", "jsonb"},
    {"wtn_notes", "waste_details", "jsonb"},
    {"wtn_notes", "transfer_details", "jsonb"},
    {"wtn_notes", "signatures", "jsonb"},
    {"wtn_notes", "created_at", "timestamp with time zone"},
    {"wtn_import_staging", "raw_data", "jsonb"},
    {"wtn_import_staging", "mapped_data", "jsonb"},
    {"wtn_import_staging", "validation_errors", "jsonb"},
    {"wtn_import_staging", "row_number", "integer"},
    {"wtn_import_staging", "template_applied_at", "timestamp with time zone"},
    {"wtn_import_templates", "matching_rules", "jsonb"},
    {"wtn_import_templates", "producer_details_override", "jsonb"},
    {"wtn_import_templates", "carrier_details_override", "jsonb"},
    {"wtn_import_templates", "consignee_details_override", "jsonb"},
    {"wtn_import_templates", "waste_details_override", "jsonb"},
    {"wtn_import_templates", "transfer_defaults", "jsonb"},
    {"wtn_import_templates", "pre_sign_config", "jsonb"},
    {"wtn_import_templates", "priority", "integer"},
    {"wtn_import_templates", "times_used", "integer"},
    {"wtn_import_templates", "is_active", "boolean"},
    {"wtn_pick_list_customers_v2", "roles", "jsonb"},
    {"wtn_pick_list_vehicles", "customer_is_own", "boolean"},
    {"a_tw_profiles", "primary_admin_id", "uuid"},
    {"tw_auto_dwt_log", "errors", "jsonb"},
    {"tw_auto_dwt_log", "run_at", "timestamp with time zone"},
    {"tw_auto_dwt_log", "records_found", "integer"},
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one that SqlSchema already has.
class ColumnType : public SqlSchema, public ::testing::WithParamInterface<TypeCase> {};

// A column that does not exist yields an empty string, so it fails here too, with an empty actual
// type.
TEST_P(ColumnType, IsAsStored) {
  EXPECT_EQ(column_type(GetParam().table, GetParam().column), GetParam().type);
}

// Test names must be unique and may hold only letters, digits and underscores, so table and column
// are joined by an underscore, as in tw_dockets_date_in. Listing the same pair twice in kTypes
// would produce a duplicate name.
INSTANTIATE_TEST_SUITE_P(Columns, ColumnType, ::testing::ValuesIn(kTypes), [](const auto& info) {
  return std::string(info.param.table) + "_" + info.param.column;
});

// Tables whose id the database generates itself. a_tw_profiles is left out because its id is a
// foreign key to auth.users and so comes from an existing user. The two code tables are listed
// above with no id column.
const char* const kRowTables[] = {"wtn_pick_list_customers_v2",
                                  "wtn_pick_list_vehicles",
                                  "wtn_pick_list_wastes",
                                  "wtn_import_templates",
                                  "wtn_import_staging",
                                  "wtn_notes",
                                  "tw_dockets",
                                  "dwt_credentials",
                                  "tw_auto_dwt_log"};

// Defaults are compared as the text PostgreSQL prints for them, so an equivalent expression
// written differently fails. CURRENT_TIMESTAMP in place of now() is one example.
TEST_F(SqlSchema, IdsAndTimestampsHaveDefaults) {
  for (const char* t : kRowTables) {
    const Result id = db.exec(
        "select data_type, column_default from information_schema.columns "
        "where table_schema = 'public' and table_name = $1 and column_name = 'id'",
        {t});
    // This has to be an ASSERT because the next lines index rows[0], which does not exist when the
    // table has no id column.
    ASSERT_EQ(id.rows.size(), 1u) << t;
    EXPECT_EQ(id.rows[0][0].value_or(""), "uuid") << t;
    // A column without a default gives SQL NULL here. value_or turns that into an empty string, so
    // it is reported as a mismatch and not dereferenced.
    EXPECT_EQ(id.rows[0][1].value_or(""), "gen_random_uuid()") << t;
    // The log table records its time in run_at and is checked on that column instead of
    // created_at.
    const std::string stamp = std::string(t) == "tw_auto_dwt_log" ? "run_at" : "created_at";
    const Result ts = db.exec(
        "select column_default from information_schema.columns "
        "where table_schema = 'public' and table_name = $1 and column_name = $2",
        {t, stamp});
    EXPECT_EQ(ts.scalar(), "now()") << t << "." << stamp;
  }
}

TEST_F(SqlSchema, RowLevelSecurityIsOnForEveryTable) {
  // relkind 'r' selects ordinary tables, so views and partitioned parent tables are not looked at.
  // The query returns offenders, which means that success is an empty result.
  const Result r = db.exec(
      "select c.relname from pg_class c where c.relnamespace = 'public'::regnamespace "
      "and c.relkind = 'r' and not c.relrowsecurity");
  EXPECT_TRUE(r.rows.empty()) << "without RLS: " << r.scalar();
  // The query above would also find nothing in an empty schema, so the number of protected tables
  // is pinned as well. Twelve is also the number of entries in kColumns. A new public table means
  // raising this count, even if row level security is on for it.
  EXPECT_EQ(db.exec("select count(*) from pg_class c where c.relnamespace = 'public'::regnamespace "
                    "and c.relkind = 'r' and c.relrowsecurity")
                .scalar(),
            "12");
}

TEST_F(SqlSchema, FunctionsRunWithDefinerRightsAndAFixedSearchPath) {
  // A definer function runs with its owner's rights, so a search_path taken from the caller could
  // change which objects its unqualified names refer to. A function with no settings has a null
  // proconfig, which coalesce turns into an empty string.
  const Result r = db.exec(
      "select p.proname, p.prosecdef, coalesce(array_to_string(p.proconfig, ','), '') "
      "from pg_proc p where p.pronamespace = 'public'::regnamespace and p.proname in "
      "('generate_unique_note_number', 'generate_user_docket_number', 'increment_template_usage') "
      "order by 1");
  // Exactly three rows also rules out overloads: a second function with one of these names would
  // make it four, and a missing one would make it two.
  ASSERT_EQ(r.rows.size(), 3u);
  for (const auto& row : r.rows) {
    EXPECT_EQ(row[1].value_or(""), "t") << *row[0];
    // The two quote characters belong to the stored setting, which reads search_path="" for an
    // empty path. A further setting on the function would be appended after a comma and fail the
    // comparison.
    EXPECT_EQ(row[2].value_or(""), "search_path=\"\"") << *row[0];
  }
}

// The foreign keys exist exactly where rows are embedded, and null themselves on delete.
TEST_F(SqlSchema, ForeignKeysAreExactlyTheEmbeddedOnes) {
  // Builds one line per key in the form "table.column -> target action". The action is
  // PostgreSQL's one-letter code: n sets the column to null, c cascades. conkey[1] is the first
  // column of the key, so a key over several columns would be listed by that column alone. Public
  // tables print without their schema as long as public is on the search path.
  const Result r = db.exec(
      "select c.conrelid::regclass::text || '.' || a.attname || ' -> ' || c.confrelid::regclass::text "
      "|| ' ' || c.confdeltype::text "
      "from pg_constraint c join pg_attribute a on a.attrelid = c.conrelid and a.attnum = c.conkey[1] "
      "where c.contype = 'f' and c.connamespace = 'public'::regnamespace");
  std::set<std::string> got;
  for (const auto& row : r.rows) got.insert(row[0].value_or(""));
  // Comparing whole sets fails on an extra key as well as on a missing one, whatever order the
  // rows arrive in. a_tw_profiles.id is the exception to nulling: it cascades, so deleting the
  // auth user deletes the profile.
  const std::set<std::string> expected = {
      "wtn_import_templates.season_ticket_id -> wtn_notes n",
      "wtn_import_templates.producer_customer_id -> wtn_pick_list_customers_v2 n",
      "wtn_import_templates.carrier_customer_id -> wtn_pick_list_customers_v2 n",
      "wtn_import_templates.consignee_customer_id -> wtn_pick_list_customers_v2 n",
      "wtn_import_templates.waste_id -> wtn_pick_list_wastes n",
      "tw_dockets.season_ticket_id -> wtn_notes n",
      "a_tw_profiles.id -> auth.users c",
  };
  EXPECT_EQ(got, expected);
}

// Gives a test its own account, so it can delete and relink rows without relying on the seed. The
// fields hold ids as text, ready to be bound as parameters.
class AccountRows : public SqlSchema {
 protected:
  void SetUp() override {
    SqlSchema::SetUp();
    // Without this return, the inserts below would run on a connection that was never made.
    if (IsSkipped()) return;
    // The owner has to exist before the first insert(), which binds it as $1 and runs the
    // statement as that user.
    owner = create_user(db);
    customer = insert(
        "insert into public.wtn_pick_list_customers_v2 (user_id, business_name) "
        "values ($1, 'C') returning id");
    waste =
        insert("insert into public.wtn_pick_list_wastes (user_id, waste_name) values ($1, 'W') returning id");
    // A season ticket is an ordinary wtn_notes row told apart by note_type. Using $1 twice makes
    // the owner both the author and the primary admin of the account.
    ticket = insert(
        "insert into public.wtn_notes (user_id, primary_admin_id, note_type, status) "
        "values ($1, $1, 'season_ticket', 'complete') returning id");
  }
  // Binds the owner as $1 and the extras from $2 on: {ticket, customer, waste} become $2, $3 and
  // $4. The statement should end in "returning id", since the returned scalar is taken as the new
  // row's id. A refused statement records a failure but does not stop the test.
  std::string insert(const std::string& sql, Params extra = {}) {
    Params p{owner};
    p.insert(p.end(), extra.begin(), extra.end());
    const Result r = db.as_user(owner, sql, p);
    if (!r.ok) ADD_FAILURE() << r.message << "\n" << sql;
    return r.scalar();
  }
  // Reads one column without going through as_user. A null column comes back as the text 'null',
  // which keeps a cleared link distinct from a row that is gone. Table and column are spliced into
  // the SQL because identifiers cannot be bound as parameters, so pass only fixed names.
  std::string value(const std::string& table, const std::string& column, const std::string& id) {
    return db
        .exec("select coalesce(" + column + "::text, 'null') from public." + table + " where id = $1", {id})
        .scalar();
  }
  std::string owner, customer, waste, ticket;
};

TEST_F(AccountRows, DeletingALinkedRowNullsTheLinkAndKeepsUnlinkedIds) {
  // One customer fills all three roles, so a single delete later exercises three foreign keys at
  // once.
  const std::string tmpl = insert(
      "insert into public.wtn_import_templates (user_id, primary_admin_id, name, season_ticket_id, "
      "producer_customer_id, carrier_customer_id, consignee_customer_id, waste_id) "
      "values ($1, $1, 'T', $2, $3, $3, $3, $4) returning id",
      {ticket, customer, waste});
  const std::string docket = insert(
      "insert into public.tw_dockets (user_id, primary_admin_id, docket_number, season_ticket_id) "
      "values ($1, $1, '1', $2) returning id",
      {ticket});
  // The same customer id goes into three columns that have no foreign key, as a contrast to the
  // template above.
  const std::string vehicle = insert(
      "insert into public.wtn_pick_list_vehicles (user_id, vehicle_reg, customer_id, haulier_id, "
      "receiver_id) "
      "values ($1, 'AB12 CDE', $2, $2, $2) returning id",
      {customer});
  const std::string staged = insert(
      "insert into public.wtn_import_staging (user_id, primary_admin_id, template_id) "
      "values ($1, $1, $2) returning id",
      {tmpl});

  // The deletes run as the owner and must succeed, since a refused delete would leave the links in
  // place and make the checks below misleading.
  ASSERT_TRUE(
      db.as_user(owner, "delete from public.wtn_pick_list_customers_v2 where id = $1", {customer}).ok);
  for (const char* col : {"producer_customer_id", "carrier_customer_id", "consignee_customer_id"})
    EXPECT_EQ(value("wtn_import_templates", col, tmpl), "null") << col;
  // Nothing ties these columns to the customer table, so they still hold the id of the deleted
  // row. Code that reads a vehicle can therefore meet an id that leads nowhere.
  for (const char* col : {"customer_id", "haulier_id", "receiver_id"})
    EXPECT_EQ(value("wtn_pick_list_vehicles", col, vehicle), customer) << col;

  ASSERT_TRUE(db.as_user(owner, "delete from public.wtn_pick_list_wastes where id = $1", {waste}).ok);
  EXPECT_EQ(value("wtn_import_templates", "waste_id", tmpl), "null");

  // One note is referenced from two tables, and both links have to be cleared by this single
  // delete.
  ASSERT_TRUE(db.as_user(owner, "delete from public.wtn_notes where id = $1", {ticket}).ok);
  EXPECT_EQ(value("wtn_import_templates", "season_ticket_id", tmpl), "null");
  EXPECT_EQ(value("tw_dockets", "season_ticket_id", docket), "null");

  // The template goes last because the checks above read its columns. The staged row keeps the id
  // of the template it was made with.
  ASSERT_TRUE(db.as_user(owner, "delete from public.wtn_import_templates where id = $1", {tmpl}).ok);
  EXPECT_EQ(value("wtn_import_staging", "template_id", staged), tmpl);
}

// A random uuid stands for a row that was never there. If a foreign key were added to either
// column, the insert would be refused and return no id.
TEST_F(AccountRows, UnlinkedIdsMayNameRowsThatDoNotExist) {
  EXPECT_NE(insert("insert into public.wtn_pick_list_vehicles (user_id, vehicle_reg, customer_id) "
                   "values ($1, 'NO REG', gen_random_uuid()) returning id"),
            "");
  EXPECT_NE(insert("insert into public.wtn_import_staging (user_id, primary_admin_id, template_id) "
                   "values ($1, $1, gen_random_uuid()) returning id"),
            "");
}

// The target is a word and not an id because the rows are created in SetUp, long after this
// constant table has been initialised.
struct ReferenceCase {
  const char* table;
  const char* column;
  const char* target;  // customer, waste or ticket
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.table << "." << c.column; }

// These are the six nulling keys from the expected set in the foreign key test. A new key of that
// kind belongs in both lists.
const ReferenceCase kReferences[] = {
    {"wtn_import_templates", "season_ticket_id", "ticket"},
    {"wtn_import_templates", "producer_customer_id", "customer"},
    {"wtn_import_templates", "carrier_customer_id", "customer"},
    {"wtn_import_templates", "consignee_customer_id", "customer"},
    {"wtn_import_templates", "waste_id", "waste"},
    {"tw_dockets", "season_ticket_id", "ticket"},
};

class ForeignReference : public AccountRows, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(ForeignReference, OnlyToRowsOfTheOwnAccount) {
  const ReferenceCase& c = GetParam();
  // Any word other than customer or waste selects the ticket, so a misspelt target would quietly
  // test the wrong row.
  const std::string target = std::string(c.target) == "customer" ? customer
                             : std::string(c.target) == "waste"  ? waste
                                                                 : ticket;
  // The intruder is a user with an account of its own, while the seat is created under the owner's
  // account.
  const std::string intruder = create_user(db), seat = create_seat(db, owner);
  // $1 is the writing user, $2 the account's primary admin and $3 the link. The same statement
  // serves the refused and the accepted insert, so the values alone decide the outcome.
  const std::string ins = std::string("insert into public.") + c.table + " (user_id, primary_admin_id, " +
                          c.column + ") values ($1, $2, $3) returning id";
  // Another account cannot link the row, neither on insert nor by a later update.
  const Result foreign = db.as_user(intruder, ins, {intruder, intruder, target});
  // 23503 is PostgreSQL's foreign_key_violation. The target row does exist, and a plain foreign
  // key would accept it because its lookup bypasses row level security. The refusal therefore
  // needs a check on top of the key, and it must use this same code.
  EXPECT_EQ(foreign.sqlstate, "23503") << foreign.message;
  // Inserting without the link shows that this user may write to the table at all, so the refusal
  // above comes from the link. It also supplies a row for the update below.
  const Result plain = db.as_user(intruder,
                                  std::string("insert into public.") + c.table +
                                      " (user_id, primary_admin_id) values ($1, $1) returning id",
                                  {intruder});
  ASSERT_TRUE(plain.ok) << plain.message;
  const Result upd = db.as_user(
      intruder, std::string("update public.") + c.table + " set " + c.column + " = $2 where id = $1",
      {plain.scalar(), target});
  EXPECT_EQ(upd.sqlstate, "23503") << upd.message;
  // The account's own users can.
  const Result own = db.as_user(seat, ins, {seat, owner, target});
  // Here user_id is the seat and primary_admin_id the owner, so the link is accepted across users
  // as long as they share the account.
  EXPECT_TRUE(own.ok) << own.message;
}

INSTANTIATE_TEST_SUITE_P(Columns, ForeignReference, ::testing::ValuesIn(kReferences), [](const auto& info) {
  return std::string(info.param.table) + "_" + info.param.column;
});

TEST_F(AccountRows, BookkeepingTimestampsFollowChanges) {
  // Starts from a date far in the past, so that a stamp written by the update cannot be confused
  // with the inserted one.
  const std::string tmpl = insert(
      "insert into public.wtn_import_templates (user_id, primary_admin_id, name, updated_at) "
      "values ($1, $1, 'T', '2020-01-01T00:00:00+00:00') returning id");
  ASSERT_TRUE(
      db.as_user(owner, "update public.wtn_import_templates set name = 'U' where id = $1", {tmpl}).ok);
  // The update above did not mention updated_at, so a recent value can only have been set by the
  // database. The hour leaves room for slow runs, while the 2020 value would still give 'f'.
  EXPECT_EQ(
      db.exec("select updated_at > now() - interval '1 hour' from public.wtn_import_templates where id = $1",
              {tmpl})
          .scalar(),
      "t");
  // A writer that sets updated_at itself keeps its value.
  ASSERT_TRUE(db.as_user(owner,
                         "update public.wtn_import_templates set name = 'V', "
                         "updated_at = '2021-05-06T07:08:09.123456+00:00' where id = $1",
                         {tmpl})
                  .ok);
  // The comparison happens in SQL, so the session's time zone and output format play no part. The
  // six fractional digits use PostgreSQL's full microsecond precision, so a rounded value would
  // not match.
  EXPECT_EQ(db.exec("select updated_at = '2021-05-06T07:08:09.123456+00:00' from public.wtn_import_templates "
                    "where id = $1",
                    {tmpl})
                .scalar(),
            "t");
}

// The seed that scripts/backend loads.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset. The null test has to come first, because
  // getenv returns null for an unknown name.
  return (v && *v) ? v : fallback;
}

TEST_F(SqlSchema, SeedHoldsTheReferenceLists) {
  // Packs two counts into one string: 842 codes in all, 408 of them hazardous. A failure shows
  // both numbers together.
  EXPECT_EQ(
      db.exec("select count(*) || '/' || count(*) filter (where is_hazardous) from public.wtn_ref_ewc_codes")
          .scalar(),
      "842/408");
  EXPECT_EQ(db.exec("select description from public.wtn_ref_ewc_codes where code = '20 03 01'").scalar(),
            "Mixed municipal waste");
  // Counts codes that break the pattern of three two-digit groups with single blanks between them:
  // '20 03 01' passes, '200301' would be counted.
  EXPECT_EQ(
      db.exec("select count(*) from public.wtn_ref_ewc_codes where code !~ '^[0-9]{2} [0-9]{2} [0-9]{2}$'")
          .scalar(),
      "0");
  // Sorts by letter and then by the number after it. Plain text order would put D10 before D2,
  // whereas here D2 sorts as 2 and D10 as 10. Comparing the whole list also catches duplicates and
  // gaps.
  const Result dr = db.exec(
      "select string_agg(code, ',' order by left(code, 1), substring(code from 2)::int) from "
      "public.dwt_dr_codes");
  EXPECT_EQ(dr.scalar(),
            "D1,D2,D3,D4,D5,D6,D7,D8,D9,D10,D11,D12,D13,D14,D15,"
            "R1,R2,R3,R4,R5,R6,R7,R8,R9,R10,R11,R12,R13");
}

TEST_F(SqlSchema, SeedHoldsACompleteDemoAccount) {
  // The overrides must match the values that the seed was loaded with, or the lookup finds no
  // owner. The seat's address is fixed and has no override.
  const std::string email = env_or("TARNWICK_DEMO_EMAIL", "demo@tarnwick.local");
  const std::string owner = db.exec("select id from auth.users where email = $1", {email}).scalar();
  // Everything below binds this id, so there is no point in going on without it.
  ASSERT_NE(owner, "") << "no demo owner " << email;
  const std::string seat = db.exec("select id from auth.users where email = 'seat@tarnwick.local'").scalar();
  ASSERT_NE(seat, "");

  // The seed's password works: the stored hash is bcrypt of it.
  const std::string crypt_schema =
      db.exec("select extnamespace::regnamespace::text from pg_extension where extname = 'pgcrypto'")
          .scalar();
  // crypt is called with its schema in front because that schema may not be on the search path.
  // Its name comes from the catalog and is joined into the SQL, as an identifier cannot be a
  // parameter.
  ASSERT_NE(crypt_schema, "");
  const std::string password = env_or("TARNWICK_DEMO_PASSWORD", "tarnwick-demo");
  // Given a stored hash as its salt argument, crypt takes the salt and cost from it and returns
  // the same hash only when the password fits. The count of 2 means that both the owner and the
  // seat accept it.
  EXPECT_EQ(
      db.exec("select count(*) from auth.users where id in ($1, $2) and encrypted_password like '$2%' and "
              "encrypted_password = " +
                  crypt_schema + ".crypt($3, encrypted_password)",
              {owner, seat, password})
          .scalar(),
      "2");
  // At the hosted service's bcrypt cost, so signing in costs what it costs there.
  EXPECT_EQ(db.exec("select string_agg(distinct substr(encrypted_password, 5, 2), ',') from auth.users "
                    "where id in ($1, $2)",
                    {owner, seat})
                .scalar(),
            "10");

  // nullif turns a blank into null, so num_nonnulls reaches 8 only when all eight fields hold
  // text. The null primary_admin_id says that the owner is not placed under another user.
  EXPECT_EQ(
      db.exec("select count(*) from public.a_tw_profiles where id = $1 and primary_admin_id is null and "
              "num_nonnulls(nullif(company_name, ''), nullif(business_address, ''), "
              "nullif(business_postcode, ''), nullif(waste_license_no, ''), nullif(waste_carrier_no, ''), "
              "nullif(sic_code, ''), nullif(contact_email, ''), nullif(legislative_country, '')) = 8",
              {owner})
          .scalar(),
      "1");
  // This link is what puts the seat in the owner's account.
  EXPECT_EQ(db.exec("select primary_admin_id::text from public.a_tw_profiles where id = $1", {seat}).scalar(),
            owner);

  // In jsonb, the ? operator asks whether the role is a top-level string of the array. One
  // customer may cover several roles, so the test asks for at least one match per role.
  for (const char* role : {"Waste Producer", "Waste Carrier", "Waste Receiver", "Broker"}) {
    EXPECT_NE(
        db.exec("select count(*) from public.wtn_pick_list_customers_v2 where user_id = $1 and roles ? $2",
                {owner, role})
            .scalar(),
        "0")
        << role;
  }
  for (const char* t : {"wtn_pick_list_wastes", "wtn_pick_list_vehicles"})
    EXPECT_NE(
        db.exec(std::string("select count(*) from public.") + t + " where user_id = $1", {owner}).scalar(),
        "0")
        << t;

  // A missing key fails these filters just as an empty text does: ->> returns null, and null <> ''
  // is not true.
  const std::string ticket =
      db.exec(
            "select id from public.wtn_notes where primary_admin_id = $1 and note_type = 'season_ticket' "
            "and status = 'complete' and producer_details ->> 'name' <> '' and carrier_details ->> 'name' <> "
            "'' "
            "and consignee_details ->> 'name' <> '' and waste_details ->> 'waste_ewc' <> ''",
            {owner})
          .scalar();
  EXPECT_NE(ticket, "") << "no complete season ticket";
  EXPECT_EQ(db.exec("select count(*) from public.wtn_import_templates where user_id = $1 and "
                    "wtn_type = 'season_ticket_docket' and season_ticket_id = $2",
                    {owner, ticket})
                .scalar(),
            "1");
  // With no templates at all, bool_and is null, but count(*) >= 3 is false and false and null is
  // false, so the result is still 'f'.
  EXPECT_EQ(db.exec("select count(*) >= 3 and bool_and(jsonb_array_length(matching_rules) > 0) "
                    "from public.wtn_import_templates where user_id = $1",
                    {owner})
                .scalar(),
            "t");
  // A null api_code fails the comparison as an empty one does, so exactly one usable row is
  // required.
  EXPECT_EQ(
      db.exec("select count(*) from public.dwt_credentials where user_id = $1 and api_code <> ''", {owner})
          .scalar(),
      "1");
  // Seen through the policies, the seat user works on the same data.
  EXPECT_EQ(db.as_user(seat, "select count(*) from public.wtn_import_templates").scalar(),
            db.exec("select count(*) from public.wtn_import_templates where primary_admin_id = $1", {owner})
                .scalar());
}

}  // namespace
}  // namespace tarnwick::sqltest
