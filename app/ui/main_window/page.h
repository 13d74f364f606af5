#pragma once
// A page of the main window: built once into the content area, hidden and shown
// by the sidebar, never rebuilt. Each page lives in its own source file.
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace tarnwick::ui {

class MainWindow;

class Page : public QWidget {
  Q_OBJECT
 public:
  Page(MainWindow& win, QString key);
  const QString& key() const { return key_; }
  MainWindow& win() const { return win_; }
  QVBoxLayout* pageLayout() const { return layout_; }
  // The page header row that _page_header built for this page.
  QWidget* header() const { return header_; }

  // Sign-out and close: stop the page's engines and timers. Work under way is
  // not waited for.
  virtual void shutdown() {}

 protected:
  // Adds the standard page header (title, subtitle) at the top of the page.
  QWidget* addHeader(const QString& title, const QString& subtitle);

 private:
  MainWindow& win_;
  QString key_;
  QVBoxLayout* layout_;
  QWidget* header_ = nullptr;
};

}  // namespace tarnwick::ui
