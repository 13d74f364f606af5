/*
 * Builds the form for a template's general settings and writes the answers back into the working
 * record on harvest. The name and description are bound to form_, which loads and saves them
 * together, while the other fields are filled and read one by one. Choosing the docket type shows
 * a frame with the ticket drop-down and the pre-sign section, rebuilt at each choice. Those two
 * parts may not exist, so harvest tests for them before reading.
 */
#include "ui/dialogs/template_editor/basics_step.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/dialogs/template_editor/presign_section.h"
#include "ui/text.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "util/unicode.h"

namespace tarnwick::ui {

BasicsStep::BasicsStep(EditorContext& ctx, QWidget* parent) : EditorStepWidget(ctx, parent) {
  setObjectName(QStringLiteral("BasicsStep"));
  QVBoxLayout* lay = stepLayout();
  // Must be ready before buildTicketFrame, which the constructor itself may call. The same object
  // turns the stored id into a label there and the chosen label back into an id in harvest.
  tickets_ = season_ticket_choices(ctx_.season_tickets);
  lay->addSpacing(10);
  // Created empty, because form_.load further down supplies the stored text. The binding therefore
  // has to come before that load.
  name_ = form_.bind("name", entry_field(lay, this, QStringLiteral("Template Name"), QString(), true));
  name_->setObjectName(QStringLiteral("TemplateName"));

  description_ = form_.bind("description", new QPlainTextEdit(this));
  description_->setObjectName(QStringLiteral("Description"));
  description_->setFixedHeight(70);
  // Tab moves on to the next field instead of typing a tab character into the text.
  description_->setTabChangesFocus(true);
  set_font(description_, 11);
  auto* dcap = caption_for(QStringLiteral("Description"), description_, this);
  dcap->setContentsMargins(20, 0, 20, 0);
  lay->addSpacing(10);
  lay->addWidget(dcap);
  lay->addSpacing(4);
  auto* drow = new QHBoxLayout;
  drow->setContentsMargins(20, 0, 20, 0);
  drow->addWidget(description_);
  lay->addLayout(drow);

  add_rule(lay, this);
  section_label(lay, this, QStringLiteral("WTN Type"),
                QStringLiteral("What type of record should this template create?"));
  single_ =
      new QRadioButton(QStringLiteral("Single WTN — complete Waste Transfer Note for each import"), this);
  docket_ =
      new QRadioButton(QStringLiteral("Season Ticket Docket — link to an existing Season Ticket"), this);
  // The group makes the two buttons exclusive, so harvest needs to look only at docket_ and takes
  // anything else as a single note.
  auto* group = new QButtonGroup(this);
  for (QRadioButton* r : {single_, docket_}) {
    set_font(r, 11);
    group->addButton(r);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 2, 20, 2);
    row->addWidget(r);
    lay->addLayout(row);
  }
  const bool docket = is_docket_type(ctx_.rec);
  (docket ? docket_ : single_)->setChecked(true);

  ticket_frame_ = new QWidget(this);
  ticket_frame_->setObjectName(QStringLiteral("TicketFrame"));
  auto* tlay = new QVBoxLayout(ticket_frame_);
  tlay->setContentsMargins(20, 6, 20, 0);
  tlay->setSpacing(0);
  lay->addWidget(ticket_frame_);
  ticket_frame_->setVisible(false);
  // The toggled handler is connected only after this, so the initial check above does not reach
  // it. A template stored as a docket needs this direct call to get its frame.
  if (docket) buildTicketFrame();

  // Watching one button is enough, since it toggles both when chosen and when the other takes
  // over. Switching away hides the frame but keeps its widgets, so the pre-sign section still
  // harvests while the ticket id is written as null.
  connect(docket_, &QRadioButton::toggled, this, [this](bool on) {
    if (on)
      buildTicketFrame();
    else
      ticket_frame_->setVisible(false);
  });

