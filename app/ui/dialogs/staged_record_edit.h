#pragma once
// "Edit Staged Record": corrects one staged row's mapped_data. The save runs on
// a worker; on success the dialog closes and `on_saved` runs on the GUI thread.
#include <QString>
#include <functional>
#include <map>
#include <string>

#include "records.h"
#include "ui/theme/forms.h"

class QLineEdit;

namespace tarnwick::ui {

class PageHost;

class StagedRecordEdit : public FormDialog {
  Q_OBJECT
 public:
  StagedRecordEdit(PageHost& win, Record row, std::function<void()> on_saved);

  QLineEdit* entry(const std::string& key) const;
  QLabel* errorLabel() const { return errorLine(); }
  void save();

 private:
  Record row_;
  std::function<void()> on_saved_;
  std::map<std::string, QLineEdit*> entries_;
};

// Opens the dialog modal over the main window (480 × 680, centred) and returns at once.
StagedRecordEdit* open_staged_record_edit(PageHost& win, const Record& row, std::function<void()> on_saved);

}  // namespace tarnwick::ui
