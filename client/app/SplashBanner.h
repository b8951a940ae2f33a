#pragma once
// The start-up banner: the banner picture in a borderless, top-most tool
// window centred on the screen, shown while the client starts. It is painted
// once when shown; the caller then waits and removes it.

#include <QImage>
#include <QSize>
#include <memory>

class QWidget;

class CSplashBanner {
public:
    CSplashBanner();
    virtual ~CSplashBanner();
    CSplashBanner(const CSplashBanner&) = delete;
    CSplashBanner& operator=(const CSplashBanner&) = delete;

    // Takes the bitmap, dropping the one held so far. Null: no bitmap, the
    // picture size stays as it was, success. A bitmap that cannot be read
    // (empty image) is dropped and the result is failure.
    bool SetBitmap(std::unique_ptr<QImage> bitmap);

    // Hides any window, then makes, shows and paints a new one. Null when no
    // window could be made: without a picture there is nothing to show.
    QWidget* Show();
    // Removes the window; false when there was none.
    bool Hide();

    QWidget* Window() const { return m_hWnd.get(); }
    QSize PictureSize() const { return {m_nWidth, m_nHeight}; }
    bool HasBitmap() const { return m_hBitmap != nullptr; }

    static constexpr const char* kClassName = "SPLASH";
    static constexpr const char* kWindowTitle = "公务员考试知行匣";

private:
    std::unique_ptr<QWidget> m_hWnd;
    int m_nWidth = 0;
    int m_nHeight = 0;
    std::unique_ptr<QImage> m_hBitmap;
};
