// Full-text search: the visible text of an article, the tokenizer, and
// queries over a small store.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "StoreFixture.h"
#include "client/store/FullTextTokenizer.h"
#include "client/store/VisibleText.h"
#include "tabula/DbRowReader.h"

namespace {

TEST(VisibleText, Cases) {
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"<p>申<b>请</b>条件</p><p>报名</p>", "申请条件\n报名\n"},
        {"一<br>二<br/>三", "一\n二\n三"},
        {"<div>甲</div><div>乙</div>", "甲\n乙\n"},
        {"<td>格一</td><td>格二</td>", "格一\n格二\n"},
        {"<h3>标题</h3>正文", "标题\n正文"},
        {"<img alt=\"属性词\" title='a>b'>图", "图"},
        {"前<!-- 注释词 -->后", "前后"},
        {"前<script type=\"text/javascript\">var s = \"</p>脚本词\";</script>后", "前后"},
        {"前<STYLE>.样式词{}</STYLE>后", "前后"},
        {"a &amp; b &lt;c&gt; &quot;d&quot;", "a & b <c> \"d\""},
        {"&#x7533;&#30003;&#X7533;", "申申申"},
        {"&nbsp;", "\xC2\xA0"},
        {"&unknown; &amp &#xZZ; &#;", "&unknown; &amp &#xZZ; &#;"},
        {"&#x110000;&#0;", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"1 < 2 and 3 <= 4", "1 < 2 and 3 <= 4"},
        {"<!DOCTYPE html><?xml x?>文", "文"},
        {"未闭合<b", "未闭合"},
        {"<script>没有结束", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractVisibleText(c.html), c.text) << c.html;
    }
}

// The tokens of a text, as "text@position".
std::vector<std::string> Tokens(std::string_view text, TokenizeFor mode) {
    std::vector<std::string> out;
    int position = -1;
    TokenizeFullText(text, mode, [&](const CFullTextToken& token) {
        ++position;
        out.push_back(std::string(token.text) + "@" + std::to_string(position));
        return true;
    });
    return out;
}

TEST(FullTextTokenizer, Cases) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        TokenizeFor mode;
        V tokens;
    } cases[] = {
        {"申请条件", TokenizeFor::Document, V{"申请@0", "请条@1", "条件@2", "件@3"}},
        {"申", TokenizeFor::Document, V{"申@0"}},
        {"申", TokenizeFor::Query, V{"申@0"}},
        {"申请", TokenizeFor::Query, V{"申请@0"}},
        {"申请条件", TokenizeFor::Query, V{"申请@0", "请条@1", "条件@2"}},
        // A run followed by a word keeps the word at its place in documents.
        {"申请abc", TokenizeFor::Document, V{"申请@0", "请@1", "abc@2"}},
        {"申请abc", TokenizeFor::Query, V{"申请@0", "请@1", "abc@2"}},
        {"Hello, ＷＯＲＬＤ１２３！", TokenizeFor::Document, V{"hello@0", "world123@1"}},
        {"一，二。三", TokenizeFor::Document, V{"一@0", "二@1", "三@2"}},
        {"甲乙，丙", TokenizeFor::Query, V{"甲乙@0", "乙@1", "丙@2"}},
        {"\xFF\xFE申", TokenizeFor::Document, V{"申@0"}},
        {"“”‘’（）、·…", TokenizeFor::Document, V{}},
        {"café", TokenizeFor::Document, V{"café@0"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tokens(c.text, c.mode), c.tokens) << c.text;
    }
}

class FullTextTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store.emplace();
        ASSERT_EQ(store->Connect(), 1);
        ASSERT_TRUE(store->HasFullTextIndex());  // a new store has it at once
        CDbRecordSet set;
        auto add = [&](const char* id, const char* date, const char* title, const char* body) {
            set.m_records.push_back(MakeArticle(id, "c1", date, title, body));
        };
        add("para", "2024-01-01 08:00:00", "申论范文",
            "<p>国家公务员考试<b>申</b>请条件</p><p>报名时间</p>");
        add("hidden", "2024-02-01 08:00:00", "隐藏",
            "<div>只在属性<img alt=\"属性词\"></div><!-- 注释词 -->"
            "<script>var 脚本词=1;</script><style>.样式词{}</style>"
            "<p>真正&amp;符号 &#x7533;报</p>");
        add("latin", "2024-03-01 08:00:00", "English", "<p>Hello WORLD ＡＢＣ１２３ Fullwidth</p>");
        add("title", "2023-01-01 08:00:00", "条件分析", "<p>别的</p>");
        add("old", "2020-01-01 08:00:00", "甲", "<p>相同内容词</p>");
        add("new", "2022-01-01 08:00:00", "乙", "<p>相同内容词</p>");
        int added = 0;
        ASSERT_EQ(store->AddNewArticles(set, &added), 1);
        ASSERT_EQ(added, 6);
    }
    void TearDown() override {
        store.reset();
        StoreFixture::TearDown();
    }

    std::vector<std::string> Find(std::string_view query) {
        std::vector<CFullTextHit> hits;
        FullTextError error = FullTextError::Failed;
        EXPECT_EQ(store->SearchFullText(query, 200, hits, &error), 1) << query;
        EXPECT_EQ(error, FullTextError::None) << query;
        std::vector<std::string> ids;
        for (const CFullTextHit& hit : hits) {
            ids.push_back(hit.NewsID);
        }
        return ids;
    }

    struct Query {
        const char* text;
        std::vector<std::string> ids;  // best first
    };
    // The answers every index of this fixture must give.
    const std::vector<Query> kQueries = {
        // One, two and four Chinese characters; title matches come first.
        {"申", {"para", "hidden"}},
        {"条件", {"title", "para"}},
        {"申请条件", {"para"}},
        {"公务员考", {"para"}},
        // Across a tag inside a paragraph, but not across two paragraphs.
        {"申请", {"para"}},
        {"件报", {}},
        {"条件报名", {}},
        // Attributes, comments, scripts and styles are not seen by a reader.
        {"属性词", {}},
        {"注释词", {}},
        {"脚本词", {}},
        {"样式词", {}},
        // Entities are what they show.
        {"申报", {"hidden"}},
        {"真正&符号", {"hidden"}},
        // Letters in any case, full-width forms as ASCII.
        {"hello", {"latin"}},
        {"World", {"latin"}},
        {"ＨＥＬＬＯ", {"latin"}},
        {"abc123", {"latin"}},
        {"ＡＢＣ１２３", {"latin"}},
        {"abc", {}},  // a word is matched whole
        {"english", {"latin"}},
        // Equal matches: newest first.
        {"相同内容", {"new", "old"}},
        // Punctuation is never search syntax.
        {"申请\"条件", {"para"}},
        {"条件*", {"title", "para"}},
        {"\"", {}},
        {"（OR）", {}},
        {"hello AND", {}},
        {"NEAR(hello world)", {}},
        {"hello-world!", {"latin"}},
        {"-hello", {"latin"}},
        {"title:hello", {}},
        {"：；，。", {}},
        // Blank-separated parts must all be there.
        {"申请 报名", {"para"}},
        {"申请　时间", {"para"}},
        {"申请 符号", {}},
    };

    void ExpectAnswers(const char* when) {
        for (const Query& q : kQueries) {
            EXPECT_EQ(Find(q.text), q.ids) << when << ": " << q.text;
        }
    }

    void DropIndex() {
        CAdoConnectionHandle handle = store->GetConnectMgr().GetAdoConnectionHandle();
        ASSERT_EQ(handle->Exec("DROP TRIGGER FS_NewsText_Gone; DROP TABLE FS_NewsText;"
                               "DROP TABLE FS_NewsTextState; DROP TABLE FS_NewsTextGone;"),
                  1);
    }

    // The row ids the index itself holds for a query, hits of deleted
    // articles included.
    std::vector<int64_t> IndexRows(const char* match) {
        CAdoConnectionHandle handle = store->GetConnectMgr().GetAdoConnectionHandle();
        CDbRowReader row(handle.GetConnection(),
                         "SELECT rowid FROM FS_NewsText WHERE FS_NewsText MATCH ?",
                         {std::string(match)});
        std::vector<int64_t> ids;
        while (row.Next()) {
            ids.push_back(row.Int(0));
        }
        EXPECT_FALSE(row.Failed());
        return ids;
    }

    std::optional<CMaterialStore> store;
};

TEST_F(FullTextTest, QueriesOverTheFixture) {
    ExpectAnswers("imported");
}

TEST_F(FullTextTest, HitsCarryTitleDateSnippetAndRank) {
    std::vector<CFullTextHit> hits;
    ASSERT_EQ(store->SearchFullText("条件", 200, hits), 1);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].Title, "条件分析");
    EXPECT_EQ(hits[0].AddDate.Format(), "2023-01-01 08:00:00");
    EXPECT_EQ(hits[0].Snippet, "别的");  // a title match shows the body's start
    EXPECT_EQ(hits[1].Snippet, "国家公务员考试申请条件 报名时间");
    EXPECT_LT(hits[0].Rank, hits[1].Rank);

    ASSERT_EQ(store->SearchFullText("world", 200, hits), 1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].Snippet, "Hello WORLD ＡＢＣ１２３ Fullwidth");

    // The limit: one hit, and then the best one.
    ASSERT_EQ(store->SearchFullText("相同内容", 1, hits), 1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].NewsID, "new");
}

