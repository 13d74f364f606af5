#pragma once
// Text between the core and the widgets: the core speaks UTF-8 in std::string,
// Qt speaks QString. Every crossing goes through these, so no file keeps a copy
// of its own and no text is ever read as Latin-1 by accident.
#include <QString>
#include <string>
#include <string_view>

#include "records.h"

namespace tarnwick::ui {

// UTF-8 from the core (a std::string, a view or a literal) as Qt text.
inline QString to_qstring(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// Qt text as the core's UTF-8.
inline std::string to_std_string(const QString& text) { return text.toStdString(); }

// A record's value under `key` as the records show it (see field_text), as Qt text.
inline QString field_qstring(const Record& rec, std::string_view key) {
  return to_qstring(field_text(rec, key));
}

}  // namespace tarnwick::ui
