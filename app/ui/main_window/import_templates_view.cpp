#include "ui/main_window/import_templates_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "backend/supabase_client.h"
#include "data/templates_data.h"
#include "templates/summaries.h"
#include "ui/dialogs/prompts.h"
#include "ui/dialogs/template_editor.h"
#include "ui/main_window/main_window.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"

namespace tarnwick::ui {

namespace {

QLabel* badge(const QString& text, std::string_view fill, double points, bool bold, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  set_font(l, points, bold);
  l->setProperty("badge", true);
  l->setProperty("badgeFill", qs(fill));
  return l;
}

constexpr const char* kHelpLines[] = {
    "•  Matching Rules — auto-detect which template to apply based on company name, product code, etc.",
    "•  Pick List Links — connect templates to your existing customers and waste types",
    "•  Season Tickets — link a template to a season ticket to create dockets instead of full WTNs",
    "•  Priority — higher priority templates are checked first when multiple could match",
};

}  // namespace

ImportTemplatesView::ImportTemplatesView(MainWindow& win) : Page(win, QStringLiteral("import_templates")) {
  QWidget* head = addHeader(QStringLiteral("Import Templates"),
                            QStringLiteral("Auto-fill WTN data when reviewing staged imports"));
  auto* hlay = static_cast<QHBoxLayout*>(head->layout());
  new_btn_ = make_button(QStringLiteral("+ New Template"), "primary", 140, 34, 11, true, head);
  new_btn_->setObjectName(QStringLiteral("NewTemplateButton"));
  refresh_btn_ = make_button(QStringLiteral("↺"), "refresh", 34, 34, 13, false, head);
  refresh_btn_->setObjectName(QStringLiteral("RefreshTemplatesButton"));
  refresh_btn_->setAccessibleName(QStringLiteral("Reload templates"));
  hlay->addWidget(new_btn_);
  hlay->addSpacing(8);
  hlay->addWidget(refresh_btn_);
  connect(new_btn_, &QPushButton::clicked, this, [this] { _open_import_template_dialog(); });
  connect(refresh_btn_, &QPushButton::clicked, this, [this] { this->win()._load_data(); });

  // The page scrolls as a whole; the list scrolls within its own area.
  auto* page_scroll = new QScrollArea(this);
  page_scroll->setObjectName(QStringLiteral("TemplatesPageScroll"));
  page_scroll->setWidgetResizable(true);
  page_scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  auto* clay = new QVBoxLayout(content);
  clay->setContentsMargins(24, 0, 24, 16);
  clay->setSpacing(0);

  list_scroll_ = new QScrollArea(content);
  list_scroll_->setObjectName(QStringLiteral("TemplateList"));
  list_scroll_->setWidgetResizable(true);
  list_scroll_->setFrameShape(QFrame::NoFrame);
  list_scroll_->setFixedHeight(450);
  list_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_ = new QWidget;
  list_->setObjectName(QStringLiteral("TemplateCards"));
  list_lay_ = new QVBoxLayout(list_);
  list_lay_->setContentsMargins(0, 0, 0, 0);
  list_lay_->setSpacing(6);
  list_lay_->addStretch(1);
  list_scroll_->setWidget(list_);
  clay->addWidget(list_scroll_);
  clay->addSpacing(16);

  auto* help = new Card(light_color("CARD"), 12, content);
  help->setObjectName(QStringLiteral("TemplatesHelp"));
  auto* help_lay = new QVBoxLayout(help);
  help_lay->setContentsMargins(20, 14, 20, 14);
  help_lay->setSpacing(4);
  help_lay->addWidget(make_label(QStringLiteral("How Templates Work"), 11, true, "TEXT", help));
  for (const char* line : kHelpLines) {
    auto* l = make_label(QString::fromUtf8(line), 10, false, "MUTED", help);
    l->setWordWrap(true);
    help_lay->addWidget(l);
  }
  clay->addWidget(help);
  clay->addStretch(1);
  page_scroll->setWidget(content);
  pageLayout()->addWidget(page_scroll, 1);
}

void ImportTemplatesView::_rebuild_import_templates() {
  ++rebuilds_;
  const Record& templates = win().shared().import_templates;
  list_->setUpdatesEnabled(false);
  // Everything but the closing stretch goes.
  while (list_lay_->count() > 1) {
    QLayoutItem* item = list_lay_->takeAt(0);
    if (QWidget* c = item->widget()) {
      c->hide();
      c->setParent(nullptr);
      c->deleteLater();
    }
    delete item;
  }
  cards_.clear();
  empty_ = nullptr;
  if (!templates.is_array() || templates.empty()) {
    empty_ = make_label(QStringLiteral("No templates yet. Click '+ New Template' to create your first one."),
                        11, false, "SUBTLE", list_);
    empty_->setObjectName(QStringLiteral("NoTemplatesLine"));
    list_lay_->insertWidget(0, empty_);
  } else {
    int i = 0;
    for (const Record& t : templates) {
      QWidget* card = buildCard(t, i);
      list_lay_->insertWidget(i, card);
      cards_.push_back(card);
      ++i;
    }
  }
  list_->setUpdatesEnabled(true);
}

QWidget* ImportTemplatesView::buildCard(const Record& tmpl, int index) {
  const SharedData& d = win().shared();
  const TemplateCardView v = template_card(tmpl, d.customers, d.wastes, d.season_tickets);
  auto* card = new Card(light_color(index % 2 == 0 ? "SURFACE" : "CARD"), 10, list_);
  card->setObjectName(QStringLiteral("TemplateCard"));
  card->setBorderColor(light_color("BORDER"));
  auto* lay = new QVBoxLayout(card);
  lay->setContentsMargins(16, 12, 16, 12);
  lay->setSpacing(4);

  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  auto* name = make_label(qs(v.name), 13, true, "TEXT", card);
  name->setObjectName(QStringLiteral("TemplateName"));
  top->addWidget(name);
  top->addWidget(badge(qs(v.type_badge), v.type_tone, 9, true, card));
  if (v.disabled) top->addWidget(badge(QStringLiteral("  Disabled  "), "RAISED", 9, true, card));
  if (!v.priority_badge.empty()) top->addWidget(badge(qs(v.priority_badge), "RAISED", 9, true, card));
  top->addStretch(1);
  auto* sw = new Switch(QString(), card);
  sw->setObjectName(QStringLiteral("TemplateActive"));
  sw->setAccessibleName(QStringLiteral("Active: ") + qs(v.name));
  sw->setChecked(!v.disabled);
  top->addWidget(sw);
  auto* edit = make_button(QStringLiteral("Edit"), "raised", 54, 26, 10, false, card);
  edit->setObjectName(QStringLiteral("EditTemplate"));
  auto* dup = make_button(QStringLiteral("Duplicate"), "raised", 72, 26, 10, false, card);
  dup->setObjectName(QStringLiteral("DuplicateTemplate"));
  auto* del = make_button(QStringLiteral("Delete"), "ghost-danger", 60, 26, 10, false, card);
  del->setObjectName(QStringLiteral("DeleteTemplate"));
  for (QPushButton* b : {edit, dup, del}) {
    b->setProperty("radius", 6);
    b->setAccessibleName(b->text() + QStringLiteral(" ") + qs(v.name));
    top->addWidget(b);
  }
  lay->addLayout(top);

  if (!v.description.empty()) {
    auto* d = make_label(qs(v.description), 10, false, "MUTED", card);
    d->setWordWrap(true);
    d->setMaximumWidth(900);
    lay->addWidget(d);
  }
  auto* rules = make_label(qs(v.rules.text), 10, false, v.rules.tone, card);
  rules->setObjectName(QStringLiteral("RulesLine"));
  rules->setWordWrap(true);
  rules->setMaximumWidth(900);
  lay->addWidget(rules);
  if (!v.chips.empty()) {
    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    for (const std::string& c : v.chips) {
      QLabel* chip = badge(qs(c), "RAISED", 9, false, card);
      chip->setObjectName(QStringLiteral("TemplateChip"));
      chips->addWidget(chip);
    }
    chips->addStretch(1);
    lay->addLayout(chips);
  }
  auto* usage = make_label(qs(v.usage), 9, false, "SUBTLE", card);
  usage->setObjectName(QStringLiteral("UsageLine"));
  lay->addWidget(usage);

  connect(sw, &Switch::clicked, this, [this, tmpl, sw] { _toggle_import_template_active(tmpl, sw); });
  connect(edit, &QPushButton::clicked, this, [this, tmpl] { _open_import_template_dialog(tmpl); });
  connect(dup, &QPushButton::clicked, this, [this, tmpl] { _duplicate_import_template(tmpl); });
  connect(del, &QPushButton::clicked, this, [this, tmpl] { _delete_import_template(tmpl); });
  return card;
}

void ImportTemplatesView::_open_import_template_dialog(const Record& tmpl) {
  MainWindow* w = &win();
  const SharedData& d = w->shared();
  open_dialog(this, tmpl, d.customers, d.wastes, d.season_tickets, d.own_profile, [w] { w->_load_data(); });
}

void ImportTemplatesView::_toggle_import_template_active(const Record& tmpl, Switch* sw) {
  const bool on = sw->isChecked();
  const std::string id = field_text(tmpl, "id");
  QPointer<Switch> guard(sw);
  call(
      QStringLiteral("active:") + qs(id), [&c = client(), id, on] { set_import_template_active(c, id, on); },
      [this] { win()._load_data(); },
      [this, guard, on](const QString& error) {
        if (guard) {
          const QSignalBlocker block(guard.data());
          guard->setChecked(!on);
        }
        show_error(this, QStringLiteral("Error"), QStringLiteral("Failed to update template:\n") + error);
      });
}

void ImportTemplatesView::_duplicate_import_template(const Record& tmpl) {
  call(
      QStringLiteral("duplicate:") + qs(field_text(tmpl, "id")),
      [&c = client(), tmpl] { duplicate_import_template(c, tmpl); }, [this] { win()._load_data(); },
      [this](const QString& error) {
        show_error(this, QStringLiteral("Error"), QStringLiteral("Failed to duplicate template:\n") + error);
      });
}

void ImportTemplatesView::_delete_import_template(const Record& tmpl) {
  const QString name = qs(field_text(tmpl, "name"));
  if (!ask_yes_no(this, QStringLiteral("Delete Template"),
                  QStringLiteral("Delete \"%1\"? This cannot be undone.").arg(name)))
    return;
  const std::string id = field_text(tmpl, "id");
  call(
      QStringLiteral("delete:") + qs(id), [&c = client(), id] { delete_import_template(c, id); },
      [this] { win()._load_data(); },
      [this](const QString& error) {
        show_error(this, QStringLiteral("Error"), QStringLiteral("Failed to delete template:\n") + error);
      });
}

}  // namespace tarnwick::ui
