#pragma once
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "movements/movement_list.h"
#include "records.h"
#include "ui/main_window/page.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tarnwick::ui {

class DateDropDown;
class RecordTable;

// The Waste Movements page (key "movements"): the account's WTNs and dockets,
// newest first, filtered on the GUI thread over what was loaded; loads at
// start-up (800 ms after the build), on "Refresh", on "Load More" and, after a
// submission made records, the next time it is shown. Its widgets are built
// when it is first shown; what loaded before then is held and shown then.
class MovementsView : public Page {
  Q_OBJECT
 public:
  explicit MovementsView(PageHost& win);

  static constexpr int kFirstLoadDelayMs = 800;

  void _load_movements();
  void _movements_load_more();
  void _on_movements_loaded(const Record& wtns, const Record& dockets);
  void _apply_custom_range();
  DateRange _custom_range_dates() const;
  void _apply_movement_filters();
  void _rebuild_movements_table(const std::vector<std::size_t>& shown);
  // Asks for a file and writes the shown rows to it as CSV, on a worker; the
  // button reads "Exporting…" meanwhile, and the result follows in a box.
  void _export_movements_csv();
  bool exporting() const { return exporting_; }
  // Writes the bytes to the file, replacing it whole; gives the failure's text
  // (empty on success). Runs on a worker. For tests that watch the writing.
  using ExportWriter = std::function<QString(const QString& path, const std::string& bytes)>;
  void setExportWriter(ExportWriter writer) { export_writer_ = std::move(writer); }

  // State, for the tests.
  int _mv_limit = kMovementsLimitStep;
  bool _mv_hit_limit = false;
  const MovementList& loaded() const { return mv_all_; }
  const MovementFilter& filter() const { return filter_; }
  const std::vector<std::size_t>& shown() const { return shown_; }
  // When the records shown were loaded (local time); none before the first load.
  std::optional<LocalTime> loadedAt() const { return loaded_at_; }

  // Widgets, for the tests: null until the page is first shown.
  QPushButton* refreshButton() const { return refresh_btn_; }
  QPushButton* exportButton() const { return export_btn_; }
  QPushButton* loadMoreButton() const { return load_more_btn_; }
  QPushButton* applyRangeButton() const { return apply_range_btn_; }
  QRadioButton* presetButton(std::string_view key) const;
  QLineEdit* fromEdit() const { return from_edit_; }
  QLineEdit* toEdit() const { return to_edit_; }
  DateDropDown* fromCalendar() const { return from_cal_; }
  DateDropDown* toCalendar() const { return to_cal_; }
  QComboBox* customerCombo() const { return customer_combo_; }
  QComboBox* productCombo() const { return product_combo_; }
  QLineEdit* searchEdit() const { return search_edit_; }
  QLabel* summaryLabel() const { return summary_; }
  RecordTable* table() const { return table_; }

 private:
  void buildContent() override;
  void fillChoices();
  void fillTable();
  void filterTable();  // the rows of visible_, the empty text and "Load More"
  QWidget* buildFilterCard(QWidget* parent);
  QWidget* buildTableCard(QWidget* parent);
  void setSummary(const QString& text, std::string_view tone);
  void setChoices(QComboBox* combo, const std::vector<std::string>& choices, std::string& current);
  void choosePreset(std::string_view key);

  MovementList mv_all_;
  MovementFilter filter_;
  std::vector<std::size_t> shown_;
  std::vector<char> visible_;  // by record index
  bool loaded_once_ = false;
  std::optional<LocalTime> loaded_at_;
  bool exporting_ = false;
  ExportWriter export_writer_;
  // What the widgets show, kept while they wait for the first showing.
  QString summary_text_;
  std::string summary_tone_ = "SUBTLE";
  std::vector<std::string> customer_choices_, product_choices_;

  QPushButton* refresh_btn_ = nullptr;
  QPushButton* export_btn_ = nullptr;
  QButtonGroup* presets_ = nullptr;
  std::vector<QRadioButton*> preset_btns_;
  QLineEdit* from_edit_ = nullptr;
  QLineEdit* to_edit_ = nullptr;
  DateDropDown* from_cal_ = nullptr;
  DateDropDown* to_cal_ = nullptr;
  QPushButton* apply_range_btn_ = nullptr;
  QComboBox* customer_combo_ = nullptr;
  QComboBox* product_combo_ = nullptr;
  QLineEdit* search_edit_ = nullptr;
  QLabel* summary_ = nullptr;
  RecordTable* table_ = nullptr;
  QPushButton* load_more_btn_ = nullptr;
};

}  // namespace tarnwick::ui
