#pragma once
// Painted widgets the windows share: a toggle switch, a rounded card and a
// one-line label that shortens its text to the width it is given.
#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLabel>

class QMenu;
class QPushButton;

namespace tarnwick::ui {

// Opens `menu` under `button` when it is pressed, without waiting for it: a
// button's own menu (setMenu) runs a nested loop, so an accessible press
// would not return until the menu closed.
void attach_menu(QPushButton* button, QMenu* menu);

// A painted on/off toggle with its text at the right. The track takes the on
// colour when checked (GREEN by default; BLUE for the auto-match controls).
// Put page logic on toggled(), not clicked(): an accessible toggle, a key and
// setChecked() all go through toggled. Its accessible name is its text.
class Switch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit Switch(const QString& text = {}, QWidget* parent = nullptr);

  void setOnColor(const QColor& c);
  QColor onColor() const { return on_color_; }
  void setTextColor(const QColor& c);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  static constexpr int kTrackWidth = 36;
  static constexpr int kTrackHeight = 18;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  QColor on_color_;
  QColor off_color_;
  QColor text_color_;
};

// A rounded panel filled with one palette colour, optionally outlined.
class Card : public QFrame {
  Q_OBJECT
 public:
  explicit Card(const QColor& fill, int radius = 12, QWidget* parent = nullptr);
  void setFill(const QColor& c);
  QColor fill() const { return fill_; }
  void setBorderColor(const QColor& c);
  void setRadius(int r);
  int radius() const { return radius_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor fill_;
  QColor border_;
  int radius_;
};

// A one-line label that takes whatever width its layout can spare: it asks for
// the width of its whole text but accepts less, and then shows the text cut
// with "…" (at the right, or where setElideMode says; the whole text as its
// tooltip). text() stays the whole text.
class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
  void setElideMode(Qt::TextElideMode mode);
  Qt::TextElideMode elideMode() const { return mode_; }

  QSize minimumSizeHint() const override;
  // What is drawn at the present width.
  QString shownText() const;
  bool isElided() const { return shownText() != text(); }

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool event(QEvent* e) override;

 private:
  Qt::TextElideMode mode_ = Qt::ElideRight;
};

}  // namespace tarnwick::ui
