/*
 * Edits the record's matching_rules as a column of cards. redraw() builds the cards from the
 * stored array and harvest() builds a new array from the cards. addRule() and removeRule() harvest
 * first, change the array and then redraw, so edits in other cards survive the rebuild. Cards and
 * rules correspond by position, which makes the order of both lists matter.
 */
#include "ui/dialogs/template_editor/rules_step.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "templates/rule_rows.h"
#include "templates/template_record.h"
#include "ui/text.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"

namespace tarnwick::ui {

namespace {

// Item positions equal positions in the list, so an index found in the list can be used directly.
// Without an index the box shows no choice (-1) instead of silently taking the first item;
// harvest() turns -1 back into nullopt.
template <std::size_t N>
QComboBox* labelled_combo(const std::array<LabelledValue, N>& list, std::optional<int> at, int width,
                          QWidget* parent) {
  auto* box = new QComboBox(parent);
  for (const auto& [value, label] : list) box->addItem(to_qstring(label), to_qstring(value));
  box->setCurrentIndex(at ? *at : -1);
  box->setFixedSize(width, 32);
  set_font(box, 10);
  return box;
}

}  // namespace

RulesStep::RulesStep(EditorContext& ctx, QWidget* parent) : EditorStepWidget(ctx, parent) {
  setObjectName(QStringLiteral("RulesStep"));
  QVBoxLayout* lay = stepLayout();
  section_label(
      lay, this, QStringLiteral("Auto-Match Rules"),
      QStringLiteral("Define rules to automatically apply this template when importing data. If more "
                     "than one rule is set, ALL must match (AND logic)."));
  area_ = new QWidget(this);
  area_lay_ = new QVBoxLayout(area_);
  area_lay_->setContentsMargins(20, 0, 20, 0);
  area_lay_->setSpacing(4);
  lay->addWidget(area_);

  add_ = make_button(QStringLiteral("+ Add Matching Rule"), "raised", 0, 36, 11, true, this);
  add_->setObjectName(QStringLiteral("AddRuleButton"));
  add_->setAutoDefault(false);
  connect(add_, &QPushButton::clicked, this, &RulesStep::addRule);
  auto* arow = new QHBoxLayout;
  arow->setContentsMargins(20, 0, 20, 0);
  arow->addWidget(add_);
  lay->addSpacing(8);
  lay->addLayout(arow);
  lay->addSpacing(16);
  lay->addStretch(1);
  redraw();
}

// Discards the cards and makes them again from the record. Anything typed since the last harvest()
// is lost, so callers with cards on screen must harvest first.
void RulesStep::redraw() {
  clear_layout(area_lay_);
  cards_.clear();
  empty_ = nullptr;
  and_note_ = nullptr;
  const Record& rules = ctx_.rec["matching_rules"];
  if (rules.empty()) {
    empty_ =
        wrapped_label(QStringLiteral("No matching rules — this template won't auto-apply, but you can still "
                                     "assign it manually on the website."),
                      10, "SUBTLE", 680, area_);
    empty_->setObjectName(QStringLiteral("NoRulesLine"));
    area_lay_->addWidget(empty_);
  }
  int i = 0;
  for (const Record& rule : rules) {
    RuleCard c;
    // The card keeps its own copy, since harvest() replaces the array that this rule lives in.
    c.stored = rule;
    QVBoxLayout* inner = nullptr;
    Card* card = make_box(area_, &inner, 10);
    card->setObjectName(QStringLiteral("RuleCard"));
    c.card = card;
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    // Spoken names count from 1: the rule at index 0 is "Rule 1".
    const QString n = QString::number(i + 1);
    c.field = labelled_combo(MATCHABLE_FIELDS, rule_field_index(rule), 160, card);
    c.field->setAccessibleName(QStringLiteral("Rule %1 field").arg(n));
    c.op = labelled_combo(MATCH_OPERATORS, rule_operator_index(rule), 180, card);
    c.op->setAccessibleName(QStringLiteral("Rule %1 operator").arg(n));
    c.remove = make_button(QStringLiteral("✕"), "ghost-remove", 30, 30, 11, false, card);
    c.remove->setAccessibleName(QStringLiteral("Remove rule %1").arg(n));
    c.remove->setAutoDefault(false);
    top->addWidget(c.field);
    top->addWidget(c.op);
    top->addStretch(1);
    top->addWidget(c.remove);
    inner->addLayout(top);
    inner->addSpacing(6);
    c.bottom = new QHBoxLayout;
    c.bottom->setSpacing(8);
    c.value = new QLineEdit(to_qstring(field_text(rule, "value")), card);
    c.value->setPlaceholderText(QStringLiteral("Value to match…"));
    c.value->setFixedHeight(32);
    set_font(c.value, 11);
    c.value->setAccessibleName(QStringLiteral("Rule %1 value").arg(n));
    c.bottom->addWidget(c.value, 1);
    inner->addLayout(c.bottom);
    area_lay_->addWidget(card);
    cards_.push_back(c);
    // Takes the element in cards_ and not the local c, because buildQuickFill() stores the new box
    // in the card it is given.
    buildQuickFill(cards_.back());
    // The handlers capture the position, not a reference to the card, because cards_ can move its
    // elements as it grows. Positions stay valid since each add or removal goes through redraw(),
    // which connects new handlers.
    const int index = i;
    connect(c.remove, &QPushButton::clicked, this, [this, index] { removeRule(index); });
    connect(c.field, &QComboBox::currentIndexChanged, this, [this, index] { buildQuickFill(cards_[index]); });
    ++i;
  }
  if (cards_.size() >= 2) {
    and_note_ = make_label(QStringLiteral("All rules must match (AND logic)"), 9, false, "SUBTLE", area_);
    and_note_->setObjectName(QStringLiteral("AndNote"));
    and_note_->setAlignment(Qt::AlignCenter);
    area_lay_->addSpacing(4);
    area_lay_->addWidget(and_note_);
  }
  // Reading order: each card's field, operator, remove, quick-fill, value.
  QWidget* prev = nullptr;
  for (const RuleCard& c : cards_) {
    for (QWidget* w :
         {static_cast<QWidget*>(c.field), static_cast<QWidget*>(c.op), static_cast<QWidget*>(c.remove),
          static_cast<QWidget*>(c.quick), static_cast<QWidget*>(c.value)}) {
      // quick is null for a field that offers no values; the chain then runs from remove straight
      // to value.
      if (!w) continue;
      if (prev) setTabOrder(prev, w);
      prev = w;
    }
  }
  // The add button exists before the cards do, so it has to be placed behind the last one.
  if (prev) setTabOrder(prev, add_);
}

// Runs once when a card is made and again whenever its field changes, replacing the old box or
// leaving none.
void RulesStep::buildQuickFill(RuleCard& c) {
  if (c.quick) {
    c.quick->hide();
    // Losing its parent takes the old box out of the row at once, while deleteLater() puts off the
    // destruction until control is back in the event loop.
    c.quick->setParent(nullptr);
    c.quick->deleteLater();
    c.quick = nullptr;
  }
  const int at = c.field->currentIndex();
  // With no field chosen, the name in the stored rule is used, so a field missing from the
  // drop-down can still offer its values.
  const std::string key =
      at >= 0 ? c.field->itemData(at).toString().toStdString() : field_text(c.stored, "field");
  const std::vector<std::string> values = picklist_options(key, ctx_.customers, ctx_.wastes);
  if (values.empty()) return;
  c.quick = new QComboBox(c.card);
  // The blank item at index 0 is the resting state. Choosing index 2 copies that item's text into
  // the value entry; choosing index 0 leaves the entry alone.
  c.quick->addItem(QString());
  for (const std::string& v : values) c.quick->addItem(to_qstring(v));
  c.quick->setCurrentIndex(0);
  c.quick->setFixedSize(170, 32);
  set_font(c.quick, 10);
  set_tone(c.quick, "MUTED");
  // "Rule 2 value" becomes "Rule 2 quick fill". The replacement works on a returned copy, so the
  // entry keeps its own name.
  c.quick->setAccessibleName(
      c.value->accessibleName().replace(QStringLiteral("value"), QStringLiteral("quick fill")));
  QLineEdit* value = c.value;
  QComboBox* quick = c.quick;
  // activated fires only on a user's choice, so setting the index in code never overwrites the
  // value.
  connect(quick, &QComboBox::activated, value, [quick, value](int index) {
    if (index > 0) value->setText(quick->itemText(index));
  });
  c.bottom->insertWidget(0, c.quick);
  QWidget::setTabOrder(c.remove, c.quick);
  QWidget::setTabOrder(c.quick, c.value);
}

// Replaces the whole array with one rule per card, in card order. Each card's stored rule is
// passed along so that rule_from_card() has it to work from when a drop-down has no choice.
void RulesStep::harvest() {
  Record rules = Record::array();
  for (const RuleCard& c : cards_) {
    const int f = c.field->currentIndex(), o = c.op->currentIndex();
    rules.push_back(rule_from_card(c.stored, f >= 0 ? std::optional<int>(f) : std::nullopt,
                                   o >= 0 ? std::optional<int>(o) : std::nullopt,
                                   c.value->text().toStdString()));
  }
  ctx_.rec["matching_rules"] = std::move(rules);
}

void RulesStep::addRule() {
  harvest();
  ctx_.rec["matching_rules"].push_back(new_matching_rule());
  redraw();
  // The new rule was appended, so its card is the last one.
  if (!cards_.empty()) cards_.back().field->setFocus();
}

// After harvest() the array has exactly one rule per card, so the card's index is also the rule's.
// Removing index 1 of three keeps rules 0 and 2, and the last of them is redrawn as "Rule 2". An
// index out of range removes nothing.
void RulesStep::removeRule(int index) {
  harvest();
  Record& rules = ctx_.rec["matching_rules"];
  if (index >= 0 && index < static_cast<int>(rules.size())) rules.erase(rules.begin() + index);
  redraw();
  // The clicked remove button belonged to the discarded cards, so focus moves to a widget that
  // outlives the redraw.
  add_->setFocus();
}

}  // namespace tarnwick::ui
