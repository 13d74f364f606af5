#include "rpc.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include "errors.h"
#include "pgrst_sql.h"
#include "request_auth.h"
#include "rest.h"
#include "url.h"

namespace devserver {
namespace {

std::string signature_text(const std::string& name, const std::vector<std::string>& args) {
  std::string out = "public." + name + "(";
  for (size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + args[i];
  return out + ")";
}

// The overload whose inputs cover the given names, with every argument that has no
// default among them.
const Function* choose(const std::vector<const Function*>& fns, const std::set<std::string>& given) {
  const Function* best = nullptr;
  for (const Function* f : fns) {
    std::set<std::string> names;
    bool ok = true;
    for (const auto& a : f->args) {
      names.insert(a.name);
      if (!a.has_default && !given.count(a.name)) ok = false;
    }
    // A name the function does not have rules it out, so a misspelt argument leads to a 404 and is
    // not silently dropped.
    for (const auto& g : given)
      if (!names.count(g)) ok = false;
    // Among several matches the one with the fewest arguments wins, and the first found wins a
    // tie. Given only a, both f(a) and f(a, b default 1) match, and f(a) is taken.
    if (ok && (!best || f->args.size() < best->args.size())) best = f;
  }
  return best;
}

// Collects the keys of the top-level object while checking the whole text.
struct TopLevelKeys : nlohmann::json_sax<nlohmann::json> {
  int depth = 0;
  bool object = false;
  bool ok = true;
  std::vector<std::string> names;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (depth++ == 0) object = true;
    return true;
  }
  bool key(string_t& k) override {
    if (depth == 1) names.push_back(k);
    return true;
  }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth;
    return true;
  }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    ok = false;
    return false;
  }
};

bool takes_body(const Function& f) {
  return f.args.size() == 1 && f.args[0].name.empty() &&
         (f.args[0].type == "json" || f.args[0].type == "jsonb");
}

// The function of this name that takes the body whole, when that is its only
// overload (with others, the body's keys choose among them as usual).
std::optional<Function> body_function(Context& ctx, const std::string& name) {
  const auto cat = ctx.catalog->get();
  const auto fns = cat->functions(name);
  if (fns.size() != 1 || !takes_body(*fns.front())) return std::nullopt;
  return *fns.front();
}

// Runs `call` (its arguments taken `from` there, if anywhere) and answers
// with its result. `raw_body`: the body went to the database unread, so text
// that is not JSON at all is told as the API tells it.
void answer_call(Context& ctx, const httplib::Request& req, httplib::Response& res, const Caller& caller,
                 const Function& fn, const std::string& call, const std::string& from, SqlBuilder& b,
                 bool raw_body) {
  std::string sql;
  if (fn.returns_void)
    sql = "SELECT " + call + from;
  else if (fn.returns_set)
    sql = "SELECT coalesce(json_agg(_pgrst_r), '[]')::text" +
          (from.empty() ? " FROM " : from + ", LATERAL ") + call + " AS _pgrst_r";
  else
    sql = "SELECT to_json(" + call + ")::text" + from;

  auto lease = ctx.pool->acquire();
  Tx tx(lease.conn(), false, Tx::Deferred{});
  std::string body;
  try {
    const auto results = tx.begin_with({request_settings(caller, req), {sql, b.take_params()}}, true);
    const Result& r = results.at(1);
    if (!fn.returns_void) body = r.rows() ? std::string(r.get(0, 0)) : "null";
  } catch (const PgError& e) {
    if (raw_body && e.sqlstate == "22P02" && !nlohmann::json::accept(req.body))
      throw pgrst_error(400, "PGRST102", "Empty or invalid json");
    throw pgrst_from_pg(e, caller.is_anon());
  }
  if (fn.returns_void) {
    res.status = 204;
    return;
  }
  res.status = 200;
  res.set_content(body, "application/json; charset=utf-8");
}

void call_with_body(Context& ctx, const httplib::Request& req, httplib::Response& res, const Caller& caller,
                    const Function& fn) {
  if (!fn.may_execute(caller.role))
    throw pgrst_from_pg(PgError("42501", "permission denied for function " + fn.name), caller.is_anon());
  SqlBuilder b;
  const std::string arg = b.param(req.body.empty() ? std::string("{}") : req.body) + "::" + fn.args[0].type;
  answer_call(ctx, req, res, caller, fn, quote_ident("public") + "." + quote_ident(fn.name) + "(" + arg + ")",
              "", b, true);
}

}  // namespace

