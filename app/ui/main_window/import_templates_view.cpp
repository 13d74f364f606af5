/*
 * Shows the import templates as cards and refills them whenever shared data arrives. rebuild()
 * matches a pool of card widgets to the number of templates, and each card keeps the record it was
 * filled with and hands it to the page when one of its buttons is clicked. Toggle, duplicate and
 * delete pass their backend call to ordered(); on success they only ask the main window to load
 * again, and the loaded data comes back through sharedDataChanged(). The editor gets the same
 * reload as its callback.
 */
#include "ui/main_window/import_templates_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "backend/supabase_client.h"
#include "data/templates_data.h"
#include "templates/summaries.h"
#include "ui/dialogs/prompts.h"
#include "ui/dialogs/template_editor.h"
#include "ui/text.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"

namespace tarnwick::ui {

namespace {

// A row of rounded pills (badges, chips) drawn in one widget: a card has up to
// eight of them, and a hundred cards of separate labels redraw too slowly.
class PillRow : public QWidget {
 public:
  // The text brings its own side padding as spaces, as in "  Disabled  ", because a pill is drawn
  // exactly as wide as its text.
  struct Pill {
    QString text;
    QColor fill, ink;
  };
  PillRow(double points, bool bold, QWidget* parent) : QWidget(parent), font_(ui_font(points, bold)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  // Compares count, text and fill with what is held and returns early on a match, so a reload that
  // changes nothing causes no new layout or repaint.
  void setPills(std::vector<Pill> pills) {
    bool same = pills.size() == pills_.size();
    // The size test comes first, so pills_[i] is in range whenever the loop body runs.
    for (std::size_t i = 0; same && i < pills.size(); ++i)
      same = pills[i].text == pills_[i].text && pills[i].fill == pills_[i].fill;
    if (same) return;
    pills_ = std::move(pills);
    QStringList names;
    // The padding spaces are for drawing only and are kept out of the spoken name.
    for (const Pill& p : pills_) names << p.text.trimmed();
    setAccessibleName(names.join(QStringLiteral(", ")));
    // The size hint depends on the texts, so the layout has to be told as well as the painter.
    updateGeometry();
    update();
  }
  QStringList texts() const {
    QStringList out;
    for (const Pill& p : pills_) out << p.text;
    return out;
  }
  // Adds a gap after every pill, the last included: pills of 50 and 30 px give 56 + 36 = 92 px.
  // paintEvent() has to use the same font, widths and gap, or pills would be cut off.
  QSize sizeHint() const override {
    const QFontMetrics fm(font_);
    int w = 0;
    for (const Pill& p : pills_) w += fm.horizontalAdvance(p.text) + kGap;
    return {w, fm.height() + 6};
  }
  // Equal to the hint, so a layout does not squeeze the row below the width its pills need.
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font_);
    const QFontMetrics fm(font_);
    int x = 0;
    for (const Pill& pill : pills_) {
      const QRect r(x, 0, fm.horizontalAdvance(pill.text), height());
      p.setPen(Qt::NoPen);
      p.setBrush(pill.fill);
      p.drawRoundedRect(r, 6, 6);
      p.setPen(pill.ink);
      p.drawText(r, Qt::AlignCenter, pill.text);
      x += r.width() + kGap;
    }
  }

 private:
  static constexpr int kGap = 6;
  // Used for both measuring and painting, in place of the widget's own font.
  QFont font_;
  std::vector<Pill> pills_;
};

constexpr const char* kHelpLines[] = {
    "•  Matching Rules — auto-detect which template to apply based on company name, product code, etc.",
    "•  Pick List Links — connect templates to your existing customers and waste types",
    "•  Season Tickets — link a template to a season ticket to create dockets instead of full WTNs",
    "•  Priority — higher priority templates are checked first when multiple could match",
};

}  // namespace

