/*
 * Sets up the generic pick-list page for waste types: the constructor passes PickListView the
 * texts, the delete function and five columns, each naming the record key it shows. Rows come from
 * the shared account data and need no lookup in another list, so a rebuild is a single showRows
 * call.
 */
#include "ui/main_window/wastes_view.h"

#include "data/pick_lists.h"
#include "ui/dialogs/pick_list_forms.h"

namespace tarnwick::ui {

namespace {
void remove_waste(SupabaseClient& c, const std::string& id) { delete_waste(c, id); }
}  // namespace

// The last argument of each column is a key of the waste record, so it must match the stored field
// name exactly.
WastesView::WastesView(PageHost& win)
    : PickListView(win,
                   {QStringLiteral("wastes"), QStringLiteral("Wastes"),
                    QStringLiteral("Waste types and EWC codes"), QStringLiteral("+ Add Waste"), 120,
                    QStringLiteral("No waste types yet. Click '+ Add Waste' to add one."),
                    QStringLiteral("Search waste types"), QStringLiteral("Name, code, type or container…"),
                    CountNouns{"waste type", "waste types"}, QStringLiteral("Delete Waste"),
                    QStringLiteral("Delete this waste type? This cannot be undone."), remove_waste},
                   {cellColumn(QStringLiteral("Waste Name"), 220, "waste_name"),
                    cellColumn(QStringLiteral("EWC Code"), 110, "product_ewc"),
                    cellColumn(QStringLiteral("Type"), 90, "waste_type"),
                    cellColumn(QStringLiteral("Container"), 90, "waste_contained"),
                    cellColumn(QStringLiteral("D/R Code"), 90, "recovery_code")}) {}

// Redraws from the lists the window already holds; nothing is fetched here.
void WastesView::_rebuild_wastes() { rebuild(win().shared()); }

void WastesView::openForm(const Record& rec) { _open_waste_form(win(), rec); }

}  // namespace tarnwick::ui
