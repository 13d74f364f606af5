// The look shared by every page: palettes by name, the style sheet, fonts and
// symbols, and the painted Switch and Card.
#include "ui/theme/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest>
#include <cmath>
#include <functional>

#include "ui/theme/ico_icon.h"
#include "ui/theme/palette.h"
#include "ui/theme/wheel_guard.h"
#include "ui/theme/widgets.h"

using namespace tarnwick::ui;
using namespace Qt::StringLiterals;

namespace {

// Each call renders the widget and its children afresh, so a colour read after a click shows the
// new state. The coordinates are image pixels counted from the widget's own top left corner, and
// they match widget coordinates at a device pixel ratio of 1.
QColor pixel(QWidget* w, int x, int y) { return w->grab().toImage().pixelColor(x, y); }

}  // namespace

class ThemeTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void lightPalette_data();
  void lightPalette();
  void darkPalette_data();
  void darkPalette();
  void unknownNameIsInvalid();
  void styleSheetHasNoUnresolvedNames();
  void expandPaletteKeepsUnknownTokens();
  void expandPaletteEdges_data();
  void expandPaletteEdges();
  void fontsPutSegoeFirst();
  void everySymbolHasAGlyph_data();
  void everySymbolHasAGlyph();
  void buttonKindsPaintTheirFill_data();
  void buttonKindsPaintTheirFill();
  void toneSetsTextColour();
  void maskedEntryShowsBullets();
  void comboBoxesEditableAndFixed();
  void switchTogglesAndPaintsOnColour();
  void cardPaintsRoundedFill();
  void elidedLabelShortensOnlyWhenNarrow_data();
  void elidedLabelShortensOnlyWhenNarrow();
  void iconLoads();
  void iconAsTheToolkitReadsTheFile();
  void wheelChangesOnlyAFocusedBox_data();
  void wheelChangesOnlyAFocusedBox();
};

// Runs once before the other slots. The tests that compare painted pixels with palette colours
// depend on the theme already being on the application.
void ThemeTest::initTestCase() { apply_theme(*qApp); }

void ThemeTest::lightPalette_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("hex");
  const char* rows[][2] = {{"BG", "#EEF2F7"},     {"SURFACE", "#FFFFFF"}, {"CARD", "#F8FAFC"},
                           {"RAISED", "#E2E8F0"}, {"BORDER", "#CBD5E1"},  {"SUBTLE", "#94A3B8"},
                           {"GREEN", "#16A34A"},  {"GREEN_D", "#15803D"}, {"AMBER", "#D97706"},
                           {"BLUE", "#2563EB"},   {"RED", "#DC2626"},     {"TEXT", "#0F172A"},
                           {"MUTED", "#475569"},  {"RED_D", "#B91C1C"},   {"ON_ACCENT", "#000000"}};
  for (auto& r : rows) QTest::newRow(r[0]) << QString::fromLatin1(r[0]) << QString::fromLatin1(r[1]);
}

void ThemeTest::lightPalette() {
  QFETCH(QString, name);
  QFETCH(QString, hex);
  QCOMPARE(light_color(name.toStdString()), QColor(hex));
}

void ThemeTest::darkPalette_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("hex");
  const char* rows[][2] = {{"BG", "#070B0F"},     {"CARD", "#161B22"},  {"SURFACE", "#0D1117"},
                           {"BORDER", "#252D3A"}, {"GREEN", "#22C55E"}, {"GREEN_D", "#16A34A"},
                           {"TEXT", "#E2E8F0"},   {"MUTED", "#64748B"}, {"SUBTLE", "#374151"},
                           {"BANNER", "#0F2A1A"}, {"ERROR", "#EF4444"}, {"ON_GREEN", "#FFFFFF"},
                           {"CHECK", "#000000"}};
  for (auto& r : rows) QTest::newRow(r[0]) << QString::fromLatin1(r[0]) << QString::fromLatin1(r[1]);
}

void ThemeTest::darkPalette() {
  QFETCH(QString, name);
  QFETCH(QString, hex);
  QCOMPARE(dark_color(name.toStdString()), QColor(hex));
}

