#pragma once
// The Basics step: name, description, type with the linked season ticket and
// the docket's pre-sign section, priority and the active switch.
#include <QComboBox>
#include <QPointer>

#include "templates/editor_steps.h"
#include "ui/dialogs/template_editor/editor_parts.h"
#include "ui/dialogs/template_editor/presign_section.h"

class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace tarnwick::ui {

class Switch;

class BasicsStep : public EditorStepWidget {
  Q_OBJECT
 public:
  BasicsStep(EditorContext& ctx, QWidget* parent);
  void harvest() override;

  QLineEdit* nameEntry() const { return name_; }
  QPlainTextEdit* descriptionBox() const { return description_; }
  QRadioButton* singleButton() const { return single_; }
  QRadioButton* docketButton() const { return docket_; }
  QWidget* ticketFrame() const { return ticket_frame_; }
  QComboBox* ticketChoice() const { return ticket_choice_; }
  PresignSection* presign() const { return presign_; }
  QLineEdit* priorityEntry() const { return priority_; }
  Switch* activeSwitch() const { return active_; }

 private:
  // Discards the frame's contents, then builds and shows a new set.
  void buildTicketFrame();

  QLineEdit* name_ = nullptr;
  QPlainTextEdit* description_ = nullptr;
  QRadioButton* single_ = nullptr;
  QRadioButton* docket_ = nullptr;
  QWidget* ticket_frame_ = nullptr;
  QPointer<QComboBox> ticket_choice_;
  QPointer<PresignSection> presign_;
  QLineEdit* priority_ = nullptr;
  Switch* active_ = nullptr;
  LabelledChoices tickets_;
  Form form_{this};  // the name and the description
};

}  // namespace tarnwick::ui
