/*
 * Puts a window under test between two controlled ends: message boxes are recorded and answered
 * from queues, and the client's requests go to an in-memory backend or to a local one. A site
 * builds the client first, then the services that hand it out, and MainWindowHarness builds its
 * window from those services. The harness counts the window's dataLoaded signals, and wait_loaded
 * waits on that count. Workers use the client and the fake's hooks from other threads, so the
 * destructors here wait for them before the members go.
 */
#include "ui_test_support.h"

#include <QtTest>
#include <chrono>
#include <cstdlib>

#include "integration_support.h"

namespace tarnwick::uitest {

// Keeps the prompter that was installed before, for the destructor to put back. Nested prompters
// must therefore go in reverse order of their making.
ScriptedPrompter::ScriptedPrompter() : previous_(ui::set_prompter(this)) {}
ScriptedPrompter::~ScriptedPrompter() { ui::set_prompter(previous_); }

int ScriptedPrompter::count(const std::string& kind) const {
  int n = 0;
  for (const auto& p : prompts_) n += p.kind == kind;
  return n;
}

void ScriptedPrompter::information(QWidget*, const QString& title, const QString& text) {
  prompts_.push_back({"information", title, text});
}
void ScriptedPrompter::warning(QWidget*, const QString& title, const QString& text) {
  prompts_.push_back({"warning", title, text});
}
void ScriptedPrompter::error(QWidget*, const QString& title, const QString& text) {
  prompts_.push_back({"error", title, text});
}
bool ScriptedPrompter::ask_yes_no(QWidget*, const QString& title, const QString& text) {
  prompts_.push_back({"yes_no", title, text});
  if (answers_.empty()) return false;  // an unexpected question is answered No
  const bool yes = answers_.front();
  answers_.pop_front();
  return yes;
}
// The request is recorded even when no path is queued. The null string returned then is what a
// cancelled Qt file dialog gives.
QString ScriptedPrompter::next_path(const std::string& kind, const QString& title) {
  prompts_.push_back({kind, title, {}});
  if (paths_.empty()) return {};
  QString p = paths_.front();
  paths_.pop_front();
  return p;
}
QString ScriptedPrompter::open_file(QWidget*, const QString& title, const QString&, const QString&) {
  return next_path("open_file", title);
}
QString ScriptedPrompter::save_file(QWidget*, const QString& title, const QString&, const QString&) {
  return next_path("save_file", title);
}
QString ScriptedPrompter::pick_folder(QWidget*, const QString& title, const QString&) {
  return next_path("pick_folder", title);
}

void Gate::open() {
  std::lock_guard lock(mu_);
  open_ = true;
  cv_.notify_all();
}

// One condition variable serves both directions: raising waiting_ wakes wait_for_waiters, and
// open() wakes this wait. The count drops again after a time-out too. A gate has no way to close,
// so later waits return true at once.
bool Gate::wait(int timeout_ms) {
  std::unique_lock lock(mu_);
  ++waiting_;
  cv_.notify_all();
  const bool ok = cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return open_; });
  --waiting_;
  return ok;
}

int Gate::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

bool Gate::wait_for_waiters(int n, int timeout_ms) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return waiting_ >= n; });
}

namespace {

std::shared_ptr<ui::Services> stand_in_services(std::shared_ptr<SupabaseClient> client) {
  auto s = std::make_shared<ui::Services>();
  s->config_problem = [] { return std::string(); };
  s->can_remember = [](std::string*) { return true; };
  s->load_saved_session = [] { return Record(); };
  s->save_session = [](const Record&) {};
  s->clear_saved_session = [] {};
  // The lambda holds a plain pointer, so the services do not keep the client alive; the Site that
  // owns both must outlive their use.
  SupabaseClient* c = client.get();
  s->client = [c]() -> SupabaseClient& { return *c; };
  return s;
}

}  // namespace

Site::~Site() {
  // Late workers still hold the client by reference.
  ui::wait_for_workers(120000);
}

FakeSite::FakeSite(bool signed_in, const std::string& mail)
    : clock(std::make_shared<fake::FakeClock>()), backend(std::make_shared<fake::FakeBackend>(clock)) {
  backend->email = mail;
  email = backend->email;
  password = backend->password;
  user_id = backend->user_id;
  backend->rest = [this](const Request& req) {
    const std::string path = fake::FakeBackend::path_of(req.url);
    // "/rest/v1/wtn_notes" gives "wtn_notes". A path shorter than the prefix would make substr
    // throw.
    const std::string table = path.substr(std::string("/rest/v1/").size());
    auto it = tables.find(table);
    const Record rows = it == tables.end() ? Record::array() : it->second;
    // A single row when asked for one, as the service does.
    if (fake::header_of(req, "Accept").find("vnd.pgrst.object") != std::string::npos) {
      // One matching row goes out as a bare object; none, or two and more, give the 406 below.
      if (rows.is_array() && rows.size() == 1) return fake::json_response(200, rows[0]);
      return fake::json_response(
          406,
          Record{{"code", "PGRST116"}, {"message", "JSON object requested, multiple (or no) rows returned"}});
    }
    return fake::json_response(200, rows);
  };
  client =
      std::make_shared<SupabaseClient>("http://127.0.0.1:9", "anon-key", backend, ClientOptions{}, clock);
  services = stand_in_services(client);
  if (signed_in) client->sign_in_with_password(email, password);
}

