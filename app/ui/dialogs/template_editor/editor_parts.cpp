/*
 * Supplies the layout helpers and the base constructor that the editor's steps are built from.
 * Helpers given a layout add their own rows to it, while the others return a widget that the
 * caller has to place. Side margins of 20 pixels are set row by row, not on the step as a whole.
 * The last two helpers serve content replaced while the dialog is open, by mending the Tab order
 * and emptying a layout.
 */
#include "ui/dialogs/template_editor/editor_parts.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui/theme/forms.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"

namespace tarnwick::ui {

// The context is held by reference, so it must outlive the step, and what a harvest writes lands
// directly in the editor's own record.
EditorStepWidget::EditorStepWidget(EditorContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("EditorStep"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 16);
  layout_->setSpacing(0);
}

void section_label(QVBoxLayout* lay, QWidget* parent, const QString& text, const QString& sub) {
  auto* head = make_label(text, 13, true, "TEXT", parent);
  head->setObjectName(QStringLiteral("SectionLabel"));
  head->setContentsMargins(20, 0, 20, 0);
  lay->addSpacing(16);
  lay->addWidget(head);
  if (!sub.isEmpty()) {
    auto* line = wrapped_label(sub, 10, "MUTED", 680, parent);
    line->setContentsMargins(20, 0, 20, 0);
    lay->addSpacing(2);
    lay->addWidget(line);
    lay->addSpacing(8);
  } else {
    lay->addSpacing(8);
  }
}

QLineEdit* entry_field(QVBoxLayout* lay, QWidget* parent, const QString& label, const QString& value,
                       bool required, bool in_box, int height) {
  QLineEdit* e = make_entry(QString(), parent, height, 11);
  e->setText(value);
  e->setProperty("inBox", in_box);
  auto* c = make_caption(required ? label + QStringLiteral(" *") : label, parent);
  // The accessible name is the label alone: the star is only a visual mark.
  name_field(c, e, label);
  // A box already has padding of its own, so its entries add none. Outside a box, 20 pixels line
  // the entry up with the section headings.
  const int side = in_box ? 0 : 20;
  c->setContentsMargins(side, 0, side, 0);
  lay->addSpacing(6);
  lay->addWidget(c);
  lay->addSpacing(4);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(side, 0, side, 0);
  row->addWidget(e);
  lay->addLayout(row);
  return e;
}

void add_rule(QVBoxLayout* lay, QWidget* parent, int space) {
  auto* line = new QFrame(parent);
  line->setObjectName(QStringLiteral("Separator"));
  line->setFixedHeight(1);
  lay->addSpacing(space);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(20, 0, 20, 0);
  row->addWidget(line);
  lay->addLayout(row);
  lay->addSpacing(space);
}

Card* make_box(QWidget* parent, QVBoxLayout** inner, int margin) {
  auto* box = new Card(light_color("CARD"), 8, parent);
  box->setBorderColor(light_color("BORDER"));
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(margin, margin, margin, margin);
  l->setSpacing(0);
  if (inner) *inner = l;
  return box;
}

QComboBox* make_choice(const std::vector<std::string>& labels, const std::string& current, int height,
                       QWidget* parent) {
  // Stays at -1, which leaves the box blank, when nothing matches or `current` is empty. The loop
  // does not stop at a match, so among equal labels the last is taken: "A" in A, B, A gives 2.
  int at = -1;
  for (size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == current && !current.empty()) at = int(i);
  // Qt's ten rows, where the pick-list forms show fourteen.
  return make_choice_box(labels, at, parent, height, 10);
}

QLabel* wrapped_label(const QString& text, double points, std::string_view tone, int max_width,
                      QWidget* parent) {
  auto* l = make_label(text, points, false, tone, parent);
  l->setWordWrap(true);
  // The extra 40 makes room for 20 pixel margins on both sides: section_label asks for 680, the
  // label may grow to 720, and the text keeps its 680.
  l->setMaximumWidth(max_width + 40);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}

std::string choice_text(const QComboBox* box) {
  if (!box || box->currentIndex() < 0) return {};
  return box->currentText().toStdString();
}

void chain_tab_order(QWidget* after, QWidget* container) {
  QWidget* prev = after;
  // The search goes through nested children and includes hidden ones, which Qt passes over until
  // they are shown. With a null `after`, the first widget found simply starts the chain.
  for (QWidget* w : container->findChildren<QWidget*>()) {
    // A drop-down's list lives in a pop-up window of its own: not on the chain.
    if (!(w->focusPolicy() & Qt::TabFocus) || w->window() != container->window()) continue;
    if (prev) QWidget::setTabOrder(prev, w);
    prev = w;
  }
}

void clear_layout(QLayout* lay) {
  while (QLayoutItem* item = lay->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      // Deleting a layout does not delete the widgets it arranges, so a nested one has to be
      // emptied first.
      clear_layout(inner);
    }
    // takeAt gives up ownership of the item. For a widget this frees only the layout's wrapper,
    // and for a nested layout it frees the layout itself.
    delete item;
  }
}

}  // namespace tarnwick::ui
