/*
 * Hosts a CHtmlCtrl browser in a child widget that lays out its children by hand on every resize:
 * the article buttons at the top, the find bar at the bottom and the browser in between. m_loading
 * tracks loading. A search asked for during a load waits in m_pendingFind until loadFinished, and
 * a document given before the page is shown waits in m_pendingHtml until showEvent. Every zoom
 * command goes through ZoomTo, which applies the level, announces it and stores it per article or
 * per site. Article themes come from a script injected at document creation and replaced on each
 * change; Discard saves the scroll and the find match for RestorePlace after the reload.
 */
#include "client/webpage/WebPageDlg.h"

#include <QAction>
#include <QActionGroup>
#include <QChildEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStatusTipEvent>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWheelEvent>
#include <algorithm>
#include <memory>
#include <utility>

#include "client/webpage/FindBar.h"
#include "client/webpage/PageFinder.h"
#include "client/webpage/ReadingPrefs.h"
#include "client/webpage/ZoomSteps.h"
#include "plinth/widgets/DialogUnits.h"
#include "plinth/widgets/HtmlCtrl.h"
#include "resources/gui/ResourceIds.h"

namespace {
// The name of the script that sets an article page's theme colours.
constexpr const char* kThemeScriptName = "zel-reading-theme";
// One notch of a mouse wheel.
constexpr int kWheelNotch = 120;
}  // namespace

// The buttons are made here so they exist before Create; the browser is not, and OnSize does
// nothing until OnInitDialog creates it.
CWebPageDlg::CWebPageDlg(int mode, QWidget* parent) : QWidget(parent), m_nMode(mode) {
    setObjectName(QStringLiteral("WebPage%1").arg(res::IDD_WEBPAGE));
    // Template 133: 96 x 92 units; the layout is redone by every resize.
    resize(DluSizeToPixels(this, 96, 92));
    // The frame only marks where the browser goes; CreateFromStatic takes its place in
    // OnInitDialog.
    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setObjectName(QString::number(res::IDC_BROWSER_PLACEHOLDER));
    frame->setGeometry(DluToPixels(this, 25, 51, 20, 31));
    m_placeholder = frame;

    m_btnClose = new QPushButton(QStringLiteral("关闭此页"), this);
    m_btnClose->setObjectName(QString::number(res::IDC_CLOSE_PAGE));
    m_btnClose->setFlat(true);
    m_btnClose->setGeometry(DluToPixels(this, 58, 1, 38, 11));
    m_btnFavorite = new QPushButton(QStringLiteral("收藏此页"), this);
    m_btnFavorite->setObjectName(QString::number(res::IDC_ADD_FAVORITE));
    m_btnFavorite->setFlat(true);
    m_btnFavorite->setGeometry(DluToPixels(this, 0, 0, 38, 11));

    // The handlers end here: closing destroys this window.
    connect(m_btnClose, &QPushButton::clicked, this, &CWebPageDlg::closePageClicked);
    connect(m_btnFavorite, &QPushButton::clicked, this, &CWebPageDlg::addToFavoritesClicked);

    // Single-shot and restarted by each zoom step, so the status text clears kZoomMessageMs after
    // the last step, not the first.
    m_statusClear.setSingleShot(true);
    m_statusClear.setInterval(kZoomMessageMs);
    connect(&m_statusClear, &QTimer::timeout, this, [this] { Announce(QString()); });
}

// Returns false only if no browser exists afterwards; a second call reparents the window but
// leaves the browser, since OnInitDialog returns early.
bool CWebPageDlg::Create(QWidget* owner) {
    setParent(owner);
    OnInitDialog();
    return m_wndHtml != nullptr;
}

