// The local library's windows over a real store file: the category tree, the
// list page, the reading window with its article pages, history and
// favourites, and the history and favourites dialog.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWebEngineScript>
#include <filesystem>
#include <memory>
#include <optional>

#include "WidgetTestSupport.h"
#include "client/browse/BrowseHost.h"
#include "client/browse/CategoryTreeDlg.h"
#include "client/browse/CategoryTreeModel.h"
#include "client/browse/HistoryFavDlg.h"
#include "client/browse/MaterialListDlg.h"
#include "client/browse/ReadingDlg.h"
#include "client/store/MaterialStore.h"
#include "client/webpage/WebPageDlg.h"
#include "material/TableRecords.h"
#include "plinth/widgets/HtmlCtrl.h"
#include "plinth/widgets/SortListCtrl.h"
#include "plinth/widgets/TabWnd.h"
#include "tabula/TableStruct.h"
#include "tests/support/TempFolder.h"

namespace {

using zel_test::Pump;
using zel_test::WaitUntil;

// Host handed to every window under test: it gives out the fixture's store and records class-bar
// toggles and opened links in counters and a list, so tests can check them.
class CTestHost : public IBrowseHost {
public:
    // Null until SetUp assigns the fixture's store, which happens before any window is built.
    CMaterialStore* GetStore() const override { return store; }
    void ToggleClassBar() override { ++toggles; }
    void OpenLink(const QString& address) override { links.push_back(address.toStdString()); }
    CMaterialStore* store = nullptr;
    int toggles = 0;
    std::vector<std::string> links;
};

// Converts a QString to UTF-8 so it can be compared with the std::string literals the expectations
// use.
std::string Str(const QString& s) {
    return s.toStdString();
}

// Each test gets a fresh store file in its own temporary folder. Reading() and Tree() build the
// windows only on first use, and resetting their pointers lets a test build a new window over the
// same store.
class BrowseTest : public ::testing::Test {
protected:
    // The header requires the structure manager to exist before any table work, so it is created
    // once for the suite and freed after its last test.
    static void SetUpTestSuite() { CTableStructMgr::Create(&CreateTableStruct); }
    static void TearDownTestSuite() { CTableStructMgr::Free(); }

    void SetUp() override {
        m_temp.emplace("zel-browse");
        m_dir = m_temp->Root().string();
        m_store = std::make_unique<CMaterialStore>(m_dir + "/zozud.dll");
        // Connect must report 1; an ASSERT in SetUp stops the test before it runs against a store
        // that is not open.
        ASSERT_EQ(m_store->Connect(), 1);
        m_host.store = m_store.get();
    }
    void TearDown() override {
        // The tree goes first because it holds a pointer to the reading window. Windows go before
        // the store they reach through the host, the handle goes before the store that issued it,
        // and the folder goes last, once nothing keeps the file open.
        m_tree.reset();
        m_reading.reset();
        Pump(20);  // pages closed by their own button go now
        m_handle.reset();
        m_store.reset();
        m_temp.reset();
    }

    CAdoConnection* Db() {
        // Each call replaces the held handle, so a connection returned earlier is only good until
        // the next Db() call or TearDown.
        return m_handle.emplace(m_store->GetConnectMgr().GetAdoConnectionHandle()).GetConnection();
    }

    // Writes an article straight into the store through its table operator, with no window
    // involved. Windows already open see it only when they query again.
    void AddArticle(const std::string& id, const std::string& cls, const std::string& date,
                    const std::string& title, const std::string& content = "<p>正文</p>") {
        CTableOperatorFS_News op;
        op.SetConnection(Db());
        CTableRecordFS_News r;
        r.Init();
        r.m_NewsID.SetValue(id);
        r.m_ClassID.SetValue(cls);
        // Parse's result is dereferenced unchecked, so every date passed must be in the
        // "YYYY-MM-DD hh:mm:ss" form the callers here use.
        r.m_AddDate.m_value = *COleDateTime::Parse(date);
        r.m_Title.SetValue(title);
        r.m_Content.SetValue(content);
        // An ASSERT inside a void helper returns only from the helper, and the calling test
        // carries on; the id is streamed to name the failing row.
        ASSERT_EQ(op.Add(r), 1) << id;
    }
    // A parent of "0" makes a top-level category, which the tree shows directly under its root
    // node.
    void AddCategory(const std::string& id, const std::string& name, const std::string& parent) {
        CTableOperatorFS_NewsClass op;
        op.SetConnection(Db());
        CTableRecordFS_NewsClass r;
        r.Init();
        r.m_ClassID.SetValue(id);
        r.m_ClassCName.SetValue(name);
        r.m_ParentID.SetValue(parent);
        ASSERT_EQ(op.Add(r), 1) << id;
    }
    void RemoveArticle(const std::string& id) {
        CTableOperatorFS_News op;
        op.SetConnection(Db());
        CTableRecordFS_News r;
        r.Init();
        // Delete matches the record by its NewsID; the other fields keep their Init values.
        r.m_NewsID.SetValue(id);
        ASSERT_EQ(op.Delete(r), 1);
    }
    // The NewsIDs of a table, in its query's order.
    std::vector<std::string> StoredIds(bool history) {
        CDbRecordSet set;
        // EXPECT rather than ASSERT, so a failed query is reported and the ids of whatever the set
        // holds are still returned.
        EXPECT_EQ(history ? m_store->QueryHistory(set) : m_store->QueryFavorites(set), 1);
        return Ids(set);
    }
    // Reads each row's NewsID string in the set's order. Tests compare these against the window's
    // in-memory lists to check that table and memory agree.
    static std::vector<std::string> Ids(const CDbRecordSet& set) {
        std::vector<std::string> ids;
        for (size_t i = 0; i < set.GetCount(); ++i) {
            ids.push_back(
                dynamic_cast<CStrData*>(set.GetAt(i)->GetDataByFieldName("NewsID"))->GetValue());
        }
        return ids;
    }

