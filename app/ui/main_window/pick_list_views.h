#pragma once
// The Vehicles, Customers and Wastes pages: their headers for now; the tables
// come with the pages' own work.
#include "ui/main_window/page.h"

namespace tarnwick::ui {

class PickListView : public Page {
  Q_OBJECT
 public:
  PickListView(MainWindow& win, QString key, const QString& title, const QString& subtitle);
  int rebuilds() const { return rebuilds_; }

 protected:
  int rebuilds_ = 0;
};

class VehiclesView : public PickListView {
  Q_OBJECT
 public:
  explicit VehiclesView(MainWindow& win);
  void _rebuild_vehicles();
  void sharedDataChanged(const SharedData&) override { _rebuild_vehicles(); }
};

class CustomersView : public PickListView {
  Q_OBJECT
 public:
  explicit CustomersView(MainWindow& win);
  void _rebuild_customers();
  void sharedDataChanged(const SharedData&) override { _rebuild_customers(); }
};

class WastesView : public PickListView {
  Q_OBJECT
 public:
  explicit WastesView(MainWindow& win);
  void _rebuild_wastes();
  void sharedDataChanged(const SharedData&) override { _rebuild_wastes(); }
};

}  // namespace tarnwick::ui
