/*
 * Gives the vehicles, customers and wastes pages their keys and header texts through one shared
 * constructor. Each page's rebuild method does no more than raise rebuilds_, so the counter tells
 * how often it ran.
 */
#include "ui/main_window/pick_list_views.h"

#include <QVBoxLayout>

namespace tarnwick::ui {

PickListView::PickListView(MainWindow& win, QString key, const QString& title, const QString& subtitle)
    : Page(win, std::move(key)) {
  addHeader(title, subtitle);
  // The stretch takes the free height below, so the header stays at the top.
  pageLayout()->addStretch(1);
}

VehiclesView::VehiclesView(MainWindow& win)
    : PickListView(win, QStringLiteral("vehicles"), QStringLiteral("Vehicles"),
                   QStringLiteral("Registered vehicles")) {}
void VehiclesView::_rebuild_vehicles() { ++rebuilds_; }

CustomersView::CustomersView(MainWindow& win)
    : PickListView(win, QStringLiteral("customers"), QStringLiteral("Customers"),
                   QStringLiteral("Businesses and contractors")) {}
void CustomersView::_rebuild_customers() { ++rebuilds_; }

WastesView::WastesView(MainWindow& win)
    : PickListView(win, QStringLiteral("wastes"), QStringLiteral("Wastes"),
                   QStringLiteral("Waste types and EWC codes")) {}
void WastesView::_rebuild_wastes() { ++rebuilds_; }

}  // namespace tarnwick::ui
