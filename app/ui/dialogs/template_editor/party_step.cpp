/*
 * Lets the user choose where a step's details come from and writes that choice, with its values,
 * to the working record. SourceStep keeps the radio buttons and one page per mode, built when
 * first shown and hidden rather than destroyed afterwards. PartyStep and WasteStep supply the
 * pages and the harvest. Their constructors prepare the choices and the manual starting values,
 * then call buildFrame, which ends by showing the start mode. A harvest passes on the mode
 * together with the inputs of the pages built so far, and uses the starting values for manual
 * fields without a widget.
 */
#include "ui/dialogs/template_editor/party_step.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "templates/template_record.h"
#include "ui/dialogs/template_editor/presign_section.h"
#include "ui/text.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"

namespace tarnwick::ui {

namespace {

constexpr SourceStep::ModeOption kPartyModes[] = {{SourceMode::OwnSite, "Use Own Company"},
                                                  {SourceMode::PickList, "From Pick List"},
                                                  {SourceMode::Manual, "Manual Entry"}};
// Waste has no own-site mode, so a WasteStep has no button for it and setMode ignores a request
// for it.
constexpr SourceStep::ModeOption kWasteModes[] = {{SourceMode::PickList, "From Pick List"},
                                                  {SourceMode::Manual, "Manual Entry"}};

QComboBox* fixed_values(QVBoxLayout* lay, QWidget* parent, const QString& label,
                        std::span<const std::string_view> values, const std::string& current) {
  auto* box = new QComboBox(parent);
  box->setFixedHeight(34);
  set_font(box, 11);
  for (std::string_view v : values) box->addItem(to_qstring(v));
  // findText matches the whole text and its case by default, so a value that differs only in case
  // gets an entry of its own below. An empty value missing from the list is added as a blank entry
  // in the same way.
  int at = box->findText(to_qstring(current));
  if (at < 0) {
    // A value written elsewhere is shown and kept.
    box->addItem(to_qstring(current));
    at = box->count() - 1;
  }
  box->setCurrentIndex(at);
  lay->addSpacing(6);
  lay->addWidget(caption_for(label, box, parent));
  lay->addSpacing(4);
  lay->addWidget(box);
  return box;
}

}  // namespace

// ---- Source step ----

SourceStep::SourceStep(EditorContext& ctx, QWidget* parent, SourceMode start)
    : EditorStepWidget(ctx, parent), mode_(start) {}

// To be called from the derived constructor, after its data is ready. It reaches the virtual
// buildPage, and during the base constructor the derived override would not yet be in effect.
void SourceStep::buildFrame(const QString& heading, const QString& line, std::vector<ModeOption> modes) {
  QVBoxLayout* lay = stepLayout();
  section_label(lay, this, heading, line);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(20, 0, 20, 0);
  row->setSpacing(18);
  auto* group = new QButtonGroup(this);
  for (const ModeOption& option : modes) {
    auto* r = new QRadioButton(QString::fromUtf8(option.label), this);
    set_font(r, 11);
    // Set before the signal is connected, so checking the start mode's button does not call
    // setMode while content_ is still missing.
    r->setChecked(option.mode == mode_);
    group->addButton(r);
    row->addWidget(r);
    // The handler needs a copy, because `option` refers into a local list that is gone by the time
    // a button is clicked.
    const SourceMode m = option.mode;
    connect(r, &QRadioButton::toggled, this, [this, m](bool on) {
      if (on) setMode(m);
    });
    modes_.emplace_back(option.mode, r);
  }
  row->addStretch(1);
  lay->addLayout(row);
  content_ = new QWidget(this);
  content_lay_ = new QVBoxLayout(content_);
  content_lay_->setContentsMargins(20, 10, 20, 0);
  content_lay_->setSpacing(0);
  lay->addWidget(content_);
  lay->addStretch(1);
  // Shows the start page. This has to follow the loop and the content area, since setMode looks up
  // the button and adds the page to content_lay_.
  setMode(mode_);
}

QRadioButton* SourceStep::modeButton(SourceMode m) const {
  for (const auto& [mode, r] : modes_)
    if (mode == m) return r;
  return nullptr;
}

void SourceStep::setMode(SourceMode m) {
  // A mode that was not offered has no button, and the call then changes nothing.
  QRadioButton* r = modeButton(m);
  if (!r) return;
  mode_ = m;
  // Checking the button fires toggled, which calls setMode again with the same mode. That inner
  // call finds the button checked and builds the page if needed, and the outer one then finds the
  // page already there.
  if (!r->isChecked()) r->setChecked(true);
  // Kept for the visit, so what was typed or chosen there survives a switch.
  auto found = std::find_if(pages_.begin(), pages_.end(), [m](const auto& p) { return p.first == m; });
  if (found == pages_.end()) {
    auto* page = new QWidget(content_);
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    content_lay_->addWidget(page);
    pages_.emplace_back(m, page);
    buildPage(m, page, l);
  }
  for (const auto& [mode, page] : pages_) page->setVisible(mode == m);
  // A page built just now sits at the end of the Tab chain, so the whole content area is chained
  // again behind the last mode button.
  chain_tab_order(modes_.back().second, content_);
}

// ---- Party step ----

PartyStep::PartyStep(EditorContext& ctx, const PartyRole& role, QWidget* parent)
    : SourceStep(ctx, parent, party_start_mode(ctx.rec, role)), role_(role) {
  setObjectName(QStringLiteral("PartyStep"));
  // This and the manual values must be set before buildFrame, which builds the start page from
  // them at once.
  choices_ = party_customer_choices(ctx_.customers, role_);
  manual_start_ = party_manual_start(ctx_.rec, role_);
  buildFrame(to_qstring(role_.heading), to_qstring(role_.line),
             {std::begin(kPartyModes), std::end(kPartyModes)});
}

void PartyStep::buildPage(SourceMode m, QWidget* page, QVBoxLayout* l) {
  switch (m) {
    case SourceMode::OwnSite:
      return buildOwn(page, l);
    case SourceMode::PickList:
      return buildPickList(page, l);
    case SourceMode::Manual:
      return buildManual(page, l);
  }
}

void PartyStep::buildOwn(QWidget* page, QVBoxLayout* l) {
  QVBoxLayout* inner = nullptr;
  Card* box = make_box(page, &inner, 14);
  box->setObjectName(QStringLiteral("OwnCompanyBox"));
  own_box_ = box;
  auto* name = make_label(to_qstring(own_company_name(ctx_.profile)), 12, true, "TEXT", box);
  name->setObjectName(QStringLiteral("OwnCompanyName"));
  inner->addWidget(name);
  const std::string line = own_company_line(ctx_.profile, role_);
  if (!line.empty()) {
    auto* ll = wrapped_label(to_qstring(line), 10, "MUTED", 640, box);
    ll->setObjectName(QStringLiteral("OwnCompanyLine"));
    inner->addSpacing(4);
    inner->addWidget(ll);
  }
  l->addWidget(box);
  l->addSpacing(10);
  // Exists only once the own-company page has been shown, and then stays for the rest of the visit
  // along with that page.
  presign_ = new PresignSection(ctx_, std::string(role_.key), to_qstring(role_.key), page);
  l->addWidget(presign_);
}

void PartyStep::buildPickList(QWidget* page, QVBoxLayout* l) {
  // Without choices no drop-down is made. customer_choice_ stays null, and harvest then leaves the
  // customer id as PartyInputs sets it up.
  if (choices_.empty()) {
    no_customers_ =
        wrapped_label(QStringLiteral("No customers found with role \"%1\". Add one in the Customers "
                                     "tab, or use Manual Entry.")
                          .arg(to_qstring(role_.customer_role)),
                      10, "SUBTLE", 640, page);
    no_customers_->setObjectName(QStringLiteral("NoCustomersLine"));
    l->addWidget(no_customers_);
    return;
  }
  customer_choice_ =
      make_choice(choices_.labels(), choices_.label_for(field(ctx_.rec, role_.customer_id)), 36, page);
  customer_choice_->setObjectName(QStringLiteral("CustomerChoice"));
  customer_choice_->setAccessibleName(to_qstring(role_.title) + QStringLiteral(" customer"));
  l->addWidget(customer_choice_);
}

void PartyStep::buildManual(QWidget* page, QVBoxLayout* l) {
  QVBoxLayout* inner = nullptr;
  Card* box = make_box(page, &inner, 14);
  box->setObjectName(QStringLiteral("ManualBox"));
  // The positions are shared with manual_start_, manual_ and kPartyOverrideKeys, so a change of
  // order here has to be made in all of them. Index 4 takes its wording from the role.
  const QString labels[6] = {QStringLiteral("Name"),          QStringLiteral("Email"),
                             QStringLiteral("Address"),       QStringLiteral("Postcode"),
                             to_qstring(role_.licence_label), QStringLiteral("SIC Code")};
  // Only the producer is shown the SIC code. For other roles the loop stops at index 4, manual_[5]
  // stays null, and harvest passes on the starting value for it.
  const int shown = role_.key == "producer" ? 6 : 5;
  for (int i = 0; i < shown; ++i) {
    manual_[i] = entry_field(inner, box, labels[i], to_qstring(manual_start_[i]), i == 0, true, 34);
    manual_[i]->setObjectName(QStringLiteral("Manual_") + to_qstring(kPartyOverrideKeys[i]));
  }
  l->addWidget(box);
}

void PartyStep::harvest() {
  PartyInputs in;
  in.mode = mode_;
  if (customer_choice_) in.customer_id = choices_.id_for(choice_text(customer_choice_));
  // A field without a widget, because the manual page was never opened or the role does not show
  // it, passes on its starting value instead of an empty text.
  for (int i = 0; i < 6; ++i) in.manual[i] = manual_[i] ? manual_[i]->text().toStdString() : manual_start_[i];
  apply_party_harvest(ctx_.rec, role_, in);
  // A section shown at any moment of the visit harvests, whatever the mode now.
  if (presign_) presign_->harvest();
}

// ---- Waste step ----

WasteStep::WasteStep(EditorContext& ctx, QWidget* parent)
    : SourceStep(ctx, parent, waste_start_mode(ctx.rec)) {
  setObjectName(QStringLiteral("WasteStep"));
  choices_ = waste_choices(ctx_.wastes);
  manual_start_ = waste_manual_start(ctx_.rec);
  buildFrame(QStringLiteral("Waste Details"),
             QStringLiteral("Select from your waste pick list or enter manually"),
             {std::begin(kWasteModes), std::end(kWasteModes)});
}

void WasteStep::buildPage(SourceMode m, QWidget* page, QVBoxLayout* l) {
  // Waste offers just two modes, so whatever is not manual entry is the pick list.
  if (m == SourceMode::Manual)
    buildManual(page, l);
  else
    buildPickList(page, l);
}

void WasteStep::buildPickList(QWidget* page, QVBoxLayout* l) {
  if (choices_.empty()) {
    no_wastes_ = wrapped_label(
        QStringLiteral("No waste types in your pick list. Add one in the Wastes tab, or use Manual Entry."),
        10, "SUBTLE", 640, page);
    no_wastes_->setObjectName(QStringLiteral("NoWastesLine"));
    l->addWidget(no_wastes_);
    return;
  }
  waste_choice_ = make_choice(choices_.labels(), choices_.label_for(field(ctx_.rec, "waste_id")), 36, page);
  waste_choice_->setObjectName(QStringLiteral("WasteChoice"));
  waste_choice_->setAccessibleName(QStringLiteral("Waste"));
  l->addWidget(waste_choice_);
}

void WasteStep::buildManual(QWidget* page, QVBoxLayout* l) {
  QVBoxLayout* inner = nullptr;
  Card* box = make_box(page, &inner, 14);
  box->setObjectName(QStringLiteral("ManualBox"));
  entries_[0] =
      entry_field(inner, box, QStringLiteral("Waste Name"), to_qstring(manual_start_[0]), true, true, 34);
  entries_[1] =
      entry_field(inner, box, QStringLiteral("EWC Code"), to_qstring(manual_start_[1]), false, true, 34);
  entries_[2] =
      entry_field(inner, box, QStringLiteral("Description"), to_qstring(manual_start_[2]), false, true, 34);
  // Positions 3 and 4 are drop-downs kept in form_ and container_, so entries_[3] and entries_[4]
  // stay null. That is why the loops over entries_ run through 0, 1, 2 and 5 only.
  form_ = fixed_values(inner, box, QStringLiteral("Physical Form"), kPhysicalForms, manual_start_[3]);
  container_ = fixed_values(inner, box, QStringLiteral("Container Type"), kContainerTypes, manual_start_[4]);
  entries_[5] =
      entry_field(inner, box, QStringLiteral("Recovery Code"), to_qstring(manual_start_[5]), false, true, 34);
  entries_[5]->setPlaceholderText(QStringLiteral("e.g. R3, D1"));
  for (int i : {0, 1, 2, 5})
    entries_[i]->setObjectName(QStringLiteral("Manual_") + to_qstring(kWasteOverrideKeys[i]));
  form_->setObjectName(QStringLiteral("Manual_physical_form"));
  container_->setObjectName(QStringLiteral("Manual_waste_contained"));
  l->addWidget(box);
}

void WasteStep::harvest() {
  WasteInputs in;
  in.mode = mode_;
  if (waste_choice_) in.waste_id = choices_.id_for(choice_text(waste_choice_));
  // Starts from the full set of starting values and replaces those that have a widget. If the
  // manual page was never opened, all six go through as they were; once opened, the four entries
  // and two drop-downs supply them.
  in.manual = manual_start_;
  for (int i : {0, 1, 2, 5})
    if (entries_[i]) in.manual[i] = entries_[i]->text().toStdString();
  if (form_) in.manual[3] = form_->currentText().toStdString();
  if (container_) in.manual[4] = container_->currentText().toStdString();
  apply_waste_harvest(ctx_.rec, in);
}

}  // namespace tarnwick::ui
