#pragma once
// The program's one working window: header bar, sidebar, the content area with
// every page built once (the pick-list, template and settings pages when first
// opened; Waste Movements and DWT Submit at once, their widgets when first
// shown), the account data several pages share, the GUI queue through which
// workers hand results back, the clock, sign-out and close.
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records.h"
#include "ui/caller.h"
#include "ui/gui_queue.h"
#include "ui/main_window/page_map.h"
#include "ui/page_host.h"
#include "ui/services.h"
#include "ui/shared_data.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace tarnwick {
class SupabaseClient;
}

namespace tarnwick::ui {

class Page;
class SyncView;

class MainWindow : public QWidget, public PageHost {
  Q_OBJECT
 public:
  explicit MainWindow(std::shared_ptr<const Services> services = default_services(),
                      QWidget* parent = nullptr);
  ~MainWindow() override;

  // ---- Window state (the names the pages use) ----
  // customers, vehicles, wastes, import_templates, season_tickets, own_profile,
  // ewc_codes, dr_codes: replaced as a whole by each data load.
  const SharedData& shared() const override { return shared_; }
  // Pages the user has not opened yet are built when first asked for (page_map.h).
  PageMap _views;
  std::map<std::string, QPushButton*> _nav_btns;
  std::optional<std::string> _active_nav;
  std::shared_ptr<GuiQueue> _gui_q;
  QTimer* _clock_timer = nullptr;      // _clock_after_id
  QTimer* _countdown_timer = nullptr;  // _countdown_after_id (the Sync page's tick)

  // ---- Operations ----
  void _show_view(const std::string& key);
  // The standard page heading, added to `parent`'s layout; gives the row so a
  // page can add its buttons at the right end (its layout is a QHBoxLayout).
  QWidget* _page_header(QWidget* parent, const QString& title, const QString& subtitle = {}) override;
  // Reloads the shared data on a worker; then every page's sharedDataChanged.
  // Of two overlapping loads the later start wins, whichever finishes last.
  void _load_data() override;
  // Tells every page of the data held now.
  void _populate_list_tabs();
  // A submission created records: every page hears of it (Page::recordsCreated).
  void _records_created() override;
  // The page at the front, or null.
  Page* shownPage() const override;
  void _center_dialog(QWidget* dlg, int w, int h) override;
  void _tick_clock();
  void _sign_out();
  void on_close();
  // Asked when the user closes the window; true hides it instead (the tray
  // keeps the program going).
  void setCloseToTray(std::function<bool()> ask) { close_to_tray_ = std::move(ask); }
  // Ends the program through the normal close, never to the tray.
  void quit();

  // Where the pages' work comes back: dropped once the window is gone (or
  // signed out); the hub ends loads in flight at sign-out and close.
  CallRoute route() const override { return CallRoute{_gui_q, lifeline_.guard(), hub_}; }
  GuiQueue::Guard guard() const { return lifeline_.guard(); }
  const std::shared_ptr<const Services>& services() const { return services_; }
  // The backend client every page talks through (see Page::client()).
  SupabaseClient& client() const override { return *client_; }
  QWidget* widget() override { return this; }
  // The window's own calls (and a dialog's, when it has no Caller of its own).
  Caller& calls() override { return calls_; }
  // A stop to run at sign-out and close (the pages' engines register theirs).
  void add_shutdown(std::function<void()> stop) { shutdowns_.push_back(std::move(stop)); }

  // Sign-out and close are over: timers, engines and the queue are stopped.
  bool stopped() const { return stopped_; }
  bool signingOut() const { return signing_out_; }

  // Widgets, for the tests.
  QLabel* emailLabel() const { return email_lbl_; }
  QLabel* clockLabel() const { return clock_lbl_; }
  QPushButton* settingsButton() const { return settings_btn_; }
  QPushButton* signOutButton() const { return sign_out_btn_; }
  QStackedWidget* contentArea() const { return content_; }
  SyncView* syncView() const;

  static constexpr int kGuiQueueIntervalMs = 50;

 signals:
  // Sign-out is done; `server_failure` is empty unless the service could not be told.
  void signedOut(const QString& server_failure);
  // The user closed the window: the program ends.
  void closed();
  // A data load arrived and the lists were replaced.
  void dataLoaded();

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void buildHeader(QWidget* bar);
  void buildSidebar(QWidget* bar);
  void buildPages();
  Page* buildPage(const std::string& key);
  void fetchEmail();
  void stopEngines();
  void stopQueue();
  void finishSignOut(const QString& server_failure);
  void beginSignOut();
  // A submission is writing: asks whether to leave once its rows in flight are
  // answered; true when the caller must wait (the leaving then follows by itself).
  bool waitForSubmission(const QString& question, std::function<void()> then);

  std::shared_ptr<const Services> services_;
  SupabaseClient* client_;
  SharedData shared_;
  std::shared_ptr<CallHub> hub_ = std::make_shared<CallHub>();
  Lifeline lifeline_;       // the pages' results; cut at sign-out and close
  Lifeline exit_lifeline_;  // the sign-out's own result
  Caller calls_;            // e-mail and data load
  Caller exit_calls_;       // sign-out
  GuiQueueDrainer* drainer_ = nullptr;
  std::vector<std::function<void()>> shutdowns_;
  bool stopped_ = false;
  bool data_loaded_ = false;  // a page built later is told of the data at once
  bool signing_out_ = false;
  bool leaving_ = false;  // closed by sign-out, not by the user
  bool waiting_for_submission_ = false;
  bool quitting_ = false;
  std::function<bool()> close_to_tray_;

  QLabel* email_lbl_ = nullptr;
  QLabel* clock_lbl_ = nullptr;
  QPushButton* settings_btn_ = nullptr;
  QPushButton* sign_out_btn_ = nullptr;
  QStackedWidget* content_ = nullptr;
};

}  // namespace tarnwick::ui