    // Shown at 1000x700 and loaded with history and favourites. After m_reading.reset(), the next
    // call builds a new window that loads both again from the store, which tests use to act as a
    // fresh start.
    CReadingDlg& Reading() {
        if (!m_reading) {
            m_reading = std::make_unique<CReadingDlg>(&m_host);
            m_reading->resize(1000, 700);
            m_reading->show();
            m_reading->LoadHistoryAndFavorites();
        }
        return *m_reading;
    }
    // Builds the reading window first and links it, because selecting a tree node fills that
    // window's list page.
    CCategoryTreeDlg& Tree() {
        if (!m_tree) {
            m_tree = std::make_unique<CCategoryTreeDlg>(&m_host);
            m_tree->SetReadingDlg(&Reading());
            m_tree->resize(250, 500);
            m_tree->show();
        }
        return *m_tree;
    }
    CSortListCtrl& List() { return *Reading().ListPage()->List(); }
    // Item data holds each row's NewsID in display order, so after a sort this still tells which
    // article each visible row opens.
    std::vector<std::string> ListIds() {
        std::vector<std::string> ids;
        for (int i = 0; i < List().GetItemCount(); ++i) {
            ids.push_back(Str(List().GetItemData(i).toString()));
        }
        return ids;
    }
    // The texts of the tree's nodes below the index, depth first, indented
    // by depth.
    std::vector<std::string> TreeLines(const QModelIndex& parent, int depth = 0) {
        std::vector<std::string> lines;
        QAbstractItemModel* model = Tree().Tree()->model();
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex i = model->index(r, 0, parent);
            lines.push_back(std::string(static_cast<size_t>(depth), ' ') +
                            Str(i.data().toString()));
            for (auto& l : TreeLines(i, depth + 1)) {
                lines.push_back(std::move(l));
            }
        }
        return lines;
    }
    // Searches the whole tree for the first exact display-text match. If several nodes share a
    // name, the first is returned; if none matches, an invalid index is returned.
    QModelIndex NodeOf(const std::string& text) {
        QAbstractItemModel* model = Tree().Tree()->model();
        const QModelIndexList hits =
            model->match(model->index(0, 0), Qt::DisplayRole, QString::fromStdString(text), 1,
                         Qt::MatchExactly | Qt::MatchRecursive);
        return hits.isEmpty() ? QModelIndex() : hits.front();
    }
    // Sets the current index through the selection model, as a click would. Setting the index the
    // view already has is not a change.
    void Select(const QModelIndex& index) {
        Tree().Tree()->selectionModel()->setCurrentIndex(index,
                                                         QItemSelectionModel::ClearAndSelect);
    }
    // Articles a01..aNN in class "k", one day apart, a01 the oldest.
    void AddNumberedArticles(int n) {
        for (int i = 1; i <= n; ++i) {
            char id[8];
            std::snprintf(id, sizeof id, "a%02d", i);
            char date[32];
            std::snprintf(date, sizeof date, "2024-01-%02d 10:00:00", i);
            AddArticle(id, "k", date, std::string("标题") + id);
        }
    }
    // Counts the list page at index 0 too, so one open article gives 2.
    int PageCount() { return Reading().Tabs()->GetPageCount(); }

    // Optional, so TearDown can delete the folder after the store that uses it is gone.
    std::optional<zel_test::CTempFolder> m_temp;
    std::string m_dir;
    std::unique_ptr<CMaterialStore> m_store;
    // Optional, so Db() can replace the handle and TearDown can drop it before the store.
    std::optional<CAdoConnectionHandle> m_handle;
    CTestHost m_host;
    zel_test::CMessageRecorder m_messages;
    // Declared after the recorder, so it is built after it and destroyed before it. While the
    // fixture lives, the windows' messages are recorded in m_messages instead of being shown;
    // m_messages.answer is the reply given to questions.
    CScopedMessagePresenter m_guard{&m_messages};
    std::unique_ptr<CReadingDlg> m_reading;
    std::unique_ptr<CCategoryTreeDlg> m_tree;
};

TEST_F(BrowseTest, TreeShowsTheCategoriesAndSelectionListsOne) {
    // Categories 1 and 3 are top level. 2 and 5 sit under 1, and 4 sits under 3.
    AddCategory("1", "行测", "0");
    AddCategory("2", "数量关系", "1");
    AddCategory("3", "申论", "0");
    AddCategory("4", "范文", "3");
    // The empty-named category 5 appears as the two-space line, the second child of the first
    // top-level node.
    AddCategory("5", "", "1");  // an empty name still lists its materials
    AddArticle("x1", "5", "2024-01-01 00:00:00", "old");
    AddArticle("x2", "5", "2024-02-01 00:00:00", "new");
    ASSERT_TRUE(Tree().Reload());
    EXPECT_EQ(TreeLines({}), (std::vector<std::string>{"资料分类", " 行测", "  数量关系", "  ",
                                                       " 申论", "  范文"}));
    QTreeView* view = Tree().Tree();
    const QModelIndex root = view->model()->index(0, 0);
    // Only the root starts expanded; the top-level categories stay collapsed.
    EXPECT_TRUE(view->isExpanded(root));
    EXPECT_FALSE(view->isExpanded(NodeOf("行测")));
    EXPECT_FALSE(view->isExpanded(NodeOf("申论")));
    EXPECT_FALSE(root.data(Qt::DecorationRole).value<QIcon>().isNull());

    // The empty-named node is reached by its row, since its text cannot single it out.
    Select(NodeOf("行测").model()->index(1, 0, NodeOf("行测")));
    // Newest first: x2, dated February, comes before x1, dated January.
    EXPECT_EQ(ListIds(), (std::vector<std::string>{"x2", "x1"}));
    // The root lists nothing: the list keeps its rows.
    Select(root);
    EXPECT_EQ(ListIds(), (std::vector<std::string>{"x2", "x1"}));
}

