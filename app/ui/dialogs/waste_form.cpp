// The waste form: name, EWC code (typed or picked in the browser),
// description, physical form, container and D/R code.
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "data/pick_lists.h"
#include "picklists/waste_choices.h"
#include "ui/dialogs/ewc_browser.h"
#include "ui/dialogs/pick_list_form_parts.h"
#include "ui/dialogs/pick_list_forms.h"
#include "ui/page_host.h"
#include "ui/text.h"
#include "ui/theme/forms.h"
#include "ui/theme/theme.h"

namespace tarnwick::ui {

namespace {

// A negative start index is raised to 0 before it is handed on: -1 becomes 0, 3 stays 3. The boxes
// made here share one object name, so a lookup by that name alone cannot tell them apart.
QComboBox* make_choice(QWidget* parent, const Choices& choices) {
  QComboBox* combo = make_choice_box(choices.items, std::max(choices.start, 0), parent);
  combo->setObjectName(QStringLiteral("WasteChoice"));
  return combo;
}

}  // namespace

// Opens the form without blocking and returns it. A set id in the record makes it an edit,
// otherwise an add. It is also its own way back after a failed save: the save's error callback
// calls it again with the values just sent and the error text. The callbacks keep the address of
// win, so the host must outlive them.
FormDialog* open_waste_form(PageHost& win, const Record& waste, const QString& error) {
  const Record id = field(waste, "id");
  const QString title = is_set(id) ? QStringLiteral("Edit Waste Type") : QStringLiteral("Add Waste Type");
  FormDialog* dlg = new_pick_list_form(win, title, 540, 600, QStringLiteral("Save Waste Type"),
                                       QStringLiteral("WasteForm"));

  Form& form = dlg->form();
  QLineEdit* name =
      dlg->addField(QStringLiteral("WASTE NAME *"),
                    form.bind("waste_name", make_entry(QStringLiteral("Required"), dlg, 38, 11), kAsTyped));

  // EWC code: a free entry beside the browser button, the picked code's
  // description under them.
  QVBoxLayout* fields = dlg->fields();
  // The EWC row is laid out by hand instead of through addField, so its widgets are given the
  // widget that holds the fields layout as their parent.
  QWidget* inner = fields->parentWidget();
  fields->addSpacing(12);
  QLabel* ewc_caption = make_caption(QStringLiteral("EWC CODE"), inner);
  fields->addWidget(ewc_caption);
  fields->addSpacing(4);
  auto* ewc_row = new QHBoxLayout;
  ewc_row->setSpacing(8);
  QLineEdit* ewc =
      form.bind("product_ewc", make_entry(QStringLiteral("e.g. 15 01 01"), inner, 38, 11), kAsTyped);
  ewc->setObjectName(QStringLiteral("EwcEntry"));
  ewc->setFixedWidth(160);
  name_field(ewc_caption, ewc);
  ewc_row->addWidget(ewc);
  QPushButton* browse = make_button(QStringLiteral("Browse EWC…"), "secondary", 130, 38, 10, false, inner);
  browse->setObjectName(QStringLiteral("EwcBrowse"));
  browse->setAutoDefault(true);  // Enter on the focused button opens the browser, not a save
  ewc_row->addWidget(browse);
  ewc_row->addStretch(1);
  fields->addLayout(ewc_row);
  QLabel* ewc_desc = make_label(QString(), 9, false, "SUBTLE", inner);
  ewc_desc->setObjectName(QStringLiteral("EwcDescription"));
  ewc_desc->setWordWrap(true);
  fields->addSpacing(3);
  fields->addWidget(ewc_desc);

  dlg->addField(QStringLiteral("DESCRIPTION"),
                form.bind("waste_description", make_entry(QString(), dlg, 38, 11), kAsTyped));
  // The three choice boxes are not passed to form.bind. Their starting entry comes from the
  // record's value given here, and the save handler reads their current text itself.
  QComboBox* type = dlg->addField(QStringLiteral("WASTE TYPE"),
                                  make_choice(dlg, choices_keeping(kWasteTypes, field(waste, "waste_type"))));
  QComboBox* contained =
      dlg->addField(QStringLiteral("CONTAINED IN"),
                    make_choice(dlg, choices_keeping(kContainerTypes, field(waste, "waste_contained"))));
  QComboBox* dr =
      dlg->addField(QStringLiteral("D/R CODE"),
                    make_choice(dlg, dr_choices(win.shared().dr_codes, field(waste, "recovery_code"))));
  fields->addStretch(1);
  // Load comes after the last bind, so that every bound entry is there to be filled. On a reopen
  // this puts the sent values back.
  form.load(waste);
  if (!error.isEmpty()) dlg->setError(save_error_text(error));

  PageHost* w = &win;
  // The code list is fetched from the shared data inside the lambda, so each click uses the list
  // as it is then, not as it was when the form opened.
  QObject::connect(browse, &QPushButton::clicked, dlg,
                   [w, ewc, ewc_desc, dlg] { _open_ewc_browser(ewc, ewc_desc, dlg, w->shared().ewc_codes); });

  QObject::connect(dlg, &FormDialog::saveRequested, dlg, [dlg, w, id, type, contained, dr] {
    const Record typed = dlg->form().save();
    const WasteSave v =
        waste_to_save({field_text(typed, "waste_name"), field_text(typed, "waste_description"),
                       field_text(typed, "product_ewc"), to_std_string(type->currentText()),
                       to_std_string(contained->currentText()), to_std_string(dr->currentText())});
    // A rejected value leaves the dialog open with the typed text in place, and no save is
    // started.
    if (!v.error.empty()) {
      dlg->setError(to_qstring(v.error));
      return;
    }
    Record reopen = Record::object();
    // The id is copied only when there is one, so a failed add reopens as an add.
    if (is_set(id)) reopen["id"] = id;
    reopen["waste_name"] = v.waste_name;
    reopen["waste_description"] = v.waste_description;
    reopen["product_ewc"] = v.product_ewc;
    reopen["waste_type"] = v.waste_type;
    reopen["waste_contained"] = v.waste_contained;
    reopen["recovery_code"] = v.recovery_code;
    dlg->accept();
    // The dialog is already accepted here, so the work uses copies of id and v and reads no
    // widget.
    run_pick_list_save(
        *w,
        [id, v](SupabaseClient& c) {
          if (is_set(id))
            update_waste(c, text_of(id), v.waste_name, v.waste_description, v.product_ewc, v.waste_type,
                         v.waste_contained, v.recovery_code);
          else
            create_waste(c, v.waste_name, v.waste_description, v.product_ewc, v.waste_type, v.waste_contained,
                         v.recovery_code);
        },
        [w, reopen](const QString& e) { open_waste_form(*w, reopen, e); });
  });
  // The save button was made before the fields: Tab reaches it after them.
  QWidget::setTabOrder(dr, dlg->saveButton());
  dlg->open();
  name->setFocus();
  return dlg;
}

}  // namespace tarnwick::ui
