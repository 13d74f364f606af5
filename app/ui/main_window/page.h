#pragma once
// A page of the main window: built once into the content area, hidden and shown
// by the sidebar, never rebuilt. Each page lives in its own source file and is
// mostly its layout, its bindings and its calls.
//
// The smallest complete page (header, a table, a load through the data layer,
// the shared lists after every load, failures shown inline):
//
//   class VehiclesView : public Page {
//    public:
//     explicit VehiclesView(MainWindow& win) : Page(win, QStringLiteral("vehicles")) {
//       addHeader(QStringLiteral("Vehicles"), QStringLiteral("Registered vehicles"));
//       status_ = make_label({}, 10, false, "RED", this);
//       pageLayout()->addWidget(status_);
//       table_ = new RecordTable(columns, this);
//       pageLayout()->addWidget(table_, 1);
//     }
//     // The main window's lists after every load (and the first one).
//     void sharedDataChanged(const SharedData& data) override { table_->setRecords(data.vehicles); }
//     // A page's own read: the network only inside the work, which runs on a
//     // worker; the result is dropped if the page is gone or a newer "reload"
//     // was started meanwhile.
//     void reload() {
//       call("reload", [&c = client()] { return fetch_vehicles(c); },
//            [this](Record rows) { table_->setRecords(rows); status_->clear(); },
//            [this](const QString& error) { status_->setText(error); });
//     }
//    private:
//     QLabel* status_;
//     RecordTable* table_;
//   };
//
// After a change to pick lists or templates, call win()._load_data(): every
// page then gets sharedDataChanged. After a submission that created records,
// call win()._records_created(): a page that gave reloadOnNewRecords its load
// then loads again (at once if showing, else when next shown). Forms use
// ui/theme/forms.h (Form, FormDialog, StepFrame); boxes come from
// ui/dialogs/prompts.h and may be opened from done/fail. Engines and timers
// stop in shutdown().
#include <QString>
#include <QWidget>
#include <functional>
#include <utility>

#include "ui/caller.h"
#include "ui/shared_data.h"

class QVBoxLayout;

namespace tarnwick {
class SupabaseClient;
}

namespace tarnwick::ui {

class MainWindow;

class Page : public QWidget {
  Q_OBJECT
 public:
  Page(MainWindow& win, QString key);
  const QString& key() const { return key_; }
  MainWindow& win() const { return win_; }
  QVBoxLayout* pageLayout() const { return layout_; }
  // The page header row that _page_header built for this page.
  QWidget* header() const { return header_; }

  // The backend client the window talks through. It outlives every worker, so
  // capture it by reference into a call's work; use it only there, never on
  // the GUI thread.
  SupabaseClient& client() const;

  // Runs `work` on a worker; `done(result)` or `fail(error_text)` on the GUI
  // thread while the page lives and no newer call at `site` was started (see
  // ui/caller.h).
  template <class Work, class Done, class Fail>
  void call(const QString& site, Work work, Done done, Fail fail) {
    calls_.call(site, std::move(work), std::move(done), std::move(fail));
  }
  Caller& calls() { return calls_; }

  // After every shared-data load, on every page (the data is the window's).
  virtual void sharedDataChanged(const SharedData& data) { (void)data; }

  // A submission created records (WTNs, dockets) in the backend. A page that
  // lists them gave its load to reloadOnNewRecords: it runs at once when the
  // page is showing, else the next time the page is shown.
  void recordsCreated();
  // The sidebar (or the program) brought this page to the front.
  void pageShown();
  // Records were made since the page last loaded them and it has not been shown since.
  bool recordsStale() const { return records_stale_; }

  // Sign-out and close: stop the page's engines and timers. Work under way is
  // not waited for.
  virtual void shutdown() {}

 protected:
  // Adds the standard page header (title, subtitle) at the top of the page.
  QWidget* addHeader(const QString& title, const QString& subtitle);
  // The page lists records a submission makes: `load` reloads them (see recordsCreated).
  void reloadOnNewRecords(std::function<void()> load) { reload_on_new_records_ = std::move(load); }

 private:
  MainWindow& win_;
  QString key_;
  QVBoxLayout* layout_;
  QWidget* header_ = nullptr;
  Caller calls_;
  std::function<void()> reload_on_new_records_;
  bool records_stale_ = false;
};

}  // namespace tarnwick::ui