TEST_F(BrowseTest, ReloadKeepsTheListAndAFailedReloadKeepsTheTree) {
    AddCategory("1", "行测", "0");
    AddCategory("2", "申论", "0");
    AddArticle("x1", "1", "2024-01-01 00:00:00", "t");
    ASSERT_TRUE(Tree().Reload());
    // Selecting a node lists that category's materials in the reading window's list page.
    Select(NodeOf("行测"));
    ASSERT_EQ(ListIds(), (std::vector<std::string>{"x1"}));

    // A reload with a selected node opens no list, and the list keeps what
    // it showed even though the store changed.
    AddArticle("x2", "1", "2024-02-01 00:00:00", "t2");
    // These two rows are added behind the windows' back, to show what a reload picks up and what
    // it leaves alone.
    AddCategory("3", "面试", "0");
    ASSERT_TRUE(Tree().Reload());
    EXPECT_EQ(ListIds(), (std::vector<std::string>{"x1"}));
    // The new category shows after the reload, while the list, which was not queried again, still
    // has only x1.
    EXPECT_EQ(TreeLines({}), (std::vector<std::string>{"资料分类", " 行测", " 申论", " 面试"}));

    // Without the category table the query fails: the tree stays, and its
    // nodes still list their materials.
    ASSERT_TRUE(Db()->Exec("DROP TABLE FS_NewsClass"));
    // Reload reports failure and leaves the old nodes in place.
    EXPECT_FALSE(Tree().Reload());
    EXPECT_EQ(TreeLines({}), (std::vector<std::string>{"资料分类", " 行测", " 申论", " 面试"}));
    // Selecting another node first makes the return to the first node a change of current index,
    // and the new listing now includes x2.
    Select(NodeOf("申论"));
    Select(NodeOf("行测"));
    EXPECT_EQ(ListIds(), (std::vector<std::string>{"x2", "x1"}));
}

TEST_F(BrowseTest, EmptyCategoryTableGivesTheRootAlone) {
    // An empty category table still gives the root node, expanded.
    ASSERT_TRUE(Tree().Reload());
    EXPECT_EQ(TreeLines({}), std::vector<std::string>{"资料分类"});
    EXPECT_TRUE(Tree().Tree()->isExpanded(Tree().Tree()->model()->index(0, 0)));
}

TEST_F(BrowseTest, ListRowsHaveOneLeadingSpaceAndKeepTheirArticleWhenSorted) {
    // Dated so that the listing order is a, then b, then c, newest first. The article in class "z"
    // must not appear.
    AddArticle("b", "k", "2024-01-02 03:04:05", "乙 title");
    AddArticle("a", "k", "2024-03-01 00:00:00", "");
    AddArticle("c", "k", "2023-05-05 05:05:05", "  甲");
    AddArticle("other", "z", "2025-01-01 00:00:00", "elsewhere");
    Reading().ShowClassMaterials("k");
    ASSERT_EQ(ListIds(), (std::vector<std::string>{"a", "b", "c"}));
    // Every title gets one leading space, so an empty title shows as a single space and a title
    // that starts with two spaces shows three.
    EXPECT_EQ(Str(List().GetItemText(0, 0)), " ");
    EXPECT_EQ(Str(List().GetItemText(1, 0)), " 乙 title");
    EXPECT_EQ(Str(List().GetItemText(1, 1)), "2024-01-02 03:04:05");
    EXPECT_EQ(Str(List().GetItemText(2, 0)), "   甲");
    // The list's fixed column widths: 420 for the title and 150 for the date.
    EXPECT_EQ(List().header()->sectionSize(0), 420);
    EXPECT_EQ(List().header()->sectionSize(1), 150);

    // After sorting by title, double-clicking a row opens that row's article.
    List().SortByColumn(0, Qt::DescendingOrder);
    // After the descending sort by title, row 1 holds c. Opening that row checks that the
    // row-to-article mapping follows the sort.
    ASSERT_EQ(ListIds(), (std::vector<std::string>{"b", "c", "a"}));
    const QRect rect = List().visualRect(List().model()->index(1, 0));
    // The single click selects the row before the double click opens it.
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(List().viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_EQ(Reading().Pages().size(), 1u);
    EXPECT_EQ(Reading().Pages()[0]->NewsID, "c");
    // Tab 0 is the list page. The new article's tab, at index 1, takes its title as shown in the
    // list, leading spaces included.
    EXPECT_EQ(Str(Reading().Tabs()->tabText(1)), "  甲");

    // A category without articles empties the list.
    Reading().ShowClassMaterials("none");
    EXPECT_EQ(List().GetItemCount(), 0);
    // Showing a category also brings the list page to the front.
    EXPECT_EQ(Reading().Tabs()->currentIndex(), 0);
}

TEST_F(BrowseTest, OpeningTwiceGivesOnePageAndTheArticleIsShown) {
    // n1's title carries markup and its body has an element with an id, to check how both reach
    // the page.
    AddArticle("n1", "k", "2024-01-01 00:00:00", "申论<i>范文</i>", "<p id='body'>正文内容</p>");
    AddArticle("n2", "k", "2024-01-02 00:00:00", "second");
    Reading().OpenMaterial("n1");
    ASSERT_EQ(PageCount(), 2);
    CHtmlCtrl* view = Reading().CurrentArticleView();
    ASSERT_NE(view, nullptr);
    // Printing names the document after the article.
    EXPECT_EQ(Str(CHtmlCtrl::PrintDocumentName(view)), "申论范文");
    QString text;
    // The page loads asynchronously, so the body text is read repeatedly, with event pumping in
    // between, until the article's text has arrived.
    ASSERT_TRUE(WaitUntil([&] {
        // Article pages run no script of their own: read from the program's world.
        view->page()->runJavaScript(QStringLiteral("document.body ? document.body.innerText : ''"),
                                    QWebEngineScript::ApplicationWorld,
                                    [&](const QVariant& v) { text = v.toString(); });
        Pump(50);
        return text.contains(QStringLiteral("正文内容"));
    }));
    EXPECT_TRUE(text.contains(QStringLiteral("申论范文")));  // markup in the title is markup
    EXPECT_TRUE(text.contains(QStringLiteral("打印本文")));

    Reading().OpenMaterial("n2");
    // Opening a second article adds a third page: list, n1, n2.
    ASSERT_EQ(PageCount(), 3);
    // Snapshot of the history, to check that reopening an article leaves it untouched.
    const auto history = Ids(Reading().History());
    Reading().OpenMaterial("n1");
    Reading().OpenMaterialById("n1");
    // Reopening by either entry point brings the existing tab 1 to the front instead of adding a
    // page.
    EXPECT_EQ(PageCount(), 3);
    EXPECT_EQ(Reading().Tabs()->currentIndex(), 1);
    EXPECT_EQ(Ids(Reading().History()), history);
    // The history holds articles in the order they were first opened.
    EXPECT_EQ(Ids(Reading().History()), (std::vector<std::string>{"n1", "n2"}));
    Reading().Tabs()->SetCurPage(0);
    // The list page has no article view, so the current view is null.
    EXPECT_EQ(Reading().CurrentArticleView(), nullptr);
}

TEST_F(BrowseTest, HistoryRotatesAtTwentyWithTheTableInStep) {
    AddNumberedArticles(22);
    // Fills the history exactly to its limit of 20.
    for (int i = 1; i <= 20; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "a%02d", i);
        Reading().OpenMaterialById(id);
    }
    ASSERT_EQ(Reading().History().GetCount(), 20u);
    // a05 is entry 4 of the 0-based, oldest-first history. Its browse date is kept to show that
    // reopening does not touch it.
    const COleDateTime first_seen =
        Reading().History().GetAs<CTableRecordNewsHistory>(4)->m_BrowseDate.m_value;
    // Reopening an article already in the history (after closing its page)
    // changes nothing.
    Reading().ClosePage(Reading().FindPage("a05"));
    Reading().OpenMaterialById("a05");
    EXPECT_EQ(Reading().History().GetAs<CTableRecordNewsHistory>(4)->m_BrowseDate.m_value,
              first_seen);
    // The stored table matches the in-memory history entry for entry.
    EXPECT_EQ(StoredIds(true), Ids(Reading().History()));

    // The 21st distinct article drops the oldest, a01, and appends a21, giving a02 through a21
    // both in memory and in the table.
    Reading().OpenMaterialById("a21");
    std::vector<std::string> expected;
    for (int i = 2; i <= 21; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "a%02d", i);
        expected.push_back(id);
    }
    EXPECT_EQ(Ids(Reading().History()), expected);
    EXPECT_EQ(StoredIds(true), expected);
    // Loaded again (a new start), the history is the same.
    m_reading.reset();
    EXPECT_EQ(Ids(Reading().History()), expected);
}

