#include "ui_test_support.h"

#include <chrono>
#include <cstdlib>

namespace tarnwick::uitest {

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

std::shared_ptr<ui::Services> offline_services(const std::string& email) {
  auto s = std::make_shared<ui::Services>();
  s->config_problem = [] { return std::string(); };
  s->can_remember = [](std::string*) { return true; };
  s->load_saved_session = [] { return Record(); };
  s->sign_in_with_password = [email](const std::string&, const std::string&) {
    return Record{{"user", {{"id", "00000000-0000-4000-8000-000000000001"}, {"email", email}}},
                  {"session", {{"access_token", "a"}, {"refresh_token", "r"}}}};
  };
  s->save_session = [](const Record&) {};
  s->clear_saved_session = [] {};
  s->get_user = [email] { return Record{{"id", "00000000-0000-4000-8000-000000000001"}, {"email", email}}; };
  s->sign_out = [] {};
  s->forget_session = [] {};
  s->load_shared_data = [](bool) { return ui::SharedData{}; };
  return s;
}

bool backend_configured() {
  return std::getenv("TARNWICK_SUPABASE_URL") && std::getenv("TARNWICK_SUPABASE_ANON_KEY") &&
         std::getenv("TARNWICK_DB_URL");
}

bool faults_configured() { return backend_configured() && std::getenv("TARNWICK_FAULT_SECRET"); }

}  // namespace tarnwick::uitest
