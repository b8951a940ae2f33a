// The category tree computed from category rows, and the article page: both
// headless.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "client/browse/ArticleHtml.h"
#include "client/browse/CategoryTree.h"
#include "material/TableRecords.h"
#include "resources/SiteHosts.h"

namespace {

// Checks the category tree built from (ClassID, ParentID) pairs, and the HTML frame of an article
// page, without any window. Rows reach BuildCategoryTree through Render. Render checks each node's
// link to its parent and flattens the result to "depth:ClassID" lines. A table of hand-made cases,
// and a slow second placement run on random tables, pin the order. Top-level rows are those whose
// ParentID is exactly "0"; every other row hangs under the first placed row with a matching
// ClassID, and rows that never find one are dropped. Two more tests take keys from a record set
// and compare BuildArticleHtml with an expected string.
struct Row {
    std::string ClassID;
    std::string ParentID;
};

// The tree as lines "depth:ClassID", in display order.
std::vector<std::string> Render(const std::vector<Row>& rows) {
    // One key per row, in row order, so each node's row index points back into rows.
    std::vector<CCategoryKey> keys;
    for (const Row& r : rows) {
        keys.push_back({r.ClassID, r.ParentID});
    }
    std::vector<std::string> out;
    const std::vector<CCategoryNode> nodes = BuildCategoryTree(keys);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const CCategoryNode& n = nodes[i];
        // A parent comes before its children and is one level up.
        if (n.parent == CCategoryNode::kNoParent) {
            EXPECT_EQ(n.depth, 1);
        } else {
            EXPECT_LT(n.parent, i);
            EXPECT_EQ(nodes[n.parent].depth + 1, n.depth);
            // The parent's ClassID must equal this row's ParentID, so a node can only hang where
            // the table says it should.
            EXPECT_EQ(rows[nodes[n.parent].row].ClassID, rows[n.row].ParentID);
        }
        // In the worked case the lines read 1:1, 2:2, 2:5, 1:3, 2:4: each child comes after its
        // parent and before the parent's next sibling.
        out.push_back(std::to_string(n.depth) + ":" + rows[n.row].ClassID);
    }
    return out;
}

struct TreeCase {
    const char* name;
    std::vector<Row> rows;
    std::vector<std::string> tree;
};

TEST(CategoryTree, PlacesRowsAsTheClientShowsThem) {
    // Worked example: rows 1 and 3 are top level; 2 and 5 name 1 and 4 names 3, so each parent is
    // followed by its children in table order before the next top-level row. In the pending case r
    // is placed first, then b (the earliest row whose parent is placed), then a, and only then x
    // under a.
    const TreeCase cases[] = {
        {"worked example",
         {{"1", "0"}, {"2", "1"}, {"3", "0"}, {"4", "3"}, {"5", "1"}},
         {"1:1", "2:2", "2:5", "1:3", "2:4"}},
        {"child listed before its parent", {{"8", "7"}, {"7", "0"}}, {"1:7", "2:8"}},
        {"children before their parent keep table order",
         {{"c", "p"}, {"a", "p"}, {"p", "0"}, {"b", "p"}},
         {"1:p", "2:c", "2:a", "2:b"}},
        {"grandchild first, child second",
         {{"g", "c"}, {"c", "p"}, {"p", "0"}},
         {"1:p", "2:c", "3:g"}},
        // A pending row is placed as soon as its parent is.
        {"pending rows follow their parents",
         {{"x", "a"}, {"b", "r"}, {"a", "r"}, {"r", "0"}},
         {"1:r", "2:b", "2:a", "3:x"}},
        {"empty table", {}, {}},
        {"only top-level", {{"1", "0"}, {"2", "0"}}, {"1:1", "1:2"}},
        // Exact comparisons: "00" and " 0" are not top level, "A" is not "a".
        {"exact comparisons",
         {{"1", "00"}, {"2", " 0"}, {"a", "0"}, {"3", "A"}, {"4", "a"}},
         {"1:a", "2:4"}},
        // Children go to the first category placed with that ClassID.
        {"duplicate ClassID", {{"d", "0"}, {"k", "d"}, {"d", "0"}}, {"1:d", "2:k", "1:d"}},
        {"duplicate ClassID, the top-level one placed first",
         {{"k", "d"}, {"d", "p"}, {"p", "0"}, {"d", "0"}},
         {"1:p", "2:d", "1:d", "2:k"}},
        // Rows that break the invariant are left out; the build ends.
        {"unknown parent", {{"1", "0"}, {"2", "9"}, {"3", "2"}}, {"1:1"}},
        {"cycle", {{"1", "0"}, {"a", "b"}, {"b", "a"}, {"s", "s"}}, {"1:1"}},
        {"empty ClassID and name", {{"", "0"}, {"e", ""}}, {"1:", "2:e"}},
    };
    for (const TreeCase& c : cases) {
        // All cases share one test, so each failure carries the case's name.
        EXPECT_EQ(Render(c.rows), c.tree) << c.name;
    }
}

