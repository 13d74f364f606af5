/*
 * Shows the pre-sign box for one party and writes its inputs back to the working record. The
 * switch is stored in the record as soon as it is toggled, while the name and the drawing stay in
 * the widgets until harvest() hands them on together. buildBody() fills the area under the switch
 * and runs again when the stored signature is given up; had_signature_ and cleared_ decide which
 * of its two forms appears.
 */
#include "ui/dialogs/template_editor/presign_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "templates/party_sources.h"
#include "ui/dialogs/template_editor/editor_parts.h"
#include "ui/dialogs/template_editor/signature_canvas.h"
#include "ui/text.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

namespace tarnwick::ui {

PresignSection::PresignSection(EditorContext& ctx, std::string party_key, const QString& title,
                               QWidget* parent)
    : Card(light_color("CARD"), 8, parent), ctx_(ctx), party_(std::move(party_key)) {
  setObjectName(QStringLiteral("PresignSection"));
  setBorderColor(light_color("BORDER"));
  // Read once, so the choice of body later depends on cleared_ alone and not on changes to the
  // record.
  had_signature_ = signature_on_file(ctx_.rec);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(14, 10, 14, 12);
  lay->setSpacing(0);

  auto* head = new QHBoxLayout;
  const QString heading = QStringLiteral("Pre-sign %1 section").arg(title);
  head->addWidget(make_label(heading, 11, true, "TEXT", this));
  head->addStretch(1);
  switch_ = new Switch(QString(), this);
  switch_->setObjectName(QStringLiteral("PresignSwitch"));
  switch_->setAccessibleName(heading);
  // For the party "producer" the key is "pre_sign_producer". The state is set before toggled is
  // connected, so showing it does not write to the record.
  switch_->setChecked(is_set(field(ctx_.rec, "pre_sign_" + party_)));
  head->addWidget(switch_);
  lay->addLayout(head);

  body_ = new QWidget(this);
  body_lay_ = new QVBoxLayout(body_);
  body_lay_->setContentsMargins(0, 8, 0, 0);
  body_lay_->setSpacing(0);
  lay->addWidget(body_);
  // Seeds the first buildBody(), which runs while print_name_ is still null.
  typed_name_ = to_qstring(field_text(field(ctx_.rec, "pre_sign_config"), "print_name"));
  buildBody();
  // The body is hidden rather than removed, so a name and strokes survive switching off and on
  // again, and harvest() can read them in either state.
  body_->setVisible(switch_->isChecked());

  connect(switch_, &Switch::toggled, this, [this](bool on) {
    // The flag is the working record's at once; the body follows the switch.
    ctx_.rec["pre_sign_" + party_] = on;
    body_->setVisible(on);
  });
}

void PresignSection::buildBody() {
  // Must come before the layout is cleared, or a name typed since the last build would be lost on
  // Clear & Redraw.
  if (print_name_) typed_name_ = print_name_->text();
  clear_layout(body_lay_);
  print_name_ = make_entry(QStringLiteral("Your full name"), body_, 34, 11);
  print_name_->setText(typed_name_);
  print_name_->setObjectName(QStringLiteral("PrintName"));
  body_lay_->addWidget(caption_for(QStringLiteral("Print Name"), print_name_, body_));
  body_lay_->addSpacing(4);
  body_lay_->addWidget(print_name_);
  body_lay_->addSpacing(10);
  body_lay_->addWidget(make_caption(QStringLiteral("Signature"), body_));
  body_lay_->addSpacing(4);

  // Nothing sets cleared_ back to false, so after one Clear & Redraw the canvas form stays for the
  // rest of this section's life.
  if (had_signature_ && !cleared_) {
    auto* on_file = new Card(qcolor("#F0FDF4"), 6, body_);
    on_file->setObjectName(QStringLiteral("SignatureOnFile"));
    on_file->setBorderColor(qcolor("#BBF7D0"));
    auto* row = new QHBoxLayout(on_file);
    row->setContentsMargins(12, 6, 8, 6);
    row->addWidget(make_label(QStringLiteral("✓  Signature on file"), 10, true, "GREEN", on_file));
    row->addStretch(1);
    redraw_ = make_button(QStringLiteral("Clear & Redraw"), "plain", 110, 26, 9, false, on_file);
    redraw_->setProperty("radius", 6);
    redraw_->setAccessibleName(QStringLiteral("Clear & Redraw"));
    redraw_->setAutoDefault(false);
    connect(redraw_, &QPushButton::clicked, this, [this] {
      cleared_ = true;
      buildBody();
    });
    row->addWidget(redraw_);
    body_lay_->addWidget(on_file);
  } else {
    auto* frame = new Card(Qt::white, 6, body_);
    frame->setObjectName(QStringLiteral("SignatureFrame"));
    frame->setBorderColor(light_color("BORDER"));
    auto* fl = new QVBoxLayout(frame);
    fl->setContentsMargins(1, 1, 1, 1);
    canvas_ = new SignatureCanvas(frame);
    fl->addWidget(canvas_);
    body_lay_->addWidget(frame);
    body_lay_->addSpacing(6);
    clear_ = make_button(QStringLiteral("✕  Clear Signature"), "plain", 130, 26, 9, false, body_);
    clear_->setProperty("radius", 6);
    clear_->setAccessibleName(QStringLiteral("Clear Signature"));
    clear_->setAutoDefault(false);
    connect(clear_, &QPushButton::clicked, canvas_.data(), &SignatureCanvas::clear);
    body_lay_->addWidget(clear_, 0, Qt::AlignLeft);
  }
  body_lay_->addSpacing(8);
  body_lay_->addWidget(wrapped_label(QStringLiteral("Signature date uses Date In from each imported record."),
                                     9, "SUBTLE", 620, body_));
  // Repeated on each build because the body's widgets are new each time.
  chain_tab_order(switch_, body_);
}

// Collects the inputs without judging them. With the on-file row showing, canvas_ is null and
// has_strokes stays unset; after Clear & Redraw with nothing drawn, cleared is true and
// has_strokes is still unset.
void PresignSection::harvest() {
  PresignInputs in;
  in.on = switch_->isChecked();
  in.print_name = print_name_->text().toStdString();
  in.cleared = cleared_;
  if (canvas_ && !canvas_->strokes().empty()) {
    // Set even if no image can be produced, which keeps "drawn but not rendered" distinct from
    // "nothing drawn".
    in.has_strokes = true;
    if (auto url = _strokes_to_dataurl(canvas_->strokes())) in.rendered = url->toStdString();
  }
  apply_presign_harvest(ctx_.rec, party_, in);
}

}  // namespace tarnwick::ui
