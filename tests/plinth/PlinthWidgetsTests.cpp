// The two general widgets of the local library: the sortable report list and
// the tab window.

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTabBar>
#include <QTest>

#include "WidgetTestSupport.h"
#include "plinth/widgets/SortListCtrl.h"
#include "plinth/widgets/TabWnd.h"

namespace {

// Headings are pairs split by ";", each a title and a width split by ","; this string gives two
// columns, 420 and 150 pixels wide.
TEST(SortListCtrl, HeadingsGiveColumnsAndWidths) {
    CSortListCtrl list;
    ASSERT_TRUE(list.SetHeadings(QStringLiteral("资料标题,420;时间,150")));
    ASSERT_EQ(list.GetColumnCount(), 2);
    EXPECT_EQ(list.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("资料标题"));
    EXPECT_EQ(list.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("时间"));
    EXPECT_EQ(list.columnWidth(0), 420);
    EXPECT_EQ(list.columnWidth(1), 150);
    // A pair without a width is refused and the columns stay.
    EXPECT_FALSE(list.SetHeadings(QStringLiteral("a,10;b")));
    // A width that is not a number is refused too, and after both refusals the two earlier columns
    // are still in place.
    EXPECT_FALSE(list.SetHeadings(QStringLiteral("a,x")));
    EXPECT_EQ(list.GetColumnCount(), 2);
}

// Rows go in out of order, each with its own data string; every title is distinct, so a title
// finds exactly one source row.
TEST(SortListCtrl, ItemDataFollowsItsRowThroughSortingAndDeletion) {
    CSortListCtrl list;
    list.SetHeadings(QStringLiteral("t,100;d,100"));
    const struct {
        const char* title;
        const char* date;
        const char* data;
    } rows[] = {
        {"b 申论", "2024-01-02 00:00:00", "id-b"}, {"a 行测", "2024-03-01 00:00:00", "id-a"},
        {"c 面试", "2023-12-31 00:00:00", "id-c"}, {"item10", "2024-02-01 00:00:00", "id-10"},
        {"item9", "2024-02-02 00:00:00", "id-9"},
    };
    for (const auto& r : rows) {
        const int i = list.AddItem(1, {QString::fromUtf8(r.title), QString::fromUtf8(r.date)});
        // AddItem appends, so the returned index is the last row's.
        EXPECT_EQ(i, list.GetItemCount() - 1);
        ASSERT_TRUE(list.SetItemData(i, QString::fromUtf8(r.data)));
    }
    // For every displayed row, finds the source row by title and checks that its data and date
    // moved with it; a sort that moved the text but not the data fails here.
    auto check_pairs = [&] {
        for (int i = 0; i < list.GetItemCount(); ++i) {
            const QString title = list.GetItemText(i, 0);
            bool found = false;
            for (const auto& r : rows) {
                if (title == QString::fromUtf8(r.title)) {
                    EXPECT_EQ(list.GetItemData(i).toString(), QString::fromUtf8(r.data));
                    EXPECT_EQ(list.GetItemText(i, 1), QString::fromUtf8(r.date));
                    found = true;
                }
            }
            EXPECT_TRUE(found) << title.toStdString();
        }
    };
    list.resize(400, 300);
    list.show();
    // The list must be shown and exposed before the header's viewport can take mouse clicks.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // Clicking a heading sorts up, clicking it again sorts down.
    const int section_x = list.header()->sectionViewportPosition(1) + 5;
    QTest::mouseClick(list.header()->viewport(), Qt::LeftButton, {}, QPoint(section_x, 5));
    // The dates are zero-padded, so ascending order puts the earliest, the last day of 2023,
    // first.
    EXPECT_EQ(list.GetItemText(0, 1), QStringLiteral("2023-12-31 00:00:00"));
    check_pairs();
    QTest::mouseClick(list.header()->viewport(), Qt::LeftButton, {}, QPoint(section_x, 5));
    EXPECT_EQ(list.GetItemText(0, 1), QStringLiteral("2024-03-01 00:00:00"));
    check_pairs();
    list.SortByColumn(0, Qt::AscendingOrder);
    check_pairs();
    // Numbers inside titles sort by value.
    EXPECT_EQ(list.GetItemText(3, 0), QStringLiteral("item9"));
    EXPECT_EQ(list.GetItemText(4, 0), QStringLiteral("item10"));
    // The selected row keeps its data when sorting moves it.
    ASSERT_TRUE(list.SelectItem(0));
    const QString selected = list.GetItemData(list.GetSelectedIndex()).toString();
    list.SortByColumn(0, Qt::DescendingOrder);
    EXPECT_EQ(list.GetItemData(list.GetSelectedIndex()).toString(), selected);
    EXPECT_EQ(list.GetSelectedIndex(), list.GetItemCount() - 1);

    ASSERT_TRUE(list.DeleteItem(0));
    // An index one past the end is refused.
    EXPECT_FALSE(list.DeleteItem(list.GetItemCount()));
    check_pairs();
    // Past the end, and on an empty list, GetItemData gives an invalid QVariant; clearing the list
    // also leaves no selection, -1.
    EXPECT_FALSE(list.GetItemData(list.GetItemCount()).isValid());
    list.DeleteAllItems();
    EXPECT_EQ(list.GetItemCount(), 0);
    EXPECT_FALSE(list.GetItemData(0).isValid());
    EXPECT_EQ(list.GetSelectedIndex(), -1);
}

// Three pages in a shown, active tab window; every closePageRequested is recorded in closed, in
// the order it was emitted.
class TabWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        tabs.resize(600, 400);
        for (int i = 0; i < 3; ++i) {
            pages.push_back(new QWidget);
            EXPECT_EQ(tabs.AddPage(pages.back(), -1, 0), i);
            tabs.SetPageTitle(i, QStringLiteral("页%1").arg(i));
        }
        QObject::connect(&tabs, &CTabWnd::closePageRequested,
                         [this](QWidget* page) { closed.push_back(page); });
        tabs.show();
        tabs.activateWindow();
        // The tests send Ctrl+W and Ctrl+Tab, which need the window to be active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&tabs));
    }
    CTabWnd tabs;
    std::vector<QWidget*> pages;
    std::vector<QWidget*> closed;
};

