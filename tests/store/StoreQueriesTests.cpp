// Reads and edits of the material store: categories, articles, title search,
// history and favourites.

#include "StoreFixture.h"

#include <optional>

namespace {

// The NewsID of each summary in list order, the counterpart of NewsIds for listings without
// bodies.
std::vector<std::string> SummaryIds(const std::vector<CArticleSummary>& list) {
    std::vector<std::string> ids;
    for (const auto& a : list) {
        ids.push_back(a.NewsID);
    }
    return ids;
}

class StoreQueryTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // Made only after StoreFixture::SetUp, so the store finds XDG_DATA_HOME already pointing
        // at the test folder.
        store.emplace();
        ASSERT_EQ(store->Connect(), 1);
    }
    void TearDown() override {
        // The store is destroyed before the fixture frees the table structures and deletes the
        // folder it lives in.
        store.reset();
        StoreFixture::TearDown();
    }

    void AddArticles() {
        // Rows go in through table operators on the store's own connection, not through store
        // methods, so the queries under test read data they did not write.
        CAdoConnectionHandle handle = store->GetConnectMgr().GetAdoConnectionHandle();
        CTableOperatorFS_News news;
        news.SetConnection(handle.GetConnection());
        struct Row {
            const char* id;
            const char* cls;
            const char* date;
            const char* title;
        };
        // Dates are out of insertion order, and the rows hold a quote in an id and a class, "%"
        // and "_", mixed-case ASCII and a keyword at a title's end.
        const Row rows[] = {
            {"a1", "c1", "2024-03-01 08:00:00", "公务员考试申论范文"},
            {"a2", "c1", "2024-05-01 08:00:00", "行测数量关系ABC技巧"},
            {"a3", "c2", "2023-01-01 00:00:00", "面试真题: it's time"},
            {"a4", "c1", "2024-04-01 08:00:00", "通过率100%的方法"},
            {"a5", "c2", "2025-01-01 00:00:00", "a_b 与 axb"},
            {"a'6", "c'1", "2022-06-06 06:06:06", "带引号的编号"},
        };
        for (const Row& r : rows) {
            ASSERT_EQ(news.Add(*MakeArticle(r.id, r.cls, r.date, r.title)), 1) << r.id;
        }
        CTableOperatorFS_NewsClass classes;
        classes.SetConnection(handle.GetConnection());
        // Added as c2, c1, c3, so stored order differs from id order; c3 is a child of c1.
        ASSERT_EQ(classes.Add(*MakeCategory("c2", "申论", "0", 0)), 1);
        ASSERT_EQ(classes.Add(*MakeCategory("c1", "行测", "0", 1)), 1);
        ASSERT_EQ(classes.Add(*MakeCategory("c3", "数量关系", "c1", 0)), 1);
    }

    // Made in SetUp, once the data folder is in place.
    std::optional<CMaterialStore> store;
};

TEST_F(StoreQueryTest, CategoriesInStoredOrderWithEveryField) {
    AddArticles();
    CDbRecordSet set;
    ASSERT_EQ(store->QueryCategories(set), 1);
    ASSERT_EQ(set.GetCount(), 3u);
    auto* third = set.GetAs<CTableRecordFS_NewsClass>(2);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->m_ClassID.GetValue(), "c3");
    EXPECT_EQ(third->m_ClassCName.GetValue(), "数量关系");
    EXPECT_EQ(third->m_ParentID.GetValue(), "c1");
    EXPECT_EQ(set.GetAs<CTableRecordFS_NewsClass>(1)->m_ChildNum.GetValue(), 1);
    // The first row is c2, the first one added, not the smallest id.
    EXPECT_EQ(set.GetAs<CTableRecordFS_NewsClass>(0)->m_ClassID.GetValue(), "c2");
}

TEST_F(StoreQueryTest, ArticlesOfACategoryNewestFirst) {
    AddArticles();
    struct Case {
        const char* class_id;
        std::vector<std::string> ids;
    };
    // "C1" finds nothing, so class ids compare case-sensitively; c3 has no articles; "c'1" shows a
    // quote in the key works.
    const Case cases[] = {
        {"c1", {"a2", "a4", "a1"}}, {"c2", {"a5", "a3"}}, {"c'1", {"a'6"}}, {"c3", {}}, {"C1", {}},
    };
    for (const Case& c : cases) {
        CDbRecordSet set;
        ASSERT_EQ(store->QueryArticlesByClass(c.class_id, set), 1) << c.class_id;
        EXPECT_EQ(NewsIds(set), c.ids) << c.class_id;
        // The listing without bodies gives the same rows in the same order.
        std::vector<CArticleSummary> list{{"stale", "stale", {}}};
        ASSERT_EQ(store->ListArticlesByClass(c.class_id, list), 1) << c.class_id;
        EXPECT_EQ(SummaryIds(list), c.ids) << c.class_id;
    }
    CDbRecordSet set;
    ASSERT_EQ(store->QueryArticlesByClass("c1", set), 1);
    auto* first = set.GetAs<CTableRecordFS_News>(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_Title.GetValue(), "行测数量关系ABC技巧");
    EXPECT_EQ(first->m_Content.GetValue(), "<p>正文</p>");
    // The date reads back as the text it was parsed from.
    EXPECT_EQ(first->m_AddDate.m_value.Format(), "2024-05-01 08:00:00");
}