TEST_F(BrowseTest, FavouritesStopAtTwentyAndADuplicateIsSilent) {
    AddNumberedArticles(21);
    for (int i = 1; i <= 20; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "a%02d", i);
        Reading().AddToFavorites(id);
    }
    // Each successful add shows one information message, so 20 adds leave 20 entries.
    ASSERT_EQ(m_messages.entries.size(), 20u);
    EXPECT_EQ(m_messages.entries.back().text, "成功添加到您的收藏夹");
    EXPECT_EQ(m_messages.entries.back().icon, MsgIcon::Information);
    EXPECT_EQ(StoredIds(false), Ids(Reading().Favorites()));
    m_messages.entries.clear();

    // Adding a duplicate leaves the message count unchanged.
    Reading().AddToFavorites("a03");  // already there: nothing at all
    EXPECT_TRUE(m_messages.entries.empty());
    // At the limit a new article is refused with one message and the count stays 20.
    Reading().AddToFavorites("a21");  // the 21st
    ASSERT_EQ(m_messages.entries.size(), 1u);
    EXPECT_EQ(m_messages.entries[0].text,
              "您已经有20条收藏条目, 不能再添加新条目, 请您先删除一些旧的条目!");
    EXPECT_EQ(Reading().Favorites().GetCount(), 20u);

    // One removed: a deleted article cannot be added; an existing one can.
    Reading().RemoveFavorite("a01");
    EXPECT_EQ(StoredIds(false), Ids(Reading().Favorites()));
    EXPECT_EQ(Reading().Favorites().GetCount(), 19u);
    m_messages.entries.clear();
    // An id absent from the store fails with an error message, even though there is room.
    Reading().AddToFavorites("gone");
    ASSERT_EQ(m_messages.entries.size(), 1u);
    EXPECT_EQ(m_messages.entries[0].text, "系统异常,收藏失败!");
    EXPECT_EQ(m_messages.entries[0].icon, MsgIcon::Error);
    // An existing article fills the freed slot and is appended at the end.
    Reading().AddToFavorites("a21");
    EXPECT_EQ(Ids(Reading().Favorites()).back(), "a21");
    EXPECT_EQ(StoredIds(false), Ids(Reading().Favorites()));
}

TEST_F(BrowseTest, ADeletedArticleOpensNothingAndItsEntriesStay) {
    AddArticle("d1", "k", "2024-01-01 00:00:00", "doomed");
    Reading().OpenMaterialById("d1");
    Reading().AddToFavorites("d1");
    Reading().ClosePage(Reading().FindPage("d1"));
    // d1 is deleted after it entered both the history and the favourites, and after its page was
    // closed, so the next open really queries the store.
    RemoveArticle("d1");
    m_messages.entries.clear();
    Reading().OpenMaterialById("d1");
    ASSERT_EQ(m_messages.entries.size(), 1u);
    EXPECT_EQ(m_messages.entries[0].text, "该资料已经被删除,无法浏览!");
    EXPECT_EQ(m_messages.entries[0].icon, MsgIcon::Error);
    // Only the list page remains; no page was opened for the deleted article.
    EXPECT_EQ(PageCount(), 1);
    // Failing to open leaves the entries already recorded as they were.
    EXPECT_EQ(Ids(Reading().History()), std::vector<std::string>{"d1"});
    EXPECT_EQ(Ids(Reading().Favorites()), std::vector<std::string>{"d1"});
}

