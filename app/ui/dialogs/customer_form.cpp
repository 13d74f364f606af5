// The customer form: name, addresses, registration numbers and roles.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <string_view>
#include <vector>

#include "data/pick_lists.h"
#include "picklists/customer_entry.h"
#include "ui/dialogs/pick_list_form_parts.h"
#include "ui/dialogs/pick_list_forms.h"
#include "ui/page_host.h"
#include "ui/text.h"
#include "ui/theme/forms.h"
#include "ui/theme/theme.h"

namespace tarnwick::ui {

namespace {

// One captioned entry. The key is the name the entry is bound under, and reopen_record() writes
// the same names, so the two must change together or a reopened form loses that field.
struct TextField {
  const char* caption;
  const char* key;
  const char* placeholder;
};

// Top to bottom; the broker number comes under the roles, on its own.
constexpr TextField kFields[] = {
    {"BUSINESS NAME *", "business_name", "Required"},
    {"ADDRESS", "address", ""},
    {"POSTCODE", "postcode", ""},
    {"EMAIL", "default_email", ""},
    {"CC EMAIL", "cc_email", ""},
    {"WASTE LICENCE NO.", "waste_license_no", ""},
    {"SIC CODE", "sic_code", ""},
    {"WASTE CARRIER NO.", "waste_carrier_no", ""},
};

// What the reopened form shows after a refused write: the values as saved.
Record reopen_record(const Record& id, const CustomerSave& save) {
  const CustomerEntry& v = save.values;
  Record r = Record::object();
  // Left out for a new customer: open_customer_form() tells editing from adding by this field, so
  // a refused creation reopens as "Add Customer" and a refused update as "Edit Customer".
  if (is_set(id)) r["id"] = id;
  r["business_name"] = v.business_name;
  r["address"] = v.address;
  r["postcode"] = v.postcode;
  r["default_email"] = v.default_email;
  r["cc_email"] = v.cc_email;
  r["waste_license_no"] = v.waste_license_no;
  r["sic_code"] = v.sic_code;
  r["waste_carrier_no"] = v.waste_carrier_no;
  r["broker_reg_no"] = v.broker_reg_no;
  r["roles"] = save.roles;
  return r;
}

}  // namespace

// Builds the form, binds its entries, loads the record into them and returns the open dialog
// without waiting for the user. Saving happens later in the saveRequested handler: it checks the
// input, closes the dialog and passes the write on. If the write is refused, this function is
// called again with the entered values and the error text.
FormDialog* open_customer_form(PageHost& win, const Record& customer, const QString& error) {
  // Kept as a copy, since the save handler needs it long after the caller's record may be gone.
  const Record id = field(customer, "id");
  const bool editing = is_set(id);
  const QString title = editing ? QStringLiteral("Edit Customer") : QStringLiteral("Add Customer");
  FormDialog* dlg = new_pick_list_form(win, title, 540, 660, QStringLiteral("Save Customer"),
                                       QStringLiteral("CustomerForm"));
  Form& form = dlg->form();

  QLineEdit* first = nullptr;
  for (const TextField& f : kFields) {
    QLineEdit* e =
        dlg->addField(QString::fromUtf8(f.caption),
                      form.bind(f.key, make_entry(QString::fromUtf8(f.placeholder), dlg, 38, 11), kAsTyped));
    // The topmost entry gets the focus at the end. kFields is not empty, so the pointer is set by
    // then.
    if (!first) first = e;
  }

  // The four roles in a row; a box is green while ticked (style sheet).
  auto* roles_row = new QWidget(dlg);
  roles_row->setObjectName(QStringLiteral("CustomerRoles"));
  auto* roles_lay = new QHBoxLayout(roles_row);
  roles_lay->setContentsMargins(0, 0, 0, 0);
  roles_lay->setSpacing(4);
  // Filled in the order of kCustomerRoles, which is what lets kBrokerRole serve as an index below.
  // Reordering the roles means checking that constant too.
  std::vector<QAbstractButton*> boxes;
  for (const std::string_view role : kCustomerRoles) {
    const QString name = to_qstring(role);
    auto* box = new QCheckBox(name, roles_row);
    box->setObjectName(QStringLiteral("CustomerRole"));
    box->setProperty("value", name);
    set_font(box, 11);
    roles_lay->addWidget(box);
    boxes.push_back(box);
  }
  form.bind("roles", boxes);
  roles_lay->addStretch(1);
  dlg->addField(QStringLiteral("ROLES"), roles_row);

  // Shown only while "Broker" is ticked; keeps its text while hidden.
  QLineEdit* broker = form.bind("broker_reg_no", make_entry(QString(), dlg, 38, 11), kAsTyped);
  QWidget* broker_row = field_row(QStringLiteral("BROKER REG NO."), broker, dlg);
  broker_row->setObjectName(QStringLiteral("BrokerRow"));
  broker_row->setContentsMargins(0, 12, 0, 0);
  dlg->fields()->addWidget(broker_row);
  dlg->fields()->addStretch(1);
  // Loaded only once every entry and box is bound, the broker entry included.
  form.load(customer);
  // Set by hand because toggled fires only on a change: for a customer who is not a broker the box
  // stays unticked, no signal comes, and the row would stay visible.
  broker_row->setVisible(boxes[kBrokerRole]->isChecked());
  QObject::connect(boxes[kBrokerRole], &QAbstractButton::toggled, broker_row, &QWidget::setVisible);
  if (!error.isEmpty()) dlg->setError(save_error_text(error));

  // The handlers copy this pointer and use it after this function has returned, so the host has to
  // outlive a running save.
  PageHost* w = &win;
  QObject::connect(dlg, &FormDialog::saveRequested, dlg, [dlg, w, id] {
    const CustomerSave save = customer_to_save(customer_entry_from(dlg->form().save()));
    // Refused input stops here with the dialog still open; nothing has been closed or sent yet.
    if (!save.error.empty()) {
      dlg->setError(to_qstring(save.error));
      return;
    }
    // Plain values only from here: the dialog is gone before the write ends.
    const Record reopen = reopen_record(id, save);
    // Closed only after the values were copied into save and reopen. A failure later opens a new
    // form and does not bring this one back.
    dlg->accept();
    run_pick_list_save(
        *w,
        [id, save](SupabaseClient& c) {
          const CustomerEntry& v = save.values;
          // The id alone chooses between updating and creating; both calls take the same values
          // and roles in the same order.
          if (is_set(id))
            update_customer(c, text_of(id), v.business_name, v.address, v.postcode, v.default_email,
                            v.cc_email, v.waste_license_no, v.sic_code, v.waste_carrier_no, v.broker_reg_no,
                            save.roles);
          else
            create_customer(c, v.business_name, v.address, v.postcode, v.default_email, v.cc_email,
                            v.waste_license_no, v.sic_code, v.waste_carrier_no, v.broker_reg_no, save.roles);
        },
        [w, reopen](const QString& e) { open_customer_form(*w, reopen, e); });
  });
  // The save button was made before the fields: Tab reaches it after them.
  QWidget::setTabOrder(broker, dlg->saveButton());
  dlg->open();
  first->setFocus();
  return dlg;
}

}  // namespace tarnwick::ui