// An unknown name yields an invalid QColor. RAISED is in the light palette, so the second check
// also proves that dark_color does not fall back to the light one.
void ThemeTest::unknownNameIsInvalid() {
  QVERIFY(!light_color("PURPLE").isValid());
  QVERIFY(!dark_color("RAISED").isValid());  // the login palette has no RAISED
}

void ThemeTest::styleSheetHasNoUnresolvedNames() {
  const QString qss = style_sheet();
  QVERIFY(qss.contains(QStringLiteral("QWidget#LoginWindow")));
  // Matches a token left in the sheet, with or without the login prefix, such as @MUTED or
  // @login.BORDER. The name must begin with a capital, so lower-case at-words are ignored. The
  // first match found becomes the failure message.
  const auto leftover = QRegularExpression(QStringLiteral("@(login\\.)?[A-Z][A-Z_]*")).match(qss);
  QVERIFY2(!leftover.hasMatch(), qPrintable(leftover.captured(0)));
  // Both palettes reached the sheet: the light GREEN and the login window's GREEN.
  QVERIFY(qss.contains(QStringLiteral("#16A34A")));
  QVERIFY(qss.contains(QStringLiteral("#22C55E")));
}

void ThemeTest::expandPaletteKeepsUnknownTokens() {
  // A plain token takes the light value and a @login. token the dark one: BORDER becomes #252D3A
  // here, where the light palette would give #CBD5E1. @NOPE is in neither and stays as written.
  QCOMPARE(expand_palette(QStringLiteral("a{color:@MUTED;border:@login.BORDER;x:@NOPE}")),
           QStringLiteral("a{color:#475569;border:#252D3A;x:@NOPE}"));
}

void ThemeTest::expandPaletteEdges_data() {
  QTest::addColumn<QString>("in");
  QTest::addColumn<QString>("out");
  // The longest name is read ("MUTED_X" is not MUTED), "login." needs a name
  // after it, and what is not a token stays as written.
  QTest::newRow("name runs on") << QStringLiteral("@MUTED_X;@MUTED") << QStringLiteral("@MUTED_X;#475569");
  QTest::newRow("two at once") << QStringLiteral("@@MUTED@MUTED") << QStringLiteral("@#475569#475569");
  QTest::newRow("lower case") << QStringLiteral("@muted @login.border")
                              << QStringLiteral("@muted @login.border");
  QTest::newRow("login without name") << QStringLiteral("x@login.") << QStringLiteral("x@login.");
  QTest::newRow("login dark") << QStringLiteral("@login.BORDER}") << QStringLiteral("#252D3A}");
  QTest::newRow("at the end") << QStringLiteral("a@") << QStringLiteral("a@");
  QTest::newRow("dark-only name in light") << QStringLiteral("@BANNER") << QStringLiteral("@BANNER");
}

void ThemeTest::expandPaletteEdges() {
  QFETCH(QString, in);
  QFETCH(QString, out);
  QCOMPARE(expand_palette(in), out);
}

void ThemeTest::fontsPutSegoeFirst() {
  const QStringList f = font_families();
  QVERIFY(!f.isEmpty());
  QCOMPARE(f.first(), QStringLiteral("Segoe UI"));
  QVERIFY2(f.size() >= 2, "no fallback font installed");
  const QFont font = ui_font(13, true);
  QCOMPARE(font.families(), f);
  QCOMPARE(font.pointSizeF(), 13.0);
  QVERIFY(font.bold());
}

void ThemeTest::everySymbolHasAGlyph_data() {
  QTest::addColumn<QString>("symbol");
  const char* symbols[] = {"♻",    "⟳", "📦", "🛰", "🚛", "👥", "📑", "⚙", "▶", "■", "✓", "✗", "⚠", "✕", "✦",
                           "🗑", "📂", "📌", "📋",    "⚡", "🎫", "📄", "●", "↺", "→", "←", "▾", "★", "•"};
  for (const char* s : symbols) QTest::newRow(s) << QString::fromUtf8(s);
}

