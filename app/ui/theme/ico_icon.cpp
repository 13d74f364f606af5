/*
 * Builds a QIcon that reads its pixels from disk on request. read_directory runs once and lists
 * the images; the engine keeps that list and the path. Each pixmap request picks an entry by area,
 * opens the file again, decodes that one image, shrinks it if needed and lets the style draw the
 * modes other than normal; painting goes the same way. The file must therefore stay readable at
 * its path for as long as the icon is drawn.
 */
#include "ui/theme/ico_icon.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QtEndian>
#include <memory>
#include <vector>

namespace tarnwick::ui {

namespace {

struct IcoEntry {
  QSize size;
  int index = 0;  // its place in the file, for the ico reader
  qint64 offset = 0, bytes = 0;
  bool png = false;
  int depth = 0;
};

quint16 u16(const char* p) { return qFromLittleEndian<quint16>(p); }
quint32 u32(const char* p) { return qFromLittleEndian<quint32>(p); }

// The file's images, one per size (of two the same size, the deeper one, as
// the toolkit keeps), in file order; empty when it is not an .ico file.
std::vector<IcoEntry> read_directory(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray head = f.read(6);
  // Two zero bytes, then type 1 for icons, then the image count.
  if (head.size() != 6 || u16(head.constData()) != 0 || u16(head.constData() + 2) != 1) return {};
  const int count = u16(head.constData() + 4);
  const QByteArray dir = f.read(qint64(count) * 16);
  if (count == 0 || dir.size() != count * 16) return {};
  std::vector<IcoEntry> out;
  for (int i = 0; i < count; ++i) {
    const char* d = dir.constData() + i * 16;
    IcoEntry e;
    e.index = i;
    // Used only to choose between two images of the same size.
    e.depth = u16(d + 6);
    e.bytes = u32(d + 8);
    e.offset = u32(d + 12);
    // The image's own header gives its size (the directory's byte says 0 for 256).
    if (!f.seek(e.offset)) return {};
    // 24 bytes cover both kinds: a PNG has its width at 16 and height at 20, big-endian; a bitmap
    // header has them at 4 and 8, little-endian. The bitmap's height counts colour and mask rows
    // together, so a stored 64 means 32 px.
    const QByteArray h = f.read(24);
    if (h.size() < 24) return {};
    e.png = h.startsWith("\x89PNG\r\n\x1a\n");
    if (e.png)
      e.size = QSize(int(qFromBigEndian<quint32>(h.constData() + 16)),
                     int(qFromBigEndian<quint32>(h.constData() + 20)));
    else
      e.size = QSize(int(u32(h.constData() + 4)), int(u32(h.constData() + 8)) / 2);
    // Skipped images still use up an index, so later entries keep their true place in the file.
    if (e.size.isEmpty()) continue;
    bool replaced = false;
    for (IcoEntry& have : out)
      if (have.size == e.size) {
        // The deeper image takes over the earlier one's slot; at equal depth the first stays.
        if (e.depth > have.depth) have = e;
        replaced = true;
      }
    if (!replaced) out.push_back(e);
  }
  return out;
}

// Mode and state never change which image is picked. An unreadable file gives null pixmaps, while
// isNull still answers from the list made at the start.
class IcoEngine : public QIconEngine {
 public:
  IcoEngine(QString path, std::vector<IcoEntry> entries)
      : path_(std::move(path)), entries_(std::move(entries)) {}

  QIconEngine* clone() const override { return new IcoEngine(path_, entries_); }
  QString key() const override { return QStringLiteral("tarnwick-ico"); }
  bool isNull() override { return entries_.empty(); }

  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    QList<QSize> out;
    if (mode != QIcon::Normal || state != QIcon::Off) return out;
    for (const IcoEntry& e : entries_) out.push_back(e.size);
    return out;
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const IcoEntry* e = best(size);
    if (!e) return {};
    return fitted(e->size, size);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    const IcoEntry* e = best(size);
    if (!e) return {};
    QPixmap pm = QPixmap::fromImage(decode(*e));
    if (pm.isNull()) return pm;
    // Asked for 32x32, a 48x48 image shrinks to 32x32; asked for 64x64, it stays 48x48.
    const QSize actual = fitted(pm.size(), size);
    // The shape was already kept by fitted, so the scaling can take the size as it is.
    if (pm.size() != actual) pm = pm.scaled(actual, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (mode != QIcon::Normal) {
      // Every image is a normal one: other modes are the style's, as for any icon.
      QStyleOption opt(0);
      opt.palette = QGuiApplication::palette();
      if (QStyle* style = QApplication::style()) {
        const QPixmap generated = style->generatedIconPixmap(mode, pm, &opt);
        if (!generated.isNull()) pm = generated;
      }
    }
    return pm;
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    QPaintDevice* device = painter->device();
    // The rectangle is in logical units: 16x16 at a ratio of 1.5 asks for 24x24 pixels.
    const qreal dpr = device ? device->devicePixelRatio() : qApp->devicePixelRatio();
    painter->drawPixmap(rect, pixmap(rect.size() * dpr, mode, state));
  }

 private:
  // 64-bit, as the product of two int sides can overflow an int.
  static qint64 area(const QSize& s) { return qint64(s.width()) * s.height(); }
  // Never larger than asked for, the shape kept.
  static QSize fitted(QSize have, const QSize& asked) {
    if (!have.isNull() && (have.width() > asked.width() || have.height() > asked.height()))
      have.scale(asked, Qt::KeepAspectRatio);
    return have;
  }
  // The smallest image at least as large as asked for, else the largest.
  const IcoEntry* best(const QSize& size) const {
    // Null only for an empty list. With 16, 32 and 48 px images and 24 asked for (area 576), 16 is
    // taken first, 32 replaces it because 256 is too small, and 48 loses because 1024 already
    // suffices.
    const IcoEntry* pick = nullptr;
    for (const IcoEntry& e : entries_) {
      if (!pick) {
        pick = &e;
        continue;
      }
      const qint64 s = area(size), a = area(e.size), b = area(pick->size);
      const qint64 res = std::min(a, b) >= s ? std::min(a, b) : std::max(a, b);
      if (res == a) pick = &e;
    }
    return pick;
  }
  // One image, its format named: the reader then tries no other plugin.
  QImage decode(const IcoEntry& e) const {
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // A PNG entry is a complete PNG file at its offset, so its bytes go straight to the PNG
    // reader. The byte array must outlive the buffer and the reader that use it.
    if (e.png) {
      if (!f.seek(e.offset)) return {};
      QByteArray bytes = f.read(e.bytes);
      QBuffer buf(&bytes);
      buf.open(QIODevice::ReadOnly);
      QImageReader r(&buf, QByteArrayLiteral("png"));
      r.setAutoDetectImageFormat(false);
      return r.read();
    }
    QImageReader r(&f, QByteArrayLiteral("ico"));
    r.setAutoDetectImageFormat(false);
    // The reader starts at image 0, so only later ones need a jump.
    if (e.index > 0 && !r.jumpToImage(e.index)) return {};
    return r.read();
  }

  QString path_;
  std::vector<IcoEntry> entries_;
};

}  // namespace

// One entry pointing past the end of the file rejects the whole file. The QIcon owns the engine.
QIcon ico_file_icon(const QString& path) {
  std::vector<IcoEntry> entries = read_directory(path);
  if (entries.empty()) return {};
  return QIcon(new IcoEngine(path, std::move(entries)));
}

}  // namespace tarnwick::ui
