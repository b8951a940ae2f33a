#pragma once
// The client's navigation view: fills the main frame and switches between
// the web page (the service's sites, the help page) and the local library's
// reading window; handles the toolbar's commands and shows the current screen
// as the pressed toolbar button.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "client/browse/BrowseHost.h"
#include "client/browse/CategoryTreeDlg.h"
#include "client/browse/ReadingDlg.h"
#include "client/webpage/WebPageDlg.h"
class CMaterialStore;
class IViewHost;
class QWebEngineView;

enum NavPage : int32_t {
    NAV_NONE = -1,
    NAV_HOME = 0,
    NAV_LIBRARY = 1,
    NAV_SEARCH = 2,
    NAV_EXAM = 3,
    NAV_FORUM = 4,
    NAV_FEEDBACK = 7,
    NAV_HELP = 8,
    NAV_LINK = 9,  // an address an article's link led to
};

class CZELClientView : public QWidget, public IBrowseHost {
    Q_OBJECT
public:
    explicit CZELClientView(IViewHost* host, QWidget* parent = nullptr);
    ~CZELClientView() override;

    // First layout: creates the reading window, the web page (showing the
    // portal home) and the category tree, and hands the tree to the side bar.
    void OnInitialUpdate();

    // Called once by the frame at the end of start-up. The category tree and
    // the reading window read the store through GetStore at each use.
    void SetStore(CMaterialStore* store);
    CMaterialStore* GetStore() const override { return m_pStore; }
    // The reading window's side-bar button.
    void ToggleClassBar() override;
    // An article's link: the web page shows the address.
    void OpenLink(const QString& address) override;

    // Rebuilds the category tree from the store (after a successful material
    // update); a failed query leaves the tree as it is.
    void ReloadCategoryTree();

    // Command routing: true when the id is one of the view's commands.
    bool OnCommand(int id);
    // Update handler of a command: whether its button shows pressed; empty
    // when the handler leaves the button as it is (also for ids not the
    // view's).
    std::optional<bool> IsCommandChecked(int id) const;

    // The commands.
    void OnHome();
    void OnOnlineExam();
    void OnForum();
    void OnFeedback();
    void OnHelpPage();
    void OnLocalLibrary();
    void OnWebSearch();
    void OnUpdateData();
    void OnUpgrade();

    // The page Ctrl+P prints: the web page while a web screen is shown; on
    // the local library, what the library says (its open article); null when
    // there is nothing to print.
    QWebEngineView* PrintTarget() const;
    // Where the local library's printable page comes from (the reading
    // window's current article); until one is given, the library has none.
    void SetLibraryPrintTarget(std::function<QWebEngineView*()> target) {
        m_libraryPrintTarget = std::move(target);
    }

    NavPage CurrentPage() const { return m_curPage; }
    CWebPageDlg* WebPage() const { return m_pWebPage; }
    CReadingDlg* ReadingWindow() const { return m_pReadingDlg; }
    CCategoryTreeDlg* CategoryTree() const { return m_pCategoryTree; }

signals:
    // The current page changed (the frame refreshes the toolbar's state).
    void pageChanged(int page);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateChildWindows();
    // Shows the web page with the address for a web-page command; nothing when
    // the page is already the current one.
    void ShowWebPage(NavPage page, const QString& address);
    void SetCurrentPage(NavPage page);
    void OnSize();

    CMaterialStore* m_pStore = nullptr;  // the frame's, not owned
    QPointer<CWebPageDlg> m_pWebPage;
    QPointer<CReadingDlg> m_pReadingDlg;
    QPointer<CCategoryTreeDlg> m_pCategoryTree;
    NavPage m_curPage = NAV_NONE;
    std::function<QWebEngineView*()> m_libraryPrintTarget;
    IViewHost* m_host;
};