TEST_F(FullTextTest, ACommonCharacterListsTitleMatchesThenTheNewest) {
    // A character that as many of the newest articles hold as the limit
    // asks for: those with it in their titles first, then the others, each
    // newest first; markup never counts. Fewer: the index ranks them.
    struct Case {
        const char* query;
        size_t limit;
        std::vector<std::string> ids;
        std::vector<double> ranks;
    } cases[] = {
        {"申", 1, {"para"}, {-2}},           {"申", 2, {"para", "hidden"}, {-2, -1}},
        {"词", 2, {"new", "old"}, {-1, -1}}, {"脚", 1, {}, {}},  // only in a script
        {"申", 3, {"para", "hidden"}, {}},   {"词", 3, {"new", "old"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<CFullTextHit> hits;
        ASSERT_EQ(store->SearchFullText(c.query, c.limit, hits), 1) << c.query;
        std::vector<std::string> ids;
        std::vector<double> ranks;
        for (const CFullTextHit& hit : hits) {
            ids.push_back(hit.NewsID);
            ranks.push_back(hit.Rank);
        }
        EXPECT_EQ(ids, c.ids) << c.query << " " << c.limit;
        if (!c.ranks.empty()) {
            EXPECT_EQ(ranks, c.ranks) << c.query << " " << c.limit;
        }
    }
    // An entity that shows the character counts; the snippets are the
    // index's.
    std::vector<CFullTextHit> hits;
    ASSERT_EQ(store->SearchFullText("申", 2, hits), 1);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].Snippet, "国家公务员考试申请条件 报名时间");
    EXPECT_EQ(hits[1].Snippet, "只在属性 真正&符号 申报");
}

TEST_F(FullTextTest, ManyHitsAreRankedAmongTheMostRecentlyAddedAndTitleMatches) {
    // The first article added holds the term most often; a later one holds
    // it in its title; then more articles than are ranked.
    CDbRecordSet set;
    set.m_records.push_back(MakeArticle("dense", "c1", "2019-01-01 00:00:00", "甲",
                                        "<p>窗口词窗口词窗口词窗口词窗口词</p>"));
    set.m_records.push_back(
        MakeArticle("titled", "c1", "2019-01-02 00:00:00", "窗口词标题", "<p>别的</p>"));
    for (int i = 0; i < 2100; ++i) {
        set.m_records.push_back(MakeArticle("many" + std::to_string(i), "c1", "2020-01-01 00:00:00",
                                            "乙", "<p>一个窗口词和许多别的文字在一起</p>"));
    }
    ASSERT_EQ(store->AddNewArticles(set), 1);
    std::vector<CFullTextHit> hits;
    ASSERT_EQ(store->SearchFullText("窗口词", 200, hits), 1);
    ASSERT_EQ(hits.size(), 200u);
    EXPECT_EQ(hits[0].NewsID, "titled");  // beyond the window, by its title
    for (const CFullTextHit& hit : hits) {
        EXPECT_NE(hit.NewsID, "dense");  // beyond the window
    }
    // Without a limit every hit is ranked.
    ASSERT_EQ(store->SearchFullText("窗口词", 0, hits), 1);
    ASSERT_EQ(hits.size(), 2102u);
    EXPECT_EQ(hits[0].NewsID, "titled");
    EXPECT_EQ(hits[1].NewsID, "dense");
}

TEST_F(FullTextTest, ALongBodyIsCutAroundTheFirstMatch) {
    CDbRecordSet set;
    std::string body = "<p>";
    for (int i = 0; i < 100; ++i) {
        body += "前文";
    }
    body += "关键<i>所在</i>";
    for (int i = 0; i < 100; ++i) {
        body += "后文";
    }
    body += "</p>";
    set.m_records.push_back(MakeArticle("long", "c1", "2024-06-01 00:00:00", "长文", body));
    ASSERT_EQ(store->AddNewArticles(set), 1);
    std::vector<CFullTextHit> hits;
    ASSERT_EQ(store->SearchFullText("关键所在", 200, hits), 1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].Snippet,
              "…前文前文前文前文前文前文前文前文关键所在后文后文后文后文后文后文后文后文后文后文"
              "后文后文后文后文后文后文后文后文后文后文…");
}

