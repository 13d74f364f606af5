/*
 * Ties each palette name to its hex string in two constant tables, one light and one dark, and
 * finds colours by name in either. The tables have static storage, so the spans handed out stay
 * valid for the whole run. The two sets of names differ: RAISED is found only in the light table
 * and BANNER only in the dark one.
 */
#include "ui/theme/palette.h"

#include <array>

namespace tarnwick::ui {

namespace {

constexpr std::array kLight{
    Swatch{"BG", light::BG},
    Swatch{"SURFACE", light::SURFACE},
    Swatch{"CARD", light::CARD},
    Swatch{"RAISED", light::RAISED},
    Swatch{"BORDER", light::BORDER},
    Swatch{"SUBTLE", light::SUBTLE},
    Swatch{"GREEN", light::GREEN},
    Swatch{"GREEN_D", light::GREEN_D},
    Swatch{"AMBER", light::AMBER},
    Swatch{"BLUE", light::BLUE},
    Swatch{"RED", light::RED},
    Swatch{"TEXT", light::TEXT},
    Swatch{"MUTED", light::MUTED},
    Swatch{"ON_ACCENT", light::ON_ACCENT},
    Swatch{"ON_DARK", light::ON_DARK},
    Swatch{"RED_D", light::RED_D},
    Swatch{"AMBER_D", light::AMBER_D},
    Swatch{"BLUE_D", light::BLUE_D},
    Swatch{"RED_SOFT", light::RED_SOFT},
    Swatch{"GREEN_SOFT", light::GREEN_SOFT},
    Swatch{"AMBER_SOFT", light::AMBER_SOFT},
};

constexpr std::array kDark{
    Swatch{"BG", dark::BG},
    Swatch{"CARD", dark::CARD},
    Swatch{"SURFACE", dark::SURFACE},
    Swatch{"BORDER", dark::BORDER},
    Swatch{"GREEN", dark::GREEN},
    Swatch{"GREEN_D", dark::GREEN_D},
    Swatch{"TEXT", dark::TEXT},
    Swatch{"MUTED", dark::MUTED},
    Swatch{"SUBTLE", dark::SUBTLE},
    Swatch{"CHECK", dark::CHECK},
    Swatch{"BANNER", dark::BANNER},
    Swatch{"ERROR", dark::ERROR},
    Swatch{"ON_GREEN", dark::ON_GREEN},
};

// A linear scan that compares names exactly, case included, and parses the hex string anew on each
// call. With kLight, "GREEN" gives #16A34A, while "green" falls through to the invalid colour.
QColor lookup(std::span<const Swatch> swatches, std::string_view name) {
  for (const auto& s : swatches)
    if (s.name == name) return qcolor(s.hex);
  return {};
}

}  // namespace

std::span<const Swatch> light_swatches() { return kLight; }
std::span<const Swatch> dark_swatches() { return kDark; }
QColor light_color(std::string_view name) { return lookup(kLight, name); }
QColor dark_color(std::string_view name) { return lookup(kDark, name); }

}  // namespace tarnwick::ui
