#pragma once
// Fonts, the style sheet and small helpers that give widgets their look by name.
// Colours come from the style sheet through two dynamic properties:
//   kind: a button's role ("primary", "secondary", "amber", "blue", "danger",
//         "outline-danger", "ghost-danger", "flat", "plain");
//   tone: a text colour by palette name ("MUTED", "GREEN", ...).
// Fonts are set in code, since their sizes belong to each element's layout.
#include <QFont>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <string_view>

class QApplication;
class QLabel;
class QPushButton;
class QWidget;

namespace tarnwick::ui {

// "Segoe UI" first, then the fallbacks installed here that cover the pages'
// symbols (DejaVu Sans, Noto Color Emoji, ...).
QStringList font_families();
QFont ui_font(double points, bool bold = false);
void set_font(QWidget* w, double points, bool bold = false);

// The style sheet resource with palette names replaced by their colours:
// "@NAME" is the light palette, "@login.NAME" the login window's dark one.
QString style_sheet();
// Expands palette names in any style text; unknown names stay as they are.
QString expand_palette(const QString& qss);
// Font, style sheet and palette for the whole application. Idempotent.
void apply_theme(QApplication& app);

// Re-polishes after a property change so the style sheet sees it.
void set_kind(QWidget* w, std::string_view kind);
void set_tone(QWidget* w, std::string_view palette_name);
void set_flag(QWidget* w, const char* property, bool on);

// The program's icon: tarnwick.ico from the resource folder beside the
// executable (_internal), else the copy built into the program, else none.
QIcon app_icon();

// Labels and buttons as the pages describe them.
QLabel* make_label(const QString& text, double points, bool bold, std::string_view tone,
                   QWidget* parent = nullptr);
QPushButton* make_button(const QString& text, std::string_view kind, int width, int height, double points,
                         bool bold = false, QWidget* parent = nullptr);

}  // namespace tarnwick::ui
