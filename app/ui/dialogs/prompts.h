#pragma once
// The one seam through which every message box (information, warning, error,
// yes/no) and every file or folder picker passes. The program uses the real
// dialogs; tests install their own Prompter to see and answer them.
#include <QString>

class QWidget;

namespace tarnwick::ui {

class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
  // Empty text when cancelled.
  virtual QString open_file(QWidget* parent, const QString& title, const QString& dir,
                            const QString& filter) = 0;
  virtual QString save_file(QWidget* parent, const QString& title, const QString& dir,
                            const QString& filter) = 0;
  virtual QString pick_folder(QWidget* parent, const QString& title, const QString& dir) = 0;
};

// The real dialogs.
class DialogPrompter : public Prompter {
 public:
  void information(QWidget* parent, const QString& title, const QString& text) override;
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void error(QWidget* parent, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
  QString open_file(QWidget* parent, const QString& title, const QString& dir,
                    const QString& filter) override;
  QString save_file(QWidget* parent, const QString& title, const QString& dir,
                    const QString& filter) override;
  QString pick_folder(QWidget* parent, const QString& title, const QString& dir) override;
};

// The prompter in use (the real dialogs unless one was installed).
Prompter& prompter();
// Installs a prompter (not owned); nullptr goes back to the real dialogs.
// Gives the one it replaces.
Prompter* set_prompter(Prompter* p);

inline void show_info(QWidget* parent, const QString& title, const QString& text) {
  prompter().information(parent, title, text);
}
inline void show_warning(QWidget* parent, const QString& title, const QString& text) {
  prompter().warning(parent, title, text);
}
inline void show_error(QWidget* parent, const QString& title, const QString& text) {
  prompter().error(parent, title, text);
}
inline bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  return prompter().ask_yes_no(parent, title, text);
}

}  // namespace tarnwick::ui
