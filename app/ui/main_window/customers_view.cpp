/*
 * Describes one pick-list page, the one for customers, to the generic PickListView: its texts, its
 * columns, how an entry is deleted and which form opens for a row. The base class does the
 * listing; rows come from the customers in the host's shared data.
 */
#include "ui/main_window/customers_view.h"

#include "data/pick_lists.h"
#include "picklists/pick_list_cells.h"
#include "ui/dialogs/pick_list_forms.h"
#include "ui/text.h"

namespace tarnwick::ui {

namespace {
// Fits delete_customer to the form the page description takes: client and id in, nothing out.
void remove_customer(SupabaseClient& c, const std::string& id) { delete_customer(c, id); }
}  // namespace

// Three columns name a record field directly. Roles needs a function, because roles_text first
// turns the field into display text.
CustomersView::CustomersView(PageHost& win)
    : PickListView(win,
                   {QStringLiteral("customers"), QStringLiteral("Customers"),
                    QStringLiteral("Businesses and contractors"), QStringLiteral("+ Add Customer"), 140,
                    QStringLiteral("No customers yet. Click '+ Add Customer' to add one."),
                    QStringLiteral("Search customers"), QStringLiteral("Name, e-mail, address or role…"),
                    CountNouns{"customer", "customers"}, QStringLiteral("Delete Customer"),
                    QStringLiteral("Delete this customer? This cannot be undone."), remove_customer},
                   {cellColumn(QStringLiteral("Business Name"), 240, "business_name"),
                    cellColumn(QStringLiteral("Email"), 180, "default_email"),
                    cellColumn(QStringLiteral("Address"), 200, "address"),
                    textColumn(QStringLiteral("Roles"), 160,
                               [](const Record& r) { return to_qstring(roles_text(field(r, "roles"))); })}) {}

void CustomersView::_rebuild_customers() { rebuild(win().shared()); }

void CustomersView::openForm(const Record& rec) { _open_customer_form(win(), rec); }

}  // namespace tarnwick::ui
