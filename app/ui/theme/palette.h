#pragma once
// The two palettes by name. Colours live here and in the style sheet only; code
// asks for them by name (light::GREEN, dark::CARD) instead of spelling hex values.
#include <QColor>
#include <QString>
#include <span>
#include <string_view>

namespace tarnwick::ui {

struct Swatch {
  std::string_view name;
  std::string_view hex;
};

// The main window's light palette, shared by every page and dialog.
namespace light {
inline constexpr std::string_view BG = "#EEF2F7";
inline constexpr std::string_view SURFACE = "#FFFFFF";
inline constexpr std::string_view CARD = "#F8FAFC";
inline constexpr std::string_view RAISED = "#E2E8F0";
inline constexpr std::string_view BORDER = "#CBD5E1";
inline constexpr std::string_view SUBTLE = "#94A3B8";
inline constexpr std::string_view GREEN = "#16A34A";
inline constexpr std::string_view GREEN_D = "#15803D";
inline constexpr std::string_view AMBER = "#D97706";
inline constexpr std::string_view BLUE = "#2563EB";
inline constexpr std::string_view RED = "#DC2626";
inline constexpr std::string_view TEXT = "#0F172A";
inline constexpr std::string_view MUTED = "#475569";
// Named extras the pages use: text on green and amber buttons, hovers of the
// red, amber and blue buttons, the soft fills of banners and the delete hover.
inline constexpr std::string_view ON_ACCENT = "#000000";
inline constexpr std::string_view ON_DARK = "#FFFFFF";
inline constexpr std::string_view RED_D = "#B91C1C";
inline constexpr std::string_view AMBER_D = "#B45309";
inline constexpr std::string_view BLUE_D = "#1D4ED8";
inline constexpr std::string_view RED_SOFT = "#FEE2E2";
inline constexpr std::string_view GREEN_SOFT = "#DCFCE7";
inline constexpr std::string_view AMBER_SOFT = "#FEF3C7";
}  // namespace light

// The login window's own dark palette.
namespace dark {
inline constexpr std::string_view BG = "#070B0F";
inline constexpr std::string_view CARD = "#161B22";
inline constexpr std::string_view SURFACE = "#0D1117";
inline constexpr std::string_view BORDER = "#252D3A";
inline constexpr std::string_view GREEN = "#22C55E";
inline constexpr std::string_view GREEN_D = "#16A34A";
inline constexpr std::string_view TEXT = "#E2E8F0";
inline constexpr std::string_view MUTED = "#64748B";
inline constexpr std::string_view SUBTLE = "#374151";
inline constexpr std::string_view CHECK = "#000000";
inline constexpr std::string_view BANNER = "#0F2A1A";
inline constexpr std::string_view ERROR = "#EF4444";
inline constexpr std::string_view ON_GREEN = "#FFFFFF";
}  // namespace dark

std::span<const Swatch> light_swatches();
std::span<const Swatch> dark_swatches();

// The colour of a palette name; an unknown name is a programming error and
// gives an invalid QColor.
QColor light_color(std::string_view name);
QColor dark_color(std::string_view name);

inline QColor qcolor(std::string_view hex) {
  return QColor(QString::fromLatin1(hex.data(), qsizetype(hex.size())));
}

}  // namespace tarnwick::ui
