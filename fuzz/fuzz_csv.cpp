// libFuzzer target: bytes of a CSV file through decoding, splitting and the
// per-row work of the folder watch. The first two bytes choose the skip
// count, the weight unit and the column map; the rest is the file.
//
//   cmake --preset fuzz && cmake --build --preset fuzz --target fuzz_csv
//   mkdir -p fuzz-corpus && build/fuzz/fuzz/fuzz_csv -max_total_time=60 fuzz-corpus fuzz/seeds
// (new inputs go to the first folder, which git ignores; fuzz/seeds is only read)
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "folder_watch/csv.h"
#include "folder_watch/mapping.h"
#include "util/unicode.h"

using namespace tarnwick;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_iso_local(const std::string& s) {
  if (s.size() != 19) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool digit = c >= '0' && c <= '9';
    switch (i) {
      case 4:
      case 7:
        if (c != '-') return false;
        break;
      case 10:
        if (c != 'T') return false;
        break;
      case 13:
      case 16:
        if (c != ':') return false;
        break;
      default:
        if (!digit) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t config = data[0], shift = data[1];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const int skip = config % 4;
  const std::string_view unit = (config & 0x10) ? "tonnes" : "kg";

  ColumnMap cols;
  for (size_t i = 0; i < cols.index.size(); ++i) cols.index[i] = static_cast<int>((i + shift) % 17) - 1;

  const std::string text = decode_csv_bytes(bytes);
  check(is_valid_utf8(text));

  // The streaming split and the whole-text split agree, and data rows are
  // the records after the skip count that are not blank.
  const auto records = parse_csv(text);
  const auto rows = data_rows_from_bytes(bytes, skip);
  size_t expect = 0;
  for (size_t i = static_cast<size_t>(skip); i < records.size(); ++i) {
    if (is_blank_record(records[i])) continue;
    check(expect < rows.size() && rows[expect] == records[i]);
    ++expect;
  }
  check(expect == rows.size());

  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    Record mapped = _build_mapped_row(row, cols, unit);
    check(mapped.size() == kMappedFields.size());
    for (const char* w : {"gross_weight", "tare_weight", "net_weight"})
      check(mapped[w].is_number_float() && std::isfinite(mapped[w].get<double>()));
    for (const char* d : {"date_in", "date_out"}) {
      const auto& v = mapped[d].get_ref<const std::string&>();
      check(v.empty() || is_iso_local(v));
    }
    const Record v = validate_mapped(mapped);
    check(v["validation_status"] == (v["validation_errors"].empty() ? "valid" : "invalid"));
    const std::string ref = ticket_reference(row, cols, "fuzz", static_cast<long long>(skip + i + 1));
    check(!ref.empty());
    Record raw = build_raw_data(row);
    check(raw.size() == row.size());
    // Everything must serialise: dump throws on text that is not UTF-8.
    (void)mapped.dump();
    (void)raw.dump();
  }
  for (const auto& row : rows)
    for (const auto& cell : row) {
      const std::string ts = _ts(cell);
      check(ts.empty() || is_iso_local(ts));
      check(std::isfinite(weight_value(cell, unit)));
    }
  return 0;
}
