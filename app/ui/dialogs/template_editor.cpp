/*
 * Runs a step-by-step modal dialog over one working record, ctx_.rec, which is the only template
 * data carried from step to step. Each move harvests the step on screen into that record, works
 * out the step list from it again and builds the target step's widget afresh. Harvesting therefore
 * has to come before anything that reads the list or replaces the widgets. On the last step the
 * record is checked, copied and passed to the saver through calls_. Success closes the dialog and
 * runs the caller's callback, while failure leaves it open with the record intact for another try.
 */
#include "ui/dialogs/template_editor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "backend/supabase_client.h"
#include "data/templates_data.h"
#include "templates/editor_steps.h"
#include "templates/party_sources.h"
#include "templates/template_record.h"
#include "ui/dialogs/prompts.h"
#include "ui/dialogs/template_editor/basics_step.h"
#include "ui/dialogs/template_editor/party_step.h"
#include "ui/dialogs/template_editor/review_step.h"
#include "ui/dialogs/template_editor/rules_step.h"
#include "ui/gui_queue.h"
#include "ui/page_host.h"
#include "ui/text.h"
#include "ui/theme/forms.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"

namespace tarnwick::ui {

namespace {

// Anything that is not an array, null included, becomes an empty one, so the steps can count on
// having a list.
Record list_or_empty(const Record& v) { return v.is_array() ? v : Record::array(); }

// The window the editor was opened over, as a page sees it.
PageHost* host_of(QWidget* w) {
  // The search begins with the widget itself, so a PageHost passed in is its own host, and a null
  // start falls straight through to null.
  for (; w; w = w->parentWidget())
    if (auto* h = dynamic_cast<PageHost*>(w)) return h;
  return nullptr;
}

// Through the window's client when there is one (the client outlives every
// worker), else the program's.
TemplateSaver default_saver(PageHost* win) {
  // Only this pointer goes into the closure below, so the saver can run on a worker thread without
  // touching the dialog or the window.
  SupabaseClient* client = win ? &win->client() : &get_client();
  return [client](const std::string& id, const Record& payload) {
    if (id.empty())
      create_import_template(*client, payload);
    else
      update_import_template(*client, id, payload);
  };
}

}  // namespace

TemplateEditor::TemplateEditor(QWidget* parent, const Record& tmpl, const Record& customers,
                               const Record& wastes, const Record& season_tickets, const Record& profile,
                               std::function<void()> on_saved, TemplateSaver saver)
    : QDialog(parent), on_saved_(std::move(on_saved)), saver_(std::move(saver)) {
  // An empty object counts as a new template just as null does. The flag picks the title here and
  // decides in _save whether an id is passed on.
  editing_ = tmpl.is_object() && !tmpl.empty();
  if (editing_) id_ = field_text(tmpl, "id");
  ctx_.rec = editing_ ? load_editor_template(tmpl) : new_template();
  ctx_.customers = list_or_empty(customers);
  ctx_.wastes = list_or_empty(wastes);
  ctx_.season_tickets = list_or_empty(season_tickets);
  ctx_.profile = profile.is_object() ? profile : Record::object();
  // With this default and the saver's below, both functions can later be called without a test for
  // empty.
  if (!on_saved_) on_saved_ = [] {};
  if (!saver_) saver_ = default_saver(host_of(parent));
  // The save comes back through the window's queue; an editor opened without a
  // window (tests, a later caller) drains a queue of its own.
  if (PageHost* win = host_of(parent)) {
    calls_ = std::make_unique<Caller>(this, *win);
  } else {
    auto queue = GuiQueue::create();
    // The drainer is a child of the dialog and is deleted with it. The guard passed to the Caller
    // belongs to own_lifeline_, which the destructor cuts.
    auto* drainer = new GuiQueueDrainer(queue, 50, this);
    drainer->start();
    calls_ = std::make_unique<Caller>(this, queue, own_lifeline_.guard());
  }

  const QString title =
      editing_ ? QStringLiteral("Edit Import Template") : QStringLiteral("Create Import Template");
  setObjectName(QStringLiteral("TemplateEditor"));
  setWindowTitle(title);
  setWindowModality(Qt::ApplicationModal);
  setAttribute(Qt::WA_StyledBackground);
  resize(780, 720);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(0);
  auto* head = make_label(title, 16, true, "TEXT", this);
  head->setObjectName(QStringLiteral("EditorTitle"));
  root->addWidget(head);
  subtitle_ = make_label(QString(), 11, false, "MUTED", this);
  subtitle_->setObjectName(QStringLiteral("EditorSubtitle"));
  root->addSpacing(2);
  root->addWidget(subtitle_);
  root->addSpacing(14);

  // The step row, the body and the footer; the step list is rebuilt at every
  // move, so the frame only asks when a step is clicked.
  frame_ = new StepFrame(this);
  frame_->setSelfSwitching(false);
  frame_->stepRow()->setContentsMargins(0, 0, 0, 12);
  frame_->stepRow()->setSpacing(4);
  frame_->footer()->setContentsMargins(0, 14, 0, 0);
  root->addWidget(frame_, 1);
  connect(frame_, &StepFrame::stepClicked, this, [this](int i) { _go_to(i); });

  back_ = make_button(QStringLiteral("← Back"), "back", 100, 38, 11, true, this);
  back_->setObjectName(QStringLiteral("BackButton"));
  next_ = make_button(QStringLiteral("Next →"), "primary", 120, 38, 11, true, this);
  next_->setObjectName(QStringLiteral("NextButton"));
  cancel_ = make_button(QStringLiteral("Cancel"), "cancel", 90, 38, 11, false, this);
  cancel_->setObjectName(QStringLiteral("CancelButton"));
  // Push buttons in a QDialog are auto-default, so Enter would press whichever one had the focus.
  // With that off for all three, Enter on Back or Cancel goes to the default button, Next.
  for (QPushButton* b : {back_, cancel_}) b->setAutoDefault(false);
  next_->setAutoDefault(false);
  next_->setDefault(true);
  frame_->footer()->insertWidget(0, back_);
  frame_->footer()->addWidget(next_);
  frame_->footer()->addWidget(cancel_);

  connect(back_, &QPushButton::clicked, this, [this] { _go_to(index_ - 1); });
  connect(next_, &QPushButton::clicked, this, &TemplateEditor::_go_next);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  // Has to come last: it fills the frame, sets the subtitle and changes the footer buttons, so all
  // of them must exist by now.
  _render_step();
}

// The destructor's body runs before any member is destroyed, so the guard is cut while calls_ and
// the rest still stand.
TemplateEditor::~TemplateEditor() { own_lifeline_.cut(); }

void TemplateEditor::harvest() {
  // step_ is a QPointer, null before the first render and again once its widget has been deleted,
  // so a harvest at such a moment does nothing.
  if (step_) step_->harvest();
}

void TemplateEditor::_render_step() {
  // The list follows the record as it stands now and may differ in length from the last render, so
  // index_ is fitted to it before it is used as a subscript.
  const auto steps = editor_steps(ctx_.rec);
  index_ = clamp_step(index_, steps.size());

  frame_->clearSteps();
  step_buttons_.clear();
  for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
    // The frame gets one holder for each step, but only the current one is filled. scroll_
    // therefore refers to the current step's area alone.
    QWidget* holder = new QWidget;
    if (i == index_) {
      // The current step's body: a card holding a scrolling area.
      auto* lay = new QVBoxLayout(holder);
      lay->setContentsMargins(0, 0, 0, 0);
      auto* body = new Card(light_color("SURFACE"), 12, holder);
      body->setObjectName(QStringLiteral("EditorBody"));
      body->setBorderColor(light_color("BORDER"));
      auto* blay = new QVBoxLayout(body);
      blay->setContentsMargins(1, 1, 1, 1);
      scroll_ = new QScrollArea(body);
      scroll_->setObjectName(QStringLiteral("EditorScroll"));
      scroll_->setWidgetResizable(true);
      scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll_->setFrameShape(QFrame::NoFrame);
      blay->addWidget(scroll_);
      lay->addWidget(body);
    }
    frame_->addStep(to_qstring(steps[i].label), holder);
    QPushButton* b = frame_->stepButton(i);
    const QString caption = to_qstring(step_caption(i, steps[i].label));
    b->setText(caption);
    b->setFixedHeight(30);
    b->setAutoDefault(false);
    set_font(b, 10, i == index_);
    b->setProperty("stepState", i == index_ ? QStringLiteral("current")
                                            : (i < index_ ? QStringLiteral("done") : QStringLiteral("todo")));
    b->setAccessibleName(caption);
    if (i == index_) b->setAccessibleDescription(QStringLiteral("Current step"));
    step_buttons_.push_back(b);
  }
  frame_->setCurrent(index_);
  // After the frame's own restyling of the current step, which resets fonts.
  for (int i = 0; i < static_cast<int>(step_buttons_.size()); ++i)
    set_font(step_buttons_[i], 10, i == index_);

