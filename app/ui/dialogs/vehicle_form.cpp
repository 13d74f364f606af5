// The vehicle form: the registration and the vehicle's usual producer, carrier
// and receiver, each a customer, the account's own company or nobody.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "data/pick_lists.h"
#include "picklists/party_choices.h"
#include "ui/dialogs/pick_list_form_parts.h"
#include "ui/dialogs/pick_list_forms.h"
#include "ui/page_host.h"
#include "ui/text.h"
#include "ui/theme/forms.h"
#include "ui/theme/theme.h"
#include "util/unicode.h"

namespace tarnwick::ui {

namespace {

struct PartyField {
  const char* caption;
  VehicleRole role;
};
// The order is relied on below: combos[0], combos[1] and combos[2] are passed to vehicle_to_save()
// as producer, carrier and receiver, and the last one leads the Tab key to the save button.
constexpr std::array<PartyField, 3> kParties = {{
    {"PRODUCER (Waste Generator)", VehicleRole::Producer},
    {"CARRIER (Haulier)", VehicleRole::Carrier},
    {"RECEIVER (Consignee)", VehicleRole::Receiver},
}};

// Writes the id and the own-company flag together, under the same keys the form reads when it
// picks a starting choice, so a reopened form shows the same party.
void put_party(Record& r, VehicleRole role, const PartyPick& pick) {
  const RoleFields f = role_fields(role);
  r[std::string(f.id)] = pick.id;
  r[std::string(f.own)] = pick.own;
}

}  // namespace

// Opens the form for a new vehicle, or for an existing one when the record has an id. It is also
// called again from its own save handler after an error, with a record of what was entered and the
// message to show.
FormDialog* open_vehicle_form(PageHost& win, const Record& vehicle, const QString& error) {
  const Record id = field(vehicle, "id");
  const QString title = is_set(id) ? QStringLiteral("Edit Vehicle") : QStringLiteral("Add Vehicle");
  FormDialog* dlg =
      new_pick_list_form(win, title, 500, 440, QStringLiteral("Save Vehicle"), QStringLiteral("VehicleForm"));
  // The choices and their resolution use the list as it is now, even if a
  // reload arrives while the form is open.
  const Record customers = win.shared().customers;

  Form& form = dlg->form();
  QLineEdit* reg = dlg->addField(
      QStringLiteral("VEHICLE REGISTRATION *"),
      form.bind("vehicle_reg", make_entry(QStringLiteral("e.g. AB12 CDE  or  No Reg"), dlg, 38, 11),
                kAsTyped));

  const std::vector<std::string> choices = party_choices(customers);
  std::array<QComboBox*, 3> combos{};
  for (size_t i = 0; i < kParties.size(); ++i) {
    const RoleFields f = role_fields(kParties[i].role);
    const std::string start = party_start_choice(field(vehicle, f.id), field(vehicle, f.own), customers);
    // The first item of that text: "(None)" and "Own Company" come first.
    const auto at = std::find(choices.begin(), choices.end(), start);
    // A starting text that is not in the list selects index 0; one found third in the list selects
    // index 2.
    auto* combo = make_choice_box(choices, at == choices.end() ? 0 : int(at - choices.begin()), dlg);
    combo->setObjectName(QStringLiteral("PartyChoice"));
    dlg->addField(QString::fromUtf8(kParties[i].caption), combo);
    combos[i] = combo;
  }
  dlg->fields()->addStretch(1);
  // Fills the bound registration entry. The party boxes are not bound to the form, which is why
  // their starting items are set above and their texts are read one by one on saving.
  form.load(vehicle);
  if (!error.isEmpty()) dlg->setError(save_error_text(error));

  PageHost* w = &win;
  // The handler runs after this function has returned, so it copies the id, the boxes' pointers
  // and the customer list. The page host is held by pointer and has to outlive the dialog.
  QObject::connect(dlg, &FormDialog::saveRequested, dlg, [dlg, w, id, combos, customers] {
    const std::string typed_reg = field_text(dlg->form().save(), "vehicle_reg");
    const VehicleSave v = vehicle_to_save(typed_reg, to_std_string(combos[0]->currentText()),
                                          to_std_string(combos[1]->currentText()),
                                          to_std_string(combos[2]->currentText()), customers);
    // Prepared before the dialog closes, so that an error can bring the form back with the same
    // entries. The id is carried over only if there was one, which keeps an edit an edit and an
    // addition an addition.
    Record reopen = Record::object();
    if (is_set(id)) reopen["id"] = id;
    // A registration of spaces alone comes back as an empty entry and not as whatever
    // vehicle_to_save() put in its place.
    reopen["vehicle_reg"] = trim_ws(typed_reg).empty() ? std::string() : v.vehicle_reg;
    put_party(reopen, VehicleRole::Producer, v.producer);
    put_party(reopen, VehicleRole::Carrier, v.carrier);
    put_party(reopen, VehicleRole::Receiver, v.receiver);
    dlg->accept();
    // The dialog is already accepted here, so both callbacks work from copies and leave dlg alone.
    // Whether the id is set decides between updating and creating.
    run_pick_list_save(
        *w,
        [id, v](SupabaseClient& c) {
          if (is_set(id))
            update_vehicle(c, text_of(id), v.vehicle_reg, v.producer.id, v.carrier.id, v.receiver.id,
                           v.producer.own, v.carrier.own, v.receiver.own);
          else
            create_vehicle(c, v.vehicle_reg, v.producer.id, v.carrier.id, v.receiver.id, v.producer.own,
                           v.carrier.own, v.receiver.own);
        },
        [w, reopen](const QString& e) { open_vehicle_form(*w, reopen, e); });
  });
  // The save button was made before the fields: Tab reaches it after them.
  QWidget::setTabOrder(combos[2], dlg->saveButton());
  dlg->open();
  reg->setFocus();
  return dlg;
}

}  // namespace tarnwick::ui
