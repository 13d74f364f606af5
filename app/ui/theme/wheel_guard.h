#pragma once
// The mouse wheel changes a drop-down's or number box's value only while that
// box has the keyboard focus; over any other such box it scrolls the page the
// box sits in, so scrolling past a setting never changes it. The wheel does not
// give these boxes the focus either (a click or Tab does). One application-wide
// event filter does this for every box of the program.
class QApplication;
class QObject;
class QWidget;

namespace tarnwick::ui {

// Installs the filter on `app`. Idempotent; apply_theme calls it.
void install_wheel_guard(QApplication& app);

// The drop-down or number box (QComboBox, QAbstractSpinBox: spin, double spin,
// date and time edits) that a wheel over `object` would change, or null.
QWidget* wheel_value_box(QObject* object);

}  // namespace tarnwick::ui
