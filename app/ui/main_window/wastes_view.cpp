#include "ui/main_window/wastes_view.h"

#include "data/pick_lists.h"
#include "picklists/pick_list_cells.h"
#include "ui/dialogs/pick_list_forms.h"

namespace tarnwick::ui {

namespace {
void remove_waste(SupabaseClient& c, const std::string& id) { delete_waste(c, id); }
std::function<QString(const Record&)> cell(const char* key) {
  return [key](const Record& r) { return QString::fromStdString(cell_text(field(r, key))); };
}
}  // namespace

WastesView::WastesView(PageHost& win)
    : PickListView(win,
                   {QStringLiteral("wastes"), QStringLiteral("Wastes"),
                    QStringLiteral("Waste types and EWC codes"), QStringLiteral("+ Add Waste"), 120,
                    QStringLiteral("No waste types yet. Click '+ Add Waste' to add one."),
                    QStringLiteral("Search waste types"), QStringLiteral("Name, code, type or container…"),
                    CountNouns{"waste type", "waste types"}, QStringLiteral("Delete Waste"),
                    QStringLiteral("Delete this waste type? This cannot be undone."), remove_waste},
                   {textColumn(QStringLiteral("Waste Name"), 220, cell("waste_name")),
                    textColumn(QStringLiteral("EWC Code"), 110, cell("product_ewc")),
                    textColumn(QStringLiteral("Type"), 90, cell("waste_type")),
                    textColumn(QStringLiteral("Container"), 90, cell("waste_contained")),
                    textColumn(QStringLiteral("D/R Code"), 90, cell("recovery_code"))}) {}

void WastesView::_rebuild_wastes() { rebuild(win().shared()); }

void WastesView::openForm(const Record& rec) { _open_waste_form(win(), rec); }

}  // namespace tarnwick::ui
