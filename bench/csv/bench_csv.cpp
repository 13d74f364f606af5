// Throughput of the folder watch's per-file work: decode, split, map, validate
// (plus raw_data and the ticket reference, which the engine builds per row too),
// and how it scales on hostile input. Single-threaded; prints wall times.
//
//   bench_csv [--quick] [--export-only]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "folder_watch/csv.h"
#include "folder_watch/mapping.h"

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// CPU time of this thread: on a shared, busy machine wall time mostly
// measures the wait for a core. Wall time is reported beside it.
double thread_cpu_seconds() {
#ifdef _WIN32
  // GetThreadTimes requires all four out-parameters, though the creation and exit times are not
  // used here.
  FILETIME create, exit, kernel, user;
  GetThreadTimes(GetCurrentThread(), &create, &exit, &kernel, &user);
  // FILETIME splits a 64-bit count of 100 ns units into two 32-bit halves, hence the join here and
  // the factor 1e-7 below: 10,000,000 ticks make 1.0 s.
  auto ticks = [](FILETIME t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
#else
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
#endif
}

struct Sample {
  double cpu, wall;
};

// The CPU clock is read first and last, so the wall interval lies inside the CPU interval. Only
// the calling thread's CPU time counts; work that f handed to another thread would show in the
// wall time alone.
Sample measure(const std::function<void()>& f) {
  const double c0 = thread_cpu_seconds();
  const auto w0 = std::chrono::steady_clock::now();
  f();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  return {thread_cpu_seconds() - c0, wall};
}

struct Stats {
  double min, median, wall_min;
};

// Runs f n times and keeps the extremes. n must be at least 1, because front() on an empty vector
// is undefined. The smallest wall time may come from a different run than the smallest CPU time.
Stats repeat(int n, const std::function<void()>& f) {
  std::vector<double> cpu;
  double wall_min = 1e300;
  for (int i = 0; i < n; ++i) {
    Sample s = measure(f);
    cpu.push_back(s.cpu);
    wall_min = std::min(wall_min, s.wall);
  }
  std::sort(cpu.begin(), cpu.end());
  // With n = 9 the median is index 4, the fifth smallest. An even n would give the upper of the
  // two middle values.
  return {cpu.front(), cpu[cpu.size() / 2], wall_min};
}

// A weighbridge export: 13 columns, some quoted cells with commas, dates in
// two formats, weights with thousands separators.
std::string make_export(int rows) {
  // A fixed seed makes the export identical in each run, so timings of two builds can be compared.
  std::mt19937 rng(42);
  const char* companies[] = {"Acme Waste Ltd", "\"Smith, Jones & Co\"", "Northern Recycling",
                             "\"Green Earth, Skips\"", "Tarn Valley Council"};
  const char* products[] = {"Mixed waste", "Soil and stones", "\"Wood, untreated\"", "Concrete",
                            "Green waste"};
  std::string out =
      "Ticket,Date In,Date Out,Vehicle,Customer,Haulier,Consignee,Product,EWC,"
      "Gross,Tare,Net,Comments\r\n";
  char buf[512];
  for (int i = 0; i < rows; ++i) {
    // Gross lies in 10000..39999 and tare in 4000..8999, so the net weight is at least 1001 and
    // never negative.
    int gross = 10000 + static_cast<int>(rng() % 30000), tare = 4000 + static_cast<int>(rng() % 5000);
    // Days stop at 28 so that each day and month pair is a real date. Row 30 gives day 3, month 7,
    // 06:30:30.
    int d = 1 + i % 28, m = 1 + i % 12, h = i % 24, mi = i % 60, s = (i * 7) % 60;
    // Gross is the cell with the thousands separator, so it has to be quoted: 12045 splits into 12
    // and 045 and prints as "12,045". The %03d keeps the leading zero. Date In carries seconds and
    // Date Out does not, which gives the two formats.
    std::snprintf(buf, sizeof buf,
                  "T%06d,%02d/%02d/2025 %02d:%02d:%02d,%02d/%02d/2025 %02d:%02d,AB%02d CDE,%s,"
                  "Haul %d,Tarn,%s,200301,\"%d,%03d\",%d,%d,%s\r\n",
                  i, d, m, h, mi, s, d, m, h, (mi + 20) % 60, i % 100, companies[i % 5], i % 40,
                  products[i % 5], gross / 1000, gross % 1000, tare, gross - tare,
                  i % 10 == 0 ? "Checked" : "");
    out += buf;
  }
  return out;
}

// Zero-based cell positions, in the order of the header that make_export writes. Adding or moving
// a column there means changing the indexes here.
const Record kColMap = {{"ticket_id", 0},    {"date_in", 1},      {"date_out", 2},       {"vehicle_reg", 3},
                        {"company_name", 4}, {"haulier_name", 5}, {"consignee_name", 6}, {"product_name", 7},
                        {"product_code", 8}, {"gross_weight", 9}, {"tare_weight", 10},   {"net_weight", 11},
                        {"comments", 12}};

// What the engine does with every data row before its insert. With
// `consume`, each row's cells move into its raw_data once mapped, as an
// engine that is done with the row would do.
enum class Work { map_validate, everything, everything_consume };

// Returns the number of rows whose status is not "valid". skip only shifts the row number given to
// ticket_reference: with skip 1 the first data row is number 2, counting the header. After
// everything_consume the cells have been moved from, so the same vector must not be mapped again.
size_t map_rows(std::vector<CsvRow>& rows, int skip, Work work) {
  // Resolved once per call, so its cost is not multiplied by the number of rows.
  const ColumnMap cols = resolve_col_map(kColMap);
  size_t invalid = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    Record mapped = _build_mapped_row(rows[i], cols, "kg");
    Record v = validate_mapped(mapped);
    if (v["validation_status"] != "valid") ++invalid;
    if (work == Work::map_validate) continue;
    std::string ref = ticket_reference(rows[i], cols, "export", static_cast<long long>(skip + i + 1));
    // This has to stay the last use of rows[i], since the consuming mode moves the cells away. The
    // record is dropped at the end of the iteration, so building and freeing it are both part of
    // the measured time.
    Record raw =
        work == Work::everything_consume ? build_raw_data(std::move(rows[i])) : build_raw_data(rows[i]);
  }
  return invalid;
}