FakeSite::~FakeSite() {
  // The fake's hooks read this object's tables.
  ui::wait_for_workers(120000);
}

// Compares the whole path and not a prefix, and counts requests of whatever method.
int FakeSite::reads_of(const std::string& table) const {
  int n = 0;
  for (const auto& r : backend->requests()) n += fake::FakeBackend::path_of(r.url) == "/rest/v1/" + table;
  return n;
}

namespace {

bool starts_with_path(const Request& r, const std::string& prefix) {
  return fake::FakeBackend::path_of(r.url).rfind(prefix, 0) == 0;
}

}  // namespace

// The newest rule runs first and hands on to the intercept it replaced when the path does not
// match, so several calls of fail and hold add up.
void FakeSite::fail(const std::string& path_prefix, const std::string& text) {
  auto earlier = backend->intercept;
  backend->intercept = [earlier, path_prefix, text](const Request& r) -> std::optional<Response> {
    if (starts_with_path(r, path_prefix)) throw std::runtime_error(text);
    return earlier ? earlier(r) : std::nullopt;
  };
}

// The gate is held by reference and must outlive the workers that may wait on it. The result of
// wait is ignored: after its 60 seconds the request goes on as if the gate had opened.
void FakeSite::hold(const std::string& path_prefix, Gate& gate) {
  auto earlier = backend->intercept;
  backend->intercept = [earlier, path_prefix, &gate](const Request& r) -> std::optional<Response> {
    if (starts_with_path(r, path_prefix)) gate.wait();
    return earlier ? earlier(r) : std::nullopt;
  };
}

// Workers come first because they fill the queue; qWaitFor then runs the event loop until it is
// empty. Each half has the full time-out, so the call can take twice timeout_ms.
bool settled(ui::MainWindow& w, int timeout_ms) {
  return ui::wait_for_workers(timeout_ms) &&
         QTest::qWaitFor([&] { return w._gui_q->pending() == 0; }, timeout_ms);
}

std::shared_ptr<FakeSite> fake_site(bool signed_in, const std::string& email) {
  return std::make_shared<FakeSite>(signed_in, email);
}

std::shared_ptr<Site> local_site() {
  if (!backend_configured()) return nullptr;
  auto site = std::make_shared<Site>();
  const auto account = tarnwick::testing::create_account();
  site->email = account.email;
  site->password = account.password;
  site->user_id = account.user_id;
  const InstallationSettings install = load_installation_settings();
  site->client = std::make_shared<SupabaseClient>(install.url, install.anon_key);
  site->services = stand_in_services(site->client);
  site->client->sign_in_with_password(account.email, account.password);
  return site;
}

MainWindowHarness::MainWindowHarness(std::shared_ptr<Site> s)
    : site(std::move(s)), window(new ui::MainWindow(site->services)) {
  // Connected before the window is shown, so that a load which ends early is counted.
  QObject::connect(window.get(), &ui::MainWindow::dataLoaded, window.get(), [this] { ++loads; });
  window->show();
  if (!QTest::qWaitForWindowExposed(window.get())) qWarning("main window not exposed");
}

MainWindowHarness::~MainWindowHarness() {
  // The site is still a member here, so the client outlives both the window and the workers waited
  // for next.
  window.reset();
  ui::wait_for_workers(120000);
}

bool MainWindowHarness::wait_loaded(int timeout_ms) {
  return QTest::qWaitFor([this] { return loads > 0; }, timeout_ms);
}

namespace {

bool runs_elsewhere() {
  const char* list = std::getenv("TARNWICK_UI_CASES_ELSEWHERE");
  const char* current = QTest::currentTestFunction();
  // Without the variable, or outside a running test function, the case counts as belonging to this
  // run.
  if (!list || !current) return false;
  const QString name = QString::fromUtf8(current);
  return QString::fromUtf8(list).split(u',', Qt::SkipEmptyParts).contains(name);
}

}  // namespace

bool backend_configured() {
  if (runs_elsewhere()) {
    qInfo("%s runs as a ctest test of its own", QTest::currentTestFunction());
    return false;
  }
  return std::getenv("TARNWICK_SUPABASE_URL") && std::getenv("TARNWICK_SUPABASE_ANON_KEY") &&
         std::getenv("TARNWICK_DB_URL");
}

bool faults_configured() { return backend_configured() && std::getenv("TARNWICK_FAULT_SECRET"); }

}  // namespace tarnwick::uitest
