#pragma once
// Dialog layouts are given in dialog units: a quarter of the average
// character width across, an eighth of the character height down.

#include <QFontMetrics>
#include <QRect>
#include <QWidget>

inline QRect DluToPixels(const QWidget* w, int x, int y, int cx, int cy) {
    const QFontMetrics fm(w->font());
    const int bx = fm.averageCharWidth();
    const int by = fm.height();
    return QRect(x * bx / 4, y * by / 8, cx * bx / 4, cy * by / 8);
}

inline QSize DluSizeToPixels(const QWidget* w, int cx, int cy) {
    return DluToPixels(w, 0, 0, cx, cy).size();
}