void CWebPageDlg::OnInitDialog() {
    if (m_wndHtml) {
        return;
    }
    // Articles come with the material: shown without their scripts, in a
    // browser of their own (see CHtmlCtrl::Kind).
    auto* html =
        new CHtmlCtrl(this, m_nMode == kArticle ? CHtmlCtrl::Kind::Document : CHtmlCtrl::Kind::Web);
    connect(html, &CHtmlCtrl::linkActivated, this, &CWebPageDlg::linkActivated);
    connect(html, &CHtmlCtrl::contextMenuCreated, this, &CWebPageDlg::AddMenuEntries);
    // Also set for loads not started through Navigate or LoadHtml, such as a followed link, so a
    // search asked for meanwhile still waits.
    connect(html, &QWebEngineView::loadStarted, this, [this] { m_loading = true; });
    connect(html, &QWebEngineView::loadFinished, this, &CWebPageDlg::OnLoadFinished);
    html->setObjectName(QStringLiteral("HtmlCtrl"));
    html->CreateFromStatic(m_placeholder);
    m_placeholder = nullptr;
    m_wndHtml = html;
    // Filters the browser and its current child widgets for Ctrl with the wheel; widgets added
    // later are caught through ChildAdded in eventFilter.
    WatchWheel(html);

    // Made before CreateActions, whose find actions use m_findBar without a null check.
    m_findBar = new CFindBar(html->page(), this);
    connect(m_findBar, &CFindBar::closed, this, [this] {
        OnSize();
        FocusPage();
    });
    CreateActions();

    if (m_nMode == kNavigation) {
        m_btnFavorite->hide();
        m_btnClose->hide();
        // Only navigation pages follow address changes, to switch to each site's stored level;
        // article pages share one level.
        connect(html, &QWebEngineView::urlChanged, this, &CWebPageDlg::OnUrlChanged);
    } else {
        // Every article page shows at the level and in the theme the user
        // chose last.
        m_zoom = prefs::ArticleZoom();
        // Inserted with no source; SetTheme just below finds it by name and fills in the theme's
        // script, so it must come after this insert.
        QWebEngineScript script;
        script.setName(QLatin1String(kThemeScriptName));
        script.setWorldId(QWebEngineScript::ApplicationWorld);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setRunsOnSubFrames(false);
        html->page()->scripts().insert(script);
        SetTheme(prefs::Theme());
    }
    ApplyZoom();
    OnSize();
}

void CWebPageDlg::CreateActions() {
    auto make = [this](const char* text, const char* name, QList<QKeySequence> keys, auto slot) {
        auto* action = new QAction(QString::fromUtf8(text), this);
        action->setObjectName(QLatin1String(name));
        action->setShortcuts(keys);
        // Only the page that is shown takes the keys: a hidden page's
        // shortcuts are off.
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
        return action;
    };
    m_actFind = make("查找…", "find", {QKeySequence::Find}, [this] { ShowFindBar(); });
    // When the bar is hidden, find next and find previous only open it, as the find command does.
    m_actFindNext = make("查找下一个", "findNext", {QKeySequence::FindNext}, [this] {
        if (m_findBar->isHidden()) {
            ShowFindBar();
        } else {
            m_findBar->FindNext();
        }
    });
    m_actFindPrevious = make("查找上一个", "findPrevious", {QKeySequence::FindPrevious}, [this] {
        if (m_findBar->isHidden()) {
            ShowFindBar();
        } else {
            m_findBar->FindPrevious();
        }
    });
    // Ctrl+= is added so that the key without Shift zooms in as well.
    m_actZoomIn =
        make("放大", "zoomIn", {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)},
             [this] { ZoomIn(); });
    m_actZoomOut = make("缩小", "zoomOut", {QKeySequence::ZoomOut}, [this] { ZoomOut(); });
    m_actZoomReset = make("实际大小 (100%)", "zoomReset", {QKeySequence(Qt::CTRL | Qt::Key_0)},
                          [this] { ZoomReset(); });
    // Only navigation pages get back and forward; in article mode m_actBack and m_actForward stay
    // null.
    if (m_nMode == kNavigation) {
        m_actBack = make("后退", "back", {QKeySequence::Back}, [this] {
            if (m_wndHtml) {
                m_wndHtml->back();
            }
        });
        m_actForward = make("前进", "forward", {QKeySequence::Forward}, [this] {
            if (m_wndHtml) {
                m_wndHtml->forward();
            }
        });
    }
}

