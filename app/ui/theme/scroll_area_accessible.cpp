/*
 * Answers accessibility queries about a scroll area from a child list that parts() rebuilds on
 * each call. Count, lookup by index, reverse lookup and hit test all read that list, so they share
 * one order, and nothing is cached that a hidden scroll bar could make stale. An index therefore
 * holds only until a part shows or hides. The factory below hands Qt this interface for a matching
 * object, and null for the rest.
 */
#include "ui/theme/scroll_area_accessible.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace tarnwick::ui {

namespace {

QAccessibleInterface* factory(const QString& class_name, QObject* object) {
  // Only the two classes the toolkit itself gives a scroll-area interface;
  // anything more derived that has its own (a table, a text edit) is met first.
  if ((class_name == QLatin1String("QScrollArea") || class_name == QLatin1String("QAbstractScrollArea")) &&
      object && object->isWidgetType())
    if (auto* area = qobject_cast<QAbstractScrollArea*>(object)) return new ScrollAreaAccessible(area);
  return nullptr;
}

}  // namespace

ScrollAreaAccessible::ScrollAreaAccessible(QAbstractScrollArea* area)
    : QAccessibleWidget(area, QAccessible::Client) {}

// With just the vertical bar showing, the viewport is child 0 and the bar's container child 1. If
// the widget is gone the list is empty, so the count is 0 and lookups find nothing.
QWidgetList ScrollAreaAccessible::parts() const {
  QWidgetList list;
  auto* area = qobject_cast<QAbstractScrollArea*>(widget());
  if (!area) return list;
  if (QWidget* v = area->viewport()) list.append(v);
  for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
    if (bar && bar->isVisible() && bar->parentWidget()) list.append(bar->parentWidget());
  if (QWidget* corner = area->cornerWidget(); corner && corner->isVisible()) list.append(corner);
  return list;
}

int ScrollAreaAccessible::childCount() const { return int(parts().size()); }

QAccessibleInterface* ScrollAreaAccessible::child(int index) const {
  const QWidgetList list = parts();
  if (index < 0 || index >= list.size()) return nullptr;
  return QAccessible::queryAccessibleInterface(list.at(index));
}

int ScrollAreaAccessible::indexOfChild(const QAccessibleInterface* c) const {
  // The widget check must come before the static_cast below, which checks nothing itself.
  if (!c || !c->object() || !c->object()->isWidgetType()) return -1;
  return int(parts().indexOf(static_cast<QWidget*>(c->object())));
}

QAccessibleInterface* ScrollAreaAccessible::childAt(int x, int y) const {
  for (QWidget* w : parts()) {
    // parts() lists the viewport even while hidden, so visibility is tested again here. x and y
    // are screen coordinates, hence the mapping to global.
    if (!w->isVisible()) continue;
    const QRect on_screen(w->mapToGlobal(QPoint(0, 0)), w->size());
    if (on_screen.contains(x, y)) return QAccessible::queryAccessibleInterface(w);
  }
  return nullptr;
}

void install_scroll_area_accessibility() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(factory);
}

}  // namespace tarnwick::ui