// One template's card; filled again on every load instead of being rebuilt.
class TemplateCardWidget : public Card {
 public:
  // Creates the widgets empty and connects them once; the content comes from fill(), which has to
  // run before the card means anything.
  TemplateCardWidget(ImportTemplatesView& page, QWidget* parent)
      : Card(light_color("SURFACE"), 10, parent), page_(page) {
    setObjectName(QStringLiteral("TemplateCard"));
    setBorderColor(light_color("BORDER"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(16, 12, 16, 12);
    lay->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    name_ = make_label(QString(), 13, true, "TEXT", this);
    name_->setObjectName(QStringLiteral("TemplateName"));
    top->addWidget(name_);
    badges_ = new PillRow(9, true, this);
    badges_->setObjectName(QStringLiteral("TemplateBadges"));
    top->addWidget(badges_);
    top->addStretch(1);
    switch_ = new Switch(QString(), this);
    switch_->setObjectName(QStringLiteral("TemplateActive"));
    top->addWidget(switch_);
    edit_ = make_button(QStringLiteral("Edit"), "raised", 54, 26, 10, false, this);
    edit_->setObjectName(QStringLiteral("EditTemplate"));
    dup_ = make_button(QStringLiteral("Duplicate"), "raised", 72, 26, 10, false, this);
    dup_->setObjectName(QStringLiteral("DuplicateTemplate"));
    del_ = make_button(QStringLiteral("Delete"), "ghost-danger", 60, 26, 10, false, this);
    del_->setObjectName(QStringLiteral("DeleteTemplate"));
    for (QPushButton* b : {edit_, dup_, del_}) {
      b->setProperty("radius", 6);
      top->addWidget(b);
    }
    lay->addLayout(top);
    description_ = make_label(QString(), 10, false, "MUTED", this);
    description_->setObjectName(QStringLiteral("TemplateDescription"));
    description_->setMaximumWidth(kWrapWidth);
    lay->addWidget(description_);
    rules_ = make_label(QString(), 10, false, "SUBTLE", this);
    rules_->setObjectName(QStringLiteral("RulesLine"));
    rules_->setMaximumWidth(kWrapWidth);
    lay->addWidget(rules_);
    chips_ = new PillRow(9, false, this);
    chips_->setObjectName(QStringLiteral("TemplateChips"));
    lay->addWidget(chips_);
    usage_ = make_label(QString(), 9, false, "SUBTLE", this);
    usage_->setObjectName(QStringLiteral("UsageLine"));
    lay->addWidget(usage_);

    // The handlers read tmpl_ at the moment of the click, so they act on the record of the latest
    // fill() and need no new connection when a card is reused.
    QObject::connect(switch_, &Switch::clicked, this,
                     [this] { page_._toggle_import_template_active(tmpl_, switch_); });
    QObject::connect(edit_, &QPushButton::clicked, this,
                     [this] { page_._open_import_template_dialog(tmpl_); });
    QObject::connect(dup_, &QPushButton::clicked, this, [this] { page_._duplicate_import_template(tmpl_); });
    QObject::connect(del_, &QPushButton::clicked, this, [this] { page_._delete_import_template(tmpl_); });
  }

  // Puts another record into the card. It may differ from the one shown before, so everything that
  // depends on the record is set again; index is the position in the list and only picks the
  // background, SURFACE for 0, 2, 4 and CARD for 1, 3, 5.
  void fill(const Record& tmpl, const TemplateCardView& v, int index) {
    tmpl_ = tmpl;
    setFill(light_color(index % 2 == 0 ? "SURFACE" : "CARD"));
    const QString name = to_qstring(v.name);
    set_text(name_, name);
    const QColor raised = light_color("RAISED"), muted = light_color("MUTED");
    // The type badge is there for every template; "Disabled" and the priority follow only when
    // they apply.
    std::vector<PillRow::Pill> badges{
        {to_qstring(v.type_badge), light_color(v.type_tone), light_color("ON_DARK")}};
    if (v.disabled) badges.push_back({QStringLiteral("  Disabled  "), raised, muted});
    if (!v.priority_badge.empty()) badges.push_back({to_qstring(v.priority_badge), raised, muted});
    badges_->setPills(std::move(badges));
    {
      // The state comes from the stored record here, not from the user, so the switch is set
      // without sending signals.
      const QSignalBlocker block(switch_);
      switch_->setChecked(!v.disabled);
    }
    // The buttons get names such as "Edit Acme", so a screen reader can tell the cards apart. All
    // four names change together, so checking the switch's name is enough.
    if (switch_->accessibleName() != QStringLiteral("Active: ") + name) {
      switch_->setAccessibleName(QStringLiteral("Active: ") + name);
      for (QPushButton* b : {edit_, dup_, del_}) b->setAccessibleName(b->text() + QStringLiteral(" ") + name);
    }
    set_wrapped(description_, to_qstring(v.description));
    // A hidden label takes no room in the layout, so a template without a description leaves no
    // blank line.
    description_->setVisible(!v.description.empty());
    set_wrapped(rules_, to_qstring(v.rules.text));
    // Set even when the text is unchanged, since the tone comes separately from the view.
    set_tone(rules_, v.rules.tone);
    std::vector<PillRow::Pill> chips;
    for (const std::string& c : v.chips) chips.push_back({to_qstring(c), raised, muted});
    chips_->setPills(std::move(chips));
    chips_->setVisible(!v.chips.empty());
    set_text(usage_, to_qstring(v.usage));
  }

 private:
  static void set_text(QLabel* l, const QString& t) {
    if (l->text() != t) l->setText(t);
  }
  // Wrapped at 900 px. Word wrap makes every layout pass measure the text
  // again, so a text that fits on its lines is set unwrapped: it looks the same.
  static void set_wrapped(QLabel* l, const QString& t) {
    // Whether to wrap follows from the text alone, so for the same text the earlier setting still
    // holds.
    if (l->text() == t) return;
    const QFontMetrics fm(l->font());
    // Measures each line by itself: lines of 400 and 850 px stay unwrapped, while a single line of
    // 950 px turns wrapping on.
    int widest = 0;
    for (const QString& line : t.split(QLatin1Char('\n')))
      widest = std::max(widest, fm.horizontalAdvance(line));
    l->setWordWrap(widest > kWrapWidth);
    l->setText(t);
  }
  // Also the maximum width of the description and rules labels, so the measured limit and the real
  // one agree.
  static constexpr int kWrapWidth = 900;

  ImportTemplatesView& page_;
  // A copy, because the main window replaces its shared data on each successful load.
  Record tmpl_;
  QLabel* name_;
  PillRow* badges_;
  Switch* switch_;
  QPushButton* edit_;
  QPushButton* dup_;
  QPushButton* del_;
  QLabel* description_;
  QLabel* rules_;
  PillRow* chips_;
  QLabel* usage_;
};

ImportTemplatesView::ImportTemplatesView(PageHost& win) : Page(win, QStringLiteral("import_templates")) {
  QWidget* head = addHeader(QStringLiteral("Import Templates"),
                            QStringLiteral("Auto-fill WTN data when reviewing staged imports"));
  // The cast is unchecked: it relies on addHeader() giving a widget whose layout is a QHBoxLayout.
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
  // The constructor's parameter win hides the member function of that name, hence this->.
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
  // Created without a parent; setWidget() below hands it to the scroll area, which then owns it.
  list_ = new QWidget;
  list_->setObjectName(QStringLiteral("TemplateCards"));
  list_lay_ = new QVBoxLayout(list_);
  list_lay_->setContentsMargins(0, 0, 0, 0);
  list_lay_->setSpacing(6);
  // This stretch stays the last item: it keeps a few cards at the top, and rebuild() inserts new
  // ones just before it.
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

void ImportTemplatesView::_rebuild_import_templates() { rebuild(win().shared()); }

// Brings the list in line with the data in a fixed order: hide, add or drop the empty line, match
// the number of cards, fill them, show again.
void ImportTemplatesView::rebuild(const SharedData& d) {
  ++rebuilds_;
  const Record& templates = d.import_templates;
  // Anything but an array counts as an empty list, so templates[i] below is only reached for a
  // real array.
  const std::size_t n = templates.is_array() ? templates.size() : 0;
  // Filled while hidden, so the cards are laid out once, when shown again.
  const bool shown = list_->isVisible();
  // Read before the cards change and put back at the end, so a reload does not send the user to
  // the top.
  const int scrolled = list_scroll_->verticalScrollBar()->value();
  // isVisible() is also false while another page is in front. The list is then left alone, since
  // an explicit hide() would keep it hidden when the page returns.
  if (shown) list_->hide();
  // empty_ doubles as the flag that the line is there, so a second empty load adds no second line.
  if (n == 0 && !empty_) {
    empty_ = make_label(QStringLiteral("No templates yet. Click '+ New Template' to create your first one."),
                        11, false, "SUBTLE", list_);
    empty_->setObjectName(QStringLiteral("NoTemplatesLine"));
    list_lay_->insertWidget(0, empty_);
  } else if (n > 0 && empty_) {
    list_lay_->removeWidget(empty_);
    empty_->deleteLater();
    empty_ = nullptr;
  }
  // Cards are kept between loads and filled anew, so a reload redraws without
  // building the page again; cards beyond the list's length go.
  while (pool_.size() < n) {
    auto* card = new TemplateCardWidget(*this, list_);
    // The last index belongs to the stretch: with two cards the count is 3, so the new card goes
    // in at 2 and the stretch moves to 3.
    list_lay_->insertWidget(list_lay_->count() - 1, card);
    pool_.push_back(card);
  }
  while (pool_.size() > n) {
    // Drops cards from the end: with five cards and three templates the last two go and the first
    // three are refilled. Deletion waits for the event loop, so the card is hidden and out of the
    // layout until then.
    TemplateCardWidget* extra = pool_.back();
    pool_.pop_back();
    list_lay_->removeWidget(extra);
    extra->hide();
    extra->deleteLater();
  }
  // Has to follow the pool's growth and shrinkage, or cards() would still list dropped cards.
  cards_.assign(pool_.begin(), pool_.end());
  for (std::size_t i = 0; i < n; ++i) {
    const Record& t = templates[i];
    // Cards are matched by position, not by template, so after a deletion the later records each
    // move up one card.
    pool_[i]->fill(t, template_card(t, d.customers, d.wastes, d.season_tickets), static_cast<int>(i));
  }
  if (shown) {
    list_->show();
    list_scroll_->verticalScrollBar()->setValue(scrolled);
  }
}

void ImportTemplatesView::_open_import_template_dialog(const Record& tmpl) {
  PageHost* w = &win();
  const SharedData& d = w->shared();
  open_dialog(this, tmpl, d.customers, d.wastes, d.season_tickets, d.own_profile, [w] { w->_load_data(); });
}

// The click has already flipped the switch, so its state is the one wanted: clicking an active
// template gives on = false, and a failure sets the switch back to true.
void ImportTemplatesView::_toggle_import_template_active(const Record& tmpl, Switch* sw) {
  const bool on = sw->isChecked();
  const std::string id = field_text(tmpl, "id");
  // A reload may drop the card while the call is under way; the pointer then reads null and the
  // switch is left alone.
  QPointer<Switch> guard(sw);
  ordered([&c = client(), id, on] { set_import_template_active(c, id, on); }, [this] { win()._load_data(); },
          [this, guard, on](const QString& error) {
            if (guard) {
              // Putting the old state back must not look like another change by the user.
              const QSignalBlocker block(guard.data());
              guard->setChecked(!on);
            }
            show_error(this, QStringLiteral("Error"), QStringLiteral("Failed to update template:\n") + error);
          });
}

void ImportTemplatesView::_duplicate_import_template(const Record& tmpl) {
  // The whole record is captured by value, so refilling the card meanwhile does not change what is
  // duplicated.
  ordered([&c = client(), tmpl] { duplicate_import_template(c, tmpl); }, [this] { win()._load_data(); },
          [this](const QString& error) {
            show_error(this, QStringLiteral("Error"),
                       QStringLiteral("Failed to duplicate template:\n") + error);
          });
}

// Asks first, and a "No" ends here with nothing sent. The card is not removed by hand: it goes
// when the reloaded list is shorter, and stays if the call fails.
void ImportTemplatesView::_delete_import_template(const Record& tmpl) {
  const QString name = to_qstring(field_text(tmpl, "name"));
  if (!ask_yes_no(this, QStringLiteral("Delete Template"),
                  QStringLiteral("Delete \"%1\"? This cannot be undone.").arg(name)))
    return;
  const std::string id = field_text(tmpl, "id");
  ordered([&c = client(), id] { delete_import_template(c, id); }, [this] { win()._load_data(); },
          [this](const QString& error) {
            show_error(this, QStringLiteral("Error"), QStringLiteral("Failed to delete template:\n") + error);
          });
}

}  // namespace tarnwick::ui
