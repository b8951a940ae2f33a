#pragma once
// A child window that hosts the browser: in navigation mode (0) it shows
// addresses and the help file; in article mode (1) it shows one article from
// memory with the buttons "收藏此页" and "关闭此页" above it.

#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include "plinth/widgets/HtmlCtrl.h"
class QPushButton;

class CWebPageDlg : public QWidget {
    Q_OBJECT
public:
    enum Mode { kNavigation = 0, kArticle = 1 };

    explicit CWebPageDlg(int mode, QWidget* parent = nullptr);

    // Makes the window a child of the owner and creates the browser in the
    // place of the template's placeholder (the dialog's initialisation).
    bool Create(QWidget* owner);

    // Loads an address or a local file path; returns at once.
    void Navigate(const QString& address);
    // Shows an HTML document held in memory (UTF-8), of any size.
    void LoadHtml(const QByteArray& html);

    int Mode() const { return m_nMode; }
    CHtmlCtrl* Browser() const { return m_wndHtml; }
    QPushButton* FavoriteButton() const { return m_btnFavorite; }
    QPushButton* CloseButton() const { return m_btnClose; }

    // Margin around the browser and the size of the two buttons.
    static constexpr int kMargin = 10;
    static constexpr int kButtonWidth = 70;
    static constexpr int kButtonHeight = 20;

signals:
    // Button 1001: the reading window adds the page's article to the favourites.
    void addToFavoritesClicked();
    // Button 1000: the reading window closes this page (and destroys it).
    void closePageClicked();
    // Article mode: a link of the article was clicked (it is not followed
    // inside the page).
    void linkActivated(const QUrl& url);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnInitDialog();
    void OnSize();

    QPushButton* m_btnFavorite = nullptr;  // 1001
    QPushButton* m_btnClose = nullptr;     // 1000
    int m_nMode;
    QPointer<CHtmlCtrl> m_wndHtml;
    QWidget* m_placeholder = nullptr;  // 1007, replaced by the browser
};
