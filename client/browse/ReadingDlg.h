#pragma once
// The reading window, the local library's screen: a row of controls (side
// bar toggle, title search, favourites, history) above a tab window whose
// first page is the material list and whose further pages show one article
// each. It keeps the browse history and the favourites (20 entries each) in
// step with their tables, and its article pages in one reading theme
// (chosen at the right end of the tabs' row) and at one zoom level.

#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/webpage/ReadingTheme.h"
#include "tabula/DbRecordSet.h"

class CHtmlCtrl;
class CMaterialListDlg;
class CMaterialStore;
class CTableRecordFS_News;
class CTabWnd;
class CWebPageDlg;
class IBrowseHost;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// One open article page: its article's NewsID and the page window.
struct CPageItem {
    std::string NewsID;
    QPointer<CWebPageDlg> page;
    // When the page was last brought to the front (a count, larger is
    // later): the pages shown longest ago are let go first.
    quint64 shown = 0;
};

class CReadingDlg : public QWidget {
    Q_OBJECT
public:
    explicit CReadingDlg(IBrowseHost* host, QWidget* parent = nullptr);
    ~CReadingDlg() override;

    // Reads the history and the favourites from the store (once, at start-up).
    void LoadHistoryAndFavorites();
    // Lists the materials of the category, newest first, on the list page and
    // brings that page to the front.
    void ShowClassMaterials(std::string_view class_id);
    // The search button and Enter in the search box: the title search, or
    // with "全文" checked the full-text search (a store without the index is
    // indexed first, with a progress window that can be cancelled).
    void OnSearch();
    // The choice "全文" is remembered in the profile.
    void OnFullTextToggled(bool checked);

    CPageItem* FindPage(std::string_view news_id) const;
    // Opens an article of the list page (brings its page to the front when
    // it is open already).
    void OpenMaterial(const std::string& news_id);
    // Opens an article of the history or the favourites.
    void OpenMaterialById(const std::string& news_id);
    // Opens an article that was open before a restart; one no longer
    // stored is passed over without a word. True when a page shows it.
    bool ReopenMaterial(const std::string& news_id);
    // Opens the article's page; with a term, every place the term stands is
    // highlighted once the page is loaded, the first scrolled into view.
    void CreatePage(const CTableRecordFS_News& row, const QString& highlight = {});
    void ClosePage(CPageItem* item);
    // The tab window's close request for a page window.
    void OnTabClosePage(QWidget* page);

    void AddToHistory(const CTableRecordFS_News& row);
    void AddToFavorites(const std::string& news_id);
    void RemoveFavorite(const std::string& news_id);

    // The buttons "显示/隐藏 资料分类框", "我的收藏夹" and "浏览历史".
    void OnToggleClassBar();
    void OnFavorites();
    void OnHistory();

    // The browser of the article page in front, or null on the list page
    // (for printing the open article).
    CHtmlCtrl* CurrentArticleView() const;
    // The article page in front, or null on the list page.
    CWebPageDlg* CurrentArticlePage() const;

    // The reading theme of every article page, from the top row or a
    // page's menu: applied to the open pages and remembered.
    void SetReadingTheme(ReadingTheme theme);
    ReadingTheme GetReadingTheme() const;

    // Article pages cost little when they are not shown: a page left
    // behind is frozen after a while (kFreezeDelayMs), and beyond the
    // budget of live pages (the profile's choice, see
    // prefs::LiveArticlePages) the pages shown longest ago are discarded;
    // each comes back when it is shown again. The page in front and a page
    // that is printing stay live.
    static constexpr int kFreezeDelayMs = 10000;
    int LivePageBudget() const { return m_liveBudget; }
    void SetLivePageBudget(int pages);
    void SetFreezeDelay(int ms);
    // The article pages whose document the engine holds (not discarded,
    // not waiting to be shown).
    int LivePageCount() const;

    CTabWnd* Tabs() const { return m_wndTab; }
    CMaterialListDlg* ListPage() const { return m_pListDlg; }
    QLineEdit* SearchBox() const { return m_editSearch; }
    QPushButton* SearchButton() const { return m_btnSearch; }
    QCheckBox* FullTextBox() const { return m_chkFullText; }
    QPushButton* ClassBarButton() const { return m_btnClassBar; }
    QPushButton* FavoritesButton() const { return m_btnFavorites; }
    QPushButton* HistoryButton() const { return m_btnHistory; }
    QComboBox* ThemeBox() const { return m_cmbTheme; }
    const CDbRecordSet& History() const { return m_history; }
    const CDbRecordSet& Favorites() const { return m_favorites; }
    const std::vector<std::unique_ptr<CPageItem>>& Pages() const { return m_pages; }

signals:
    // An article page opened from a full-text search highlighted the term
    // in that many places.
    void articleHighlighted(const QString& news_id, int matches);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CMaterialStore* Store() const;
    void OnSize();
    // The full-text search of the text; false when nothing was listed.
    bool SearchFullText(const std::string& text);
    // Indexes a store that has no full-text index yet; false when that was
    // cancelled or failed (the user is told of a failure).
    bool EnsureFullTextIndex(CMaterialStore& store);
    void LayOutTopRow();
    // A page's zoom changed: every other article page takes the level.
    void OnPageZoomChanged(CWebPageDlg* source, int percent);
    // The tab in front changed: its page is woken, the others are let go
    // as the budget says.
    void OnCurrentPageChanged();
    void DiscardBeyondBudget();
    void FreezeHiddenPages();

    IBrowseHost* m_host;
    QPushButton* m_btnSearch;
    QLineEdit* m_editSearch;
    QCheckBox* m_chkFullText;
    // The term to highlight in articles opened from the list (the first part
    // of a full-text search); empty for other listings.
    QString m_listHighlight;
    QPushButton* m_btnClassBar;
    QPushButton* m_btnFavorites;
    QPushButton* m_btnHistory;
    QComboBox* m_cmbTheme;
    CTabWnd* m_wndTab;
    CMaterialListDlg* m_pListDlg;
    CDbRecordSet m_history;    // NewsHistory rows, oldest first
    CDbRecordSet m_favorites;  // NewsHouse rows, oldest first
    std::vector<std::unique_ptr<CPageItem>> m_pages;
    int m_liveBudget;
    quint64 m_showCount = 0;
    QTimer m_freezeTimer;
    // The controls of the top row, left to right, with their places in a
    // window wide enough.
    struct CRowPlace {
        QWidget* widget;
        QRect natural;
    };
    std::vector<CRowPlace> m_topRow;
};