TEST_F(FullTextTest, EmptyQueryIsRefused) {
    for (const char* query : {"", " ", "\t\n", "　"}) {
        std::vector<CFullTextHit> hits{{"x", "x", {}, "", 0}};
        FullTextError error = FullTextError::None;
        EXPECT_EQ(store->SearchFullText(query, 200, hits, &error), 0) << query;
        EXPECT_EQ(error, FullTextError::EmptyQuery) << query;
        EXPECT_TRUE(hits.empty());
    }
}

TEST_F(FullTextTest, ADeletedArticleLeavesTheIndex) {
    ASSERT_EQ(IndexRows("\"请条\"").size(), 1u);
    CAdoConnectionHandle handle = store->GetConnectMgr().GetAdoConnectionHandle();
    ASSERT_EQ(handle->Exec("DELETE FROM FS_News WHERE NewsID='para'"), 1);
    EXPECT_EQ(Find("申"), std::vector<std::string>{"hidden"});
    EXPECT_TRUE(IndexRows("\"请条\"").empty());
    EXPECT_EQ(Find("条件"), std::vector<std::string>{"title"});
}

TEST_F(FullTextTest, ArticlesAddedBehindTheStoresBackAreIndexedAtTheNextSearch) {
    CAdoConnectionHandle handle = store->GetConnectMgr().GetAdoConnectionHandle();
    CTableOperatorFS_News news;
    news.SetConnection(handle.GetConnection());
    ASSERT_EQ(news.Add(*MakeArticle("late", "c1", "2025-01-01 00:00:00", "后来", "<p>后加词</p>")),
              1);
    // One added and deleted again before any search never reaches the index.
    ASSERT_EQ(news.Add(*MakeArticle("gone", "c1", "2025-01-02 00:00:00", "后来", "<p>后加词</p>")),
              1);
    ASSERT_EQ(handle->Exec("DELETE FROM FS_News WHERE NewsID='gone'"), 1);
    EXPECT_EQ(Find("后加词"), std::vector<std::string>{"late"});
    EXPECT_EQ(IndexRows("\"后加\"").size(), 1u);
    ExpectAnswers("after additions");
}

TEST_F(FullTextTest, AStoreWithoutTheIndexIsIndexedOnRequestWithTheSameAnswers) {
    DropIndex();
    EXPECT_FALSE(store->HasFullTextIndex());
    std::vector<CFullTextHit> hits;
    FullTextError error = FullTextError::None;
    EXPECT_EQ(store->SearchFullText("申", 200, hits, &error), 0);
    EXPECT_EQ(error, FullTextError::NoIndex);
    // The title search does not need it.
    std::vector<CArticleSummary> titles;
    EXPECT_EQ(store->ListArticlesByTitle("申论", titles), 1);
    EXPECT_EQ(titles.size(), 1u);

    // Cancelled: nothing is left behind.
    std::vector<std::pair<int64_t, int64_t>> reports;
    EXPECT_EQ(store->BuildFullTextIndex(
                  [&](int64_t done, int64_t total) {
                      reports.emplace_back(done, total);
                      return false;
                  },
                  &error),
              0);
    EXPECT_EQ(error, FullTextError::Cancelled);
    EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{0, 6}}));
    EXPECT_FALSE(store->HasFullTextIndex());

    reports.clear();
    EXPECT_EQ(store->BuildFullTextIndex(
                  [&](int64_t done, int64_t total) {
                      reports.emplace_back(done, total);
                      return true;
                  },
                  &error),
              1);
    EXPECT_EQ(error, FullTextError::None);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (std::pair<int64_t, int64_t>{0, 6}));
    EXPECT_EQ(reports.back(), (std::pair<int64_t, int64_t>{6, 6}));
    EXPECT_TRUE(store->HasFullTextIndex());
    ExpectAnswers("rebuilt");

    // And the rebuilt index stays in step with later additions.
    CDbRecordSet set;
    set.m_records.push_back(
        MakeArticle("later", "c1", "2025-01-01 00:00:00", "新", "<p>新增词</p>"));
    ASSERT_EQ(store->AddNewArticles(set), 1);
    EXPECT_EQ(Find("新增词"), std::vector<std::string>{"later"});
}

TEST_F(FullTextTest, AReadOnlyStoreSearchesButNeverBuilds) {
    store.reset();
    CMaterialStore reader(StorePath(), StoreAccess::ReadOnly);
    ASSERT_EQ(reader.Connect(), 1);
    std::vector<CFullTextHit> hits;
    ASSERT_EQ(reader.SearchFullText("申请", 200, hits), 1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].NewsID, "para");
    FullTextError error = FullTextError::None;
    EXPECT_EQ(reader.BuildFullTextIndex({}, &error), 0);
    EXPECT_EQ(error, FullTextError::Failed);
}

}  // namespace

