// Draws the client's pictures: the start-up banner (350 x 199 JPEG), the
// toolbar strip (nine 104 x 35 buttons side by side, each with its label, on
// the transparent colour RGB(240, 239, 241)) and the application icon.
// Run once with the output folder; the results are kept with the sources.
//   QT_QPA_PLATFORM=offscreen zel-make-gui-images resources/gui/images

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

const QColor kTransparent(240, 239, 241);

QFont CjkFont(int pixelSize, bool bold) {
    QFont font("Noto Sans CJK SC");
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QImage MakeBanner() {
    QImage image(350, 199, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 199);
    sky.setColorAt(0.0, QColor(18, 64, 128));
    sky.setColorAt(1.0, QColor(60, 140, 200));
    p.fillRect(image.rect(), sky);
    // An open book at the left.
    p.setPen(QPen(QColor(255, 255, 255, 220), 2));
    p.setBrush(QColor(255, 255, 255, 60));
    QPainterPath book;
    book.moveTo(30, 70);
    book.quadTo(55, 60, 80, 72);
    book.lineTo(80, 122);
    book.quadTo(55, 110, 30, 120);
    book.closeSubpath();
    book.moveTo(80, 72);
    book.quadTo(105, 60, 130, 70);
    book.lineTo(130, 120);
    book.quadTo(105, 110, 80, 122);
    book.closeSubpath();
    p.drawPath(book);
    for (int i = 0; i < 4; ++i) {
        p.drawLine(38, 82 + i * 9, 72, 84 + i * 9);
        p.drawLine(88, 84 + i * 9, 122, 82 + i * 9);
    }
    p.setPen(Qt::white);
    p.setFont(CjkFont(26, true));
    p.drawText(QRect(140, 52, 205, 40), Qt::AlignLeft | Qt::AlignVCenter, "公务员考试");
    p.setFont(CjkFont(30, true));
    p.setPen(QColor(255, 214, 90));
    p.drawText(QRect(140, 90, 205, 44), Qt::AlignLeft | Qt::AlignVCenter, "知行匣");
    p.setPen(Qt::white);
    p.setFont(CjkFont(14, false));
    p.drawText(QRect(262, 100, 80, 30), Qt::AlignLeft | Qt::AlignVCenter, "v3.0 Beta");
    p.setFont(CjkFont(12, false));
    p.setPen(QColor(220, 235, 250));
    p.drawText(QRect(0, 160, 350, 24), Qt::AlignCenter, "正在启动,请稍候……");
    return image;
}

// A small picture for each command, drawn in a 28 x 28 box.
void DrawGlyph(QPainter& p, int index, const QRectF& box) {
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 28.0, box.height() / 28.0);  // drawn on a 28 x 28 grid
    p.setPen(QPen(QColor(30, 80, 150), 2));
    p.setBrush(QColor(110, 170, 230));
    switch (index) {
        case 0: {  // home
            QPolygonF roof({{2, 14}, {14, 3}, {26, 14}});
            p.drawPolygon(roof);
            p.drawRect(QRectF(6, 14, 16, 11));
            break;
        }
        case 1:  // local library: books
            for (int i = 0; i < 3; ++i) {
                p.drawRect(QRectF(3 + i * 8, 4 + i * 2, 6, 21 - i * 2));
            }
            break;
        case 2:  // web search: magnifier
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(3, 3, 15, 15));
            p.setPen(QPen(QColor(30, 80, 150), 4));
            p.drawLine(QPointF(16, 16), QPointF(25, 25));
            break;
        case 3:  // online examination: sheet with ticks
            p.setBrush(Qt::white);
            p.drawRect(QRectF(5, 2, 18, 24));
            p.drawLine(QPointF(8, 9), QPointF(11, 12));
            p.drawLine(QPointF(11, 12), QPointF(19, 6));
            p.drawLine(QPointF(8, 19), QPointF(20, 19));
            break;
        case 4:  // forum: speech bubbles
            p.drawEllipse(QRectF(2, 4, 17, 13));
            p.setBrush(QColor(250, 200, 90));
            p.drawEllipse(QRectF(10, 12, 16, 12));
            break;
        case 5:  // update data: down arrow into a tray
            p.drawPolygon(
                QPolygonF({{10, 2}, {18, 2}, {18, 12}, {23, 12}, {14, 21}, {5, 12}, {10, 12}}));
            p.drawLine(QPointF(3, 25), QPointF(25, 25));
            break;
        case 6:  // upgrade: up arrow
            p.setBrush(QColor(110, 200, 120));
            p.drawPolygon(
                QPolygonF({{14, 2}, {25, 13}, {19, 13}, {19, 25}, {9, 25}, {9, 13}, {3, 13}}));
            break;
        case 7:  // feedback: envelope
            p.setBrush(Qt::white);
            p.drawRect(QRectF(2, 6, 24, 17));
            p.drawPolyline(QPolygonF({{2, 6}, {14, 16}, {26, 6}}));
            break;
        case 8:  // help: question mark in a circle
            p.drawEllipse(QRectF(2, 2, 24, 24));
            p.setPen(Qt::white);
            p.setFont(CjkFont(18, true));
            p.drawText(QRectF(2, 2, 24, 24), Qt::AlignCenter, "?");
            break;
    }
    p.restore();
}

QImage MakeToolbarStrip() {
    // Every label in the same size, each on one line: the longest, six
    // characters, fits beside its picture.
    const std::array<const char*, 9> labels = {"首页",     "本地资料库", "网络搜索",
                                               "在线考试", "论坛交流",   "更新本地资料",
                                               "软件升级", "意见反馈",   "帮助信息"};
    QImage image(936, 35, QImage::Format_ARGB32);
    image.fill(kTransparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 9; ++i) {
        QRect cell(i * 104, 0, 104, 35);
        DrawGlyph(p, i, QRectF(cell.left() + 3, 5.5, 24, 24));
        p.setPen(QColor(20, 40, 70));
        p.setFont(CjkFont(12, false));
        p.drawText(cell.adjusted(30, 0, -1, 0),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, labels[i]);
    }
    p.end();
    // Antialiasing must not leave pixels that are almost, but not quite, the
    // transparent colour at the edges: snap those to it.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - 240) + std::abs(c.green() - 239) + std::abs(c.blue() - 241) <
                12) {
                image.setPixelColor(x, y, kTransparent);
            }
        }
    }
    return image;
}

QImage MakeIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(size * 0.35, size * 0.3, size * 0.8);
    g.setColorAt(0, QColor(80, 160, 230));
    g.setColorAt(1, QColor(18, 64, 128));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), size / 6.0, size / 6.0);
    p.setPen(QColor(255, 214, 90));
    p.setFont(CjkFont(size * 5 / 8, true));
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, "匣");
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: zel-make-gui-images OUTPUT_FOLDER\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = MakeBanner().save(out.filePath("banner142.jpg"), "JPG", 92) &&
              MakeToolbarStrip().save(out.filePath("toolbar128.png"), "PNG") &&
              MakeIcon(32).save(out.filePath("icon128.png"), "PNG") &&
              MakeIcon(64).save(out.filePath("icon128_64.png"), "PNG");
    if (!ok) {
        std::fprintf(stderr, "zel-make-gui-images: could not write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