TEST_F(StoreQueryTest, TitleSearchIsASubstringMatch) {
    AddArticles();
    struct Case {
        const char* keyword;
        std::vector<std::string> ids;
    };
    // Dates of the rows run a5 2025, a2 2024-05, a4 2024-04, a1 2024-03, a3 2023, a'6 2022, which
    // is the order the empty keyword must give.
    const Case cases[] = {
        {"公务员", {"a1"}},
        {"数量", {"a2"}},
        {"abc", {"a2"}},  // ASCII letters match in any case
        {"ABC", {"a2"}},
        {"TIME", {"a3"}},  // a keyword that ends the title, in another case
        {"AxB", {"a5"}},
        {"it's", {"a3"}},  // a quote is just a character
        {"100%", {"a4"}},  // "%" and "_" are literal
        {"%", {"a4"}},
        {"a_b", {"a5"}},
        {"_", {"a5"}},
        {"申论范文", {"a1"}},
        {"不存在的标题", {}},
        {"", {"a5", "a2", "a4", "a1", "a3", "a'6"}},  // every article, newest first
    };
    for (const Case& c : cases) {
        CDbRecordSet set;
        ASSERT_EQ(store->SearchArticlesByTitle(c.keyword, set), 1) << c.keyword;
        EXPECT_EQ(NewsIds(set), c.ids) << c.keyword;
        std::vector<CArticleSummary> list;
        ASSERT_EQ(store->ListArticlesByTitle(c.keyword, list), 1) << c.keyword;
        EXPECT_EQ(SummaryIds(list), c.ids) << c.keyword;
    }
}

TEST_F(StoreQueryTest, ListingCarriesTitleAndDateAndFailsCleanly) {
    AddArticles();
    std::vector<CArticleSummary> list;
    ASSERT_EQ(store->ListArticlesByClass("c1", list), 1);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].NewsID, "a2");
    EXPECT_EQ(list[0].Title, "行测数量关系ABC技巧");
    EXPECT_EQ(list[0].AddDate.Format(), "2024-05-01 08:00:00");
    // Without the article table the listing fails and holds nothing.
    CAdoConnectionHandle handle = store->GetConnectMgr().GetAdoConnectionHandle();
    // Removing the article table makes both listing calls fail.
    ASSERT_TRUE(handle->Exec("DROP TABLE FS_News"));
    EXPECT_EQ(store->ListArticlesByClass("c1", list), 0);
    EXPECT_TRUE(list.empty());
    // A non-empty list checks that a failed call also clears what was there before.
    list.push_back({"x", "x", {}});
    EXPECT_EQ(store->ListArticlesByTitle("a", list), 0);
    EXPECT_TRUE(list.empty());
}

TEST_F(StoreQueryTest, ArticleById) {
    AddArticles();
    struct Case {
        const char* id;
        std::vector<std::string> ids;
    };
    // "A3" and "a3 " find nothing, so ids are matched exactly, with no case folding or trimming;
    // an empty id matches no row.
    const Case cases[] = {{"a3", {"a3"}}, {"a'6", {"a'6"}}, {"A3", {}}, {"", {}}, {"a3 ", {}}};
    for (const Case& c : cases) {
        CDbRecordSet set;
        ASSERT_EQ(store->QueryArticleById(c.id, set), 1) << c.id;
        EXPECT_EQ(NewsIds(set), c.ids) << c.id;
    }
}

TEST_F(StoreQueryTest, LatestAddDate) {
    // 123.0 is a marker: on an empty table the call must overwrite it with 0.0, not leave it as it
    // was.
    DATE date = 123.0;
    ASSERT_EQ(store->GetLatestAddDate(&date), 1);
    EXPECT_EQ(date, 0.0);
    AddArticles();
    ASSERT_EQ(store->GetLatestAddDate(&date), 1);
    // a5, added 2025-01-01, is the newest of the rows.
    EXPECT_EQ(COleDateTime(date).Format(), "2025-01-01 00:00:00");
}

