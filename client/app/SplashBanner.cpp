/*
 * Keeps a banner image and shows it in a frameless, top-most tool window centred on the primary
 * screen. SetBitmap stores the image and its size. Show builds a window that paints through a
 * pointer into that stored image and forces its first paint, and Hide destroys the window.
 */
#include "client/app/SplashBanner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {
// The banner's window: paints the picture over its whole area.
class CSplashWindow : public QWidget {
public:
    explicit CSplashWindow(const QImage* picture)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
          m_picture(picture) {
        setObjectName(QString::fromLatin1(CSplashBanner::kClassName));
        // The window has no caption; its title still names the program where
        // the desktop lists windows.
        setWindowTitle(QString::fromUtf8(CSplashBanner::kWindowTitle));
        setCursor(Qt::WaitCursor);
        // The picture or the grey fill covers every pixel, so no background is cleared first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_ShowWithoutActivating);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (m_picture) {
            p.drawImage(QPoint(0, 0), *m_picture);
        } else {
            p.fillRect(rect(), Qt::lightGray);
        }
    }

private:
    const QImage* m_picture;
};
}  // namespace

CSplashBanner::CSplashBanner() = default;

CSplashBanner::~CSplashBanner() = default;

bool CSplashBanner::SetBitmap(std::unique_ptr<QImage> bitmap) {
    // The old bitmap goes even when the new one is rejected; width and height keep their last
    // values.
    m_hBitmap.reset();
    if (!bitmap) {
        return true;
    }
    if (bitmap->isNull()) {
        return false;
    }
    m_nWidth = bitmap->width();
    m_nHeight = bitmap->height();
    m_hBitmap = std::move(bitmap);
    return true;
}

QWidget* CSplashBanner::Show() {
    Hide();
    if (!m_hBitmap || m_nWidth <= 0 || m_nHeight <= 0) {
        return nullptr;
    }
    auto wnd = std::make_unique<CSplashWindow>(m_hBitmap.get());
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 0, 0);
    // E.g. an area 1920 wide at left 0 and a picture 600 wide give left = 660; with no screen the
    // area is empty and left becomes -300.
    const int left = area.left() + (area.width() - m_nWidth) / 2;
    const int top = area.top() + (area.height() - m_nHeight) / 2;
    wnd->setGeometry(left, top, m_nWidth, m_nHeight);
    wnd->show();
    // Paint it now: the caller blocks without handling events afterwards.
    // Wait (briefly) for the window system to map it first.
    QElapsedTimer waited;
    waited.start();
    // Waits at most about 500 ms for exposure, handling events in 20 ms slices.
    while (wnd->windowHandle() && !wnd->windowHandle()->isExposed() && waited.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    wnd->repaint();
    // Lets the paint reach the screen without acting on clicks or keys.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    m_hWnd = std::move(wnd);
    return m_hWnd.get();
}

bool CSplashBanner::Hide() {
    if (!m_hWnd) {
        return false;
    }
    m_hWnd->hide();
    m_hWnd.reset();
    return true;
}
