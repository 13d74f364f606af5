#pragma once
// What a page (and a dialog opened from one) may ask of the window that holds
// it, and nothing more: the shared account data and its reload, the route
// back to the GUI thread, the backend client, and the window as the parent
// and anchor of dialogs and boxes. The main window is one; a test may be
// another. Pages include this, never the main window.
#include <QString>

#include "ui/caller.h"
#include "ui/shared_data.h"

class QWidget;

namespace tarnwick {
class SupabaseClient;
}

namespace tarnwick::ui {

class Page;

class PageHost {
 public:
  // The lists several pages share, as the last load left them.
  virtual const SharedData& shared() const = 0;
  // Reloads the shared data on a worker; every page then gets sharedDataChanged.
  virtual void _load_data() = 0;
  // A submission created records: every page hears of it (Page::recordsCreated).
  virtual void _records_created() = 0;
  // The page at the front, or null.
  virtual Page* shownPage() const = 0;
  // The GUI queue, the window's guard and its cancel hub (see ui/caller.h).
  virtual CallRoute route() const = 0;
  // The client every page talks through. It outlives every worker, so capture
  // it by reference into a call's work; use it only there.
  virtual SupabaseClient& client() const = 0;
  // The window: the parent of dialogs and message boxes.
  virtual QWidget* widget() = 0;
  // The standard page heading added to `parent`'s layout (see MainWindow).
  virtual QWidget* _page_header(QWidget* parent, const QString& title, const QString& subtitle = {}) = 0;
  // Places a dialog of that size over the middle of the window.
  virtual void _center_dialog(QWidget* dlg, int w, int h) = 0;
  // The window's own calls: for work that outlives the dialog that started it.
  virtual Caller& calls() = 0;

 protected:
  ~PageHost() = default;
};

}  // namespace tarnwick::ui
