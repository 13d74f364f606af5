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
//     explicit VehiclesView(PageHost& win) : Page(win, QStringLiteral("vehicles")) {
//       addHeader(QStringLiteral("Vehicles"), QStringLiteral("Registered vehicles"));
//       status_ = make_label({}, 10, false, "RED", this);
//       pageLayout()->addWidget(status_);
//       table_ = new RecordTable(columns, this);
//       pageLayout()->addWidget(table_, 1);
//     }
//     // The main window's lists after every load (and the first one).
//     void sharedDataChanged(const SharedData& shared) override { table_->setRecords(shared.vehicles); }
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
// How each kind of work comes back to the page (every way ends on the GUI
// thread through the window's GUI queue, and only while the page lives and the
// window has not signed out or closed):
//   - a load: call(site, work, done, fail). The newest call at a site wins.
//   - a save, delete or run: ordered(work, done, fail). Every outcome, in the
//     order the calls were started.
//   - progress: the same two with a work taking `const Progress&` and a
//     progress(done, total) before done (calls().ordered / calls().call).
//   - an engine's callbacks: EngineRelay (ui/engine_relay.h), relay_.bind(f).
//   - sign-out and close: loads in flight are cut, every outcome is dropped;
//     shutdown() then stops the page's engines and timers.
// Nothing else: no raw queue puts, no worker threads of the page's own, no
// window pointer on another thread.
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
#include "ui/page_host.h"
#include "ui/shared_data.h"

class QVBoxLayout;

namespace tarnwick {
class SupabaseClient;
}

namespace tarnwick::ui {

class Page : public QWidget {
  Q_OBJECT
 public:
  Page(PageHost& win, QString key);
  const QString& key() const { return key_; }
  // The window, as far as a page may ask of it (ui/page_host.h).
  PageHost& win() const { return win_; }
  QVBoxLayout* pageLayout() const { return layout_; }
  // The page header row that _page_header built for this page.
  QWidget* header() const { return header_; }

  // The backend client the window talks through. It outlives every worker, so
  // capture it by reference into a call's work; use it only there, never on
  // the GUI thread.
  SupabaseClient& client() const;

  // Runs `work` on a worker; `done(result)` or `fail(error_text)` on the GUI
  // thread while the page lives and no newer call at `site` was started (see
  // ui/caller.h). For loads.
  template <class Work, class Done, class Fail>
  void call(const QString& site, Work work, Done done, Fail fail) {
    calls_.call(site, std::move(work), std::move(done), std::move(fail));
  }
  // A save, delete or run: every outcome is delivered, in the order of starting.
  template <class Work, class Done, class Fail>
  void ordered(Work work, Done done, Fail fail) {
    calls_.ordered(std::move(work), std::move(done), std::move(fail));
  }
  Caller& calls() { return calls_; }

  // After every shared-data load, on every page (the data is the window's).
  virtual void sharedDataChanged(const SharedData& shared) { (void)shared; }

  // A submission created records (WTNs, dockets) in the backend. A page that
  // lists them gave its load to reloadOnNewRecords: it runs at once when the
  // page is showing, else the next time the page is shown.
  void recordsCreated();
  // The sidebar (or the program) brought this page to the front.
  void pageShown();
  // Records were made since the page last loaded them and it has not been shown since.
  bool recordsStale() const { return records_stale_; }

  // A page may keep its state outside its widgets and build them only when it is
  // first shown (buildWhenShown); then this builds them, once. Showing the page
  // does it too.
  void ensureBuilt();
  bool contentBuilt() const { return content_built_; }
  void setVisible(bool visible) override;

  // Sign-out and close: stop the page's engines and timers; return at once.
  // Their threads, like every worker's, belong to program_threads(): sign-out
  // and the program's exit join them, the newest first, within a bound.
  virtual void shutdown() {}

 protected:
  // Adds the standard page header (title, subtitle) at the top of the page.
  QWidget* addHeader(const QString& title, const QString& subtitle);
  // The page lists records a submission makes: `load` reloads them (see recordsCreated).
  void reloadOnNewRecords(std::function<void()> load) { reload_on_new_records_ = std::move(load); }
  // Called in a page's constructor: its widgets wait for buildContent(), run
  // when the page is first shown (a page's widgets and their style caches are
  // most of its memory, and many pages are never opened in a session).
  void buildWhenShown() { content_built_ = false; }
  virtual void buildContent() {}

 private:
  PageHost& win_;
  QString key_;
  QVBoxLayout* layout_;
  QWidget* header_ = nullptr;
  Caller calls_;
  std::function<void()> reload_on_new_records_;
  bool records_stale_ = false;
  bool content_built_ = true;
};

}  // namespace tarnwick::ui