void CWebPageDlg::AddMenuEntries(QMenu* menu) {
    menu->addSeparator();
    menu->addAction(m_actFind);
    // The submenu's title shows the level in use, e.g. "(125%)".
    QMenu* zoom = menu->addMenu(QStringLiteral("缩放 (%1%)").arg(m_zoom));
    zoom->setObjectName(QStringLiteral("zoomMenu"));
    zoom->addAction(m_actZoomIn);
    zoom->addAction(m_actZoomOut);
    zoom->addAction(m_actZoomReset);
    if (m_nMode != kArticle) {
        return;
    }
    QMenu* themes = menu->addMenu(QStringLiteral("阅读主题"));
    themes->setObjectName(QStringLiteral("themeMenu"));
    // The group is parented to the submenu and so goes with it. The actions only emit
    // themeRequested, and the check mark follows m_theme the next time the menu is built.
    auto* group = new QActionGroup(themes);
    for (ReadingTheme t : theme::kAll) {
        QAction* action = themes->addAction(theme::DisplayName(t));
        action->setObjectName(QStringLiteral("theme-") + theme::ProfileName(t));
        action->setCheckable(true);
        action->setChecked(t == m_theme);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, t] { emit themeRequested(t); });
    }
}

void CWebPageDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    OnSize();
}

// Example: an article window of 400 x 300 whose find bar is 30 high. rc starts as 10..389 by
// 10..289, and the buttons take y 10..29, the close button at x 320..389. The bar sits at y
// 260..289, leaving the browser 10..389 by 30..259. The +1 terms come from QRect's right and
// bottom being inclusive.
void CWebPageDlg::OnSize() {
    if (!m_wndHtml) {
        return;  // the browser is not there yet
    }
    QRect rc = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    if (m_nMode == kArticle) {
        m_btnFavorite->setGeometry(rc.left(), rc.top(), kButtonWidth, kButtonHeight);
        m_btnClose->setGeometry(rc.right() + 1 - kButtonWidth, rc.top(), kButtonWidth,
                                kButtonHeight);
        rc.setTop(rc.top() + kButtonHeight);
    }
    if (m_findBar && !m_findBar->isHidden()) {
        const int h = m_findBar->heightForWidth(rc.width());
        m_findBar->setGeometry(rc.left(), rc.bottom() + 1 - h, rc.width(), h);
        rc.setBottom(rc.bottom() - h);
    }
    m_wndHtml->setGeometry(rc);
}

void CWebPageDlg::Navigate(const QString& address) {
    if (m_wndHtml) {
        m_loading = true;
        m_wndHtml->Navigate2(address);
    }
}

// Clears any document still waiting, so a direct load replaces one given to LoadHtmlWhenShown.
void CWebPageDlg::LoadHtml(const QByteArray& html) {
    m_pendingHtml = QByteArray();
    if (m_wndHtml) {
        m_loading = true;
        m_wndHtml->LoadHtml(html);
    }
}

void CWebPageDlg::LoadHtmlWhenShown(const QByteArray& html) {
    if (isVisible()) {
        m_pendingHtml = QByteArray();
        LoadHtml(html);
        return;
    }
    // A null array means nothing waits, so a null document is stored as an empty, non-null one and
    // still loads when the page is shown.
    m_pendingHtml = html.isNull() ? QByteArray("") : html;
    m_loading = true;  // a search asked for meanwhile waits for the document
}

void CWebPageDlg::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_pendingHtml.isNull()) {
        // showEvent runs on every show; only the first one after LoadHtmlWhenShown finds a
        // document waiting.
        LoadHtml(std::exchange(m_pendingHtml, QByteArray()));
    }
}

void CWebPageDlg::ShowFindBar(const QString& text, bool take_focus) {
    if (!m_findBar) {
        return;
    }
    // An empty text opens the bar at once even while loading; only a text to search waits, and a
    // later request replaces an earlier one.
    if (m_loading && !text.isEmpty()) {
        // Searched once the document is there, not in the one going.
        m_pendingFind = text;
        m_pendingFocus = take_focus;
        return;
    }
    m_findBar->Open(text, take_focus);
    // Laid out again because the open bar now takes its height from the browser.
    OnSize();
}

void CWebPageDlg::FocusPage() {
    if (m_wndHtml) {
        m_wndHtml->setFocus(Qt::OtherFocusReason);
    }
}

void CWebPageDlg::OnLoadFinished(bool) {
    m_loading = false;
    ApplyZoom();
    // m_restoring is cleared at the end of every load, so only the first load after a discard
    // restores the place. A waiting search comes first and skips restoring the scroll.
    const bool restored = std::exchange(m_restoring, false);
    if (!m_pendingFind.isEmpty()) {
        const QString text = std::exchange(m_pendingFind, QString());
        ShowFindBar(text, m_pendingFocus);
    } else if (restored) {
        RestorePlace();
    } else if (m_findBar) {
        m_findBar->OnDocumentLoaded();
    }
}

