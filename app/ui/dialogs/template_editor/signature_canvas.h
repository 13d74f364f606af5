#pragma once
// The signature pad: strokes drawn with the mouse on a white canvas, and their
// rendering into the PNG data URL a template stores.
#include <QPoint>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

namespace tarnwick::ui {

using Stroke = std::vector<QPoint>;

class SignatureCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit SignatureCanvas(QWidget* parent = nullptr);
  // Strokes finished so far (the one under the pointer is not among them).
  const std::vector<Stroke>& strokes() const { return strokes_; }
  bool guideShown() const { return guide_; }
  // Forgets every stroke and shows the guide text again.
  void clear();

  static constexpr int kHeight = 120;

 signals:
  void strokeFinished();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  std::vector<Stroke> strokes_;
  Stroke current_;
  bool drawing_ = false;
  bool guide_ = true;
};

// _strokes_to_dataurl: the strokes as "data:image/png;base64,..." of a
// width × height RGB picture, white, strokes "#111111" 2 px at their canvas
// coordinates (what lies outside is cut off; one-point strokes draw nothing).
// None when no image can be produced.
std::optional<QString> _strokes_to_dataurl(const std::vector<Stroke>& strokes, int width = 460,
                                           int height = 120);

}  // namespace tarnwick::ui