void ThemeTest::everySymbolHasAGlyph() {
  QFETCH(QString, symbol);
  // A symbol such as 📦 (U+1F4E6) takes two UTF-16 units in a QString, so its first QChar would be
  // only half a character. Converting to UCS-4 gives the whole code point.
  const char32_t cp = symbol.toUcs4().front();
  bool found = false;
  QStringList tried;
  // Families are tried in order and one with the glyph is enough. The installed ones that were
  // searched are collected for the failure message.
  for (const QString& family : font_families()) {
    QFont f(family);
    f.setPointSize(12);
    // Only fonts that are really installed count, not a substitute.
    if (QFontInfo(f).family().compare(family, Qt::CaseInsensitive) != 0) continue;
    tried << family;
    if (QFontMetrics(f).inFontUcs4(cp)) {
      found = true;
      break;
    }
  }
  QVERIFY2(found, qPrintable(QStringLiteral("no glyph in ") + tried.join(QStringLiteral(", "))));
}

void ThemeTest::buttonKindsPaintTheirFill_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("fill");
  QTest::newRow("primary") << "primary"
                           << "GREEN";
  QTest::newRow("secondary") << "secondary"
                             << "RAISED";
  QTest::newRow("amber") << "amber"
                         << "AMBER";
  QTest::newRow("blue") << "blue"
                        << "BLUE";
  QTest::newRow("danger") << "danger"
                          << "RED";
  // This kind shares its expected fill with secondary: RAISED, not RED.
  QTest::newRow("outline-danger") << "outline-danger"
                                  << "RAISED";
}

void ThemeTest::buttonKindsPaintTheirFill() {
  QFETCH(QString, kind);
  QFETCH(QString, fill);
  QWidget host;
  auto* b = make_button(QStringLiteral("x"), kind.toStdString(), 120, 32, 11, true, &host);
  host.resize(140, 50);
  // Centres the 120 by 32 button in the 140 by 50 host, leaving 10 pixels at each side and 9 above
  // and below.
  b->move(10, 9);
  host.show();
  QVERIFY(QTest::qWaitForWindowExposed(&host));
  // Inside the button, away from text and corners.
  QCOMPARE(pixel(b, 8, 16), light_color(fill.toStdString()));
}

void ThemeTest::toneSetsTextColour() {
  // Solid blocks leave pixels fully covered by the text colour, whereas thin strokes could be all
  // antialiased blends that never equal RED exactly.
  auto* l = make_label(QStringLiteral("■■■■"), 20, true, "RED");
  QScopedPointer<QLabel> owner(l);
  // The label is never shown and has no layout, so it must be given room for its text before it is
  // grabbed.
  l->resize(l->sizeHint());
  QCOMPARE(l->property("tone").toString(), QStringLiteral("RED"));
  const QImage img = l->grab().toImage();
  bool found = false;
  for (int x = 0; x < img.width() && !found; ++x)
    for (int y = 0; y < img.height() && !found; ++y) found = img.pixelColor(x, y) == light_color("RED");
  QVERIFY(found);
}

void ThemeTest::maskedEntryShowsBullets() {
  QLineEdit e;
  e.setEchoMode(QLineEdit::Password);
  e.setPlaceholderText(QStringLiteral("••••••••"));
  e.setText(QStringLiteral("secret"));
  // Six bullets for the six letters of the text. The placeholder has eight, so the two cannot be
  // confused.
  QCOMPARE(e.displayText(), QStringLiteral("••••••"));
  QCOMPARE(e.text(), QStringLiteral("secret"));
}