QWebEnginePage::LifecycleState CWebPageDlg::LifecycleState() const {
    // Without a browser the page reports Active.
    return m_wndHtml ? m_wndHtml->page()->lifecycleState() : QWebEnginePage::LifecycleState::Active;
}

bool CWebPageDlg::IsPrinting() const {
    return m_wndHtml && CHtmlCtrl::IsPrinting(m_wndHtml);
}

bool CWebPageDlg::Freeze() {
    // Only an Active page is asked to freeze. The result tells whether the page has left Active,
    // so an already discarded page also returns true.
    if (!m_wndHtml || m_wndHtml->page()->isVisible() || IsPrinting() || WaitsToBeShown()) {
        return false;
    }
    QWebEnginePage* page = m_wndHtml->page();
    if (page->lifecycleState() == QWebEnginePage::LifecycleState::Active) {
        page->setLifecycleState(QWebEnginePage::LifecycleState::Frozen);
    }
    return page->lifecycleState() != QWebEnginePage::LifecycleState::Active;
}

bool CWebPageDlg::Discard() {
    if (!m_wndHtml || m_wndHtml->page()->isVisible() || IsPrinting() || WaitsToBeShown()) {
        return false;
    }
    QWebEnginePage* page = m_wndHtml->page();
    if (page->lifecycleState() == QWebEnginePage::LifecycleState::Discarded) {
        return true;
    }
    // A page let go before its document was there loads it afresh, from
    // the top.
    if (!m_loading) {
        m_restoreScroll = page->scrollPosition();
        m_restoreMatch = m_findBar ? m_findBar->Finder()->Current() : 0;
    }
    page->setLifecycleState(QWebEnginePage::LifecycleState::Discarded);
    // True only if the engine accepted the discard; OnLoadFinished checks it on the reload that
    // follows Wake.
    m_restoring = page->lifecycleState() == QWebEnginePage::LifecycleState::Discarded;
    return m_restoring;
}

void CWebPageDlg::Wake() {
    if (m_wndHtml &&
        m_wndHtml->page()->lifecycleState() != QWebEnginePage::LifecycleState::Active) {
        m_wndHtml->page()->setLifecycleState(QWebEnginePage::LifecycleState::Active);
    }
}

void CWebPageDlg::RestorePlace() {
    // The scroll may run later, from signals, so it holds a QPointer and does nothing once the
    // window is gone.
    QPointer<CWebPageDlg> self(this);
    const QPointF at = m_restoreScroll;
    auto scroll = [self, at] {
        if (self && self->m_wndHtml) {
            self->m_wndHtml->page()->runJavaScript(
                QStringLiteral("window.scrollTo(%1, %2)").arg(at.x()).arg(at.y()),
                QWebEngineScript::ApplicationWorld);
        }
    };
    CPageFinder* finder = m_findBar ? m_findBar->Finder() : nullptr;
    // RefindAt searches from the start and moves to the saved match, or to the first one when
    // there are fewer now; the single-shot connection reacts to the first found only.
    if (finder && !m_findBar->isHidden() && !finder->Text().isEmpty()) {
        // Finding scrolls to the match, at times only after it has told its
        // result: the reader's own place comes after, and once more should
        // the match's scroll come later.
        connect(
            finder, &CPageFinder::found, this,
            [this, scroll, at] {
                // The handle is shared so the lambda can disconnect itself on the first scroll
                // change; if that change lands away from the saved place, the match scrolled late
                // and the place is set again.
                auto watch = std::make_shared<QMetaObject::Connection>();
                *watch = connect(m_wndHtml->page(), &QWebEnginePage::scrollPositionChanged, this,
                                 [watch, scroll, at](const QPointF& now) {
                                     QObject::disconnect(*watch);
                                     if (now != at) {
                                         scroll();
                                     }
                                 });
                // Also scrolled at once, for the case where the match's own scroll came before
                // found.
                scroll();
            },
            Qt::SingleShotConnection);
        finder->RefindAt(m_restoreMatch);
    } else {
        scroll();
    }
}