  add_rule(lay, this);
  auto* prow = new QHBoxLayout;
  prow->setContentsMargins(20, 0, 20, 0);
  prow->setSpacing(8);
  auto* plabel = make_label(QStringLiteral("Priority"), 11, true, "TEXT", this);
  prow->addWidget(plabel);
  prow->addWidget(
      make_label(QStringLiteral("Higher priority templates are checked first"), 9, false, "MUTED", this));
  prow->addStretch(1);
  priority_ = new QLineEdit(to_qstring(priority_text(field(ctx_.rec, "priority"))), this);
  priority_->setObjectName(QStringLiteral("Priority"));
  priority_->setFixedSize(70, 34);
  set_font(priority_, 11);
  priority_->setAccessibleName(QStringLiteral("Priority"));
  plabel->setBuddy(priority_);
  prow->addWidget(priority_);
  lay->addLayout(prow);
  lay->addSpacing(12);

  QVBoxLayout* alay = nullptr;
  auto* abox = make_box(this, &alay, 12);
  auto* arow = new QHBoxLayout;
  arow->setSpacing(8);
  arow->addWidget(make_label(QStringLiteral("Active"), 11, true, "TEXT", abox));
  arow->addWidget(
      make_label(QStringLiteral("Enable auto-matching for this template"), 9, false, "MUTED", abox));
  arow->addStretch(1);
  active_ = new Switch(QString(), abox);
  active_->setObjectName(QStringLiteral("ActiveSwitch"));
  active_->setAccessibleName(QStringLiteral("Active"));
  active_->setChecked(is_set(field(ctx_.rec, "is_active")));
  form_.load(ctx_.rec);
  arow->addWidget(active_);
  alay->addLayout(arow);
  auto* aholder = new QHBoxLayout;
  aholder->setContentsMargins(20, 0, 20, 0);
  aholder->addWidget(abox);
  lay->addLayout(aholder);
  lay->addStretch(1);
}

void BasicsStep::buildTicketFrame() {
  // Built afresh each time the docket type is chosen: the section starts again
  // from the working record. The section being replaced harvests no more.
  auto* tlay = static_cast<QVBoxLayout*>(ticket_frame_->layout());
  clear_layout(tlay);
  // clear_layout only schedules the deletion, so these pointers would still lead to the old
  // widgets for now. With no tickets to offer, ticket_choice_ stays null and harvest stores a null
  // ticket id.
  ticket_choice_ = nullptr;
  presign_ = nullptr;
  QLabel* cap = make_caption(QStringLiteral("Link to Season Ticket *"), ticket_frame_);
  tlay->addWidget(cap);
  tlay->addSpacing(4);
  if (tickets_.empty()) {
    tlay->addWidget(make_label(QStringLiteral("No completed season tickets found on your account."), 10,
                               false, "SUBTLE", ticket_frame_));
  } else {
    ticket_choice_ = make_choice(tickets_.labels(), tickets_.label_for(field(ctx_.rec, "season_ticket_id")),
                                 36, ticket_frame_);
    ticket_choice_->setObjectName(QStringLiteral("SeasonTicketChoice"));
    name_field(cap, ticket_choice_, QStringLiteral("Link to Season Ticket"));
    tlay->addWidget(ticket_choice_);
  }
  tlay->addSpacing(10);
  presign_ = new PresignSection(ctx_, "consignee", QStringLiteral("docket"), ticket_frame_);
  tlay->addWidget(presign_);
  ticket_frame_->setVisible(true);
  // Qt puts newly made widgets at the end of the Tab chain, behind the footer. This brings the
  // frame's fields back to their place after the docket button.
  chain_tab_order(docket_, ticket_frame_);
}

void BasicsStep::harvest() {
  form_.saveInto(ctx_.rec);  // trimmed
  // The type is read from the button, not from the record, which still holds the type from before
  // this harvest.
  const bool docket = docket_->isChecked();
  ctx_.rec["wtn_type"] = docket ? "season_ticket_docket" : "single";
  // A single note, or a docket with no drop-down to choose from, stores null, so a link made
  // earlier does not linger after a change of type.
  ctx_.rec["season_ticket_id"] =
      docket && ticket_choice_ ? tickets_.id_for(choice_text(ticket_choice_)) : Record(nullptr);
  ctx_.rec["priority"] = parse_priority(priority_->text().toStdString());
  ctx_.rec["is_active"] = active_->isChecked();
  if (presign_) presign_->harvest();
}

}  // namespace tarnwick::ui
