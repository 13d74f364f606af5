#pragma once
// Shared pieces of the widget tests: a prompter that records every message box
// and answers yes/no questions from a script, services that never reach a
// backend, and a gate that holds a fake backend call until the test opens it.
#include <QString>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/dialogs/prompts.h"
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

// Services for a signed-in user that never touch the network: a fixed user,
// empty data, a sign-out that succeeds.
std::shared_ptr<ui::Services> offline_services(const std::string& email = "tester@tarnwick.local");

// True when the environment names a local backend (scripts/test sets it).
bool backend_configured();
bool faults_configured();

}  // namespace tarnwick::uitest
