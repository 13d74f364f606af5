// bench_pick_lists ewc     EWC browser over the full reference list (842 codes): one keystroke's
//                          search and redraw of the list (target < 16 ms, one frame)
// bench_pick_lists search  Customers-page search over 500 customers: one keystroke's filter,
//                          count and redraw (target < 16 ms)
// Run offscreen from the build folder: QT_QPA_PLATFORM=offscreen bench_pick_lists ewc
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "folder_watch/csv.h"
#include "picklists/table_search.h"
#include "ui/dialogs/ewc_browser.h"
#include "ui/text.h"
#include "ui/theme/record_table.h"
#include "ui/theme/theme.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using SteadyClock = std::chrono::steady_clock;

namespace {

double ms_since(SteadyClock::time_point t) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - t).count();
}

// Takes a copy of v so that sorting leaves the caller's samples in order; v must hold at least
// one. With 200 samples the median is v[100], the upper of the two middle values, and p95 is
// v[190]; the min keeps that index inside the vector. The target is only printed, so a slow run
// does not change the exit code.
void report(const char* what, std::vector<double> v, double target) {
  std::sort(v.begin(), v.end());
  std::printf("%-40s n=%zu  median %.3f ms  p95 %.3f ms  max %.3f ms  (target %.0f ms)\n", what, v.size(),
              v[v.size() / 2], v[std::min(v.size() - 1, size_t(double(v.size()) * 0.95))], v.back(), target);
}

Record load_ewc_codes() {
  std::ifstream f(std::string(TARNWICK_SOURCE_DIR) + "/supabase/seed/ewc_codes.csv", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  Record codes = Record::array();
  bool header = true;
  for (const auto& row : parse_csv(decode_csv_bytes(ss.str()))) {
    // The first row holds the column names and must not become a code.
    if (header) {
      header = false;
      continue;
    }
    // Both fields are read below, so a row with fewer than two is dropped.
    if (row.size() >= 2) codes.push_back(Record{{"code", row[0]}, {"description", row[1]}});
  }
  return codes;
}

// Typing a word letter by letter, then deleting it again: the searches a user makes.
const std::vector<QString> kTyping = [] {
  std::vector<QString> out;
  for (const QString& word :
       {QStringLiteral("paper"), QStringLiteral("15 01 0"), QStringLiteral("metal"), QStringLiteral("zzz")}) {
    // "zzz" gives z, zz, zzz, then zz, z and the empty text. The four words make 40 texts in all,
    // and neighbours always differ, even from one round to the next, so each sample is a real
    // change of the search.
    for (int i = 1; i <= word.size(); ++i) out.push_back(word.left(i));
    for (int i = word.size() - 1; i >= 0; --i) out.push_back(word.left(i));
  }
  return out;
}();

int bench_ewc() {
  const Record codes = load_ewc_codes();
  std::printf("EWC codes loaded: %zu\n", codes.size());
  // Declared before the browser so that it is destroyed after it: a parent that went first would
  // delete a child that lives on the stack.
  QWidget parent;
  // Started before the constructor, so the printed time covers building the browser as well as its
  // first drawing; it stays out of the keystroke samples.
  const auto open_start = SteadyClock::now();
  EwcBrowser b(codes, &parent);
  b.show();
  (void)b.list()->viewport()->grab();
  std::printf("open with every code drawn: %.3f ms\n", ms_since(open_start));
  std::vector<double> times;
  for (int round = 0; round < 5; ++round) {
    for (const QString& text : kTyping) {
      // The grab draws the list at once, inside the timed span. No event loop runs here, so a
      // repaint that was only scheduled would be missed.
      const auto t = SteadyClock::now();
      b.searchEntry()->setText(text);
      (void)b.list()->viewport()->grab();
      times.push_back(ms_since(t));
    }
  }
  report("EWC keystroke (search + redraw)", times, 16);
  return 0;
}

int bench_search() {
  std::vector<Column> cols(4);
  const char* keys[] = {"business_name", "default_email", "address", "roles_text"};
  for (int i = 0; i < 4; ++i) {
    cols[size_t(i)].header = QString::fromLatin1(keys[i]);
    cols[size_t(i)].width = 200;
    cols[size_t(i)].fit_content = true;
    // Copies the key pointer into the lambda, since i and keys are gone or changed by the time a
    // cell's text is asked for.
    cols[size_t(i)].text = [k = keys[i]](const Record& r) { return field_qstring(r, k); };
  }
  RecordTable t(cols);
  t.resize(1100, 486);
  Record rows = Record::array();
  for (int i = 0; i < 500; ++i)
    rows.push_back(Record{{"business_name", "Customer " + std::to_string(i) + " Recycling Ltd"},
                          {"default_email", "office" + std::to_string(i) + "@example.test"},
                          {"address", std::to_string(i) + " Industrial Estate, Tarnwick"},
                          {"roles_text", i % 3 ? "Producer, Carrier" : "Receiver"}});
  t.setRecords(rows);
  t.show();
  std::string needle;
  // As the page filters: every shown cell's text against the needle.
  auto filter = [&needle, &cols](const Record& r) {
    std::vector<std::string> cells;
    for (const Column& c : cols) cells.push_back(c.text(r).toStdString());
    return row_matches(cells, needle);
  };
  std::vector<double> times;
  for (int round = 0; round < 5; ++round) {
    for (const QString& text : kTyping) {
      const auto t0 = SteadyClock::now();
      // The filter holds needle by reference, so it must be set before setFilter; building it
      // counts as part of the keystroke.
      needle = search_needle(text.toStdString());
      t.setFilter(filter, false);
      (void)t.viewport()->grab();
      times.push_back(ms_since(t0));
    }
  }
  report("table search keystroke over 500 rows", times, 16);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Both benches create widgets, which need the application object first.
  QApplication app(argc, argv);
  apply_theme(app);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "ewc") return bench_ewc();
  if (mode == "search") return bench_search();
  std::fprintf(stderr, "usage: bench_pick_lists ewc|search\n");
  return 2;
}