void ThemeTest::comboBoxesEditableAndFixed() {
  QComboBox editable, fixed;
  editable.setEditable(true);
  editable.addItems({QStringLiteral("Alpha"), QStringLiteral("Beta")});
  fixed.addItems({QStringLiteral("hourly"), QStringLiteral("daily")});
  editable.resize(200, 38);
  fixed.resize(200, 38);
  editable.show();
  fixed.show();
  QVERIFY(QTest::qWaitForWindowExposed(&fixed));
  // Adding items to an empty combo box selects the first, so the field holds Alpha and must be
  // cleared before typing.
  editable.clearEditText();
  QTest::keyClicks(editable.lineEdit(), QStringLiteral("Gamma"));
  QCOMPARE(editable.currentText(), QStringLiteral("Gamma"));
  QVERIFY(fixed.lineEdit() == nullptr);
  // The field is SURFACE and the drop-down button RAISED.
  QCOMPARE(pixel(&fixed, 150, 19), light_color("SURFACE"));
  QCOMPARE(pixel(&fixed, 200 - 10, 6), light_color("RAISED"));
}

void ThemeTest::switchTogglesAndPaintsOnColour() {
  Switch s(QStringLiteral("Auto-match on sync"));
  s.setOnColor(light_color("BLUE"));
  s.resize(s.sizeHint());
  s.show();
  QVERIFY(QTest::qWaitForWindowExposed(&s));
  QVERIFY(s.sizeHint().width() > Switch::kTrackWidth + 40);
  const int mid = s.height() / 2;
  // Six pixels in from the track's right end, which is clear of the knob while the switch is off.
  // Once it is on the knob sits at that end, so the later check samples the left end instead.
  QCOMPARE(pixel(&s, Switch::kTrackWidth - 6, mid), light_color("BORDER"));  // off: grey track
  // The spy must exist before the click, since it records only signals emitted after it is
  // connected.
  QSignalSpy toggled(&s, &Switch::toggled);
  QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(10, mid));
  QVERIFY(s.isChecked());
  QCOMPARE(toggled.count(), 1);
  QCOMPARE(pixel(&s, 6, mid), light_color("BLUE"));  // on: the on colour left of the knob
  QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(s.width() - 4, mid));  // the text toggles too
  QVERIFY(!s.isChecked());
  s.setFocus();
  QTest::keyClick(&s, Qt::Key_Space);
  QVERIFY(s.isChecked());
}

void ThemeTest::cardPaintsRoundedFill() {
  QWidget host;
  host.setAutoFillBackground(true);
  QPalette pal = host.palette();
  pal.setColor(QPalette::Window, light_color("BG"));
  host.setPalette(pal);
  auto* card = new Card(light_color("CARD"), 12, &host);
  card->setGeometry(10, 10, 200, 100);
  host.resize(220, 120);
  host.show();
  QVERIFY(QTest::qWaitForWindowExposed(&host));
  // Grabs the host rather than the card, so that the background behind the card's corners is in
  // the picture. The card's centre is at 10 + 100, 10 + 50 in host coordinates.
  const QImage img = host.grab().toImage();
  QCOMPARE(img.pixelColor(110, 60), light_color("CARD"));
  // This is pixel (1, 1) of the card. Its middle lies about 14.8 from the corner arc's centre at
  // (12, 12), beyond the radius of 12, so the host shows through.
  QCOMPARE(img.pixelColor(11, 11), light_color("BG"));  // the corner is rounded off
  QCOMPARE(card->radius(), 12);
}

void ThemeTest::elidedLabelShortensOnlyWhenNarrow_data() {
  QTest::addColumn<int>("spare");  // width given beyond the whole text's (negative: less)
  QTest::addColumn<bool>("elided");
  QTest::newRow("roomy") << 40 << false;
  QTest::newRow("exactly wide enough") << 0 << false;
  // Together with the row above, this pins the switch to elided text to a single pixel.
  QTest::newRow("one pixel short") << -1 << true;
  QTest::newRow("far too narrow") << -150 << true;
}

