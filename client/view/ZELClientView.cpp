/*
 * Switches the view between one web page window and the local library's reading window, both
 * stretched to fill it, and keeps m_curPage as the screen now shown. Toolbar ids come in through
 * OnCommand; its handlers go through ShowWebPage, OnLocalLibrary or the search and link paths.
 * Each of these changes m_curPage through SetCurrentPage, which emits pageChanged so the frame can
 * ask IsCommandChecked again. The child windows exist only after OnInitialUpdate, and until then
 * the navigation handlers change m_curPage but show nothing.
 */
#include "client/view/ZELClientView.h"

#include <QResizeEvent>

#include "client/browse/CategoryTreeDlg.h"
#include "client/browse/ReadingDlg.h"
#include "client/view/NavAddresses.h"
#include "client/view/SearchDlg.h"
#include "client/view/ViewHost.h"
#include "client/webpage/WebPageDlg.h"
#include "plinth/core/ComputerId.h"
#include "plinth/core/Paths.h"
#include "plinth/widgets/DialogUnits.h"
#include "resources/gui/ResourceIds.h"

namespace {
QString FromStd(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

CZELClientView::CZELClientView(IViewHost* host, QWidget* parent) : QWidget(parent), m_host(host) {
    setObjectName(QStringLiteral("ZELClientView"));
    // Form 101: an empty child form of 320 x 200 units.
    resize(DluSizeToPixels(this, 320, 200));
}

CZELClientView::~CZELClientView() {
    // The three child windows go in this order; the tree may live in the
    // frame's side bar by now.
    delete m_pWebPage.data();
    // A QPointer reads null once its window has been destroyed elsewhere, and deleting null does
    // nothing, so the order holds even if a window is already gone.
    delete m_pReadingDlg.data();
    delete m_pCategoryTree.data();
}

void CZELClientView::OnInitialUpdate() {
    CreateChildWindows();
}

void CZELClientView::CreateChildWindows() {
    // Reading window: hidden until the local library is chosen.
    m_pReadingDlg = new CReadingDlg(this, this);
    m_pReadingDlg->hide();
    // Ctrl+P on the local library prints the article open in front.
    m_libraryPrintTarget = [this]() -> QWebEngineView* {
        // The QPointer check gives null once the reading window is destroyed, so the printer gets
        // null rather than a dead view.
        return m_pReadingDlg ? m_pReadingDlg->CurrentArticleView() : nullptr;
    };

    auto* page = new CWebPageDlg(CWebPageDlg::kNavigation);
    page->Create(this);
    page->show();
    m_pWebPage = page;

    // Runs after m_pWebPage is set, so the portal home really loads; m_curPage is still NAV_NONE
    // here, so ShowWebPage does not skip it.
    OnHome();

    // Created after the reading window, so SetReadingDlg receives a live one.
    m_pCategoryTree = new CCategoryTreeDlg(this, this);
    m_pCategoryTree->SetReadingDlg(m_pReadingDlg);
    if (m_host) {
        m_host->SetClassBarContent(m_pCategoryTree);
    }
    // Sizes both children now that the web page exists; before that OnSize returns at once.
    OnSize();
}

void CZELClientView::SetStore(CMaterialStore* store) {
    // The tree and the reading window read the store only if they exist, so calling this before
    // OnInitialUpdate just records the pointer.
    m_pStore = store;
    ReloadCategoryTree();
    if (m_pReadingDlg) {
        m_pReadingDlg->LoadHistoryAndFavorites();
    }
}

void CZELClientView::ToggleClassBar() {
    if (m_host) {
        m_host->ShowClassBar(!m_host->IsClassBarVisible());
    }
}

void CZELClientView::SetCurrentPage(NavPage page) {
    // Emits only on a real change: a second search while NAV_SEARCH is current loads new results
    // but emits nothing.
    if (m_curPage != page) {
        m_curPage = page;
        emit pageChanged(page);
    }
}

void CZELClientView::ShowWebPage(NavPage page, const QString& address) {
    // A second Home press while NAV_HOME is current returns here and does not reload the page.
    if (m_curPage == page) {
        return;
    }
    SetCurrentPage(page);
    if (m_pReadingDlg) {
        m_pReadingDlg->hide();
    }
    if (m_pWebPage) {
        m_pWebPage->show();
        m_pWebPage->Navigate(address);
    }
    if (m_host) {
        m_host->ShowClassBar(false);
    }
}

void CZELClientView::OnHome() {
    ShowWebPage(NAV_HOME, FromStd(HomeAddress()));
}

void CZELClientView::OnOnlineExam() {
    ShowWebPage(NAV_EXAM, FromStd(OnlineExamAddress()));
}

void CZELClientView::OnForum() {
    ShowWebPage(NAV_FORUM, FromStd(ForumAddress()));
}

void CZELClientView::OnFeedback() {
    // Checked before the call so GetComputerID is not asked for when the feedback page is already
    // shown.
    if (m_curPage == NAV_FEEDBACK) {
        return;
    }
    ShowWebPage(NAV_FEEDBACK, FromStd(FeedbackAddress(GetComputerID())));
}

void CZELClientView::OnHelpPage() {
    ShowWebPage(NAV_HELP, FromStd(HelpPagePath(GetExePath())));
}

void CZELClientView::OnLocalLibrary() {
    if (m_curPage == NAV_LIBRARY) {
        return;
    }
    // The reverse of ShowWebPage: the web page hides, the reader shows and the side bar opens.
    SetCurrentPage(NAV_LIBRARY);
    if (m_pWebPage) {
        m_pWebPage->hide();
    }
    if (m_pReadingDlg) {
        m_pReadingDlg->show();
    }
    if (m_host) {
        m_host->ShowClassBar(true);
    }
}

void CZELClientView::OnWebSearch() {
    CSearchDlg dlg(this);
    // Cancel or closing the dialog leaves the current screen untouched.
    if (dlg.exec() != QDialog::Accepted) {
        return;
    }
    // A search runs again even when results are shown already.
    SetCurrentPage(NAV_SEARCH);
    if (m_pWebPage) {
        // The keyword goes in as the UTF-8 bytes from toStdString; an empty keyword still loads
        // the search page.
        m_pWebPage->Navigate(FromStd(WebSearchAddress(dlg.m_strKeyword.toStdString())));
    }
    if (m_pReadingDlg) {
        m_pReadingDlg->hide();
    }
    if (m_pWebPage) {
        m_pWebPage->show();
    }
    if (m_host) {
        m_host->ShowClassBar(false);
    }
}

void CZELClientView::OpenLink(const QString& address) {
    // Like a search: the address loads even when a link was followed last.
    SetCurrentPage(NAV_LINK);
    if (m_pWebPage) {
        m_pWebPage->Navigate(address);
    }
    if (m_pReadingDlg) {
        m_pReadingDlg->hide();
    }
    if (m_pWebPage) {
        m_pWebPage->show();
    }
    if (m_host) {
        m_host->ShowClassBar(false);
    }
}

void CZELClientView::OnUpdateData() {
    // The tree is rebuilt only when the host reports a successful import; without a host nothing
    // happens.
    if (m_host && m_host->UpdateLocalData()) {
        ReloadCategoryTree();
    }
}

void CZELClientView::ReloadCategoryTree() {
    if (m_pCategoryTree) {
        m_pCategoryTree->Reload();
    }
}

void CZELClientView::OnUpgrade() {
    if (m_host) {
        // Its result is dropped; the tree is not reloaded after an upgrade.
        m_host->UpgradeSoftware();
    }
}

// False for any other id, so the caller can route it elsewhere.
bool CZELClientView::OnCommand(int id) {
    switch (id) {
        case res::ID_HOME:
            OnHome();
            return true;
        case res::ID_ONLINE_EXAM:
            OnOnlineExam();
            return true;
        case res::ID_FORUM:
            OnForum();
            return true;
        case res::ID_LOCAL_LIBRARY:
            OnLocalLibrary();
            return true;
        case res::ID_UPGRADE:
            OnUpgrade();
            return true;
        case res::ID_UPDATE_DATA:
            OnUpdateData();
            return true;
        case res::ID_FEEDBACK:
            OnFeedback();
            return true;
        case res::ID_HELP:
            OnHelpPage();
            return true;
        case res::ID_WEB_SEARCH:
            OnWebSearch();
            return true;
        default:
            return false;
    }
}

// With m_curPage NAV_LINK or NAV_NONE each listed id answers false, so no button shows pressed.
std::optional<bool> CZELClientView::IsCommandChecked(int id) const {
    switch (id) {
        case res::ID_HOME:
            return m_curPage == NAV_HOME;
        case res::ID_ONLINE_EXAM:
            return m_curPage == NAV_EXAM;
        case res::ID_FORUM:
            return m_curPage == NAV_FORUM;
        case res::ID_LOCAL_LIBRARY:
            return m_curPage == NAV_LIBRARY;
        case res::ID_FEEDBACK:
            return m_curPage == NAV_FEEDBACK;
        case res::ID_HELP:
            return m_curPage == NAV_HELP;
        case res::ID_WEB_SEARCH:
            return m_curPage == NAV_SEARCH;
        default:
            return std::nullopt;  // upgrade and update: never pressed
    }
}

QWebEngineView* CZELClientView::PrintTarget() const {
    switch (m_curPage) {
        case NAV_NONE:
            return nullptr;
        case NAV_LIBRARY:
            return m_libraryPrintTarget ? m_libraryPrintTarget() : nullptr;
        // NAV_SEARCH and NAV_LINK also fall here and print the web page.
        default:
            return m_pWebPage ? m_pWebPage->Browser() : nullptr;
    }
}

void CZELClientView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    OnSize();
}

void CZELClientView::OnSize() {
    // Both children get the whole client rect; the one not in use is hidden, not resized away.
    if (!m_pWebPage) {
        return;
    }
    const QRect rc = rect();
    m_pWebPage->setGeometry(rc);
    if (m_pReadingDlg) {
        m_pReadingDlg->setGeometry(rc);
    }
}
