/*
 * Draws a toggle switch, a rounded card and an elided one-line label, and opens a button's menu
 * without blocking. The setters only store a value and ask for an update, and the next paint event
 * reads the stored state afresh, so no drawn result is kept between paints. The label works out
 * its shortened text from its present width whenever it is needed, while the full text stays in
 * the base class.
 */
#include "ui/theme/widgets.h"

#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

#include "ui/theme/palette.h"

namespace tarnwick::ui {

// The menu is the connection's context object, so the link ends when either the button or the menu
// is destroyed and the captured pointers are not used after that.
void attach_menu(QPushButton* button, QMenu* menu) {
  QObject::connect(button, &QPushButton::clicked, menu,
                   [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
}

Switch::Switch(const QString& text, QWidget* parent)
    : QAbstractButton(parent),
      on_color_(light_color("GREEN")),
      off_color_(light_color("BORDER")),
      text_color_(light_color("TEXT")) {
  setText(text);
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::TabFocus);
}

void Switch::setOnColor(const QColor& c) {
  on_color_ = c;
  update();
}

void Switch::setTextColor(const QColor& c) {
  text_color_ = c;
  update();
}

QSize Switch::sizeHint() const {
  const QFontMetrics fm(font());
  const int text_w = text().isEmpty() ? 0 : 8 + fm.horizontalAdvance(text());
  // With text 50 px wide and 16 px high this gives 36 + 58 + 2 = 96 by 18 + 4 = 22. paintEvent()
  // starts the text at x = 46, which leaves exactly the 50 px it needs, so the two sums must
  // change together.
  return {kTrackWidth + text_w + 2, std::max(kTrackHeight, fm.height()) + 4};
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track(1, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
  QColor fill = isChecked() ? on_color_ : off_color_;
  if (!isEnabled()) fill.setAlphaF(0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
  const double d = kTrackHeight - 4;
  // The knob is 14 px wide with a 2 px gap to the track, so its left edge is at 3 when off and at
  // 37 - 2 - 14 = 21 when on.
  const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
  p.setBrush(light_color("SURFACE"));
  p.drawEllipse(QRectF(x, track.top() + 2, d, d));
  if (hasFocus()) {
    // The keyboard is here: a ring around the track.
    p.setPen(QPen(light_color("BLUE"), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), kTrackHeight / 2.0 + 1, kTrackHeight / 2.0 + 1);
  }
  if (!text().isEmpty()) {
    QColor tc = text_color_;
    if (!isEnabled()) tc.setAlphaF(0.5);
    p.setPen(tc);
    p.drawText(QRect(kTrackWidth + 10, 0, width() - kTrackWidth - 10, height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());
  }
}

Card::Card(const QColor& fill, int radius, QWidget* parent) : QFrame(parent), fill_(fill), radius_(radius) {
  setFrameShape(QFrame::NoFrame);
  setAttribute(Qt::WA_StyledBackground, false);
}

void Card::setFill(const QColor& c) {
  fill_ = c;
  update();
}

void Card::setBorderColor(const QColor& c) {
  border_ = c;
  update();
}

void Card::setRadius(int r) {
  radius_ = r;
  update();
}

void Card::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r = QRectF(rect());
  if (border_.isValid()) {
    p.setPen(QPen(border_, 1));
    // A pen is centred on its path, so a 1 px outline on the widget's edge would lose its outer
    // half to clipping. Half a pixel inwards keeps it whole.
    r.adjust(0.5, 0.5, -0.5, -0.5);
  } else {
    p.setPen(Qt::NoPen);
  }
  p.setBrush(fill_);
  p.drawRoundedRect(r, radius_, radius_);
}

// ---------- ElidedLabel ----------

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const {
  // Room for the ellipsis alone: the layout decides how much more there is.
  const QMargins m = contentsMargins();
  const int w = fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right() + 2 * margin();
  return {w, QLabel::minimumSizeHint().height()};
}

QString ElidedLabel::shownText() const {
  const int room = contentsRect().width() - 2 * margin();
  // Margins can exceed a very narrow label, so the room is kept from going below zero.
  return fontMetrics().elidedText(text(), mode_, std::max(room, 0));
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
  mode_ = mode;
  update();
}

void ElidedLabel::paintEvent(QPaintEvent* e) {
  // Calls the frame's painting and not QLabel's, which would draw the whole text beneath the
  // shortened one.
  QFrame::paintEvent(e);
  QPainter p(this);
  const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&p, r, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                        isEnabled(), shownText(), foregroundRole());
}

bool ElidedLabel::event(QEvent* e) {
  // A tooltip set by the caller wins and is left to QLabel. Otherwise the full text is offered,
  // but only while it is cut.
  if (e->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    auto* help = static_cast<QHelpEvent*>(e);
    if (isElided())
      QToolTip::showText(help->globalPos(), text(), this);
    else
      QToolTip::hideText();
    return true;
  }
  return QLabel::event(e);
}

}  // namespace tarnwick::ui