void ThemeTest::elidedLabelShortensOnlyWhenNarrow() {
  QFETCH(int, spare);
  QFETCH(bool, elided);
  const QString full = QStringLiteral("Signed in as  someone@example.co.uk");
  ElidedLabel label(full);
  set_font(&label, 11);
  // Rounded up because the advance can be fractional: at 200.3 a width of 200 would be too small,
  // so whole becomes 201. The font must be set first, as the measurement uses it.
  const int whole = int(std::ceil(QFontMetricsF(label.font()).horizontalAdvance(full)));
  // It asks for the whole text but lets a layout give it far less.
  QVERIFY(label.sizeHint().width() >= whole);
  QVERIFY(label.minimumSizeHint().width() < 30);
  label.resize(label.sizeHint());
  QVERIFY(!label.isElided());  // what it asks for is enough
  label.resize(whole + spare, 24);
  QCOMPARE(label.text(), full);
  QCOMPARE(label.isElided(), elided);
  const QString shown = label.shownText();
  if (elided) {
    QVERIFY2(shown.endsWith(QStringLiteral("…")), qPrintable(shown));
    QVERIFY(QFontMetrics(label.font()).horizontalAdvance(shown) <= label.width());
    // Dropping the ellipsis must leave a leading part of the text, which shows that it is cut at
    // the end and not in the middle.
    QVERIFY(full.startsWith(shown.chopped(1)));
  } else {
    QCOMPARE(shown, full);
  }
}

void ThemeTest::iconLoads() {
  const QIcon icon = app_icon();
  QVERIFY(!icon.isNull());
  // A QIcon can be non-null and still have no usable image, for instance when its file is missing,
  // so a real size is checked too.
  QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
}

// The icon read an image at a time gives what the toolkit gives for the same
// file: the same sizes, and pixel for pixel the same pixmaps in every mode and
// the same painting at every size asked for, between and beyond its images.
void ThemeTest::iconAsTheToolkitReadsTheFile() {
  const QIcon ours = app_icon();
  QVERIFY(!ours.isNull());
  const QIcon theirs(QStringLiteral(":/tarnwick/tarnwick.ico"));
  QCOMPARE(ours.availableSizes(), theirs.availableSizes());
  QCOMPARE(ours.availableSizes().size(), 7);
  QCOMPARE(ours.availableSizes(QIcon::Disabled), theirs.availableSizes(QIcon::Disabled));
  const int sizes[] = {1, 10, 16, 20, 24, 30, 32, 40, 48, 50, 64, 100, 128, 129, 200, 256, 300, 512};
  const QIcon::Mode modes[] = {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected};
  for (int n : sizes) {
    for (const QSize size : {QSize(n, n), QSize(n, n / 2 + 1)}) {
      for (QIcon::Mode mode : modes) {
        const QString what =
            QStringLiteral("%1x%2 mode %3").arg(size.width()).arg(size.height()).arg(int(mode));
        QCOMPARE(ours.actualSize(size, mode), theirs.actualSize(size, mode));
        const QImage a = ours.pixmap(size, 1.0, mode).toImage(), b = theirs.pixmap(size, 1.0, mode).toImage();
        QVERIFY2(!a.isNull() && a == b, qPrintable(what));
        // At the screen's own ratio (a scaled display asks for more pixels).
        const QPixmap c = ours.pixmap(size, mode), d = theirs.pixmap(size, mode);
        QVERIFY2(c.toImage() == d.toImage() && c.devicePixelRatio() == d.devicePixelRatio(),
                 qPrintable(what));
      }
      for (qreal dpr : {1.0, 1.5}) {
        QImage a(size * dpr, QImage::Format_ARGB32_Premultiplied), b = a;
        a.setDevicePixelRatio(dpr);
        b.setDevicePixelRatio(dpr);
        a.fill(Qt::transparent);
        b.fill(Qt::transparent);
        {
          QPainter p(&a);
          ours.paint(&p, QRect(QPoint(0, 0), size));
        }
        {
          QPainter p(&b);
          theirs.paint(&p, QRect(QPoint(0, 0), size));
        }
        QVERIFY2(
            a == b,
            qPrintable(QStringLiteral("painted %1x%2 at %3").arg(size.width()).arg(size.height()).arg(dpr)));
      }
    }
  }
  // Not an icon file: no icon (the caller falls back to the toolkit).
  QTemporaryDir dir;
  const QString junk = dir.filePath(QStringLiteral("junk.ico"));
  QFile f(junk);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("not an icon at all, just some bytes");
  f.close();
  QVERIFY(ico_file_icon(junk).isNull());
  QVERIFY(ico_file_icon(dir.filePath(QStringLiteral("missing.ico"))).isNull());
}

