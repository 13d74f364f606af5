#pragma once
// "Edit Staged Record": corrects one staged row's mapped_data. The save runs on
// a worker; on success the dialog closes and `on_saved` runs on the GUI thread.
#include <QDialog>
#include <QString>
#include <functional>
#include <map>
#include <string>

#include "records.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnwick::ui {

class MainWindow;

class StagedRecordEdit : public QDialog {
  Q_OBJECT
 public:
  StagedRecordEdit(MainWindow& win, Record row, std::function<void()> on_saved);

  QLineEdit* entry(const std::string& key) const;
  QLabel* errorLabel() const { return error_lbl_; }
  QPushButton* saveButton() const { return save_btn_; }
  void save();

 private:
  MainWindow& win_;
  Record row_;
  std::function<void()> on_saved_;
  std::map<std::string, QLineEdit*> entries_;
  QLabel* error_lbl_ = nullptr;
  QPushButton* save_btn_ = nullptr;
};

// Opens the dialog modal over the main window (480 × 680, centred) and returns at once.
StagedRecordEdit* open_staged_record_edit(MainWindow& win, const Record& row, std::function<void()> on_saved);

}  // namespace tarnwick::ui
