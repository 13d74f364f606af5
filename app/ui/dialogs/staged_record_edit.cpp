#include "ui/dialogs/staged_record_edit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "backend/supabase_client.h"
#include "data/staging.h"
#include "review/staged_edit.h"
#include "ui/dialogs/prompts.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/sync_calls.h"
#include "ui/theme/theme.h"

namespace tarnwick::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

StagedRecordEdit::StagedRecordEdit(MainWindow& win, Record row, std::function<void()> on_saved)
    : QDialog(&win), win_(win), row_(std::move(row)), on_saved_(std::move(on_saved)) {
  setObjectName(QStringLiteral("StagedRecordEdit"));
  setWindowTitle(QStringLiteral("Edit Staged Record"));
  setModal(true);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(24, 20, 24, 20);
  lay->setSpacing(8);
  lay->addWidget(make_label(QStringLiteral("Edit Staged Record"), 15, true, "TEXT", this));
  auto* hint =
      make_label(QStringLiteral("Correct the data below, then Save. If it still doesn't match a template, "
                                "press Auto Match again or assign one manually."),
                 10, false, "MUTED", this);
  hint->setWordWrap(true);
  hint->setMaximumWidth(420);
  lay->addWidget(hint);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* fields = new QWidget(scroll);
  auto* flay = new QVBoxLayout(fields);
  flay->setContentsMargins(0, 4, 8, 4);
  flay->setSpacing(4);
  const Record& mapped = field(row_, "mapped_data");
  for (const auto& f : review::edit_fields()) {
    auto* caption = make_label(q(review::edit_label(f)), 10, false, "MUTED", fields);
    auto* e = new QLineEdit(q(review::edit_text(field(mapped, f.key))), fields);
    e->setObjectName(QStringLiteral("Edit_") + QString::fromLatin1(f.key));
    e->setPlaceholderText(QString::fromUtf8(f.placeholder));
    e->setAccessibleName(QString::fromUtf8(f.label));
    e->setFixedHeight(32);
    set_font(e, 11);
    caption->setBuddy(e);
    flay->addWidget(caption);
    flay->addWidget(e);
    flay->addSpacing(4);
    entries_[f.key] = e;
  }
  flay->addStretch(1);
  scroll->setWidget(fields);
  lay->addWidget(scroll, 1);

  error_lbl_ = make_label(QString(), 10, false, "RED", this);
  error_lbl_->setObjectName(QStringLiteral("StagedEditError"));
  error_lbl_->setWordWrap(true);
  lay->addWidget(error_lbl_);
  save_btn_ = make_button(QStringLiteral("Save Record"), "primary", 0, 42, 12, true, this);
  save_btn_->setObjectName(QStringLiteral("StagedEditSave"));
  save_btn_->setMinimumWidth(0);
  save_btn_->setMaximumWidth(QWIDGETSIZE_MAX);
  save_btn_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  save_btn_->setDefault(true);
  lay->addWidget(save_btn_);
  connect(save_btn_, &QPushButton::clicked, this, &StagedRecordEdit::save);
}

QLineEdit* StagedRecordEdit::entry(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

void StagedRecordEdit::save() {
  std::map<std::string, std::string> typed;
  for (const auto& [key, e] : entries_) typed[key] = e->text().toStdString();
  const Record mapped = review::apply_edit(field(row_, "mapped_data"), typed);
  if (auto err = review::edit_error(mapped)) {
    error_lbl_->setText(q(*err));
    return;
  }
  error_lbl_->clear();
  const std::string id = field_text(row_, "id");
  call_on_worker(
      win_, this, [id, mapped] { update_staged_record(get_client(), id, mapped, "valid", Record::array()); },
      [this] {
        if (on_saved_) on_saved_();
        accept();
      },
      [this](const QString& e) {
        show_error(this, QStringLiteral("Error"), QStringLiteral("Failed to save record:\n") + e);
      });
}

StagedRecordEdit* open_staged_record_edit(MainWindow& win, const Record& row,
                                          std::function<void()> on_saved) {
  auto* dlg = new StagedRecordEdit(win, row, std::move(on_saved));
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  win._center_dialog(dlg, 480, 680);
  dlg->show();
  return dlg;
}

}  // namespace tarnwick::ui
