#pragma once
// A child window that hosts the browser: in navigation mode (0) it shows
// addresses and the help file; in article mode (1) it shows one article from
// memory with the buttons "收藏此页" and "关闭此页" above it.
//
// Both modes read comfortably: Ctrl+F (or "查找…" in the right-click menu)
// opens a find bar at the bottom; Ctrl + / Ctrl - / Ctrl 0 and Ctrl with the
// wheel zoom from 50 % to 300 %, the level shown for a moment in the main
// window's status bar and remembered in the profile (one level for every
// article page, one per web site). Article pages show in a reading theme
// (day, night, sepia); web pages go back and forward with Alt+Left and
// Alt+Right. The keys act on the page that is shown.

#include <QByteArray>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWidget>

#include "client/webpage/ReadingTheme.h"
#include "plinth/widgets/HtmlCtrl.h"
class CFindBar;
class QAction;
class QMenu;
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
    // The same, but a page not shown yet loads the document only once it
    // is shown: until then it costs the browser engine nothing.
    void LoadHtmlWhenShown(const QByteArray& html);
    // True while a document waits for the page to be shown.
    bool WaitsToBeShown() const { return !m_pendingHtml.isNull(); }

    int Mode() const { return m_nMode; }
    CHtmlCtrl* Browser() const { return m_wndHtml; }
    QPushButton* FavoriteButton() const { return m_btnFavorite; }
    QPushButton* CloseButton() const { return m_btnClose; }
    CFindBar* FindBar() const { return m_findBar; }

    // Opens the find bar (with a text: searches it from the page's start;
    // a page still loading is searched once it has loaded). The bar takes
    // the keyboard unless told to leave it to the page.
    void ShowFindBar(const QString& text = {}, bool take_focus = true);
    // Gives the keyboard to the page (Space, Home, End scroll it).
    void FocusPage();

    // The zoom level in percent, and setting it without a word (the level
    // the reading window gives every article page).
    int ZoomPercent() const { return m_zoom; }
    void SetZoomPercent(int percent);
    // The user's zoom commands: one step up or down, back to 100 %. The
    // level is shown in the status bar and remembered.
    void ZoomIn();
    void ZoomOut();
    void ZoomReset();

    // Article mode: the colours the article is shown in.
    ReadingTheme Theme() const { return m_theme; }
    void SetTheme(ReadingTheme theme);

    // The life of an article page that is not shown. Frozen, it keeps its
    // document but runs nothing; discarded, the engine lets the document
    // go, and the page loads it again when it is shown (Wake), at the
    // place it was read and with the find bar's match where it was. A page
    // that is shown or printing stays active, and one that waits to be
    // shown has nothing to let go: both return false then.
    QWebEnginePage::LifecycleState LifecycleState() const;
    bool Freeze();
    bool Discard();
    // Active again; a discarded page loads its document.
    void Wake();
    // True while the page is printing.
    bool IsPrinting() const;

    // The page's key commands (on the page while it is shown).
    QAction* FindAction() const { return m_actFind; }
    QAction* ZoomInAction() const { return m_actZoomIn; }
    QAction* ZoomOutAction() const { return m_actZoomOut; }
    QAction* ZoomResetAction() const { return m_actZoomReset; }

    // Margin around the browser and the size of the two buttons.
    static constexpr int kMargin = 10;
    static constexpr int kButtonWidth = 70;
    static constexpr int kButtonHeight = 20;
    // How long the zoom level stays in the status bar.
    static constexpr int kZoomMessageMs = 2000;
    // The status bar's text for a zoom level: "缩放 125%".
    static QString ZoomText(int percent);

signals:
    // Button 1001: the reading window adds the page's article to the favourites.
    void addToFavoritesClicked();
    // Button 1000: the reading window closes this page (and destroys it).
    void closePageClicked();
    // Article mode: a link of the article was clicked (it is not followed
    // inside the page).
    void linkActivated(const QUrl& url);
    // The user changed the zoom level (remembered already).
    void zoomChanged(int percent);
    // Article mode: a theme was chosen in the page's right-click menu.
    void themeRequested(ReadingTheme theme);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    void OnSize();
    void CreateActions();
    void AddMenuEntries(QMenu* menu);
    void ApplyZoom();
    // A user's step to the level: applied, announced, remembered.
    void ZoomTo(int percent);
    void Announce(const QString& text);
    void OnUrlChanged(const QUrl& url);
    void OnLoadFinished(bool ok);
    void WatchWheel(QObject* object);
    // A discarded page's document is back: the find bar's match, then the
    // place the user had read to.
    void RestorePlace();

    QPushButton* m_btnFavorite = nullptr;  // 1001
    QPushButton* m_btnClose = nullptr;     // 1000
    int m_nMode;
    QPointer<CHtmlCtrl> m_wndHtml;
    QWidget* m_placeholder = nullptr;  // 1007, replaced by the browser
    CFindBar* m_findBar = nullptr;
    // A text to search once the page has loaded.
    QString m_pendingFind;
    bool m_pendingFocus = true;
    bool m_loading = false;
    // The document to load once the page is shown (null: none).
    QByteArray m_pendingHtml;
    // Kept while the page is discarded: where it was scrolled to and the
    // find bar's match.
    bool m_restoring = false;
    QPointF m_restoreScroll;
    int m_restoreMatch = 0;

    int m_zoom = 100;
    QString m_site;  // navigation mode: the site shown, whose level applies
    ReadingTheme m_theme = ReadingTheme::Day;
    QTimer m_statusClear;
    int m_wheelRest = 0;  // wheel movement short of a notch

    QAction* m_actFind = nullptr;
    QAction* m_actFindNext = nullptr;
    QAction* m_actFindPrevious = nullptr;
    QAction* m_actZoomIn = nullptr;
    QAction* m_actZoomOut = nullptr;
    QAction* m_actZoomReset = nullptr;
    QAction* m_actBack = nullptr;
    QAction* m_actForward = nullptr;
};