  const std::string name = field_text(ctx_.rec, "name");
  subtitle_->setText(name.empty() ? QStringLiteral("Untitled Template") : to_qstring(name));

  const std::string_view key = steps[index_].key;
  // The party steps share one class and differ only in the role passed in. A key that matches
  // nothing leaves w null, which the Tab order code below allows for.
  EditorStepWidget* w = nullptr;
  if (key == "basics")
    w = new BasicsStep(ctx_, scroll_);
  else if (key == "matching")
    w = new RulesStep(ctx_, scroll_);
  else if (key == "waste")
    w = new WasteStep(ctx_, scroll_);
  else if (key == "review")
    w = new ReviewStep(ctx_, scroll_);
  else if (const PartyRole* role = party_role(key))
    w = new PartyStep(ctx_, *role, scroll_);
  // The scroll area takes ownership of the step, so step_ only observes it.
  scroll_->setWidget(w);
  step_ = w;

  back_->setEnabled(index_ > 0);
  next_->setText(index_ == static_cast<int>(steps.size()) - 1 ? QStringLiteral("Save Template")
                                                              : QStringLiteral("Next →"));
  // Reading order: header, step row, the step, then the footer.
  QWidget* prev = step_buttons_.empty() ? nullptr : step_buttons_.back();
  if (prev && w) {
    chain_tab_order(prev, w);
    prev = nullptr;
    // The last match wins, so prev ends on the step's final widget that Tab can reach, leaving out
    // hidden ones and those in pop-up windows. The footer is chained behind it, or behind the last
    // step button if the step has none.
    for (QWidget* c : w->findChildren<QWidget*>())
      if ((c->focusPolicy() & Qt::TabFocus) && c->isVisibleTo(w) && c->window() == window()) prev = c;
  }
  if (!prev && !step_buttons_.empty()) prev = step_buttons_.back();
  if (prev) {
    setTabOrder(prev, back_);
    setTabOrder(back_, next_);
    setTabOrder(next_, cancel_);
  }
  emit stepShown(index_);
}