void handle_rpc(Context& ctx, const httplib::Request& req, httplib::Response& res,
                const std::string& function) {
  const auto started = std::chrono::steady_clock::now();
  require_apikey(ctx, req);
  check_profile(req);
  const Caller caller = rest_caller(ctx, req);
  if (req.method != "POST") throw pgrst_error(405, "PGRST117", "Unsupported HTTP method: " + req.method);
  const bool object = wants_object(req);
  (void)object;

  // A function whose one argument is an unnamed json or jsonb takes the body
  // as it came, unread here: the database parses it once (as PostgREST does).
  if (const auto whole = body_function(ctx, function)) {
    call_with_body(ctx, req, res, caller, *whole);
    return;
  }

  // Only the argument names are needed here (the database converts the
  // values): the body is checked and its top-level keys taken without
  // building it as a document, which for a large argument costs as much again.
  std::set<std::string> given;
  std::vector<std::string> given_list;
  if (!req.body.empty()) {
    TopLevelKeys keys;
    if (!nlohmann::json::sax_parse(req.body, &keys, nlohmann::json::input_format_t::json, true) || !keys.ok)
      throw pgrst_error(400, "PGRST102", "Empty or invalid json");
    if (!keys.object)
      throw pgrst_error(400, "PGRST102", "Empty or invalid json",
                        "the arguments are one JSON object of named parameters");
    for (auto& k : keys.names)
      if (given.insert(k).second) given_list.push_back(k);
  }
  std::sort(given_list.begin(), given_list.end());

  auto find = [&](const Catalog& cat) -> Function {
    const auto fns = cat.functions(function);
    // Created since the catalog was read (the body was read for names meanwhile).
    if (fns.size() == 1 && takes_body(*fns.front())) return *fns.front();
    const Function* f = choose(fns, given);
    if (!f) {
      OJson hint = nullptr;
      if (!fns.empty()) {
        std::vector<std::string> names;
        for (const auto& a : fns.front()->args) names.push_back(a.name);
        hint = "Perhaps you meant to call the function " + signature_text(function, names);
      }
      throw UnknownName{pgrst_error(
          404, "PGRST202",
          "Could not find the function " + signature_text(function, given_list) + " in the schema cache",
          "Searched for the function " + signature_text(function, given_list) + " with parameter" +
              (given_list.size() == 1 ? "" : "s") +
              " or with a single unnamed json/jsonb parameter, but no matches were found in the "
              "schema cache.",
          hint)};
    }
    // Refused before anything runs, as for tables.
    if (!f->may_execute(caller.role))
      throw UnknownName{
          pgrst_from_pg(PgError("42501", "permission denied for function " + f->name), caller.is_anon())};
    return *f;
  };
  Function fn;
  {
    auto cat = ctx.catalog->get();
    try {
      fn = find(*cat);
    } catch (const UnknownName&) {
      cat = ctx.catalog->reload_if_older_than(started);
      try {
        fn = find(*cat);
      } catch (const UnknownName& u) {
        throw u.error;
      }
    }
  }

  if (takes_body(fn)) {
    call_with_body(ctx, req, res, caller, fn);
    return;
  }

  // Arguments travel as one JSON parameter, converted to their declared types by
  // json_to_record, as PostgREST does.
  SqlBuilder b;
  std::string call = quote_ident("public") + "." + quote_ident(fn.name) + "(";
  std::string record_def;
  bool first = true;
  for (const auto& a : fn.args) {
    if (!given.count(a.name)) continue;
    if (!first) {
      call += ", ";
      record_def += ", ";
    }
    first = false;
    call += quote_ident(a.name) + " := _pgrst_a." + quote_ident(a.name);
    record_def += quote_ident(a.name) + " " + a.type;
  }
  call += ")";
  std::string from;
  if (!given.empty()) {
    const std::string p = b.param(req.body);
    from = " FROM json_to_record(" + p + "::json) AS _pgrst_a(" + record_def + ")";
  }
  answer_call(ctx, req, res, caller, fn, call, from, b, false);
}

}  // namespace devserver
