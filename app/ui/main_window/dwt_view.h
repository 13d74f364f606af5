#pragma once
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dwt/dwt_list.h"
#include "records.h"
#include "ui/engine_relay.h"
#include "ui/main_window/page.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;
class QVBoxLayout;

namespace tarnwick {
class DwtSubmitEngine;
}

namespace tarnwick::ui {

class Card;
class RecordTable;
class Switch;

// The DWT Submit page (key "dwt"): credentials, scheduled and immediate
// submission through the submit engine, the recent runs, and the movements of
// the last twelve months with their DWT status and readiness. The schedule, the
// engine and the loads run from the start; the widgets are built when the page
// is first shown and then show what is held.
class DwtView : public Page {
  Q_OBJECT
 public:
  explicit DwtView(PageHost& win);
  ~DwtView() override;
  void shutdown() override;
  // The receiver match reads the own profile: filter again when it changes.
  void sharedDataChanged(const SharedData& shared) override;

  static constexpr int kFirstLoadDelayMs = 900;
  static constexpr int kNextRunTickMs = 30000;

  void _start_dwt_engine();
  void _stop_dwt_engine();
  void _on_dwt_auto_toggle();
  void _dwt_submit_now();
  void _on_dwt_run_start();
  void _on_dwt_run_done(const Record& result);
  void _on_dwt_run_error(const QString& message);
  void _on_dwt_status(bool running, const QString& message);
  void _tick_dwt_next_run();
  void _load_dwt_data();
  void _on_dwt_loaded(const Record& wtns, const Record& dockets, const Record& api_code, const Record& log);
  void _dwt_rebuild_log(const Record& log);
  void _apply_dwt_filters();
  void _rebuild_dwt_table(const std::vector<std::size_t>& shown);
  void _show_dwt_readiness(const DwtRecord& rec, const Readiness& readiness);
  void _flag_dwt_resubmit(const DwtRecord& rec);

  // State, for the tests.
  std::optional<bool> _dwt_credentials_ok;
  std::string _dwt_status_filter = std::string(kDwtAttention);
  bool _dwt_show_all_mine = false;
  const std::vector<DwtRecord>& loaded() const { return dwt_all_; }
  const std::vector<std::size_t>& shown() const { return shown_; }
  // When the records shown were loaded (local time); none before the first load.
  std::optional<LocalTime> loadedAt() const { return loaded_at_; }
  DwtSubmitEngine* engine() const { return _dwt_engine.get(); }

  // Widgets, for the tests: null until the page is first shown.
  QPushButton* refreshButton() const { return refresh_btn_; }
  QLabel* bannerLabel() const { return banner_lbl_; }
  Card* banner() const { return banner_; }
  QLabel* statusLabel() const { return status_lbl_; }
  QPushButton* submitButton() const { return submit_btn_; }
  Switch* autoSwitch() const { return auto_switch_; }
  QLabel* nextRunLabel() const { return next_run_lbl_; }
  QLabel* lastRunLabel() const { return last_run_lbl_; }
  QWidget* runsList() const { return runs_box_; }
  QRadioButton* statusButton(std::string_view value) const;
  Switch* allMineSwitch() const { return all_mine_switch_; }
  QLabel* summaryLabel() const { return summary_; }
  RecordTable* table() const { return table_; }
  QTimer* nextRunTimer() const { return tick_timer_; }

 private:
  void buildContent() override;
  void showStatus();
  void showLastRun();
  void showSubmitButton();
  void fillTable();
  QWidget* buildStatusCard(QWidget* parent);
  QWidget* buildRunsCard(QWidget* parent);
  QWidget* buildFilterCard(QWidget* parent);
  QWidget* buildTableCard(QWidget* parent);
  std::shared_ptr<DwtSubmitEngine> makeEngine();
  void setSummary(const QString& text, std::string_view tone);
  void resetSubmitButton();
  void setLastRun(const ColouredText& line);
  // The banner, the last-run line (until a run reports) and "Submit Now" from
  // the one credentials state, so no part of the page tells another story.
  void applyCredentialStory();
  void onTableAction(const QString& action, const Record& row);

  std::vector<DwtRecord> dwt_all_;
  std::optional<LocalTime> loaded_at_;
  bool load_failed_ = false;  // the last load failed (the credentials are unknown then)
  bool submitting_ = false;   // a "Submit Now" run is under way
  // What the widgets show, kept while they wait for the first showing.
  bool auto_on_ = false;  // the auto-submit switch (the saved setting at the start)
  bool engine_running_ = false;
  bool submit_enabled_ = true;
  std::optional<ColouredText> last_run_;  // the last run's report, once a run reported
  Record log_ = Record::array();
  QString next_run_text_;
  QString summary_text_;
  std::string summary_tone_ = "SUBTLE";
  bool table_filled_ = false;  // the table has been drawn from a load
  std::vector<std::size_t> table_shown_;
  std::vector<std::size_t> shown_;
  std::vector<Readiness> readiness_;  // of the shown rows, by record index
  std::shared_ptr<DwtSubmitEngine> _dwt_engine;
  EngineRelay relay_;  // the engine's reports reach the page only while it lives

  QPushButton* refresh_btn_ = nullptr;
  Card* banner_ = nullptr;
  QLabel* banner_lbl_ = nullptr;
  QLabel* status_lbl_ = nullptr;
  QPushButton* submit_btn_ = nullptr;
  Switch* auto_switch_ = nullptr;
  QLabel* next_run_lbl_ = nullptr;
  QLabel* last_run_lbl_ = nullptr;
  QWidget* runs_box_ = nullptr;
  QVBoxLayout* runs_lay_ = nullptr;
  QButtonGroup* status_group_ = nullptr;
  std::vector<QRadioButton*> status_btns_;
  Switch* all_mine_switch_ = nullptr;
  QLabel* summary_ = nullptr;
  RecordTable* table_ = nullptr;
  QTimer* tick_timer_ = nullptr;
};

// Text colour of a label from a palette name or a hex value.
void set_label_colour(QLabel* label, std::string_view colour);

}  // namespace tarnwick::ui
