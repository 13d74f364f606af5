#pragma once
// A drop-down whose accessible name is its caption on every platform. Qt's own
// interface for combo boxes names them by their current value on Linux (and
// leaves the caption to a relation), so a screen reader there would announce
// "All Customers" instead of "Customer:". This one keeps the value as the value.
#include <QComboBox>

namespace tarnwick::ui {

class LabelledComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit LabelledComboBox(QWidget* parent = nullptr);
};

}  // namespace tarnwick::ui
