#pragma once
// Converts dialog-template units into pixels of the dialog's font: a
// horizontal unit is a quarter of the average character width, a vertical
// unit an eighth of the character height.

#include <QFont>
#include <QFontMetrics>
#include <QRect>

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font)
        : m_baseX(QFontMetrics(font).averageCharWidth()), m_baseY(QFontMetrics(font).height()) {}
    int X(int units) const { return units * m_baseX / 4; }
    int Y(int units) const { return units * m_baseY / 8; }
    QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }

private:
    int m_baseX;
    int m_baseY;
};