TEST_F(BrowseTest, PagesCloseFromTheirButtonAndFromTheTabButNeverTheList) {
    AddNumberedArticles(3);
    for (const char* id : {"a01", "a02", "a03"}) {
        Reading().OpenMaterialById(id);
    }
    ASSERT_EQ(PageCount(), 4);
    // "关闭此页" of the second article.
    QPointer<CWebPageDlg> second = Reading().FindPage("a02")->page;
    QTest::mouseClick(second->CloseButton(), Qt::LeftButton);
    // A close from the page's own button completes after the click returns, so the test waits up
    // to 2000 ms for the page to be deleted.
    EXPECT_TRUE(WaitUntil([&] { return second.isNull(); }, 2000));
    EXPECT_EQ(PageCount(), 3);
    EXPECT_EQ(Reading().FindPage("a02"), nullptr);
    // The tab's close button, then a close request for the list page.
    CTabWnd* tabs = Reading().Tabs();
    // After a02 is gone, the tabs are list, a01 and a03, so tab 2 is a03. Its tab close button
    // removes it at once.
    QTest::mouseClick(tabs->tabBar()->tabButton(2, QTabBar::RightSide), Qt::LeftButton);
    EXPECT_EQ(PageCount(), 2);
    EXPECT_EQ(Reading().FindPage("a03"), nullptr);
    // Neither the signal nor RequestClosePage can close the list page, which stays at index 0
    // under its caption.
    emit tabs->closePageRequested(Reading().ListPage());
    tabs->RequestClosePage(0);
    EXPECT_EQ(PageCount(), 2);
    EXPECT_EQ(tabs->widget(0), Reading().ListPage());
    EXPECT_EQ(Str(tabs->tabText(0)), "资料目录");
    // "收藏此页" adds the page's own article.
    QTest::mouseClick(Reading().FindPage("a01")->page->FavoriteButton(), Qt::LeftButton);
    EXPECT_EQ(Ids(Reading().Favorites()), std::vector<std::string>{"a01"});
}

TEST_F(BrowseTest, SearchUsesTheTextAsTypedAndEnterIsTheButton) {
    AddArticle("s1", "k", "2024-01-01 00:00:00", "申论 范文");
    AddArticle("s2", "k", "2024-02-01 00:00:00", "行测");
    Reading();
    QLineEdit* box = Reading().SearchBox();
    // With an empty box the search button shows a prompt with no icon.
    QTest::mouseClick(Reading().SearchButton(), Qt::LeftButton);
    ASSERT_EQ(m_messages.entries.size(), 1u);
    EXPECT_EQ(m_messages.entries[0].text, "请输入要搜索的内容!");
    EXPECT_EQ(m_messages.entries[0].icon, MsgIcon::None);
    box->setFocus();
    // Return in the box acts like the button and gives the same prompt again, for 2 messages in
    // all.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(m_messages.entries.size(), 2u);

    // The text is not trimmed: a single space matches s1, whose title contains a space, and not
    // s2.
    box->setText(QStringLiteral(" "));  // spaces are searched
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(ListIds(), std::vector<std::string>{"s1"});
    box->setText(QStringLiteral("行测"));
    QTest::mouseClick(Reading().SearchButton(), Qt::LeftButton);
    EXPECT_EQ(ListIds(), std::vector<std::string>{"s2"});
    // Neither search added a message; the count is still 2 from the prompts above.
    EXPECT_EQ(m_messages.entries.size(), 2u);

    // The class-bar button only asks the host to toggle, which the test host counts.
    QTest::mouseClick(Reading().ClassBarButton(), Qt::LeftButton);
    EXPECT_EQ(m_host.toggles, 1);
}

TEST_F(BrowseTest, FullTextSearchListsSnippetsAndHighlightsTheOpenedArticle) {
    // The search term in t1's body appears once split by a <b> tag and twice more in the second
    // paragraph.
    AddArticle("t1", "k", "2024-01-01 00:00:00", "申论范文",
               "<p>第一段讲<b>政策</b>名称。</p><p>又一次政策名称,再一次政策名称。</p>");
    AddArticle("t2", "k", "2024-02-01 00:00:00", "行测", "<p>只有标题不同</p>");
    QCheckBox* full = Reading().FullTextBox();
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(Str(full->text()), "全文");
    EXPECT_FALSE(full->isChecked());  // the title search is the default
    QLineEdit* box = Reading().SearchBox();

    // The title search does not find a word of the text.
    box->setText(QStringLiteral("政策名称"));
    QTest::keyClick(box, Qt::Key_Return);
    // The default title search finds nothing, since no title holds the term, and keeps two
    // columns.
    EXPECT_TRUE(ListIds().empty());
    EXPECT_EQ(List().GetColumnCount(), 2);

    full->setChecked(true);
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_EQ(ListIds(), std::vector<std::string>{"t1"});
    // Full-text results add a third column, the summary.
    ASSERT_EQ(List().GetColumnCount(), 3);
    EXPECT_EQ(Str(List().model()->headerData(2, Qt::Horizontal).toString()), "摘要");
    EXPECT_EQ(Str(List().GetItemText(0, 0)), " 申论范文");
    // The summary is the body text with its tags removed and its paragraphs joined by one space.
    EXPECT_EQ(Str(List().GetItemText(0, 2)), "第一段讲政策名称。 又一次政策名称,再一次政策名称。");

    // Opening the hit highlights every place the term stands.
    QString highlighted;
    int matches = -1;
    // Connected before opening, because the highlight result arrives only once the page has loaded
    // and events are pumped.
    QObject::connect(&Reading(), &CReadingDlg::articleHighlighted, [&](const QString& id, int n) {
        highlighted = id;
        matches = n;
    });
    List().SelectItem(0);
    // Emitting the list's double-click signal directly opens the selected hit as a user's double
    // click would.
    emit List().itemDoubleClicked(0);
    ASSERT_EQ(PageCount(), 2);
    ASSERT_TRUE(WaitUntil([&] {
        Pump(50);
        return matches >= 0;
    }));
    EXPECT_EQ(Str(highlighted), "t1");
    // All 3 places are counted: 1 in the first paragraph, where a tag splits the term, and 2 in
    // the second.
    EXPECT_EQ(matches, 3);

    // An empty box is refused with the title search's message.
    box->clear();
    QTest::keyClick(box, Qt::Key_Return);
    // The message log was empty up to here, so this prompt is the only entry.
    ASSERT_EQ(m_messages.entries.size(), 1u);
    EXPECT_EQ(m_messages.entries[0].text, "请输入要搜索的内容!");
    // Punctuation alone finds nothing and raises no error.
    box->setText(QStringLiteral("\"*("));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(ListIds().empty());
    // Punctuation alone gives an empty list with no error, so the count stays at 1.
    EXPECT_EQ(m_messages.entries.size(), 1u);

    // A category listing has its two columns again.
    Reading().ShowClassMaterials("k");
    EXPECT_EQ(List().GetColumnCount(), 2);

    // The choice is remembered for the next window.
    m_reading.reset();
    // A new window starts with the full-text choice the last one had.
    EXPECT_TRUE(Reading().FullTextBox()->isChecked());
    Reading().FullTextBox()->setChecked(false);
    m_reading.reset();
    // Unchecking is remembered the same way, which leaves the default again.
    EXPECT_FALSE(Reading().FullTextBox()->isChecked());
}

