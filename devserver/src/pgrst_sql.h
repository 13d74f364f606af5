#pragma once
// Turns a parsed request into one SQL statement over catalog names (quoted) and bound
// parameters. Each statement returns one row: the JSON body text and the row count
// (and, for reads with a count, the total).

#include <optional>
#include <string>
#include <vector>

#include "catalog.h"
#include "db.h"
#include "errors.h"
#include "pgrst_parse.h"

namespace devserver {

// A name the catalog does not know: the caller may reload the catalog and try again
// before answering with `error`.
struct UnknownName {
  ApiError error;
};

constexpr long long kMaxRows = 1000;

class SqlBuilder {
 public:
  std::string param(Param p);
  std::string alias();
  Params take_params() { return std::move(params_); }
  const Params& params() const { return params_; }

 private:
  Params params_;
  int next_alias_ = 0;
};

struct ReadOptions {
  long long limit = kMaxRows;  // already capped
  long long offset = 0;
  bool count_total = false;
};

// SELECT body, page_count [, total].
std::string build_read(const Catalog& cat, const Table& t, const ParsedQuery& q, const ReadOptions& opt,
                       SqlBuilder& b);

enum class Returning { Minimal, Representation };
enum class Resolution { None, MergeDuplicates, IgnoreDuplicates };

struct InsertOptions {
  Returning returning = Returning::Minimal;
  Resolution resolution = Resolution::None;
};

// `rows_json` is a JSON array of objects; `columns` the target columns (checked).
std::string build_insert(const Catalog& cat, const Table& t, const ParsedQuery& q,
                         const std::vector<std::string>& columns, const std::string& rows_json,
                         const InsertOptions& opt, SqlBuilder& b);
// `object_json` is one JSON object whose keys are `columns` (checked, non-empty).
std::string build_update(const Catalog& cat, const Table& t, const ParsedQuery& q,
                         const std::vector<std::string>& columns, const std::string& object_json,
                         Returning returning, SqlBuilder& b);
std::string build_delete(const Catalog& cat, const Table& t, const ParsedQuery& q, Returning returning,
                         SqlBuilder& b);

// Checks that every name is a column of `t`; unknown ones give PGRST204.
void check_body_columns(const Table& t, const std::vector<std::string>& columns);

}  // namespace devserver
