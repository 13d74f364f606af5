/*
 * Turns the working record into cards of text, one for each entry that review_cards() returns.
 * Everything is built in the constructor, so a later change to the record appears only in a newly
 * made step.
 */
#include "ui/dialogs/template_editor/review_step.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "templates/summaries.h"
#include "ui/text.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"

namespace tarnwick::ui {

ReviewStep::ReviewStep(EditorContext& ctx, QWidget* parent) : EditorStepWidget(ctx, parent) {
  setObjectName(QStringLiteral("ReviewStep"));
  QVBoxLayout* lay = stepLayout();
  section_label(lay, this, QStringLiteral("Review Template"));
  for (const ReviewCard& rc : review_cards(ctx_.rec, ctx_.customers, ctx_.wastes, ctx_.season_tickets)) {
    QVBoxLayout* inner = nullptr;
    Card* card = make_box(this, &inner, 14);
    card->setObjectName(QStringLiteral("ReviewCard"));
    auto* title = make_label(to_qstring(rc.title), 11, true, "TEXT", card);
    // Marks the label for shownTexts(), which would otherwise also pick up the step's heading.
    title->setProperty("reviewLine", true);
    inner->addWidget(title);
    inner->addSpacing(6);
    for (const SummaryLine& line : rc.lines) {
      QLabel* l = line.wrap ? wrapped_label(to_qstring(line.text), 10, line.tone, 640, card)
                            : make_label(to_qstring(line.text), 10, false, line.tone, card);
      l->setProperty("reviewLine", true);
      l->setTextInteractionFlags(Qt::TextSelectableByMouse);
      inner->addWidget(l);
      inner->addSpacing(2);
    }
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 6, 20, 6);
    row->addWidget(card);
    lay->addLayout(row);
  }
  lay->addStretch(1);
}

// Searches the child labels at every depth and keeps the marked ones. The order follows the
// creation of the widgets, so a card's title has to be made before its lines.
QStringList ReviewStep::shownTexts() const {
  QStringList out;
  for (const QLabel* l : findChildren<QLabel*>())
    if (l->property("reviewLine").toBool()) out << l->text();
  return out;
}

}  // namespace tarnwick::ui
