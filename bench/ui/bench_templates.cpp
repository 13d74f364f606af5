// bench_templates: the template editor opened on a stored template with 10
// rules, each move between its steps, and the Import Templates page redrawn
// with 100 templates. Each figure includes the layout and paint that follow,
// on the platform given by QT_QPA_PLATFORM. Targets: 100 ms, 100 ms, 50 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/dialogs/template_editor.h"
#include "ui/gui_queue.h"
#include "ui/main_window/import_templates_view.h"
#include "ui/main_window/main_window.h"
#include "ui/theme/theme.h"
#include "ui_test_support.h"

using namespace tarnwick;
using namespace tarnwick::ui;

namespace {

// Times the template editor and the templates page with generated records, and prints a median and
// a maximum for each action. Both benches start a clock, make the change and call settle, so that
// the layout and paint it posted are counted before the time is read. The editor gets its records
// directly, while the page first loads them through a window over the in-memory site. A missed
// target is shown in the output and doesn't change the exit code.
void settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// Collects times in milliseconds for one line of output. print sorts them in place and needs at
// least one sample. With 20 samples the median is entry 10, the upper of the two middle ones.
struct Figures {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  // A target of 0: the figure is only reported.
  void print(const char* what, double target) {
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2], worst = ms.back();
    std::printf("%-24s median %7.2f ms  max %7.2f ms  (n=%zu", what, median, worst, ms.size());
    // The slowest sample is held against the target, not the median, so a single slow redraw gives
    // OVER.
    if (target > 0)
      std::printf(", target %.0f ms) %s\n", target, worst <= target ? "ok" : "OVER");
    else
      std::printf(")\n");
  }
};

// Ids run from c-0, the form in which stored_template refers to them. Roles go round in threes, so
// c-0, c-3 and c-6 are all producers.
Record customers(int n) {
  Record out = Record::array();
  const char* roles[] = {"Waste Producer", "Waste Carrier", "Waste Receiver"};
  for (int i = 0; i < n; ++i)
    out.push_back({{"id", "c-" + std::to_string(i)},
                   {"business_name", "Customer " + std::to_string(i)},
                   {"roles", Record::array({roles[i % 3]})}});
  return out;
}

// The last digit of the code repeats after ten wastes, but the ids stay distinct.
Record wastes(int n) {
  Record out = Record::array();
  for (int i = 0; i < n; ++i)
    out.push_back({{"id", "w-" + std::to_string(i)},
                   {"waste_name", "Waste " + std::to_string(i)},
                   {"product_ewc", "17 01 0" + std::to_string(i % 10)}});
  return out;
}

// Everything follows from i, so runs are comparable. Customer references wrap at 30 and waste
// references at 20, so callers must supply at least that many for each reference to resolve.
// Template 29 takes c-29 as producer and c-0 as carrier. Every fifth template is a season ticket
// and every seventh is inactive, counting from 0.
Record stored_template(int i, int rules) {
  Record t = {{"id", "t-" + std::to_string(i)},
              {"name", "Template " + std::to_string(i)},
              {"description", "Loads from site " + std::to_string(i)},
              {"wtn_type", i % 5 == 0 ? "season_ticket_docket" : "single"},
              {"is_active", i % 7 != 0},
              {"priority", i % 4},
              {"use_own_site_as_producer", false},
              {"producer_customer_id", "c-" + std::to_string(i % 30)},
              {"use_own_site_as_carrier", false},
              {"carrier_customer_id", "c-" + std::to_string((i + 1) % 30)},
              {"use_own_site_as_consignee", true},
              {"waste_id", "w-" + std::to_string(i % 20)},
              {"pre_sign_consignee", true},
              {"pre_sign_config", {{"print_name", "Jo"}, {"signature_data_url", nullptr}}},
              {"times_used", i},
              {"last_used_at", "2026-03-01T10:00:00+00:00"}};
  Record r = Record::array();
  // Rules take these fields in turn: of ten rules, the first two fields get three each and the
  // last two get two each.
  const char* fields[] = {"company_name", "haulier_name", "product_name", "product_code"};
  for (int k = 0; k < rules; ++k)
    r.push_back({{"field", fields[k % 4]}, {"operator", "contains"}, {"value", "v" + std::to_string(k)}});
  t["matching_rules"] = r;
  return t;
}

