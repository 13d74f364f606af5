/*
 * Stateless helpers: the builders create a widget under the parent they are given, apply common
 * sizes and names, and return a pointer that the Qt parent owns. text_column() turns a definition
 * and its position into a Column that finds its cells by numbered keys, and make_list_table()
 * takes a set of columns and gives the finished table.
 */
#include "ui/main_window/list_page_parts.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>

#include "ui/main_window/page.h"
#include "ui/text.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"

namespace tarnwick::ui {

QVBoxLayout* add_scrolling_body(Page& page) {
  auto* scroll = new QScrollArea(&page);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  auto* lay = new QVBoxLayout(body);
  lay->setContentsMargins(24, 0, 24, 24);
  lay->setSpacing(10);
  scroll->setWidget(body);
  // The stretch factor gives the scrolling area the height left over on the page.
  page.pageLayout()->addWidget(scroll, 1);
  return lay;
}

QPushButton* add_header_button(QWidget* header, const QString& text, const QString& object_name) {
  auto* b = make_button(text, "secondary", 110, 34, 11, false, header);
  b->setObjectName(object_name);
  // With any other kind of layout the button is still made and returned, but not placed.
  if (auto* lay = qobject_cast<QBoxLayout*>(header->layout())) {
    // Adds the gap only after another widget. After a stretch the first button gets none; the
    // second follows a button and gets 8 px.
    if (lay->count() && lay->itemAt(lay->count() - 1)->widget()) lay->addSpacing(8);
    lay->addWidget(b);
  }
  return b;
}

Card* make_card(QWidget* parent, const QString& object_name) {
  auto* card = new Card(light_color("CARD"), 12, parent);
  card->setObjectName(object_name);
  return card;
}

Column text_column(const ColumnDef& def, std::size_t index) {
  Column col;
  col.header = to_qstring(def.header);
  col.width = def.width;
  // Index 2 reads "c2" and, for the cut form, "s2". The lambdas hold the keys by value because
  // they outlive this call.
  const std::string key = "c" + std::to_string(index);
  col.text = [key](const Record& r) { return field_qstring(r, key); };
  // A row may carry a cut form of the cell ("s<index>"); it is drawn, the whole text is read.
  const std::string shown_key = "s" + std::to_string(index);
  col.shown = [key, shown_key](const Record& r) {
    return field_qstring(r, field(r, shown_key).is_string() ? shown_key : key);
  };
  // The cut texts fit whole: a column grows past its width rather than clip them.
  col.fit_content = true;
  return col;
}

RecordTable* make_list_table(std::vector<Column> columns, QWidget* parent, const QString& accessible_name,
                             std::string_view empty_message) {
  auto* t = new RecordTable(std::move(columns), parent);
  t->setObjectName(QStringLiteral("RecordTable"));
  t->setAccessibleName(accessible_name);
  t->horizontalHeader()->setAccessibleName(accessible_name + QStringLiteral(" columns"));
  t->setHeaderHeight(32);
  t->setHeaderFont(9, true);
  t->setRowHeight(32);
  t->setEmptyMessage(to_qstring(empty_message), 11);
  // Body plus header; the 32 has to match setHeaderHeight() above.
  t->setMinimumHeight(450 + 32);
  return t;
}

// Compares the property as text; the first match in list order wins.
QRadioButton* button_with(const std::vector<QRadioButton*>& buttons, const char* property,
                          std::string_view value) {
  for (QRadioButton* b : buttons)
    if (b->property(property).toString() == to_qstring(value)) return b;
  return nullptr;
}

void set_line(QLabel* label, const QString& text, std::string_view tone) {
  label->setText(text);
  if (!tone.empty()) set_tone(label, tone);
}

}  // namespace tarnwick::ui
