#pragma once
// What a screen reader sees of a scroll area: its viewport, then the container
// of each scroll bar that shows, then the corner widget if it shows. The
// toolkit's own interface answers a child index without checking it against
// that list, and the list shrinks whenever a scroll bar hides; a reader that
// asks for child 1 after counting two (a page laid out again between its two
// questions) then made the program read past the list and crash. This one
// answers such an index with nothing.
#include <QAccessibleWidget>

class QAbstractScrollArea;

namespace tarnwick::ui {

class ScrollAreaAccessible : public QAccessibleWidget {
 public:
  explicit ScrollAreaAccessible(QAbstractScrollArea* area);

  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;

 private:
  QWidgetList parts() const;
};

// Installs the factory that gives every scroll area without an interface of
// its own (item views and text edits keep theirs) this one. Idempotent; must
// run after the application object exists so that it is asked first.
void install_scroll_area_accessibility();

}  // namespace tarnwick::ui
