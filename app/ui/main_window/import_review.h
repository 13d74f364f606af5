#pragma once
// The Import Review card of the Sync page: the staged rows of the Import queue,
// the Show filter, tick boxes, the edit dialog, deleting and clearing rows,
// matching rows to templates and submitting them as WTNs and dockets.
#include <QString>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "records.h"
#include "review/review_actions.h"
#include "ui/caller.h"
#include "ui/theme/widgets.h"
#include "util/cancel.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

namespace tarnwick::ui {

class PageHost;
class RecordTable;
class SyncView;

class ImportReview : public Card {
  Q_OBJECT
 public:
  // _build_ir_section: built once with the Sync page; the first load follows 700 ms later.
  ImportReview(SyncView& page, PageHost& win);

  void _load_ir_data();
  // A completed load: replaces the templates and rows and rebuilds the table.
  void _on_ir_loaded(Record templates, Record records);
  void _rebuild_ir_table();
  void _refresh_ir_after_sync();
  void _open_ir_edit_dialog(const Record& row);
  void _ir_toggle_all(bool on);
  void _delete_ir_selected();
  void _clear_ir_invalid();
  void _apply_ir_template();
  void _auto_match_ir();
  void _auto_match_ir_silent();
  void _process_all_matched();
  void _process_no_template();
  void _show_process_result(const Record& result);
  // The Show filter: "attention", "matched", "processed" or "" (All).
  void setStatusFilter(const QString& filter);
  // Sign-out and close: no more timers.
  void shutdown();

  // The pending refresh after a sync: cancelled and scheduled again by every
  // activity entry, so a burst gives one refresh.
  void scheduleRefreshAfterSync(int delay_ms);
  bool refreshPending() const;

  // State, for the page and the tests.
  const Record& records() const { return ir_records_; }
  const Record& templates() const { return ir_templates_; }
  bool fromSync() const { return ir_from_sync_; }
  int loadsCompleted() const { return loads_completed_; }
  bool submitting() const { return submitting_; }
  // Stops the submission under way after the rows being written (the batch in
  // flight is answered first; rows not yet sent stay queued), then runs
  // `after` instead of showing the result. Without a submission, runs it now.
  void stopSubmissionThen(std::function<void()> after);

  QLabel* countLabel() const { return count_lbl_; }
  QLabel* duplicateLabel() const { return dupe_lbl_; }
  QPushButton* refreshButton() const { return refresh_btn_; }
  QPushButton* submitAssignedButton() const { return submit_assigned_btn_; }
  QPushButton* submitWithoutButton() const { return submit_without_btn_; }
  QPushButton* autoMatchButton() const { return auto_match_btn_; }
  QPushButton* applyButton() const { return apply_btn_; }
  QPushButton* deleteButton() const { return delete_btn_; }
  QPushButton* clearInvalidButton() const { return clear_btn_; }
  QComboBox* templateCombo() const { return tmpl_combo_; }
  QRadioButton* filterButton(const QString& filter) const;
  RecordTable* table() const { return table_; }
  QProgressBar* progressBar() const { return progress_; }

 signals:
  // A load completed and the table was rebuilt.
  void loaded();
  // A submission's result box was closed.
  void processed();

 private:
  void setCount(const QString& text, std::string_view tone);
  void runSubmission(Record rows, QPushButton* button, const QString& idle_text);
  void endSubmission(QPushButton* button, const QString& idle_text);
  void assignPairs(review::AutoMatchPlan plan, bool silent);
  bool eventFilter(QObject* watched, QEvent* e) override;

  SyncView& page_;
  PageHost& win_;
  Caller calls_;
  Record ir_records_ = Record::array();
  Record ir_templates_ = Record::array();
  std::map<std::string, std::string> ir_template_map_;     // name → id
  std::map<std::string, std::string> ir_template_id_map_;  // id → name
  std::string ir_status_filter_;
  bool ir_from_sync_ = false;
  bool submitting_ = false;
  std::shared_ptr<CancelFlag> submit_stop_;
  std::function<void()> after_submission_;
  bool stopped_ = false;
  int loads_completed_ = 0;
  std::shared_ptr<std::set<std::string>> dupe_ids_ = std::make_shared<std::set<std::string>>();

  QLabel* count_lbl_ = nullptr;
  QLabel* dupe_lbl_ = nullptr;
  QPushButton* refresh_btn_ = nullptr;
  QButtonGroup* filter_group_ = nullptr;
  QPushButton* submit_assigned_btn_ = nullptr;
  QPushButton* submit_without_btn_ = nullptr;
  QPushButton* auto_match_btn_ = nullptr;
  QComboBox* tmpl_combo_ = nullptr;
  QPushButton* apply_btn_ = nullptr;
  QPushButton* delete_btn_ = nullptr;
  QPushButton* clear_btn_ = nullptr;
  QProgressBar* progress_ = nullptr;
  RecordTable* table_ = nullptr;
  QTimer* ir_refresh_after_ = nullptr;  // _ir_refresh_after_id
};

}  // namespace tarnwick::ui
