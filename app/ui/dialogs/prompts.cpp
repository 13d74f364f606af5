/*
 * Routes message boxes and file pickers through one replaceable object. prompter() gives the
 * installed Prompter or, when there is none, a shared DialogPrompter that wraps the Qt dialogs.
 */
#include "ui/dialogs/prompts.h"

#include <QFileDialog>
#include <QMessageBox>

#include "ui/theme/theme.h"

namespace tarnwick::ui {

namespace {

// The static is built on the first call and then shared.
DialogPrompter& real() {
  static DialogPrompter p;
  return p;
}

// Null stands for the real dialogs; the pointer is never deleted here.
Prompter* g_installed = nullptr;

// exec() runs its own event loop and returns once the box is dismissed, so the box can live on the
// stack.
void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  box.setWindowIcon(app_icon());
  box.exec();
}

}  // namespace

void DialogPrompter::information(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Information, title, text);
}

void DialogPrompter::warning(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Warning, title, text);
}

void DialogPrompter::error(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Critical, title, text);
}

bool DialogPrompter::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::Yes);
  box.setWindowIcon(app_icon());
  // Yes alone gives true; dismissing the box with Escape counts as No.
  return box.exec() == QMessageBox::Yes;
}

QString DialogPrompter::open_file(QWidget* parent, const QString& title, const QString& dir,
                                  const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QString DialogPrompter::save_file(QWidget* parent, const QString& title, const QString& dir,
                                  const QString& filter) {
  return QFileDialog::getSaveFileName(parent, title, dir, filter);
}

QString DialogPrompter::pick_folder(QWidget* parent, const QString& title, const QString& dir) {
  return QFileDialog::getExistingDirectory(parent, title, dir);
}

Prompter& prompter() { return g_installed ? *g_installed : real(); }

// The caller can hand the returned pointer back later to restore the earlier state, null included.
// An installed prompter must outlive its use.
Prompter* set_prompter(Prompter* p) {
  Prompter* old = g_installed;
  g_installed = p;
  return old;
}

}  // namespace tarnwick::ui