// Times the stages apart first and then the whole path from file to result, so that a slow total
// can be traced to a stage. invalid is overwritten by each mapping stage, and the printed value is
// the one from the last.
void whole_pipeline(const fs::path& file, int reps) {
  size_t rows = 0, invalid = 0;
  Stats read = repeat(reps, [&] { rows = read_data_rows(file, 1).size(); });
  // Parsed once outside the timer and shared by the next two measurements, which is why both use
  // modes that leave the cells in place.
  std::vector<CsvRow> data = read_data_rows(file, 1);
  Stats map = repeat(reps, [&] { invalid = map_rows(data, 1, Work::map_validate); });
  Stats map_all = repeat(reps, [&] { invalid = map_rows(data, 1, Work::everything); });
  Stats file_mv = repeat(reps, [&] {
    auto r = read_data_rows(file, 1);
    invalid = map_rows(r, 1, Work::map_validate);
  });
  // The file is read again in each repetition because the consuming mode uses its rows up. Freeing
  // r at the end of the lambda is timed too.
  Stats file_all = repeat(reps, [&] {
    auto r = read_data_rows(file, 1);
    invalid = map_rows(r, 1, Work::everything_consume);
  });
  std::printf("export %.1f MB, %zu data rows of 13 cells (%zu invalid)\n",
              static_cast<double>(fs::file_size(file)) / 1e6, rows, invalid);
  std::printf("  CPU seconds of one thread over %d runs (wall min in brackets)\n", reps);
  auto line = [](const char* what, const Stats& s, const char* note) {
    std::printf("  %-38s min %.3f  median %.3f  (wall %.3f)%s\n", what, s.min, s.median, s.wall_min, note);
  };
  line("read+decode+split", read, "");
  line("map+validate", map, "");
  line("map+validate+ticket ref+raw_data", map_all, "");
  line("file: read..validate", file_mv, "   target < 0.25 s");
  line("file: read..validate+ref+raw_data", file_all, "");
}

