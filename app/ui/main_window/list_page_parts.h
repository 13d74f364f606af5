#pragma once
// Pieces the two list pages (Waste Movements, DWT Submit) are built from: the
// scrolling body under the header, the header's buttons, the cards, the table
// with its text columns, and the summary line.
#include <QString>
#include <cstddef>
#include <string_view>
#include <vector>

#include "movements/movement_list.h"
#include "ui/theme/record_table.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class QWidget;

namespace tarnwick::ui {

class Card;
class Page;

// The page's content under its header: a frameless scrolling area; gives the
// layout of its content (24 px at the sides and the bottom).
QVBoxLayout* add_scrolling_body(Page& page);
// A button at the right end of the page header (RAISED, outlined, font 11).
QPushButton* add_header_button(QWidget* header, const QString& text, const QString& object_name);
// A rounded CARD panel.
Card* make_card(QWidget* parent, const QString& object_name);

// A column showing the record's "c<index>" text, grown to fit its widest cell.
Column text_column(const ColumnDef& def, std::size_t index);
// 32 px header and rows, a body of at least 450 px.
RecordTable* make_list_table(std::vector<Column> columns, QWidget* parent, const QString& accessible_name,
                             std::string_view empty_message);

// The button whose `property` holds `value`, or null.
QRadioButton* button_with(const std::vector<QRadioButton*>& buttons, const char* property,
                          std::string_view value);
// Sets the text, and the tone when one is given (an empty tone keeps the colour).
void set_line(QLabel* label, const QString& text, std::string_view tone);

}  // namespace tarnwick::ui
