#pragma once
// The Producer, Carrier and Consignee steps (one class given the role) and the
// Waste step: a source mode, and its content kept for the whole visit, so
// switching modes back and forth loses nothing.
#include <QPointer>
#include <array>

#include "templates/party_sources.h"
#include "ui/dialogs/template_editor/editor_parts.h"
#include "ui/dialogs/template_editor/presign_section.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace tarnwick::ui {

class PartyStep : public EditorStepWidget {
  Q_OBJECT
 public:
  PartyStep(EditorContext& ctx, const PartyRole& role, QWidget* parent);
  void harvest() override;

  SourceMode mode() const { return mode_; }
  void setMode(SourceMode m);
  QRadioButton* modeButton(SourceMode m) const;
  QComboBox* customerChoice() const { return customer_choice_; }
  QLabel* noCustomersLine() const { return no_customers_; }
  QLineEdit* manualEntry(int index) const { return manual_[index]; }
  QWidget* ownBox() const { return own_box_; }
  PresignSection* presign() const { return presign_; }

 private:
  void buildOwn();
  void buildPickList();
  void buildManual();

  const PartyRole& role_;
  SourceMode mode_;
  LabelledChoices choices_;
  std::array<std::string, 6> manual_start_;
  std::array<QRadioButton*, 3> modes_{};
  QWidget* content_ = nullptr;
  QVBoxLayout* content_lay_ = nullptr;
  QWidget* own_page_ = nullptr;
  QWidget* pick_page_ = nullptr;
  QWidget* manual_page_ = nullptr;
  QWidget* own_box_ = nullptr;
  QPointer<PresignSection> presign_;
  QComboBox* customer_choice_ = nullptr;
  QLabel* no_customers_ = nullptr;
  std::array<QLineEdit*, 6> manual_{};
};

class WasteStep : public EditorStepWidget {
  Q_OBJECT
 public:
  WasteStep(EditorContext& ctx, QWidget* parent);
  void harvest() override;

  SourceMode mode() const { return mode_; }
  void setMode(SourceMode m);
  QRadioButton* modeButton(SourceMode m) const;
  QComboBox* wasteChoice() const { return waste_choice_; }
  QLabel* noWastesLine() const { return no_wastes_; }
  // Entries for waste_name, waste_ewc, waste_description, recovery_code
  // (indices 0, 1, 2, 5); drop-downs for physical_form and waste_contained (3, 4).
  QLineEdit* manualEntry(int index) const { return entries_[index]; }
  QComboBox* formChoice() const { return form_; }
  QComboBox* containerChoice() const { return container_; }

 private:
  void buildPickList();
  void buildManual();

  SourceMode mode_;
  LabelledChoices choices_;
  std::array<std::string, 6> manual_start_;
  std::array<QRadioButton*, 2> modes_{};
  QVBoxLayout* content_lay_ = nullptr;
  QWidget* pick_page_ = nullptr;
  QWidget* manual_page_ = nullptr;
  QComboBox* waste_choice_ = nullptr;
  QLabel* no_wastes_ = nullptr;
  std::array<QLineEdit*, 6> entries_{};
  QComboBox* form_ = nullptr;
  QComboBox* container_ = nullptr;
};

}  // namespace tarnwick::ui