void bench_editor() {
  const Record cs = customers(60), ws = wastes(40);
  const Record tmpl = stored_template(1, 10);
  // Fifteen openings with eight moves each give 15 samples for open and 120 for move.
  Figures open, move;
  for (int rep = 0; rep < 15; ++rep) {
    QElapsedTimer t;
    t.start();
    TemplateEditor* ed =
        open_editor(nullptr, tmpl, cs, ws, Record::array(), Record::object(), {}, [](auto&, auto&) {});
    settle();
    open.add(t.nsecsElapsed() / 1e6);
    // Every step in turn, then back to the rules (the heaviest body).
    for (int i : {1, 2, 3, 4, 5, 6, 1, 0}) {
      // Restarted for each move, so a move doesn't carry the time of the one before.
      t.restart();
      ed->_go_to(i);
      settle();
      move.add(t.nsecsElapsed() / 1e6);
    }
    // Closing and its events fall outside both measurements, so the next opening doesn't pay for
    // them.
    ed->close();
    settle();
  }
  open.print("editor open (10 rules)", 100);
  move.print("editor step move", 100);
}

void bench_page() {
  auto site = uitest::fake_site();
  Record templates = Record::array();
  for (int i = 0; i < 100; ++i) templates.push_back(stored_template(i, 1 + i % 3));
  // The tables are filled before the window exists, so its first load already finds them. 30
  // customers and 20 wastes are just enough for the references in the templates.
  site->tables["wtn_import_templates"] = templates;
  site->tables["wtn_pick_list_customers_v2"] = customers(30);
  site->tables["wtn_pick_list_wastes"] = wastes(20);
  uitest::MainWindowHarness h(site);
  auto* page = h.show<ImportTemplatesView>("import_templates");
  // Without the loaded data there is nothing to redraw, so the page figures are left out.
  if (!h.wait_loaded()) {
    std::printf("the data load did not arrive\n");
    return;
  }
  settle();
  // Two different loads in turn, so every card changes on every redraw.
  SharedData a = h->shared(), b = a;
  for (Record& t : b.import_templates) {
    t["name"] = field_text(t, "name") + " (changed)";
    t["is_active"] = !is_set(field(t, "is_active"));
    t["times_used"] = 99;
  }
  // Reversing the order puts a different template at each position, on top of the changed fields.
  std::reverse(b.import_templates.begin(), b.import_templates.end());
  Figures rebuild, cold, filling;
  for (int rep = 0; rep < 20; ++rep) {
    QElapsedTimer t;
    t.start();
    // Starts with b, because the page already shows a from the load.
    page->sharedDataChanged(rep % 2 ? a : b);
    // Read before settle on the same running clock, so filling is the part of rebuild spent inside
    // the call itself; the rest is the layout and paint that follow.
    filling.add(t.nsecsElapsed() / 1e6);
    settle();
    rebuild.add(t.nsecsElapsed() / 1e6);
  }
  filling.print("  of which filling", 0);
  // The first drawing, which makes the cards (once per session).
  for (int rep = 0; rep < 3; ++rep) {
    // Empties the page outside the timing, so that the cards are made anew in the part that is
    // timed.
    page->sharedDataChanged(SharedData{});
    settle();
    QElapsedTimer t;
    t.start();
    page->sharedDataChanged(a);
    settle();
    cold.add(t.nsecsElapsed() / 1e6);
  }
  cold.print("page first draw (100)", 0);
  std::printf("cards shown: %zu\n", page->cards().size());
  rebuild.print("page rebuild (100)", 50);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  apply_theme(app);
  bench_editor();
  bench_page();
  // Lets background work left by the window finish, for up to a minute, before the application
  // object is destroyed.
  wait_for_workers(60000);
  return 0;
}
