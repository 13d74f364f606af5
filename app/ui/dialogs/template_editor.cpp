// Placeholder until the editor is built: says so instead of doing nothing.
#include "ui/dialogs/template_editor.h"

#include "ui/dialogs/prompts.h"

namespace tarnwick::ui {

void open_dialog(QWidget* parent, const Record&, const Record&, const Record&, const Record&, const Record&,
                 std::function<void()>) {
  show_info(parent, QStringLiteral("Not available"),
            QStringLiteral("The template editor is not available yet."));
}

}  // namespace tarnwick::ui