// The title search takes its candidates from the title index when the
// keyword is Chinese; its answers must be the scan's, in the same order.
class TitleIndexTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store.emplace();
        ASSERT_EQ(store->Connect(), 1);
        CDbRecordSet set;
        auto add = [&](const char* id, const char* date, const char* title) {
            set.m_records.push_back(MakeArticle(id, "c1", date, title));
        };
        // Articles of one date, added in an order other than their ids'.
        add("t3", "2024-01-01 08:00:00", "申论范文精选");
        add("t1", "2024-01-01 08:00:00", "申论范文");
        add("t2", "2024-01-01 08:00:00", "范文：申论");
        add("t4", "2023-01-01 08:00:00", "申，论与面试");
        add("t5", "2025-01-01 08:00:00", "行测ABC申论Abc");
        add("t6", "2022-01-01 08:00:00", "论申论");
        add("t7", "2024-01-01 08:00:00", "申论范文");
        add("t8", "2021-01-01 08:00:00", "𠀀字申");
        ASSERT_EQ(store->AddNewArticles(set), 1);
    }
    void TearDown() override {
        store.reset();
        StoreFixture::TearDown();
    }

    std::vector<std::string> Titles(const std::string& keyword) {
        std::vector<CArticleSummary> list;
        EXPECT_EQ(store->ListArticlesByTitle(keyword, list), 1) << keyword;
        std::vector<std::string> ids;
        for (const CArticleSummary& a : list) {
            ids.push_back(a.NewsID);
        }
        // The search that reads the articles whole gives the same rows.
        CDbRecordSet set;
        EXPECT_EQ(store->SearchArticlesByTitle(keyword, set), 1) << keyword;
        EXPECT_EQ(NewsIds(set), ids) << keyword;
        return ids;
    }

    void Exec(const char* sql) {
        CAdoConnectionHandle handle = store->GetConnectMgr().GetAdoConnectionHandle();
        ASSERT_EQ(handle->Exec(sql), 1) << sql;
    }

    std::optional<CMaterialStore> store;
};

TEST_F(TitleIndexTest, AnswersAsTheScanOfEveryTitle) {
    const char* keywords[] = {
        "申",   "论",   "申论", "申论范文", "范文申", "论申论", "申论范文精选", "文精选", "𠀀",
        "𠀀字", "字申", "面试", "没有",     "abc申",  "申，论", "ABC",          "申论 ",  "",
    };
    std::vector<std::vector<std::string>> indexed;
    for (const char* keyword : keywords) {
        indexed.push_back(Titles(keyword));
    }
    EXPECT_EQ(indexed[2], (std::vector<std::string>{"t5", "t3", "t1", "t2", "t7", "t6"}));
    EXPECT_EQ(indexed[3], (std::vector<std::string>{"t3", "t1", "t7"}));
    EXPECT_TRUE(indexed[4].empty());
    // Without the index every title is read; the answers stay the same.
    Exec("DROP TABLE FS_NewsTextState");
    for (size_t i = 0; i < std::size(keywords); ++i) {
        EXPECT_EQ(Titles(keywords[i]), indexed[i]) << keywords[i];
    }
}

TEST_F(TitleIndexTest, TheIndexIsUsedAndArticlesItDoesNotHoldAreStillFound) {
    // An article taken out of the title index alone is no longer found by
    // a Chinese keyword: the index answers those (a Latin one is scanned).
    Exec(
        "INSERT INTO FS_NewsTextTitle(FS_NewsTextTitle, rowid, Title) "
        "SELECT 'delete', ID, Title FROM FS_News WHERE NewsID='t5'");
    EXPECT_EQ(Titles("行测"), std::vector<std::string>{});
    EXPECT_EQ(Titles("ABC"), std::vector<std::string>{"t5"});

    // Added behind the store's back: not indexed yet, found all the same.
    CAdoConnectionHandle handle = store->GetConnectMgr().GetAdoConnectionHandle();
    CTableOperatorFS_News news;
    news.SetConnection(handle.GetConnection());
    ASSERT_EQ(news.Add(*MakeArticle("late", "c1", "2026-01-01 00:00:00", "后来的申论")), 1);
    EXPECT_EQ(Titles("申论").front(), "late");
    // Deleted: gone from the answers before the index forgets it.
    Exec("DELETE FROM FS_News WHERE NewsID IN ('t1', 'late')");
    EXPECT_EQ(Titles("申论范文"), (std::vector<std::string>{"t3", "t7"}));
}
