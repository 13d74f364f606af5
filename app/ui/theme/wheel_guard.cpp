#include "ui/theme/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QWheelEvent>

namespace tarnwick::ui {

namespace {

bool is_value_box(const QObject* o) {
  return qobject_cast<const QComboBox*>(o) || qobject_cast<const QAbstractSpinBox*>(o);
}

class WheelGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Polish) {
      // The toolkit's default for these boxes is WheelFocus: a wheel passing
      // over one would take the focus and then change it.
      if (auto* w = qobject_cast<QWidget*>(watched);
          w && is_value_box(w) && w->focusPolicy() == Qt::WheelFocus)
        w->setFocusPolicy(Qt::StrongFocus);
      return false;
    }
    if (e->type() != QEvent::Wheel) return false;
    QWidget* box = wheel_value_box(watched);
    if (!box || box->hasFocus()) return false;
    auto* wheel = static_cast<QWheelEvent*>(e);
    // The page around the box scrolls instead: the nearest scrolling area.
    for (QWidget* up = box->parentWidget(); up; up = up->parentWidget()) {
      auto* area = qobject_cast<QAbstractScrollArea*>(up);
      if (!area) continue;
      QWidget* port = area->viewport();
      const QPointF global = wheel->globalPosition();
      QWheelEvent moved(port->mapFromGlobal(global), global, wheel->pixelDelta(), wheel->angleDelta(),
                        wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                        wheel->source());
      QCoreApplication::sendEvent(port, &moved);
      e->accept();
      return true;
    }
    // No scrolling area: the wheel goes on to the box's parents untouched.
    e->ignore();
    return true;
  }
};

}  // namespace

QWidget* wheel_value_box(QObject* object) {
  auto* w = qobject_cast<QWidget*>(object);
  if (!w) return nullptr;
  if (is_value_box(w)) return w;
  // The text field inside an editable drop-down or a number box.
  if (QWidget* p = w->parentWidget(); p && is_value_box(p) && !w->isWindow()) return p;
  return nullptr;
}

void install_wheel_guard(QApplication& app) {
  static QPointer<QObject> guard;
  if (guard && guard->parent() == &app) return;
  guard = new WheelGuard(&app);
  app.installEventFilter(guard);
}

}  // namespace tarnwick::ui