void CWebPageDlg::OnUrlChanged(const QUrl& url) {
    const QString site = prefs::SiteOf(url);
    // Moves within one site keep the level; a new site, or an address with no site, takes its
    // stored level, 100 for none.
    if (site == m_site) {
        return;
    }
    // A site shows at the level the user chose for it.
    m_site = site;
    m_zoom = prefs::SiteZoom(site);
    ApplyZoom();
}

QString CWebPageDlg::ZoomText(int percent) {
    return QStringLiteral("缩放 %1%").arg(percent);
}

void CWebPageDlg::ApplyZoom() {
    if (m_wndHtml) {
        // e.g. 125 gives a factor of 1.25.
        m_wndHtml->setZoomFactor(m_zoom / 100.0);
    }
}

void CWebPageDlg::SetZoomPercent(int percent) {
    // Only clamped to the zoom range; unlike ZoomTo, nothing is announced, stored or signalled.
    m_zoom = std::clamp(percent, zoom::kMin, zoom::kMax);
    ApplyZoom();
}

void CWebPageDlg::ZoomIn() {
    ZoomTo(zoom::StepUp(m_zoom));
}

void CWebPageDlg::ZoomOut() {
    ZoomTo(zoom::StepDown(m_zoom));
}

void CWebPageDlg::ZoomReset() {
    ZoomTo(zoom::kDefault);
}

// The announced and stored level is the clamped m_zoom, not the level asked for. With no site,
// SetSiteZoom ignores the empty name, so the level applies but is not kept.
void CWebPageDlg::ZoomTo(int percent) {
    SetZoomPercent(percent);
    Announce(ZoomText(m_zoom));
    m_statusClear.start();
    if (m_nMode == kArticle) {
        prefs::SetArticleZoom(m_zoom);
    } else {
        prefs::SetSiteZoom(m_site, m_zoom);
    }
    emit zoomChanged(m_zoom);
}

void CWebPageDlg::Announce(const QString& text) {
    // A status tip travels up to the main window, whose status bar shows it.
    QStatusTipEvent tip(text);
    // sendEvent delivers the tip at once, before Announce returns.
    QCoreApplication::sendEvent(this, &tip);
}

void CWebPageDlg::SetTheme(ReadingTheme theme) {
    // Navigation pages, and a window without a browser, ignore the call, and m_theme stays as it
    // was.
    if (m_nMode != kArticle || !m_wndHtml) {
        return;
    }
    m_theme = theme;
    QWebEnginePage* page = m_wndHtml->page();
    // The next documents of the page get the colours as they are made ...
    QWebEngineScriptCollection& scripts = page->scripts();
    // find returns copies, so each script of that name is removed and inserted again with the new
    // source.
    for (const QWebEngineScript& old : scripts.find(QLatin1String(kThemeScriptName))) {
        QWebEngineScript script = old;
        scripts.remove(old);
        script.setSourceCode(theme::ApplyScript(theme));
        scripts.insert(script);
    }
    // ... and the one shown now changes at once.
    page->runJavaScript(theme::ApplyScript(theme), QWebEngineScript::ApplicationWorld);
}

// The filter goes on each widget as well as on its children, so ChildAdded from any level comes to
// eventFilter.
void CWebPageDlg::WatchWheel(QObject* object) {
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType()) {
            WatchWheel(child);
        }
    }
}

bool CWebPageDlg::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ChildAdded:
            // The engine's drawing surface arrives with the first page.
            if (QObject* child = static_cast<QChildEvent*>(event)->child();
                child && child->isWidgetType()) {
                WatchWheel(child);
            }
            break;
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            // Without Ctrl the event goes on, and the page scrolls as usual.
            if (!(wheel->modifiers() & Qt::ControlModifier)) {
                break;
            }
            // Ctrl with the wheel goes through the same steps as the keys,
            // a step a notch (a touchpad's small moves add up).
            m_wheelRest += wheel->angleDelta().y();
            while (m_wheelRest >= kWheelNotch) {
                m_wheelRest -= kWheelNotch;
                ZoomIn();
            }
            while (m_wheelRest <= -kWheelNotch) {
                m_wheelRest += kWheelNotch;
                ZoomOut();
            }
            return true;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}
