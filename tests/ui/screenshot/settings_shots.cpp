// The Settings page's extra shots: the whole scrolling card, before and after a
// sample CSV was loaded into the column mapping, and after Save and the shortcut.
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <fstream>

#include "ui/dialogs/prompts.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/settings_view.h"

namespace tarnwick::ui {

namespace {

// Answers the sample picker with one path; every other box is only printed.
class SamplePicker : public DialogPrompter {
 public:
  explicit SamplePicker(QString path) : path_(std::move(path)) {}
  QString open_file(QWidget*, const QString&, const QString&, const QString&) override { return path_; }
  void warning(QWidget*, const QString& t, const QString& x) override { print(t, x); }
  void error(QWidget*, const QString& t, const QString& x) override { print(t, x); }

 private:
  static void print(const QString& t, const QString& x) {
    std::fprintf(stderr, "box: %s: %s\n", qPrintable(t), qPrintable(x));
  }
  QString path_;
};

bool grab_body(SettingsView& view, const QDir& dir, const QString& name) {
  auto* body = view.findChild<QWidget*>(QStringLiteral("SettingsBody"));
  if (!body) return false;
  QCoreApplication::processEvents();  // let the layouts take new texts in
  const QString path = dir.filePath(name);
  const bool ok = body->grab().save(path);
  std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
  return ok;
}

}  // namespace

bool settings_extra_shots(MainWindow& main, const QDir& dir) {
  auto it = main._views.find("settings");
  auto* view = it == main._views.end() ? nullptr : dynamic_cast<SettingsView*>(it->second);
  if (!view) return false;
  main._show_view("settings");
  bool ok = grab_body(*view, dir, QStringLiteral("main_settings_full.png"));

  QTemporaryDir tmp;
  const QString sample = tmp.filePath(QStringLiteral("weighbridge_0312.csv"));
  std::ofstream(sample.toStdString(), std::ios::binary)
      << "Ticket No,Date In,Date Out,Customer Account Name (Full),Vehicle,Product,Gross,Tare,Net\r\n"
         "T-10421,05/03/2025 07:12:09,05/03/2025 07:31:40,Acme Skips Ltd,AB12 CDE,Mixed "
         "C&D,18420,9120,9300\r\n"
         "T-10422,05/03/2025 08:02:51,05/03/2025 08:15:03,Bright Metals,XY63 ZZT,Soil and "
         "stones,26100,11250,14850\r\n";
  SamplePicker picker(sample);
  Prompter* before = set_prompter(&picker);
  view->mappingCombo("col_idx_ticket_id")->setEditText(QStringLiteral("0"));
  view->mappingCombo("col_idx_company_name")->setEditText(QStringLiteral("3"));
  view->mappingCombo("col_idx_net_weight")->setEditText(QStringLiteral("8"));
  view->_browse_sample_csv();
  for (QDeadlineTimer until(20000); view->sampleLoading() && !until.hasExpired();)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ok &= grab_body(*view, dir, QStringLiteral("main_settings_sample.png"));
  // Saved into the screenshot's own home folder; the launcher goes to its desktop.
  QDir().mkpath(QDir::homePath() + QStringLiteral("/Desktop"));
  view->_save_settings();
  view->_create_desktop_shortcut();
  // The save's answer comes back through the queue: the shot shows it, not a race.
  for (QDeadlineTimer until(20000); view->saving() && !until.hasExpired();)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  set_prompter(before);
  ok &= grab_body(*view, dir, QStringLiteral("main_settings_saved.png"));
  return ok;
}

}  // namespace tarnwick::ui