void TemplateEditor::_go_to(int index) {
  // Comes first because the answers can alter the step list, and the render replaces the widgets
  // that hold them.
  harvest();
  index_ = clamp_step(index, editor_steps(ctx_.rec).size());
  _render_step();
}

void TemplateEditor::_go_next() {
  // The button is disabled during a save, but this method is public and could still be called,
  // which would start a second write.
  if (saving_) return;
  harvest();
  const int count = static_cast<int>(editor_steps(ctx_.rec).size());
  // The count is taken after the harvest, so a list that has just become shorter is respected.
  // With 4 steps, index_ 2 moves on to 3, and 3 or more saves.
  if (index_ >= count - 1) {
    index_ = count - 1;
    _save();
    return;
  }
  ++index_;
  _render_step();
}

void TemplateEditor::_save() {
  switch (check_save(ctx_.rec)) {
    case SaveRefusal::NameRequired:
      show_error(this, QStringLiteral("Name required"),
                 QStringLiteral("Please enter a name for this template."));
      // Returns to the first step after the message. The season ticket refusal below leaves the
      // user on the current step instead.
      _go_to(0);
      return;
    case SaveRefusal::SeasonTicketRequired:
      show_error(this, QStringLiteral("Season ticket required"),
                 QStringLiteral("Please select a season ticket to link this docket template to."));
      return;
    case SaveRefusal::None:
      break;
  }
  Record payload = ctx_.rec;  // the worker's own deep copy
  saving_ = true;
  next_->setEnabled(false);
  next_->setText(QStringLiteral("Saving…"));
  // An empty id tells the saver to create a row. The worker's closure holds its own saver, id and
  // payload and uses nothing of the dialog; only the two outcome callbacks capture it.
  const std::string id = editing_ ? id_ : std::string();
  // An editor closed meanwhile drops the outcome.
  calls_->ordered([saver = saver_, id, payload = std::move(payload)] { saver(id, payload); },
                  [this] { _on_saved(); }, [this](const QString& error) { _on_save_error(error); });
}

void TemplateEditor::_on_saved() {
  saving_ = false;
  // Copied out first so that the call below does not depend on the dialog after close(), which
  // leads to its deletion when opened through open_editor.
  std::function<void()> done = on_saved_;
  emit saveFinished(true, {});
  close();
  done();
}

void TemplateEditor::_on_save_error(const QString& error) {
  // The failed write worked on a copy, so the working record is unchanged and pressing the button
  // again harvests and sends the current values.
  saving_ = false;
  next_->setEnabled(true);
  next_->setText(QStringLiteral("Save Template"));
  emit saveFinished(false, error);
  show_error(this, QStringLiteral("Failed to save template"), error);
}

TemplateEditor* open_editor(QWidget* parent, const Record& tmpl, const Record& customers,
                            const Record& wastes, const Record& season_tickets, const Record& profile,
                            std::function<void()> on_saved, TemplateSaver saver) {
  QWidget* owner = parent ? parent->window() : nullptr;
  auto* dlg = new TemplateEditor(owner, tmpl, customers, wastes, season_tickets, profile, std::move(on_saved),
                                 std::move(saver));
  // The dialog deletes itself after closing, so the pointer returned here is good only until then.
  // A caller that keeps it longer should hold it in a QPointer.
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  if (PageHost* win = host_of(parent)) win->_center_dialog(dlg, 780, 720);
  dlg->show();
  return dlg;
}

void open_dialog(QWidget* parent, const Record& tmpl, const Record& customers, const Record& wastes,
                 const Record& season_tickets, const Record& profile, std::function<void()> on_saved) {
  // The empty saver makes the constructor fall back on default_saver.
  open_editor(parent, tmpl, customers, wastes, season_tickets, profile, std::move(on_saved), {});
}

}  // namespace tarnwick::ui
