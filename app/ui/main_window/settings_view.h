#pragma once
// The Settings page (key "settings"): watch folder, CSV format and column
// mapping (with a sample CSV to pick columns from), polling interval, DWT
// schedule and the desktop shortcut. Nothing is stored before Save.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "folder_watch/csv.h"
#include "ui/desktop_shortcut_maker.h"
#include "ui/main_window/page.h"
#include "ui/theme/forms.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QVBoxLayout;

namespace tarnwick {
struct SampleLoad;
}

namespace tarnwick::ui {

class CompanionSettingsRows;

class ElidedLabel;

class SettingsView : public Page {
  Q_OBJECT
 public:
  explicit SettingsView(PageHost& win);

  // Restarts a running folder watch so that it works with the settings just
  // stored, and tells whether one was running. The page that owns the watch
  // installs it; without one, saving restarts nothing.
  using SyncRestart = std::function<bool()>;
  void setSyncRestart(SyncRestart restart) { sync_restart_ = std::move(restart); }
  const SyncRestart& syncRestart() const { return sync_restart_; }

  // What makes the shortcut (its kind is the platform's own unless set).
  DesktopShortcutMaker* shortcutMaker() const { return shortcut_; }

  void _browse_watch_folder();
  // Stores every field in one write on a worker; the saved label (or an
  // error box) follows on the GUI thread.
  void _save_settings();
  // A save is under way.
  bool saving() const { return saving_; }
  void _browse_sample_csv();
  void _on_mapping_combo_change(const std::string& key, const QString& value);
  void _create_desktop_shortcut();

  // Widgets, for the tests.
  QLineEdit* watchFolderEdit() const { return _st_watch_folder; }
  QLineEdit* skipRowsEdit() const { return _st_skip_rows_var; }
  QRadioButton* weightButton(const QString& value) const;
  QLineEdit* pollEdit() const { return _st_poll_var; }
  QRadioButton* dwtModeButton(const QString& value) const;
  QLineEdit* dwtHoursEdit() const { return _st_dwt_hours_var; }
  QLineEdit* dwtTimeEdit() const { return _st_dwt_time_var; }
  QComboBox* mappingCombo(const std::string& key) const;
  ElidedLabel* sampleLabel(const std::string& key) const;
  QLabel* csvStatusLabel() const { return _csv_status_lbl; }
  // Beside "Skip rows at top": says when a sample's header row set it to 1.
  QLabel* headerNoteLabel() const { return header_note_lbl_; }
  // At the top of the card: the settings file could not be read (hidden otherwise).
  QLabel* settingsNoticeLabel() const { return settings_notice_lbl_; }
  QLabel* savedLabel() const { return _settings_saved_lbl; }
  QLabel* shortcutLabel() const { return _shortcut_lbl; }
  QLabel* versionLabel() const { return version_lbl_; }
  QPushButton* browseButton() const { return browse_btn_; }
  QPushButton* loadSampleButton() const { return sample_btn_; }
  QPushButton* shortcutButton() const { return shortcut_btn_; }
  QPushButton* saveButton() const { return save_btn_; }
  CompanionSettingsRows* companionRows() const { return companion_rows_; }
  int csvColumnCount() const { return _csv_col_count; }
  // A picked sample is being read (on a worker: it may sit on a slow share).
  bool sampleLoading() const { return sample_loading_; }

 private:
  QWidget* buildCard(QWidget* parent);
  void buildDataSource(QWidget* card, QVBoxLayout* lay);
  void buildFormatPanel(QWidget* card, QVBoxLayout* lay);
  void buildMapping(QWidget* card, QVBoxLayout* lay);
  void buildSync(QWidget* card, QVBoxLayout* lay);
  void buildDwt(QWidget* card, QVBoxLayout* lay);
  void buildShortcut(QWidget* card, QVBoxLayout* lay);
  void buildSaveRow(QWidget* card, QVBoxLayout* lay);
  void showSaved(bool restarted);
  void saveEnded();
  void sampleRead(const SampleLoad& load);
  void sampleReadEnded();
  void shortcutDone(DesktopShortcutMaker::Outcome outcome, const QString& failure);

  QLineEdit* _st_watch_folder = nullptr;
  QLineEdit* _st_skip_rows_var = nullptr;
  QButtonGroup* _st_weight_unit_var = nullptr;
  QLineEdit* _st_poll_var = nullptr;
  QButtonGroup* _st_dwt_mode_var = nullptr;
  QLineEdit* _st_dwt_hours_var = nullptr;
  QLineEdit* _st_dwt_time_var = nullptr;
  std::map<std::string, QComboBox*> _mapping_combos;
  // Every stored field's widget by its settings key; loaded once, at start.
  Form form_{this};
  std::map<std::string, ElidedLabel*> _mapping_sample_lbls;
  int _csv_col_count = 0;
  std::vector<CsvRow> _csv_data_rows;
  size_t preview_from_ = 1;  // the first of _csv_data_rows the previews show
  bool sample_loading_ = false;
  QLabel* _csv_status_lbl = nullptr;
  QLabel* header_note_lbl_ = nullptr;
  QLabel* settings_notice_lbl_ = nullptr;
  QLabel* _settings_saved_lbl = nullptr;
  QLabel* _shortcut_lbl = nullptr;
  QLabel* version_lbl_ = nullptr;
  QPushButton* browse_btn_ = nullptr;
  QPushButton* sample_btn_ = nullptr;
  QPushButton* shortcut_btn_ = nullptr;
  QPushButton* save_btn_ = nullptr;
  CompanionSettingsRows* companion_rows_ = nullptr;
  QTimer* saved_timer_ = nullptr;
  // One save at a time, off the GUI thread; a save asked for meanwhile runs
  // after it, with the fields as they are then, so the newest values land last.
  bool saving_ = false;
  bool save_again_ = false;
  DesktopShortcutMaker* shortcut_ = nullptr;
  SyncRestart sync_restart_;
};

}  // namespace tarnwick::ui
