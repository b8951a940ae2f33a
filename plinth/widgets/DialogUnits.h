#pragma once
// Dialog layouts are given in dialog units: a quarter of the average
// character width across, an eighth of the character height down, in the
// dialog's font.

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QSize>
#include <QWidget>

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

inline QRect DluToPixels(const QWidget* w, int x, int y, int cx, int cy) {
    return DialogUnits(w->font()).Rect(x, y, cx, cy);
}

inline QSize DluSizeToPixels(const QWidget* w, int cx, int cy) {
    return DluToPixels(w, 0, 0, cx, cy).size();
}

// The frame of a modal dialog: caption, system menu and close box, no
// minimise or maximise box (window managers add every box unless told).
inline constexpr Qt::WindowFlags kModalDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowCloseButtonHint;
