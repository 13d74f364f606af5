/*
 * Builds the application's look and applies it to single widgets. apply_theme is the entry point:
 * it sets font, palette and style sheet, then installs the accessibility interfaces and the wheel
 * filter. The style sheet is the built-in resource plus generated tone rules, with colour names
 * replaced last by expand_palette. Widgets are then styled through dynamic properties, each change
 * followed by a re-polish, while fonts are set directly. The resource registration and the list of
 * font families are set up once and shared by later calls, and the application object must exist
 * before fonts are asked for.
 */
#include "ui/theme/theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStyle>

#include "ui/theme/ico_icon.h"
#include "ui/theme/palette.h"
#include "ui/theme/record_table_accessible.h"
#include "ui/theme/scroll_area_accessible.h"
#include "ui/theme/wheel_guard.h"

// Stands outside the namespace because Q_INIT_RESOURCE cannot be used inside one. It has to run
// before a ":/tarnwick" path is opened, so style_sheet and app_icon both call it first.
static void init_tarnwick_resources() {
  static bool done = false;
  if (done) return;
  done = true;
  Q_INIT_RESOURCE(tarnwick);
}

namespace tarnwick::ui {

namespace {

// The match is exact, case included. An empty result means the name is unknown, which
// expand_palette takes as a sign to leave the text alone.
QString hex_of(std::span<const Swatch> swatches, const QString& name) {
  for (const auto& s : swatches)
    if (QLatin1String(s.name.data(), qsizetype(s.name.size())) == name)
      return QString::fromLatin1(s.hex.data(), qsizetype(s.hex.size()));
  return {};
}

// Text-colour rules for every palette name, one rule per name for the widget
// kinds that show text (a quarter of the rules to parse and match).
QString tone_rules(std::span<const Swatch> swatches, const QString& scope, const QString& token) {
  static const char* kinds[] = {"QLabel", "QPushButton", "QCheckBox", "QRadioButton"};
  QString out;
  for (const auto& s : swatches) {
    const auto name = QString::fromLatin1(s.name.data(), qsizetype(s.name.size()));
    QString selectors;
    for (const char* k : kinds) {
      if (!selectors.isEmpty()) selectors += QStringLiteral(", ");
      // With the scope "#LoginWindow " and the name MUTED, the first selector reads #LoginWindow
      // QLabel[tone="MUTED"]. The scope must bring its own trailing space, or the id and the
      // widget kind would run together.
      selectors += QStringLiteral("%1%2[tone=\"%3\"]").arg(scope, QLatin1String(k), name);
    }
    // The colour is still a name here, such as @login.MUTED, so these rules must be added before
    // expand_palette runs.
    out += QStringLiteral("%1 { color: %2%3; }\n").arg(selectors, token, name);
  }
  return out;
}

// Plain capitals only: a name cannot start with an underscore, and a digit or small letter ends
// it.
bool is_name_start(QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z'); }
bool is_name_char(QChar c) { return is_name_start(c) || c == QLatin1Char('_'); }

}  // namespace

QStringList font_families() {
  // Worked out on the first call and then kept, so fonts installed later are not noticed. "Segoe
  // UI" heads the list whether or not it is installed; the others are added only when found.
  static const QStringList families = [] {
    QStringList out{QStringLiteral("Segoe UI")};
    const QStringList installed = QFontDatabase::families();
    // Liberation Sans keeps Segoe UI's widths closest; DejaVu Sans has the
    // symbols it lacks; the emoji font keeps the pictographs in colour.
    for (const char* f :
         {"Liberation Sans", "DejaVu Sans", "Segoe UI Symbol", "Segoe UI Emoji", "Noto Color Emoji"}) {
      const QString name = QString::fromLatin1(f);
      if (installed.contains(name, Qt::CaseInsensitive) && !out.contains(name)) out << name;
    }
    return out;
  }();
  return families;
}

QFont ui_font(double points, bool bold) {
  QFont f;
  f.setFamilies(font_families());
  // Qt accepts only sizes above zero here.
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

void set_font(QWidget* w, double points, bool bold) { w->setFont(ui_font(points, bold)); }

QString expand_palette(const QString& qss) {
  // "@NAME" or "@login.NAME", NAME of capitals and underscores; a scan, not a
  // regular expression, as this runs before the first window.
  static const QString login = QStringLiteral("login.");
  QString out;
  out.reserve(qss.size());
  qsizetype last = 0;
  // In "color: @RED;" the sign is at 7 and the name runs from 8 up to 11. The colour goes out,
  // last becomes 11 and at becomes 10, so the next search starts at 11.
  for (qsizetype at = qss.indexOf(QLatin1Char('@')); at >= 0; at = qss.indexOf(QLatin1Char('@'), at + 1)) {
    qsizetype name = at + 1;
    // The prefix counts only with a capital after it. Otherwise the name would start at the small
    // l, fail the next test and stay in the text as written.
    const bool dark = QStringView(qss).mid(name).startsWith(login) && name + login.size() < qss.size() &&
                      is_name_start(qss.at(name + login.size()));
    if (dark) name += login.size();
    if (name >= qss.size() || !is_name_start(qss.at(name))) continue;
    qsizetype end = name + 1;
    while (end < qss.size() && is_name_char(qss.at(end))) ++end;
    // The longest run of name characters is looked up, so @RED_SOFT is never taken for @RED with a
    // tail.
    const QString hex = hex_of(dark ? dark_swatches() : light_swatches(), qss.mid(name, end - name));
    // last does not move here, so the unknown name is copied as it stands with the next piece or
    // with the tail.
    if (hex.isEmpty()) continue;
    out += QStringView(qss).mid(last, at - last);
    out += hex;
    last = end;
    at = end - 1;
  }
  out += QStringView(qss).mid(last);
  return out;
}

QString style_sheet() {
  init_tarnwick_resources();
  QFile f(QStringLiteral(":/tarnwick/tarnwick.qss"));
  QString text;
  // If the resource cannot be opened, the text stays empty and the sheet consists of the tone
  // rules alone.
  if (f.open(QIODevice::ReadOnly)) text = QString::fromUtf8(f.readAll());
  // Tone rules come last so they win over a kind's text colour of equal weight.
  text += tone_rules(light_swatches(), QString(), QStringLiteral("@"));
  // Inside the login window the light rules match too; the id in the scope gives these more
  // weight, so the dark colours win there.
  text += tone_rules(dark_swatches(), QStringLiteral("#LoginWindow "), QStringLiteral("@login."));
  return expand_palette(text);
}

void apply_theme(QApplication& app) {
  app.setFont(ui_font(11));
  // Starts from the current palette, so roles not set below keep their values.
  QPalette pal = app.palette();
  pal.setColor(QPalette::Window, light_color("BG"));
  pal.setColor(QPalette::WindowText, light_color("TEXT"));
  pal.setColor(QPalette::Base, light_color("SURFACE"));
  pal.setColor(QPalette::AlternateBase, light_color("CARD"));
  pal.setColor(QPalette::Text, light_color("TEXT"));
  pal.setColor(QPalette::Button, light_color("RAISED"));
  pal.setColor(QPalette::ButtonText, light_color("TEXT"));
  pal.setColor(QPalette::PlaceholderText, light_color("SUBTLE"));
  // The toolkit's blue accent.
  pal.setColor(QPalette::Highlight, light_color("BLUE"));
  pal.setColor(QPalette::HighlightedText, light_color("ON_DARK"));
  pal.setColor(QPalette::ToolTipBase, light_color("CARD"));
  pal.setColor(QPalette::ToolTipText, light_color("TEXT"));
  app.setPalette(pal);
  app.setStyleSheet(style_sheet());
  install_scroll_area_accessibility();
  install_record_table_accessibility();
  install_wheel_guard(app);
}

void set_kind(QWidget* w, std::string_view kind) {
  w->setProperty("kind", QString::fromLatin1(kind.data(), qsizetype(kind.size())));
  w->style()->unpolish(w);
  w->style()->polish(w);
}

void set_tone(QWidget* w, std::string_view palette_name) {
  const auto v = QString::fromLatin1(palette_name.data(), qsizetype(palette_name.size()));
  // Saves a re-polish when nothing changes. A property never set reads as an empty string, so an
  // empty tone on a new widget does nothing.
  if (w->property("tone").toString() == v) return;
  w->setProperty("tone", v);
  w->style()->unpolish(w);
  w->style()->polish(w);
}

void set_flag(QWidget* w, const char* property, bool on) {
  // A property never set also reads as false. Without the validity test, a first call with false
  // would leave it undefined, and a selector asking for "false" would not match.
  if (w->property(property).toBool() == on && w->property(property).isValid()) return;
  w->setProperty(property, on);
  w->style()->unpolish(w);
  w->style()->polish(w);
}

QIcon app_icon() {
  init_tarnwick_resources();
  const QString beside =
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("_internal/tarnwick.ico"));
  // The file beside the executable is tried first, so it takes precedence over the built-in copy.
  for (const QString& path : {beside, QStringLiteral(":/tarnwick/tarnwick.ico")}) {
    if (!QFileInfo::exists(path)) continue;
    // Read an image at a time (ui/theme/ico_icon.h); a file that is not an .ico as before.
    QIcon icon = ico_file_icon(path);
    if (icon.isNull()) icon = QIcon(path);
    // An icon made from a path can be non-null although no image in it can be read; the list of
    // sizes shows whether there is one. If not, the next path is tried.
    if (!icon.isNull() && !icon.availableSizes().isEmpty()) return icon;
  }
  return {};
}

QLabel* make_label(const QString& text, double points, bool bold, std::string_view tone, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  set_font(l, points, bold);
  // Without a tone the property stays unset, and the colour is left to the other rules.
  if (!tone.empty()) set_tone(l, tone);
  return l;
}

QPushButton* make_button(const QString& text, std::string_view kind, int width, int height, double points,
                         bool bold, QWidget* parent) {
  // With no parent given, the caller owns the button.
  auto* b = new QPushButton(text, parent);
  set_font(b, points, bold);
  set_kind(b, kind);
  // Zero or less leaves that dimension to the layout.
  if (width > 0) b->setFixedWidth(width);
  if (height > 0) b->setFixedHeight(height);
  b->setCursor(Qt::PointingHandCursor);
  // Reached by Tab (and then ringed); a click does not leave a ring behind.
  b->setFocusPolicy(Qt::TabFocus);
  return b;
}

}  // namespace tarnwick::ui
