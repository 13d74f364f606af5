/*
 * Records mouse drags as lists of points, paints them, and renders them to a PNG data URL. A left
 * press starts the current stroke, moves extend it, and release adds it to the finished ones,
 * which are what callers can read. The widget and the exported picture share the same pen and
 * stroke drawing, so both look alike.
 */
#include "ui/dialogs/template_editor/signature_canvas.h"

#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

namespace tarnwick::ui {

namespace {

constexpr std::string_view kInk = "#111111";
constexpr std::string_view kGuide = "#CBD5E1";

QPen ink_pen() {
  QPen pen(qcolor(kInk), 2);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// Joins neighbouring points: a stroke of three points gives two lines. Starting at 1 also keeps an
// empty stroke from underflowing the unsigned index.
void draw_strokes(QPainter& p, const std::vector<Stroke>& strokes) {
  for (const Stroke& s : strokes)
    for (std::size_t i = 1; i < s.size(); ++i) p.drawLine(s[i - 1], s[i]);
}

}  // namespace

SignatureCanvas::SignatureCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SignatureCanvas"));
  setFixedHeight(kHeight);
  setCursor(Qt::CrossCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Signature"));
  setAccessibleDescription(
      QStringLiteral("Drawing area: hold the left mouse button and move to sign. Delete clears it."));
  // Qt no longer erases the background before painting, so paintEvent must fill the whole area
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// A stroke in progress is dropped too, and further moves are ignored until the next press.
void SignatureCanvas::clear() {
  strokes_.clear();
  current_.clear();
  drawing_ = false;
  guide_ = true;
  update();
}

void SignatureCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  if (guide_) {
    p.setPen(qcolor(kGuide));
    QFont f = ui_font(14);
    f.setItalic(true);
    p.setFont(f);
    // Spans x 130 to 330 and y 40 to 80, centred on (230, 60), the middle of the default 460 × 120
    // export.
    const QRect around(230 - 100, 60 - 20, 200, 40);
    p.drawText(around, Qt::AlignCenter, QStringLiteral("Sign here"));
  }
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(ink_pen());
  draw_strokes(p, strokes_);
  for (std::size_t i = 1; i < current_.size(); ++i) p.drawLine(current_[i - 1], current_[i]);
}

void SignatureCanvas::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  guide_ = false;
  drawing_ = true;
  current_ = {e->position().toPoint()};
  update();
}

void SignatureCanvas::mouseMoveEvent(QMouseEvent* e) {
  if (!drawing_ || !(e->buttons() & Qt::LeftButton) || current_.empty()) return;
  const QPoint pt = e->position().toPoint();
  // Copied rather than referenced, since push_back may move the points. The repainted area is
  // widened by 3 pixels to cover the pen's width and its smoothed edges.
  const QPoint last = current_.back();
  current_.push_back(pt);
  // Only the new segment needs painting.
  update(QRect(last, pt).normalized().adjusted(-3, -3, 3, 3));
}

void SignatureCanvas::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  if (drawing_ && !current_.empty()) strokes_.push_back(std::move(current_));
  current_.clear();
  drawing_ = false;
  emit strokeFinished();
}

void SignatureCanvas::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) {
    clear();
    return;
  }
  QWidget::keyPressEvent(e);
}

std::optional<QString> _strokes_to_dataurl(const std::vector<Stroke>& strokes, int width, int height) {
  QImage img(width, height, QImage::Format_RGB888);
  if (img.isNull()) return std::nullopt;
  img.fill(Qt::white);
  {
    // The inner scope ends the painter before the image is saved.
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(ink_pen());
    draw_strokes(p, strokes);
  }
  QByteArray png;
  QBuffer buf(&png);
  if (!buf.open(QIODevice::WriteOnly) || !img.save(&buf, "PNG")) return std::nullopt;
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

}  // namespace tarnwick::ui
