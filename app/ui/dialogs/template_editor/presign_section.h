#pragma once
// _presign_section: the box in which one party (or the docket) is signed in
// advance: a switch, the printed name and a drawn signature. The working
// pre_sign_config is shared by every section.
#include <QPointer>
#include <QPushButton>
#include <string>

#include "ui/dialogs/template_editor/signature_canvas.h"
#include "ui/theme/widgets.h"

class QLineEdit;
class QVBoxLayout;

namespace tarnwick::ui {

struct EditorContext;

class PresignSection : public Card {
  Q_OBJECT
 public:
  // party_key: "producer", "carrier" or "consignee"; title: "docket", "carrier", ...
  PresignSection(EditorContext& ctx, std::string party_key, const QString& title, QWidget* parent);
  // The section's harvest, run as part of its step's.
  void harvest();

  Switch* toggle() const { return switch_; }
  QLineEdit* printName() const { return print_name_; }
  SignatureCanvas* canvas() const { return canvas_; }
  QPushButton* clearRedrawButton() const { return redraw_; }
  QPushButton* clearSignatureButton() const { return clear_; }
  QWidget* body() const { return body_; }

 private:
  void buildBody();

  EditorContext& ctx_;
  std::string party_;
  Switch* switch_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* body_lay_ = nullptr;
  QLineEdit* print_name_ = nullptr;
  QPointer<SignatureCanvas> canvas_;
  QPointer<QPushButton> redraw_;
  QPointer<QPushButton> clear_;
  QString typed_name_;
  bool had_signature_ = false;
  bool cleared_ = false;
};

}  // namespace tarnwick::ui