// Compares the CPU time for n with that for 2n. A ratio near 2 means linear cost, and one near 4
// means quadratic cost.
void scaling(const char* what, const std::function<std::string(size_t)>& make, size_t n, bool map) {
  double t[2];
  size_t cells[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    // n << k is n in the first pass and 2n in the second. The input is built before the timer
    // starts, so generating it does not blur the ratio.
    std::string bytes = make(n << k);
    t[k] = repeat(3, [&] {
             auto rows = data_rows_from_bytes(bytes, 0);
             // Reset in each repetition, or three runs would triple the count. The counting also
             // has to come before map_rows, which moves the cells out of the rows.
             cells[k] = 0;
             for (const auto& r : rows) cells[k] += r.size();
             if (map) map_rows(rows, 0, Work::everything_consume);
           }).min;
  }
  std::printf("  %-34s %7.3f s  x2 input: %7.3f s  ratio %.2f  (%zu cells)\n", what, t[0], t[1], t[1] / t[0],
              cells[0]);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, export_only = false;
  for (int i = 1; i < argc; ++i) {
    quick = quick || std::string(argv[i]) == "--quick";
    export_only = export_only || std::string(argv[i]) == "--export-only";
  }
  const int reps = quick ? 3 : 9;
  // The random suffix keeps runs that overlap in separate directories.
  fs::path dir = fs::temp_directory_path() / ("tarnwick-bench-csv-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  fs::path file = dir / "export.csv";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before it is read. Binary mode stops Windows from turning \r\n into \r\r\n.
  std::ofstream(file, std::ios::binary) << make_export(100000);
  whole_pipeline(file, reps);
  if (export_only) {
    // With an error_code, remove_all reports a failed removal there instead of throwing, so
    // leftover files do not change the exit code.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
  }

  std::printf("scaling, CPU seconds (decode+split; mapped where marked):\n");
  std::mt19937 rng(7);
  // The generator is shared by reference, so the doubled input continues the sequence and does not
  // begin with the bytes of the first.
  auto random_bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
  };
  const size_t mb = 1u << 20;
  scaling(
      "one row of 100,000 cells, mapped",
      [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += "cell" + std::to_string(i) + ",";
        return s + "\n";
      },
      100000, true);
  scaling(
      "10 MB single line", [](size_t n) { return std::string(n, 'x'); }, 10 * mb, false);
  // n is even here, so by the usual CSV rule the first quote opens a cell and the other n form n/2
  // escaped pairs. The cell is never closed.
  scaling(
      "10 MB quoted line of \"\"", [](size_t n) { return std::string(n + 1, '"'); }, 10 * mb, false);
  scaling(
      "10 MB line of commas", [](size_t n) { return std::string(n, ','); }, 10 * mb, false);
  // The quote opened in the second cell has no partner, so by the usual CSV rule the newline and
  // the z belong to the quoted text.
  scaling(
      "25 MB unbalanced quote",
      [](size_t n) {
        std::string s = "a,\"";
        s.append(n, 'y');
        s += "\nz";
        return s;
      },
      25 * mb, false);
  scaling("25 MB random bytes, mapped", random_bytes, 25 * mb, true);
  scaling(
      "25 MB NUL bytes", [](size_t n) { return std::string(n, '\0'); }, 25 * mb, false);
  // Turns a byte target into a row count at roughly 120 bytes a row: 26,214,400 / 120 gives
  // 218,453 rows.
  scaling(
      "25 MB export, mapped",
      [](size_t n) {
        std::string s = make_export(static_cast<int>(n / 120));
        return s;
      },
      25 * mb, true);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
