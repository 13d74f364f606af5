#pragma once
// The Review step: the working record summarised on cards. Read-only; it
// harvests nothing.
#include "ui/dialogs/template_editor/editor_parts.h"

namespace tarnwick::ui {

class ReviewStep : public EditorStepWidget {
  Q_OBJECT
 public:
  ReviewStep(EditorContext& ctx, QWidget* parent);
  // Every line shown, card by card ("Basic Info" then its lines, ...), for tests.
  QStringList shownTexts() const;
};

}  // namespace tarnwick::ui