TEST_F(StoreQueryTest, HistoryKeepsInsertionOrder) {
    // Ids are added out of sorted order, so the expected order can only come from insertion.
    const char* ids[] = {"h3", "h1", "h2"};
    for (const char* id : ids) {
        CTableRecordNewsHistory h;
        h.Init();
        h.m_NewsID.SetValue(id);
        h.m_Title.SetValue(std::string("标题") + id);
        h.m_BrowseDate.m_value = COleDateTime(2020, 1, 1, 0, 0, 0);
        ASSERT_EQ(store->AddHistory(h), 1);
    }
    CDbRecordSet set;
    ASSERT_EQ(store->QueryHistory(set), 1);
    EXPECT_EQ(NewsIds(set), (std::vector<std::string>{"h3", "h1", "h2"}));
    EXPECT_EQ(set.GetAs<CTableRecordNewsHistory>(1)->m_Title.GetValue(), "标题h1");

    // Delete by the key of a record read back; the oldest goes.
    ASSERT_EQ(store->DeleteHistory(*set.GetAs<CTableRecordNewsHistory>(0)), 1);
    CTableRecordNewsHistory again;
    again.Init();
    again.m_NewsID.SetValue("h3");
    // Re-adding h3 puts it last, after h1 and h2, showing order follows insertion rather than id.
    ASSERT_EQ(store->AddHistory(again), 1);
    ASSERT_EQ(store->QueryHistory(set), 1);
    EXPECT_EQ(NewsIds(set), (std::vector<std::string>{"h1", "h2", "h3"}));

    // The key is unique.
    EXPECT_EQ(store->AddHistory(again), 0);
}

TEST_F(StoreQueryTest, FavouritesByDateAndDeleteTouchesOnlyItsRow) {
    struct Row {
        const char* id;
        COleDateTime date;
    };
    // Query order is ascending by date: f2 (2023-06), f3 (2024-01), f1 (2024-06).
    const Row rows[] = {{"f1", COleDateTime(2024, 6, 1, 0, 0, 0)},
                        {"f2", COleDateTime(2023, 6, 1, 0, 0, 0)},
                        {"f3", COleDateTime(2024, 1, 1, 12, 30, 15)}};
    for (const Row& r : rows) {
        CTableRecordNewsHouse f;
        f.Init();
        f.m_NewsID.SetValue(r.id);
        f.m_HouseDate.m_value = r.date;
        ASSERT_EQ(store->AddFavorite(f), 1);
    }
    CDbRecordSet set;
    ASSERT_EQ(store->QueryFavorites(set), 1);
    EXPECT_EQ(NewsIds(set), (std::vector<std::string>{"f2", "f3", "f1"}));
    EXPECT_EQ(set.GetAs<CTableRecordNewsHouse>(1)->m_HouseDate.m_value,
              COleDateTime(2024, 1, 1, 12, 30, 15));

    // Deleting an id that is not there still returns 1 and removes nothing, as the count of 3
    // shows.
    CTableRecordNewsHouse missing;
    missing.Init();
    missing.m_NewsID.SetValue("nope");
    EXPECT_EQ(store->DeleteFavorite(missing), 1);
    ASSERT_EQ(store->QueryFavorites(set), 1);
    EXPECT_EQ(set.GetCount(), 3u);
    // Deleting the middle row, f3, leaves f2 and f1 in their order.
    ASSERT_EQ(store->DeleteFavorite(*set.GetAs<CTableRecordNewsHouse>(1)), 1);
    ASSERT_EQ(store->QueryFavorites(set), 1);
    EXPECT_EQ(NewsIds(set), (std::vector<std::string>{"f2", "f1"}));
}

TEST_F(StoreQueryTest, BoundedTextsCountCharactersAndRefuseLongerValues) {
    struct Case {
        std::string title;
        int expected;
    };
    // 100 of these characters are 300 bytes in UTF-8; the cases show the limit counts characters,
    // with 100 accepted and 101 refused for ASCII and Chinese alike.
    std::string hundred_chinese;
    for (int i = 0; i < 100; ++i) {
        hundred_chinese += "考";
    }
    const Case cases[] = {{std::string(100, 'x'), 1},
                          {std::string(101, 'x'), 0},
                          {hundred_chinese, 1},
                          {hundred_chinese + "试", 0}};
    int n = 0;
    for (const Case& c : cases) {
        CTableRecordNewsHouse f;
        f.Init();
        f.m_NewsID.SetValue("t" + std::to_string(n++));
        f.m_Title.SetValue(c.title);
        // The streamed number is the title's byte size, to tell the cases apart on failure.
        EXPECT_EQ(store->AddFavorite(f), c.expected) << c.title.size();
    }
    CDbRecordSet set;
    ASSERT_EQ(store->QueryFavorites(set), 1);
    // Only the two accepted titles are stored.
    EXPECT_EQ(set.GetCount(), 2u);
}

}  // namespace
