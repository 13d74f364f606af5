/*
 * Lets the user correct the mapped data of one staged record. The constructor makes one entry per
 * editable field and keeps it in entries_ under the field's key; save() reads the entries back,
 * merges them into the data from row_ and checks the result. Only data that passes is sent to the
 * backend. The dialog stays open until the write succeeds, so after a failure the typed text is
 * still there to try again.
 */
#include "ui/dialogs/staged_record_edit.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "data/staging.h"
#include "review/staged_edit.h"
#include "ui/dialogs/prompts.h"
#include "ui/page_host.h"
#include "ui/text.h"
#include "ui/theme/theme.h"

namespace tarnwick::ui {

namespace {}  // namespace

StagedRecordEdit::StagedRecordEdit(PageHost& win, Record row, std::function<void()> on_saved)
    : FormDialog(win, QStringLiteral("Edit Staged Record"), QStringLiteral("Edit Staged Record"), 480, 680,
                 QStringLiteral("Save Record")),
      row_(std::move(row)),
      on_saved_(std::move(on_saved)) {
  setObjectName(QStringLiteral("StagedRecordEdit"));
  auto* hint =
      make_label(QStringLiteral("Correct the data below, then Save. If it still doesn't match a template, "
                                "press Auto Match again or assign one manually."),
                 10, false, "MUTED", this);
  hint->setWordWrap(true);
  hint->setMaximumWidth(420);
  fields()->addWidget(hint);
  // Read from row_, as the parameter has already been moved from. The reference points into the
  // member, which stays unchanged while the entries are filled.
  const Record& mapped = field(row_, "mapped_data");
  for (const auto& f : review::edit_fields()) {
    QLineEdit* e = make_entry(QString::fromUtf8(f.placeholder), this, 32, 11);
    e->setObjectName(QStringLiteral("Edit_") + QString::fromLatin1(f.key));
    e->setText(to_qstring(review::edit_text(field(mapped, f.key))));
    addField(to_qstring(review::edit_label(f)), e, 8);
    entries_[f.key] = e;
  }
  fields()->addStretch(1);
  connect(this, &FormDialog::saveRequested, this, &StagedRecordEdit::save);
}

// Gives null for a key that is not among the editable fields.
QLineEdit* StagedRecordEdit::entry(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

void StagedRecordEdit::save() {
  std::map<std::string, std::string> typed;
  for (const auto& [key, e] : entries_) typed[key] = e->text().toStdString();
  // Each save starts from the row as it was opened, because row_ is not updated here. A second try
  // after a failure therefore applies the current entries to the original data, not to the earlier
  // attempt.
  const Record mapped = review::apply_edit(field(row_, "mapped_data"), typed);
  if (auto err = review::edit_error(mapped)) {
    setError(to_qstring(*err));
    return;
  }
  // Clears the message of an earlier refused attempt before the write goes out.
  setError({});
  // The id and the mapped data are copied into the write, so the worker does not touch the dialog
  // or its entries.
  const std::string id = field_text(row_, "id");
  // The save button stays usable while a save is out; every save's answer is
  // delivered in turn, so one that went through is never hidden by a later failure.
  calls().ordered(
      [&c = win().client(), id, mapped] { update_staged_record(c, id, mapped, "valid", Record::array()); },
      [this] {
        // The callback may be empty. It runs before accept(), so the dialog is still open while
        // the caller reacts.
        if (on_saved_) on_saved_();
        accept();
      },
      [this](const QString& e) {
        show_error(this, QStringLiteral("Error"), QStringLiteral("Failed to save record:\n") + e);
      });
}

StagedRecordEdit* open_staged_record_edit(PageHost& win, const Record& row, std::function<void()> on_saved) {
  auto* dlg = new StagedRecordEdit(win, row, std::move(on_saved));
  dlg->open();
  return dlg;
}

}  // namespace tarnwick::ui