TEST_F(TabWndTest, OnlyLaterPagesCanBeClosedAndTheOwnerDecides) {
    // Page 0's tab has no close button; later pages' tabs do.
    EXPECT_EQ(tabs.tabBar()->tabButton(0, QTabBar::RightSide), nullptr);
    ASSERT_NE(tabs.tabBar()->tabButton(1, QTabBar::RightSide), nullptr);
    // Page 0 never asks.
    tabs.RequestClosePage(0);
    EXPECT_TRUE(closed.empty());
    // Close button, middle click, Ctrl+W: each asks for its page; the tab
    // window itself removes nothing.
    QTest::mouseClick(tabs.tabBar()->tabButton(2, QTabBar::RightSide), Qt::LeftButton);
    QTest::mouseClick(tabs.tabBar(), Qt::MiddleButton, {}, tabs.tabBar()->tabRect(1).center());
    // A middle click on tab 0 asks nothing, so it adds no entry to closed.
    QTest::mouseClick(tabs.tabBar(), Qt::MiddleButton, {}, tabs.tabBar()->tabRect(0).center());
    tabs.SetCurPage(pages[1]);
    pages[1]->setFocus();
    // Ctrl+W goes to the current page, which SetCurPage has just made page 1.
    QTest::keyClick(pages[1], Qt::Key_W, Qt::ControlModifier);
    // Three requests in order: the button on page 2, the middle click on page 1 and Ctrl+W on page
    // 1; all three pages are still there.
    EXPECT_EQ(closed, (std::vector<QWidget*>{pages[2], pages[1], pages[1]}));
    EXPECT_EQ(tabs.GetPageCount(), 3);
    // Removing leaves the window to the caller.
    EXPECT_TRUE(tabs.RemovePage(pages[2]));
    // A page already removed is not found a second time.
    EXPECT_FALSE(tabs.RemovePage(pages[2]));
    EXPECT_EQ(tabs.GetPageCount(), 2);
    delete pages[2];
}

// Ctrl+Tab steps forward and Ctrl+Shift+Backtab back, wrapping from page 0 to the last, page 2.
TEST_F(TabWndTest, CtrlTabMovesBetweenPages) {
    tabs.SetCurPage(0);
    pages[0]->setFocus();
    QTest::keyClick(pages[0], Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs.currentIndex(), 1);
    // Keys go to currentWidget, since the current page has changed since page 0 took focus.
    QTest::keyClick(tabs.currentWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(tabs.currentIndex(), 0);
    QTest::keyClick(tabs.currentWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(tabs.currentIndex(), 2);
    // An index past the last page is refused and the current page stays.
    EXPECT_FALSE(tabs.SetCurPage(7));
    EXPECT_EQ(tabs.currentIndex(), 2);
}

}  // namespace