TEST_F(BrowseTest, AStoreWithoutTheFullTextIndexIsIndexedAtTheFirstFullTextSearch) {
    AddArticle("o1", "k", "2024-01-01 00:00:00", "旧库文章", "<p>早先的正文</p>");
    // Dropping this table makes the store report that it has no full-text index.
    ASSERT_EQ(Db()->Exec("DROP TABLE FS_NewsTextState"), 1);
    ASSERT_FALSE(m_store->HasFullTextIndex());
    QLineEdit* box = Reading().SearchBox();
    // The title search does not need the index.
    box->setText(QStringLiteral("旧库"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(ListIds(), std::vector<std::string>{"o1"});
    // A title search leaves the store still without the index.
    EXPECT_FALSE(m_store->HasFullTextIndex());

    Reading().FullTextBox()->setChecked(true);
    box->setText(QStringLiteral("早先"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(ListIds(), std::vector<std::string>{"o1"});
    // The first full-text search builds the index without a message and still finds the old
    // article.
    EXPECT_TRUE(m_store->HasFullTextIndex());
    EXPECT_TRUE(m_messages.entries.empty());
    // Resets the remembered choice to the default title search.
    Reading().FullTextBox()->setChecked(false);
}

TEST_F(BrowseTest, DialogModesCaptionsAndButtons) {
    AddNumberedArticles(2);
    // a01 is both opened and a favourite, so the history has 1 row and the favourites have 2, with
    // a02 first because it was added first.
    Reading().OpenMaterialById("a01");
    Reading().AddToFavorites("a02");
    Reading().AddToFavorites("a01");
    struct Case {
        int mode;
        const char* caption;
        bool has_delete;
        size_t rows;
    };
    for (const Case& c : {Case{CHistoryFavDlg::kFavorites, "我的收藏夹", true, 2},
                          Case{CHistoryFavDlg::kHistory, "浏览历史记录", false, 1}}) {
        CHistoryFavDlg dlg(c.mode, &Reading());
        // The dialog reads the reading window's own lists through these pointers.
        dlg.m_pFavorites = &Reading().Favorites();
        dlg.m_pHistory = &Reading().History();
        dlg.show();
        EXPECT_EQ(Str(dlg.windowTitle()), c.caption);
        // Only the favourites mode shows the delete button.
        EXPECT_EQ(dlg.DeleteButton()->isVisible(), c.has_delete);
        EXPECT_EQ(static_cast<size_t>(dlg.List()->GetItemCount()), c.rows);
        EXPECT_EQ(dlg.List()->header()->sectionSize(0), 400);
        // Titles without the list page's leading space.
        EXPECT_EQ(Str(dlg.List()->GetItemText(0, 0)), c.mode == 0 ? "标题a02" : "标题a01");
        // Nothing selected: "转到" and Enter do nothing, the dialog stays.
        EXPECT_EQ(dlg.SelectedIndex(), -1);
        // With nothing selected, neither the go-to button nor Return does anything, and the dialog
        // stays open.
        QTest::mouseClick(dlg.GoToButton(), Qt::LeftButton);
        QTest::keyClick(&dlg, Qt::Key_Return);
        EXPECT_TRUE(dlg.isVisible());
        dlg.List()->SelectItem(0);
        EXPECT_EQ(dlg.SelectedIndex(), 0);
        EXPECT_TRUE(dlg.GoToButton()->isEnabled());
        // Clearing the selection disables both action buttons again.
        dlg.List()->clearSelection();
        EXPECT_EQ(dlg.SelectedIndex(), -1);
        EXPECT_FALSE(dlg.GoToButton()->isEnabled());
        EXPECT_FALSE(dlg.DeleteButton()->isEnabled());
        QTest::mouseClick(dlg.CloseButton(), Qt::LeftButton);
        EXPECT_FALSE(dlg.isVisible());
    }
}

TEST_F(BrowseTest, TheTwoButtonsRunTheDialogInTheirModes) {
    AddNumberedArticles(2);
    Reading().OpenMaterialById("a01");
    Reading().AddToFavorites("a02");
    struct Case {
        QPushButton* button;
        const char* caption;
        const char* first_row;
    };
    for (const Case& c : {Case{Reading().FavoritesButton(), "我的收藏夹", "标题a02"},
                          Case{Reading().HistoryButton(), "浏览历史记录", "标题a01"}}) {
        std::string caption, first_row;
        // The buttons run the dialog modally, so the click below returns only after the dialog
        // closes. This timer fires inside that modal loop, reads the dialog, and closes it with
        // Esc. If the wrong window is modal, it is closed so the test cannot hang, and the strings
        // stay empty so the checks below fail.
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* dlg = qobject_cast<CHistoryFavDlg*>(modal);
            if (!dlg) {
                ADD_FAILURE() << "no history or favourites dialog";
                if (modal) {
                    modal->close();
                }
                return;
            }
            caption = Str(dlg->windowTitle());
            first_row = Str(dlg->List()->GetItemText(0, 0));
            QTest::keyClick(dlg, Qt::Key_Escape);  // Esc closes it
        });
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(first_row, c.first_row);
        // No modal window remains after the button returns.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(BrowseTest, DialogDeletesAfterConfirmationAndOpensByDoubleClick) {
    AddNumberedArticles(2);
    Reading().AddToFavorites("a01");
    Reading().AddToFavorites("a02");
    m_messages.entries.clear();
    CHistoryFavDlg dlg(CHistoryFavDlg::kFavorites, &Reading());
    dlg.m_pFavorites = &Reading().Favorites();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.List()->SelectItem(0);
    // The recorder gives this reply to the confirmation question; with "no", neither the dialog
    // nor the table changes.
    m_messages.answer = IDNO;
    QTest::mouseClick(dlg.DeleteButton(), Qt::LeftButton);
    ASSERT_EQ(m_messages.entries.size(), 1u);
    EXPECT_EQ(m_messages.entries[0].text, "您确定要删除选中的收藏条目吗?");
    EXPECT_EQ(m_messages.entries[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(dlg.List()->GetItemCount(), 2);
    EXPECT_EQ(StoredIds(false), (std::vector<std::string>{"a01", "a02"}));

    m_messages.answer = IDYES;
    // With "yes", the row leaves the dialog, the table and the reading window's list alike.
    QTest::mouseClick(dlg.DeleteButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.List()->GetItemCount(), 1);
    EXPECT_EQ(StoredIds(false), std::vector<std::string>{"a02"});
    EXPECT_EQ(Ids(Reading().Favorites()), std::vector<std::string>{"a02"});
    // After a delete nothing is selected or current, so both buttons stay disabled until a row is
    // picked.
    EXPECT_EQ(dlg.SelectedIndex(), -1);
    EXPECT_FALSE(dlg.DeleteButton()->isEnabled());
    EXPECT_FALSE(dlg.GoToButton()->isEnabled());
    // Nothing looks selected either: no highlighted row, no current row.
    EXPECT_FALSE(dlg.List()->selectionModel()->hasSelection());
    EXPECT_FALSE(dlg.List()->currentIndex().isValid());
    // Called directly with no selection, it removes nothing.
    dlg.OnDelete();  // nothing selected: nothing
    EXPECT_EQ(dlg.List()->GetItemCount(), 1);
    // Picking the remaining row makes both buttons work again.
    const QRect rect = dlg.List()->visualRect(dlg.List()->model()->index(0, 0));
    QTest::mouseClick(dlg.List()->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_TRUE(dlg.DeleteButton()->isEnabled());
    EXPECT_TRUE(dlg.GoToButton()->isEnabled());
}

// Sorting moves the selected row: every action takes the row selected now,
// not the index it had before the sort.
TEST_F(BrowseTest, DialogActsOnTheRowSelectedNowAfterASort) {
    AddNumberedArticles(3);
    // Favourites and history both end up holding a01, a02 and a03 in that order, and the a03 page
    // is left in front.
    for (const char* id : {"a01", "a02", "a03"}) {
        Reading().AddToFavorites(id);
        Reading().OpenMaterialById(id);
    }
    enum Action { kGoTo, kDoubleClick, kDelete };
    struct Case {
        int mode;
        Action action;
    };
    // Delete runs only in favourites mode, the one that shows the delete button.
    for (const Case& c :
         {Case{CHistoryFavDlg::kFavorites, kGoTo}, Case{CHistoryFavDlg::kHistory, kGoTo},
          Case{CHistoryFavDlg::kFavorites, kDoubleClick},
          Case{CHistoryFavDlg::kHistory, kDoubleClick},
          Case{CHistoryFavDlg::kFavorites, kDelete}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " action " << c.action);
        // Brings the list page to the front, so that opening a01 must visibly switch the current
        // tab.
        Reading().Tabs()->SetCurPage(0);
        CHistoryFavDlg dlg(c.mode, &Reading());
        dlg.m_pFavorites = &Reading().Favorites();
        dlg.m_pHistory = &Reading().History();
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        ASSERT_EQ(Str(dlg.List()->GetItemData(0).toString()), "a01");
        dlg.List()->SelectItem(0);
        // The selected a01 moves from row 0 to row 2. An action that used the old index would hit
        // a03 instead.
        dlg.List()->SortByColumn(0, Qt::DescendingOrder);  // a03, a02, a01
        ASSERT_EQ(Str(dlg.List()->GetItemData(2).toString()), "a01");
        ASSERT_EQ(dlg.List()->GetSelectedIndex(), 2);
        const QRect rect = dlg.List()->visualRect(dlg.List()->model()->index(2, 0));
        switch (c.action) {
            case kGoTo:
                QTest::mouseClick(dlg.GoToButton(), Qt::LeftButton);
                break;
            case kDoubleClick:
                QTest::mouseClick(dlg.List()->viewport(), Qt::LeftButton, {}, rect.center());
                QTest::mouseDClick(dlg.List()->viewport(), Qt::LeftButton, {}, rect.center());
                break;
            case kDelete:
                m_messages.answer = IDYES;
                QTest::mouseClick(dlg.DeleteButton(), Qt::LeftButton);
                break;
        }
        if (c.action == kDelete) {
            // a01 is the one removed; the rows left read a03, then a02.
            EXPECT_EQ(StoredIds(false), (std::vector<std::string>{"a02", "a03"}));
            EXPECT_EQ(Ids(Reading().Favorites()), (std::vector<std::string>{"a02", "a03"}));
            EXPECT_EQ(Str(dlg.List()->GetItemData(0).toString()), "a03");
            EXPECT_EQ(Str(dlg.List()->GetItemData(1).toString()), "a02");
        } else {
            // Going to an entry closes the dialog and brings a01's page to the front.
            EXPECT_FALSE(dlg.isVisible());
            ASSERT_NE(Reading().FindPage("a01"), nullptr);
            EXPECT_EQ(Reading().Tabs()->currentWidget(), Reading().FindPage("a01")->page.data());
        }
    }
}

TEST_F(BrowseTest, DialogOpensByDoubleClickAndCloses) {
    AddNumberedArticles(2);
    Reading().AddToFavorites("a01");
    Reading().AddToFavorites("a02");
    CHistoryFavDlg dlg(CHistoryFavDlg::kFavorites, &Reading());
    dlg.m_pFavorites = &Reading().Favorites();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const QRect rect = dlg.List()->visualRect(dlg.List()->model()->index(1, 0));
    QTest::mouseClick(dlg.List()->viewport(), Qt::LeftButton, {}, rect.center());
    // The click selects row 1, which is a02, the second favourite added.
    EXPECT_EQ(dlg.SelectedIndex(), 1);
    QTest::mouseDClick(dlg.List()->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_FALSE(dlg.isVisible());
    // The double click opens only that article and closes the dialog.
    ASSERT_EQ(Reading().Pages().size(), 1u);
    EXPECT_EQ(Reading().Pages()[0]->NewsID, "a02");
}

TEST_F(BrowseTest, HistoryEntryOfADeletedArticleClosesTheDialogWithTheMessage) {
    AddArticle("d1", "k", "2024-01-01 00:00:00", "doomed");
    Reading().OpenMaterialById("d1");
    Reading().ClosePage(Reading().FindPage("d1"));
    RemoveArticle("d1");
    CHistoryFavDlg dlg(CHistoryFavDlg::kHistory, &Reading());
    dlg.m_pHistory = &Reading().History();
    dlg.show();
    dlg.List()->SelectItem(0);
    // Going to a deleted article closes the dialog and shows the deleted-article error.
    QTest::mouseClick(dlg.GoToButton(), Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    ASSERT_FALSE(m_messages.entries.empty());
    EXPECT_EQ(m_messages.entries.back().text, "该资料已经被删除,无法浏览!");
    // The history entry stays after the failed open.
    EXPECT_EQ(Ids(Reading().History()), std::vector<std::string>{"d1"});
}

// Ctrl+W closes the article in front and Ctrl+Tab moves to the next page
// wherever the focus is in the library, not only inside the tab window.
TEST_F(BrowseTest, TabKeysWorkWhereverTheFocusIsInTheLibrary) {
    AddNumberedArticles(2);
    Reading().activateWindow();
    // Keyboard shortcuts reach only the active window, so the test waits until the window is
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Reading()));
    struct Case {
        const char* name;
        QWidget* focus;
    };
    for (const Case& c :
         {Case{"search box", Reading().SearchBox()},
          Case{"favourites button", Reading().FavoritesButton()}, Case{"list", &List()}}) {
        SCOPED_TRACE(c.name);
        Reading().OpenMaterialById("a01");
        Reading().OpenMaterialById("a02");
        // Each case starts with list, a01 and a02 open and a02 in front.
        ASSERT_EQ(PageCount(), 3);
        c.focus->setFocus();
        ASSERT_TRUE(c.focus->hasFocus());
        QTest::keyClick(c.focus, Qt::Key_Tab, Qt::ControlModifier);  // a02 -> list page
        EXPECT_EQ(Reading().Tabs()->currentIndex(), 0);
        // A second Ctrl+Tab moves from the list page to a01 at index 1.
        QTest::keyClick(c.focus, Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(Reading().Tabs()->currentIndex(), 1);
        // Focus is put back on the widget under test, so Ctrl+W is sent from it.
        c.focus->setFocus();
        QTest::keyClick(c.focus, Qt::Key_W, Qt::ControlModifier);
        Pump(20);
        // Ctrl+W closed a01, the article in front; Pump lets the close finish before counting.
        EXPECT_EQ(PageCount(), 2);
        EXPECT_EQ(Reading().FindPage("a01"), nullptr);
        // Closes a02 so the next case starts with the list page alone.
        Reading().ClosePage(Reading().FindPage("a02"));
    }
}

// Layouts that fit: the library's top row stays inside a narrow reading
// window (a side bar beside it, a scale factor of 2), and the favourites
// dialog shows both its columns whole beside its scroll bar.
TEST_F(BrowseTest, LayoutsFitTheirWindows) {
    Reading();
    const std::vector<QWidget*> row = {Reading().ClassBarButton(),  Reading().SearchBox(),
                                       Reading().SearchButton(),    Reading().FullTextBox(),
                                       Reading().FavoritesButton(), Reading().HistoryButton()};
    const QRect wide_favorites = Reading().FavoritesButton()->geometry();
    // 560 is the narrowest width tried, standing for a narrow window beside a side bar at scale
    // factor 2.
    for (int width : {1000, 760, 640, 560}) {
        SCOPED_TRACE(width);
        Reading().resize(width, 500);
        Pump(10);
        // Starts at -1 so the first widget passes at x = 0. Each later widget must start right of
        // the previous one's right edge, so the widgets stay in order without overlapping.
        int right = -1;
        for (QWidget* w : row) {
            EXPECT_GT(w->geometry().left(), right) << Str(w->objectName());
            EXPECT_LT(w->geometry().right(), width) << Str(w->objectName());
            // Each widget keeps at least its size hint's width, up to 60 pixels.
            EXPECT_GE(w->width(), std::min(w->sizeHint().width(), 60)) << Str(w->objectName());
            right = w->geometry().right();
        }
        EXPECT_LE(Reading().Tabs()->geometry().right(), width);
    }
    Reading().resize(1000, 500);
    Pump(10);
    // Back at width 1000, the favourites button returns to where it was before the narrow layouts.
    EXPECT_EQ(Reading().FavoritesButton()->geometry(), wide_favorites);

    // Twenty favourites are more rows than the dialog shows, so its vertical scroll bar appears.
    AddNumberedArticles(20);
    for (int i = 1; i <= 20; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "a%02d", i);
        Reading().AddToFavorites(id);
    }
    CHistoryFavDlg dlg(CHistoryFavDlg::kFavorites, &Reading());
    dlg.m_pFavorites = &Reading().Favorites();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ASSERT_TRUE(dlg.List()->verticalScrollBar()->isVisible());
    // The header, both columns together, fits inside the viewport next to the scroll bar.
    EXPECT_LE(dlg.List()->header()->length(), dlg.List()->viewport()->width());
    // The date shows whole: its column is as wide as its texts need.
    const int date_width = dlg.List()->columnWidth(1);
    // WidenColumnToContents returns the width the date texts need, which must not exceed the width
    // the column already has.
    EXPECT_LE(dlg.List()->WidenColumnToContents(1), date_width);
    for (QWidget* b :
         {static_cast<QWidget*>(dlg.GoToButton()), static_cast<QWidget*>(dlg.CloseButton()),
          static_cast<QWidget*>(dlg.DeleteButton())}) {
        EXPECT_LE(b->geometry().right(), dlg.width());
    }
    // The list and every button end inside the dialog's width.
    EXPECT_LE(dlg.List()->geometry().right(), dlg.width());
}

}  // namespace
