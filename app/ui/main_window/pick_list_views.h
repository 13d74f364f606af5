#pragma once
// The three pick-list pages: Vehicles, Customers and Wastes.
#include "ui/main_window/customers_view.h"
#include "ui/main_window/vehicles_view.h"
#include "ui/main_window/wastes_view.h"