void ThemeTest::wheelChangesOnlyAFocusedBox_data() {
  QTest::addColumn<QString>("kind");
  for (const char* k : {"combo", "editable combo", "spin", "double spin", "date"}) QTest::newRow(k) << k;
}

// A page in a scroll area with one value box in it, far from both ends, as on
// the Settings page.
void ThemeTest::wheelChangesOnlyAFocusedBox() {
  QFETCH(QString, kind);
  QScrollArea area;
  area.resize(400, 300);
  auto* body = new QWidget;
  auto* lay = new QVBoxLayout(body);
  lay->addSpacing(600);
  QWidget* box = nullptr;
  std::function<QString()> value;
  if (kind.contains(QLatin1String("combo"))) {
    auto* c = new QComboBox(body);
    c->addItems({QStringLiteral("(none)"), QStringLiteral("1 — Ticket"), QStringLiteral("2 — Company")});
    c->setEditable(kind.startsWith(QLatin1String("editable")));
    value = [c] { return c->currentText(); };
    box = c;
  } else if (kind == QLatin1String("spin")) {
    auto* b = new QSpinBox(body);
    b->setRange(0, 100);
    b->setValue(5);
    value = [b] { return QString::number(b->value()); };
    box = b;
  } else if (kind == QLatin1String("double spin")) {
    auto* b = new QDoubleSpinBox(body);
    b->setRange(0, 100);
    b->setValue(5);
    value = [b] { return QString::number(b->value()); };
    box = b;
  } else {
    auto* b = new QDateEdit(QDate(2025, 3, 5), body);
    value = [b] { return b->date().toString(Qt::ISODate); };
    box = b;
  }
  lay->addWidget(box);
  auto* other = new QLineEdit(body);
  lay->addWidget(other);
  lay->addSpacing(600);
  area.setWidget(body);
  area.show();
  QApplication::setActiveWindow(&area);
  QVERIFY(QTest::qWaitForWindowActive(&area));
  area.ensureWidgetVisible(box);
  other->setFocus();
  QTRY_VERIFY(other->hasFocus());
  // The wheel does not give these boxes the focus.
  QCOMPARE(box->focusPolicy(), Qt::StrongFocus);

  // Where the wheel lands: the box, or the text field inside an editable one.
  QWidget* target = box;
  if (auto* c = qobject_cast<QComboBox*>(box); c && c->lineEdit()) target = c->lineEdit();
  QCOMPARE(wheel_value_box(target), box);
  // (A sent event is not passed on to parents as a real one is: the focused
  // case sends it where the text field would pass it, to the box.)
  auto roll = [&](int steps) {
    QWidget* to = box->hasFocus() ? box : target;
    const QPointF at = QPointF(to->rect().center());
    QWheelEvent e(at, to->mapToGlobal(at), QPoint(), QPoint(0, -120 * steps), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(to, &e);
  };

  const QString before = value();
  const int scrolled = area.verticalScrollBar()->value();
  roll(3);
  QCOMPARE(value(), before);
  QVERIFY2(area.verticalScrollBar()->value() > scrolled,
           qPrintable(QStringLiteral("%1 -> %2").arg(scrolled).arg(area.verticalScrollBar()->value())));
  QVERIFY(!box->hasFocus());

  // A box the user chose (clicked or tabbed to) still follows the wheel.
  area.ensureWidgetVisible(box);
  box->setFocus();
  QTRY_VERIFY(box->hasFocus());
  const int still = area.verticalScrollBar()->value();
  roll(1);
  QVERIFY2(value() != before, qPrintable(value()));
  QCOMPARE(area.verticalScrollBar()->value(), still);
}

// Supplies main and creates the QApplication, so qApp is valid by the time initTestCase uses it.
QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
