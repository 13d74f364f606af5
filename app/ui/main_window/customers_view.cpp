#include "ui/main_window/customers_view.h"

#include "data/pick_lists.h"
#include "picklists/pick_list_cells.h"
#include "ui/dialogs/pick_list_forms.h"

namespace tarnwick::ui {

namespace {
void remove_customer(SupabaseClient& c, const std::string& id) { delete_customer(c, id); }
std::function<QString(const Record&)> cell(const char* key) {
  return [key](const Record& r) { return QString::fromStdString(cell_text(field(r, key))); };
}
}  // namespace

CustomersView::CustomersView(PageHost& win)
    : PickListView(win,
                   {QStringLiteral("customers"), QStringLiteral("Customers"),
                    QStringLiteral("Businesses and contractors"), QStringLiteral("+ Add Customer"), 140,
                    QStringLiteral("No customers yet. Click '+ Add Customer' to add one."),
                    QStringLiteral("Search customers"), QStringLiteral("Name, e-mail, address or role…"),
                    CountNouns{"customer", "customers"}, QStringLiteral("Delete Customer"),
                    QStringLiteral("Delete this customer? This cannot be undone."), remove_customer},
                   {textColumn(QStringLiteral("Business Name"), 240, cell("business_name")),
                    textColumn(QStringLiteral("Email"), 180, cell("default_email")),
                    textColumn(QStringLiteral("Address"), 200, cell("address")),
                    textColumn(QStringLiteral("Roles"), 160, [](const Record& r) {
                      return QString::fromStdString(roles_text(field(r, "roles")));
                    })}) {}

void CustomersView::_rebuild_customers() { rebuild(win().shared()); }

void CustomersView::openForm(const Record& rec) { _open_customer_form(win(), rec); }

}  // namespace tarnwick::ui
