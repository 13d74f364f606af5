#pragma once
// Shared pieces of the widget tests: a prompter that records every message box
// and answers yes/no questions from a script, a backend for the windows (the
// real client over the in-memory fake, or over the local backend as a fresh
// account), a main window built over it, and a gate that holds a backend call
// until the test opens it.
#include <QString>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/supabase_client.h"
#include "fake_backend.h"
#include "record_qtest.h"
#include "ui/dialogs/prompts.h"
#include "ui/main_window/main_window.h"
#include "ui/services.h"

namespace tarnwick::uitest {

struct Prompt {
  std::string kind;  // "information", "warning", "error", "yes_no", "open_file", ...
  QString title;
  QString text;
};

class ScriptedPrompter : public ui::Prompter {
 public:
  ScriptedPrompter();
  ~ScriptedPrompter() override;
  void answer_yes_no(bool yes) { answers_.push_back(yes); }
  void answer_path(QString p) { paths_.push_back(std::move(p)); }
  const std::vector<Prompt>& prompts() const { return prompts_; }
  int count(const std::string& kind) const;

  void information(QWidget*, const QString& title, const QString& text) override;
  void warning(QWidget*, const QString& title, const QString& text) override;
  void error(QWidget*, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget*, const QString& title, const QString& text) override;
  QString open_file(QWidget*, const QString& title, const QString&, const QString&) override;
  QString save_file(QWidget*, const QString& title, const QString&, const QString&) override;
  QString pick_folder(QWidget*, const QString& title, const QString&) override;

 private:
  QString next_path(const std::string& kind, const QString& title);
  std::vector<Prompt> prompts_;
  std::deque<bool> answers_;
  std::deque<QString> paths_;
  ui::Prompter* previous_;
};

// A latch the GUI thread opens for a worker that waits on it.
class Gate {
 public:
  void open();
  // False when not opened within the time-out.
  bool wait(int timeout_ms = 60000);
  int waiting() const;
  bool wait_for_waiters(int n, int timeout_ms = 60000);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

// The backend a window talks to in a test: the real client and the services
// around it. Workers hold the client by reference, so a Site waits for them
// before it lets the client go.
struct Site {
  std::shared_ptr<SupabaseClient> client;
  std::shared_ptr<ui::Services> services;  // remembered session: stand-ins that remember nothing
  std::string email, password, user_id;
  virtual ~Site();
};

// The client over fake::FakeBackend. Tables answer from `tables` (by name; []
// when absent); `backend->intercept` makes any answer slow, failing or hanging.
// Signed in as the fake's owner unless signed_in is false.
struct FakeSite : Site {
  explicit FakeSite(bool signed_in = true, const std::string& email = "tester@tarnwick.local");
  ~FakeSite() override;
  std::shared_ptr<fake::FakeClock> clock;
  std::shared_ptr<fake::FakeBackend> backend;
  // Set before the window is built: read from worker threads.
  std::map<std::string, Record> tables;
  // Requests whose path starts with /rest/v1/<table>, so far.
  int reads_of(const std::string& table) const;
  // Answers for requests whose path starts with `path_prefix` ("/rest/v1/wtn_notes",
  // "/auth/v1/logout"): a failure with that text, or a wait until the gate
  // opens (then the normal answer). Set before the window is built; they run
  // before any intercept set earlier.
  void fail(const std::string& path_prefix, const std::string& text);
  void hold(const std::string& path_prefix, Gate& gate);
};

// The client over HTTP to the local backend (scripts/backend), signed in as a
// fresh account; nullptr when no backend is configured.
std::shared_ptr<Site> local_site();

// A shown MainWindow over a site. Destroying it closes the window first, then
// waits for the workers, then lets the site go.
struct MainWindowHarness {
  explicit MainWindowHarness(std::shared_ptr<Site> site);
  ~MainWindowHarness();
  ui::MainWindow* operator->() const { return window.get(); }
  // The page of `key`, shown.
  template <class P>
  P* show(const std::string& key) {
    window->_show_view(key);
    return qobject_cast<P*>(window->_views.at(key));
  }
  // True once the first data load has reached the pages.
  bool wait_loaded(int timeout_ms = 60000);
  std::shared_ptr<Site> site;
  std::unique_ptr<ui::MainWindow> window;
  int loads = 0;
};

// Every worker has finished and every result it queued has been handled.
bool settled(ui::MainWindow& w, int timeout_ms = 60000);

// Services of a FakeSite without a window (for the login window and the flow).
std::shared_ptr<FakeSite> fake_site(bool signed_in = true,
                                    const std::string& email = "tester@tarnwick.local");

// True when the environment names a local backend (scripts/test sets it).
// False, too, for a case that ctest runs as a test of its own (named in
// TARNWICK_UI_CASES_ELSEWHERE): the executable's whole run leaves it out.
bool backend_configured();
bool faults_configured();

}  // namespace tarnwick::uitest
