/*
 * Gives LabelledComboBox its own accessible interface. The first box built registers a factory
 * with Qt, which then offers it class names and gets back an interface that answers Name and Value
 * separately.
 */
#include "ui/main_window/labelled_combo.h"

#include <QAccessibleWidget>

namespace tarnwick::ui {

namespace {

class LabelledComboAccessible : public QAccessibleWidget {
 public:
  explicit LabelledComboAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  QComboBox* box() const { return static_cast<QComboBox*>(widget()); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return box()->currentText();
    // A box without a caption falls back to its value, so it is still announced as something.
    if (t == QAccessible::Name && box()->accessibleName().isEmpty()) return box()->currentText();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    return QAccessibleWidget::actionNames() << showMenuAction() << pressAction();
  }
  void doAction(const QString& name) override {
    if (name == showMenuAction() || name == pressAction())
      box()->showPopup();
    else
      QAccessibleWidget::doAction(name);
  }
};

QAccessibleInterface* labelled_combo_factory(const QString& class_name, QObject* object) {
  // The name must match exactly; null leaves the object to Qt's other factories.
  if (class_name == QLatin1String("tarnwick::ui::LabelledComboBox") && object && object->isWidgetType())
    return new LabelledComboAccessible(static_cast<QComboBox*>(object));
  return nullptr;
}

}  // namespace

LabelledComboBox::LabelledComboBox(QWidget* parent) : QComboBox(parent) {
  // A local static is initialised once per process, so later boxes do not install the factory
  // again.
  static const bool installed = [] {
    QAccessible::installFactory(labelled_combo_factory);
    return true;
  }();
  (void)installed;
}

}  // namespace tarnwick::ui