// The placement the tree must reproduce, written the slow way: the earliest
// pending row whose parent is placed goes next.
std::vector<std::string> RenderSlowly(const std::vector<Row>& rows) {
    // A placed row: its index in rows, its parent's index in placed (-1 at top level), and its
    // children's indices in placement order.
    struct Placed {
        size_t row;
        long parent;
        std::vector<size_t> kids;
    };
    std::vector<Placed> placed;
    std::vector<size_t> pending;
    // Top-level rows are placed first, in table order, before any child; this is why a later
    // top-level duplicate can take children listed earlier.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].ParentID == "0") {
            placed.push_back({i, -1, {}});
        } else {
            pending.push_back(i);
        }
    }
    // Each pass places at most one row, the earliest pending one whose parent is placed, then
    // starts again from the front. A pass that places nothing ends the loop, so rows with unknown
    // parents or in cycles stay out. The cost is roughly cubic, which is fine for the random
    // tables of at most 40 rows.
    for (bool progress = true; progress && !pending.empty();) {
        progress = false;
        for (size_t p = 0; p < pending.size(); ++p) {
            const Row& r = rows[pending[p]];
            long parent = -1;
            // The first placed row with that ClassID wins, so a duplicate takes children only
            // through its first placement.
            for (size_t k = 0; k < placed.size(); ++k) {
                if (rows[placed[k].row].ClassID == r.ParentID) {
                    parent = static_cast<long>(k);
                    break;
                }
            }
            if (parent >= 0) {
                placed[static_cast<size_t>(parent)].kids.push_back(placed.size());
                placed.push_back({pending[p], parent, {}});
                pending.erase(pending.begin() + static_cast<long>(p));
                progress = true;
                break;
            }
        }
    }
    std::vector<std::string> out;
    std::vector<std::pair<size_t, int>> stack;
    // Roots are pushed last to first so the first root is popped first; an explicit stack keeps
    // long chains from deepening the call stack.
    for (size_t k = placed.size(); k-- > 0;) {
        if (placed[k].parent < 0) {
            stack.push_back({k, 1});
        }
    }
    while (!stack.empty()) {
        auto [k, depth] = stack.back();
        stack.pop_back();
        out.push_back(std::to_string(depth) + ":" + rows[placed[k].row].ClassID);
        // Children are pushed in reverse for the same reason, so the first placed child is listed
        // first, one level below its parent.
        for (auto it = placed[k].kids.rbegin(); it != placed[k].kids.rend(); ++it) {
            stack.push_back({*it, depth + 1});
        }
    }
    return out;
}

TEST(CategoryTree, MatchesTheSlowPlacementOnRandomTables) {
    // A fixed seed makes every round repeatable, and the round number in the message points to the
    // failing table.
    std::mt19937 rng(20261212);
    for (int round = 0; round < 200; ++round) {
        // Tables of 1 to 40 rows; about one row in four is top level.
        const int n = 1 + static_cast<int>(rng() % 40);
        std::vector<Row> rows;
        for (int i = 0; i < n; ++i) {
            // Few distinct ids, so that duplicates, cycles and unknown
            // parents all occur.
            const std::string id = std::to_string(rng() % static_cast<unsigned>(n + 3));
            const unsigned pick = rng() % 4;
            const std::string parent =
                pick == 0 ? "0" : std::to_string(rng() % static_cast<unsigned>(n + 3));
            rows.push_back({id, parent});
        }
        ASSERT_EQ(Render(rows), RenderSlowly(rows)) << "round " << round;
    }
}

TEST(CategoryTree, DeepChainListedChildFirst) {
    // 5,000 levels, every child before its parent: the build ends, whole.
    std::vector<Row> rows;
    const int depth = 5000;
    // Rows run from 5000 down to 1, each naming the next number down as its parent, so every child
    // comes before its parent in the table; Render still checks all 5000 parent links.
    for (int i = depth; i >= 1; --i) {
        rows.push_back({std::to_string(i), i == 1 ? "0" : std::to_string(i - 1)});
    }
    const std::vector<std::string> tree = Render(rows);
    ASSERT_EQ(tree.size(), static_cast<size_t>(depth));
    EXPECT_EQ(tree.front(), "1:1");
    EXPECT_EQ(tree.back(), "5000:5000");
}

TEST(CategoryTree, KeysOfARecordSet) {
    CDbRecordSet set;
    for (auto [id, parent] : {std::pair{"b", "a"}, std::pair{"a", "0"}}) {
        auto r = std::make_unique<CTableRecordFS_NewsClass>();
        r->m_ClassID.SetValue(id);
        r->m_ParentID.SetValue(parent);
        set.m_records.push_back(std::move(r));
    }
    // A record of another class takes no place in the tree.
    set.m_records.push_back(std::make_unique<CTableRecordNewsHouse>());
    // One key per record, the other class's included, so key indices match record indices; only
    // the two category records are placed.
    const std::vector<CCategoryKey> keys = CategoryKeysOf(set);
    ASSERT_EQ(keys.size(), 3u);
    const std::vector<CCategoryNode> nodes = BuildCategoryTree(keys);
    ASSERT_EQ(nodes.size(), 2u);
    // Node rows index the keys: node 0 is record 1 ("a", top level), node 1 is record 0 ("b",
    // under it).
    EXPECT_EQ(nodes[0].row, 1u);
    EXPECT_EQ(nodes[1].row, 0u);
}

TEST(ArticleHtml, TheFourteenPiecesInOrder) {
    CTableRecordFS_News row;
    // Title and content go into the page as they are: the markup and the bare & of the title
    // appear unescaped in the expected text.
    row.m_Title.SetValue("<b>申论</b> & 范文");
    row.m_AddDate.m_value = COleDateTime(2024, 5, 6, 7, 8, 9);
    row.m_Content.SetValue("<p>正文 &amp; <img src=\"http://x/y.png\"></p>");
    const std::string portal = GetPortalSiteRoot() + "/gwy/";
    // The date is written as YYYY-MM-DD hh:mm:ss in square brackets, and the source link is the
    // portal root plus /gwy/, the same address ArticleSourceAddress returns.
    const std::string expected =
        std::string("<body><div style=\"margin:30px;\">") + "<center><font color=\"#ff0000\">" +
        "<b>申论</b> & 范文" + "</font></center>" + "<hr>" + "<center>来源：<a href=\"" + portal +
        "\">公务员考试 - 学海苑</a>&nbsp;&nbsp;&nbsp;&nbsp;" + "[" + "2024-05-06 07:08:09" +
        "]&nbsp;&nbsp;&nbsp;&nbsp;" +
        "【<a href=\"javascript:window.print()\" target=\"_self\">打印本文</a>】</center><br>" +
        "<p>正文 &amp; <img src=\"http://x/y.png\"></p>" + "<p></p></div></body>";
    EXPECT_EQ(BuildArticleHtml(row), expected);
    EXPECT_EQ(ArticleSourceAddress(), portal);

    // An empty article still has the whole frame.
    CTableRecordFS_News empty;
    const std::string frame = BuildArticleHtml(empty);
    EXPECT_TRUE(
        frame.starts_with("<body><div style=\"margin:30px;\"><center><font "
                          "color=\"#ff0000\"></font></center><hr>"));
    EXPECT_TRUE(frame.ends_with("</center><br><p></p></div></body>"));
    // An unset date prints as the zero OLE date, 1899-12-30 00:00:00.
    EXPECT_NE(frame.find("[1899-12-30 00:00:00]"), std::string::npos);
}

}  // namespace
