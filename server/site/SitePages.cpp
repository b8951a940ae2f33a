/*
 * Turns a request path and raw query into a full HTML page, or an SVG picture, for the portal,
 * examination, forum, feedback and search views. Handle picks the builder by exact path or by
 * prefix. Builders that show material read CSiteContent; the examination and forum come from fixed
 * tables in this file. Each builder assembles only the main section and hands it to Page, which
 * wraps it in the shared header, style, search form and footer. Database and query text is passed
 * through HtmlEscape first, while the article HTML and the fixed tables are inserted as they are.
 */
#include "server/site/SitePages.h"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

#include "server/site/SiteText.h"

namespace {

// The one stylesheet every page embeds through Page; its classes (date, note, error, question,
// right, wrong, post, who, page) are the ones the builders below emit.
constexpr std::string_view kStyle = R"(
body { margin: 0; font-family: "Noto Sans CJK SC", "WenQuanYi Zen Hei", sans-serif;
       color: #1d2b3a; background: #f3f6fa; line-height: 1.7; }
header { background: #24508a; color: #fff; padding: 10px 24px; display: flex;
         align-items: center; gap: 24px; flex-wrap: wrap; }
header .brand { font-size: 20px; font-weight: bold; }
header nav a { color: #fff; margin-right: 16px; text-decoration: none; }
header nav a:hover { text-decoration: underline; }
header form { margin-left: auto; }
main { max-width: 920px; margin: 20px auto; background: #fff; padding: 16px 28px 24px;
       border: 1px solid #d3dce8; border-radius: 4px; }
h1 { font-size: 22px; color: #24508a; border-bottom: 2px solid #dde5f0; padding-bottom: 6px; }
h2 { font-size: 18px; color: #24508a; margin-top: 24px; }
a { color: #1f5fa8; }
ul.list { padding-left: 20px; }
ul.list li { margin: 4px 0; }
.date { color: #7a8796; font-size: 13px; margin-left: 8px; }
.note { background: #fff8e1; border: 1px solid #f0d98c; padding: 8px 12px; border-radius: 3px; }
.error { background: #fdecea; border: 1px solid #f3b7b0; padding: 8px 12px; border-radius: 3px; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid #d3dce8; padding: 6px 10px; text-align: left; }
th { background: #eef3f9; }
.question { margin: 14px 0; padding: 10px 14px; border: 1px solid #dde5f0; border-radius: 4px; }
.right { color: #1e7d32; } .wrong { color: #b3261e; }
.post { border-bottom: 1px solid #dde5f0; padding: 8px 0; }
.post .who { color: #24508a; font-weight: bold; }
hr.page { border: 0; border-top: 1px dashed #aab8c8; margin: 18px 0; }
footer { text-align: center; color: #7a8796; font-size: 13px; margin: 12px 0 24px; }
)";

// Prefills the box with the escaped keyword so a results page shows what was searched; the default
// empty keyword gives the blank box used in every page header.
std::string SearchForm(std::string_view keyword = {}) {
    // The search page reads its keyword in GBK: the form sends it so.
    return "<form action=\"/search/gwy/Search.asp\" method=\"get\" accept-charset=\"GBK\">"
           "<input type=\"text\" name=\"Keywords\" value=\"" +
           HtmlEscape(keyword) +
           "\" placeholder=\"搜索资料标题\"> <button type=\"submit\">搜索</button></form>";
}

// `main` goes in unescaped, so callers must escape any untrusted text inside it, while the title
// is escaped here; status defaults to 200 and error pages pass their own.
CSitePage Page(std::string_view title, const std::string& main, int status = 200) {
    CSitePage page;
    page.status = status;
    // Leaves room for the fixed header, style and footer so the appends below rarely reallocate.
    page.body.reserve(main.size() + 4096);
    page.body += "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>";
    page.body += HtmlEscape(title);
    page.body += "</title><style>";
    page.body += kStyle;
    page.body +=
        "</style></head><body><header><div class=\"brand\">公务员考试知行匣</div><nav>"
        "<a href=\"/gwy/\">门户首页</a><a href=\"/search/gwy/examonline/\">在线考试</a>"
        "<a href=\"/\">论坛交流</a></nav>";
    // Every page header carries an empty search form, the results page too, which adds its own
    // prefilled one in main.
    page.body += SearchForm();
    page.body += "</header><main>";
    page.body += main;
    page.body +=
        "</main><footer>本地示例站点 · 资料来自更新服务器的示例资料库</footer></body></html>\n";
    return page;
}

// substr(0, 10) keeps only the first ten characters of the stored date, and a shorter value is
// kept whole without throwing.
std::string ArticleLink(const CSiteArticle& a) {
    return "<li><a href=\"/gwy/news.asp?NewsID=" + HtmlEscape(a.news_id) + "\">" +
           HtmlEscape(a.title) + "</a><span class=\"date\">" +
           HtmlEscape(a.add_date.substr(0, 10)) + "</span></li>";
}

// An empty vector gives an empty list; callers that want a "nothing found" message check for that
// themselves.
std::string ArticleList(const std::vector<CSiteArticle>& articles) {
    std::string out = "<ul class=\"list\">";
    for (const auto& a : articles) {
        out += ArticleLink(a);
    }
    out += "</ul>";
    return out;
}

// Replaces every occurrence of `what` in `text`.
std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
    // Resuming the search after the inserted text keeps a replacement that itself contains `what`
    // from matching again, so the loop ends; e.g. "a[Page]b" becomes "a<hr class=\"page\">b" and
    // the search goes on from "b".
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
    return text;
}

// A missing parameter and one sent with an empty value both come back as the empty string, so the
// builders treat them alike.
std::string Param(const std::map<std::string, std::string>& params, const std::string& name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// ExamOnline indexes `options` with answer - 'A', so the letter range on `answer` is a hard bound,
// and `news_id` becomes the question's link to its article.
struct ExamQuestion {
    std::string_view text;
    std::array<std::string_view, 4> options;
    char answer;  // 'A'..'D'
    std::string_view explanation;
    std::string_view news_id;  // the article it comes from
};

// A short examination drawn from the sample material.
constexpr std::array<ExamQuestion, 5> kExam = {{
    {"甲单独完成一项工程需要 12 天，乙单独完成需要 18 天。两人合作需要多少天？",
     {"6 天", "7.2 天", "8 天", "15 天"},
     'B',
     "设工作总量为 36，甲每天完成 3，乙每天完成 2，合作需 36 ÷ 5 = 7.2 天。",
     "ZX20260905010"},
    {"某商品按成本加价 50% 定价，再打八折出售，利润率是多少？",
     {"10%", "20%", "30%", "40%"},
     'B',
     "售价为成本的 1.5 × 0.8 = 1.2 倍，利润率为 20%。",
     "ZX20260925012"},
    {"成语“差强人意”的意思是：",
     {"很不令人满意", "大体上还能使人满意", "比别人强", "勉强别人"},
     'B',
     "“差强人意”指大体上还能使人满意，不能望文生义。",
     "ZX20261002006"},
    {"主旨题的文段中出现转折词“但是”时，重点通常在：",
     {"转折词之前", "转折词之后", "文段的首句", "举例的部分"},
     'B',
     "转折之后往往是作者要强调的内容。",
     "ZX20260903003"},
    {"行测考试中，一般建议放在最后做的部分是：",
     {"常识判断", "言语理解与表达", "判断推理", "数量关系"},
     'D',
     "数量关系难度最大，放在最后，遇到难题可以先跳过。",
     "ZX20261015002"},
}};

// The fields are inserted into the forum pages without escaping.
struct ForumPost {
    std::string_view author;
    std::string_view date;
    std::string_view text;
};

// The first post is the opening one whose author the forum list shows; every later post counts as
// a reply, two per topic, and the last gives the list's last-post date.
struct ForumTopic {
    std::string_view title;
    std::array<ForumPost, 3> posts;
};

// A read-only sample of the forum.
constexpr std::array<ForumTopic, 3> kForum = {{
    {"行测数量关系总是做不完怎么办？",
     {{{"考生小李", "2026-11-02", "每次模拟考试数量关系都只做了一半，大家是怎么安排时间的？"},
       {"备考老王", "2026-11-02",
        "数量关系放在最后做，先把有把握的题做完，难题直接跳过，别在一道题上耗太久。"},
       {"学海引路人", "2026-11-03",
        "工程问题、行程问题这些常见题型要练到熟，设总量为最小公倍数能省不少时间。"}}}},
    {"申论大作文怎么立意？求经验",
     {{{"青青子衿", "2026-11-10", "每次写大作文都觉得立意太散，有什么好方法吗？"},
       {"申论小组", "2026-11-10",
        "先把给定材料的主题找出来，总论点从材料中提炼，不要脱离材料自己发挥。"},
       {"考生小周", "2026-11-11", "我的做法是先列提纲，总论点一句话，分论点三条，再动笔。"}}}},
    {"结构化面试紧张，怎么调整？",
     {{{"面试新人", "2026-11-20", "第一次参加结构化面试，一想到考官就紧张，怎么办？"},
       {"过来人", "2026-11-20", "多找同学模拟几次，习惯了被人看着答题，紧张感会少很多。"},
       {"学海引路人", "2026-11-21",
        "答题前先花半分钟列要点，有了思路就不慌了。进门、问好、离场的礼仪也要提前练。"}}}},
}};

// Linear search for a display name; an unknown id gives the empty string, which Category treats as
// not found and the other callers show as an empty link text.
std::string CategoryName(const std::vector<CSiteCategory>& categories, std::string_view id) {
    for (const auto& c : categories) {
        if (c.class_id == id) {
            return c.name;
        }
    }
    return std::string();
}

}  // namespace

// The size of the fixed kExam table: five questions.
size_t CSitePages::ExamQuestionCount() {
    return kExam.size();
}

// Exact paths are checked first, so the two slashless paths get a 301 to the same path with "/"
// appended; the two prefix rules follow, and anything left is a 404. Any exception from the
// content reads, such as the std::runtime_error CSiteContent throws for an unreadable database,
// becomes the 503 page, so Handle does not throw.
CSitePage CSitePages::Handle(std::string_view path, std::string_view query) const {
    try {
        if (path == "/") {
            return Forum();
        }
        if (path == "/topic.asp") {
            return ForumTopic(query);
        }
        if (path == "/gwy" || path == "/search/gwy/examonline") {
            CSitePage page = Page("页面已移动", "<p>页面已移动。</p>", 301);
            page.location = std::string(path) + "/";
            return page;
        }
        if (path == "/gwy/" || path == "/gwy/index.asp") {
            return PortalHome();
        }
        if (path == "/gwy/class.asp") {
            return Category(query);
        }
        if (path == "/gwy/news.asp") {
            return Article(query);
        }
        if (path == "/search/gwy/examonline/") {
            return ExamOnline(query);
        }
        if (path == "/search/quorilsite/getbox.asp") {
            return Feedback(query);
        }
        if (path == "/search/gwy/Search.asp") {
            return Search(query);
        }
        // rfind from position 0 can only match at the start, so this is a prefix test; every
        // picture path gets the same placeholder.
        if (path.rfind("/UploadFiles/", 0) == 0) {
            return Picture();
        }
        // A topic page needs both the "/gwy/" prefix and the ".html" suffix; whether it exists is
        // left to Topic and the material's links.
        if (path.starts_with("/gwy/") && path.ends_with(".html")) {
            return Topic(path);
        }
        return NotFound();
    } catch (const std::exception&) {
        return Page("资料暂时无法读取",
                    "<h1>资料暂时无法读取</h1><p class=\"error\">服务器的资料库暂时无法读取，"
                    "请稍后再试。</p>",
                    503);
    }
}

// Top-level categories are those whose parent_id is "0"; each lists its direct children on the
// same line, found by a second pass over all categories, so a category two levels down is not
// shown here. The ten newest articles follow.
CSitePage CSitePages::PortalHome() const {
    const std::vector<CSiteCategory> categories = m_content.Categories();
    std::string main =
        "<h1>公务员考试知行匣 · 学习门户</h1>"
        "<p>公务员考试知行匣为报考公务员的考生整理学习资料：行政职业能力测验、申论和面试的"
        "方法与例题按类别编排。客户端把资料下载到本机，离线也能阅读、搜索和收藏；"
        "点工具栏的“更新本地资料”即可取得新资料。</p>"
        "<h2>资料分类</h2><ul class=\"list\">";
    for (const auto& c : categories) {
        if (c.parent_id != "0") {
            continue;
        }
        main += "<li><a href=\"/gwy/class.asp?ClassID=" + HtmlEscape(c.class_id) + "\">" +
                HtmlEscape(c.name) + "</a>";
        std::string children;
        for (const auto& child : categories) {
            if (child.parent_id == c.class_id) {
                children += "<a href=\"/gwy/class.asp?ClassID=" + HtmlEscape(child.class_id) +
                            "\">" + HtmlEscape(child.name) + "</a> ";
            }
        }
        // The colon and child links are added only when there are children, so a leaf category
        // shows as a bare link.
        if (!children.empty()) {
            main += "：" + children;
        }
        main += "</li>";
    }
    main += "</ul><h2>最新资料</h2>" + ArticleList(m_content.Latest(10));
    main +=
        "<h2>更多</h2><ul class=\"list\">"
        "<li><a href=\"/search/gwy/examonline/\">在线考试</a>：用示例题目检验复习效果</li>"
        "<li><a href=\"/\">论坛交流</a>：看看其他考生的备考经验</li></ul>";
    return Page("公务员考试知行匣 · 学习门户", main);
}

// A missing or unknown ClassID gives 404 before any article is queried; since CategoryName signals
// "not found" with the empty string, a category stored with an empty name is treated the same way.
CSitePage CSitePages::Category(std::string_view query) const {
    const std::string id = Param(ParseQuery(query), "ClassID");
    const std::vector<CSiteCategory> categories = m_content.Categories();
    const std::string name = CategoryName(categories, id);
    if (name.empty()) {
        return NotFound();
    }
    std::vector<CSiteArticle> articles = m_content.InCategory(id);
    std::string main = "<h1>" + HtmlEscape(name) + "</h1>";
    // Each direct child gets its own paragraph above the article list.
    for (const auto& child : categories) {
        if (child.parent_id == id) {
            main += "<p>下级分类：<a href=\"/gwy/class.asp?ClassID=" + HtmlEscape(child.class_id) +
                    "\">" + HtmlEscape(child.name) + "</a></p>";
        }
    }
    main +=
        articles.empty() ? std::string("<p>这个分类下暂时没有资料。</p>") : ArticleList(articles);
    main += "<p><a href=\"/gwy/\">返回门户首页</a></p>";
    return Page(name, main);
}

// The category name costs a second database read, and a class id with no category shows as an
// empty link.
CSitePage CSitePages::Article(std::string_view query) const {
    const std::string id = Param(ParseQuery(query), "NewsID");
    auto found = m_content.Article(id);
    if (!found) {
        return NotFound();
    }
    const auto& [article, content] = *found;
    const std::string category = CategoryName(m_content.Categories(), article.class_id);
    std::string main = "<h1>" + HtmlEscape(article.title) + "</h1><p class=\"date\">" +
                       HtmlEscape(article.add_date) +
                       "　分类：<a href=\"/gwy/class.asp?ClassID=" + HtmlEscape(article.class_id) +
                       "\">" + HtmlEscape(category) + "</a></p>";
    // The material is the server's own HTML; its page breaks show as rules.
    main += ReplaceAll(content, "[Page]", "<hr class=\"page\">");
    main += "<p><a href=\"/gwy/\">返回门户首页</a></p>";
    return Page(article.title, main);
}

// LinkingTo returns newest first, so the title is the link text of the newest linking article; an
// empty text or the generic "点击这里" ("click here") falls back to that article's own title.
CSitePage CSitePages::Topic(std::string_view path) const {
    const auto linking = m_content.LinkingTo(path);
    if (linking.empty()) {
        return NotFound();
    }
    std::string title = linking.front().second;
    if (title.empty() || title == "点击这里") {
        title = linking.front().first.title;
    }
    std::vector<CSiteArticle> articles;
    std::vector<std::string> class_ids;
    for (const auto& [article, text] : linking) {
        articles.push_back(article);
        // A linear duplicate check lists each category once, in order of first appearance, which a
        // sorted set would not keep.
        if (std::find(class_ids.begin(), class_ids.end(), article.class_id) == class_ids.end()) {
            class_ids.push_back(article.class_id);
        }
    }
    const std::vector<CSiteCategory> categories = m_content.Categories();
    std::string main = "<h1>" + HtmlEscape(title) + "</h1><p>本专题汇集了下列资料：</p>" +
                       ArticleList(articles) + "<h2>相关分类</h2><ul class=\"list\">";
    for (const auto& id : class_ids) {
        main += "<li><a href=\"/gwy/class.asp?ClassID=" + HtmlEscape(id) + "\">" +
                HtmlEscape(CategoryName(categories, id)) + "</a></li>";
    }
    main += "</ul><p><a href=\"/gwy/\">返回门户首页</a></p>";
    return Page(title, main);
}

// Whether a "submit" parameter is present, whatever its value, decides between the blank form and
// the graded result; the form's own button sends submit=1. Radio groups are named q1 to q5 with
// values A to D, and grading reads the same names.
CSitePage CSitePages::ExamOnline(std::string_view query) const {
    const auto params = ParseQuery(query);
    const bool submitted = params.count("submit") > 0;
    std::string main = "<h1>在线考试</h1>";
    if (!submitted) {
        main += "<p>下面是从示例资料中选出的 " + std::to_string(kExam.size()) +
                " 道题，选好答案后点“交卷”查看成绩和解析。</p>"
                "<form action=\"/search/gwy/examonline/\" method=\"get\">";
        for (size_t i = 0; i < kExam.size(); ++i) {
            const auto& q = kExam[i];
            const std::string name = "q" + std::to_string(i + 1);
            main += "<div class=\"question\"><p>" + std::to_string(i + 1) + ". " +
                    std::string(q.text) + "</p>";
            for (size_t k = 0; k < q.options.size(); ++k) {
                // k runs from 0 to 3, giving the letters 'A' to 'D' that the stored answers use.
                const char letter = static_cast<char>('A' + k);
                main += "<label><input type=\"radio\" name=\"" + name + "\" value=\"" + letter +
                        "\"> " + letter + ". " + std::string(q.options[k]) + "</label><br>";
            }
            main += "</div>";
        }
        main += "<button type=\"submit\" name=\"submit\" value=\"1\">交卷</button></form>";
        return Page("在线考试", main);
    }
    size_t right = 0;
    std::string details;
    for (size_t i = 0; i < kExam.size(); ++i) {
        const auto& q = kExam[i];
        const std::string given = Param(params, "q" + std::to_string(i + 1));
        // Only that exact upper-case letter counts: for question 1 (answer B), "B" is right, while
        // "b", "BB" or a missing q1 are not.
        const bool ok = given.size() == 1 && given[0] == q.answer;
        right += ok ? 1 : 0;
        // A right answer is one known letter and goes in as is; a wrong one is arbitrary query
        // text and is escaped; an empty one reads as unanswered.
        const std::string verdict = ok ? std::string("回答正确：你的答案 ") + given
                                    : given.empty() ? std::string("未作答")
                                                    : "回答错误：你的答案 " + HtmlEscape(given);
        details += "<div class=\"question\"><p>" + std::to_string(i + 1) + ". " +
                   std::string(q.text) + "</p><p class=\"" + (ok ? "right" : "wrong") + "\">" +
                   verdict + "，正确答案 " + std::string(1, q.answer) + ". " +
                   std::string(q.options[static_cast<size_t>(q.answer - 'A')]) + "</p><p>解析：" +
                   std::string(q.explanation) +
                   " <a href=\"/gwy/news.asp?NewsID=" + std::string(q.news_id) +
                   "\">阅读原文</a></p></div>";
    }
    // The score comes before the details, e.g. 3 right gives "你答对了 3 / 5 题。"; the retry link
    // reloads the form without a submit parameter.
    main += "<p class=\"note\">你答对了 " + std::to_string(right) + " / " +
            std::to_string(kExam.size()) + " 题。</p>" + details +
            "<p><a href=\"/search/gwy/examonline/\">重新答题</a></p>";
    return Page("在线考试 · 成绩", main);
}

CSitePage CSitePages::Forum() const {
    std::string main =
        "<h1>论坛交流</h1><p class=\"note\">这是只读的示例论坛：可以浏览帖子，不能发帖或回复。"
        "</p><table><tr><th>主题</th><th>作者</th><th>回复</th><th>最后发表</th></tr>";
    // Topic ids in the links are 1-based table positions, which ForumTopic turns back into an
    // index.
    for (size_t i = 0; i < kForum.size(); ++i) {
        const auto& t = kForum[i];
        // Replies are the posts after the first (3 - 1 = 2), and the last column takes the last
        // post's date.
        main += "<tr><td><a href=\"/topic.asp?ID=" + std::to_string(i + 1) + "\">" +
                std::string(t.title) + "</a></td><td>" + std::string(t.posts.front().author) +
                "</td><td>" + std::to_string(t.posts.size() - 1) + "</td><td>" +
                std::string(t.posts.back().date) + "</td></tr>";
    }
    main += "</table>";
    return Page("论坛交流", main);
}

// Only one digit from "1" to "9" is accepted, so "01", "10" or letters leave index at 0 and give
// 404; the bound check then turns away digits past the three topics, e.g. "4".
CSitePage CSitePages::ForumTopic(std::string_view query) const {
    const std::string id = Param(ParseQuery(query), "ID");
    size_t index = 0;
    if (id.size() == 1 && id[0] >= '1' && id[0] <= '9') {
        index = static_cast<size_t>(id[0] - '0');
    }
    if (index == 0 || index > kForum.size()) {
        return NotFound();
    }
    const auto& t = kForum[index - 1];
    std::string main = "<h1>" + std::string(t.title) + "</h1>";
    for (size_t i = 0; i < t.posts.size(); ++i) {
        const auto& p = t.posts[i];
        main += "<div class=\"post\"><span class=\"who\">" + std::string(p.author) +
                "</span><span class=\"date\">" + std::string(p.date) +
                (i == 0 ? "　楼主" : "　" + std::to_string(i) + " 楼") + "</span><p>" +
                std::string(p.text) + "</p></div>";
    }
    main += "<p><a href=\"/\">返回论坛</a></p>";
    return Page(t.title, main);
}

CSitePage CSitePages::Feedback(std::string_view query) const {
    const auto params = ParseQuery(query);
    // All three branches return std::string so the lambda's deduced return type agrees. ParseQuery
    // has already percent-decoded the bytes; they are read as GBK here and escaped.
    auto show = [](const std::string& raw) {
        if (raw.empty()) {
            return std::string("（未收到）");
        }
        if (auto text = GbkToUtf8(raw)) {
            return HtmlEscape(*text);
        }
        return std::string("（不是有效的 GBK 文字）");
    };
    std::string main =
        "<h1>意见反馈</h1><p>感谢您使用公务员考试知行匣。本页显示客户端送来的来源信息：</p>"
        "<table><tr><th>站点名称</th><td id=\"SiteName\">" +
        show(Param(params, "SiteName")) + "</td></tr><tr><th>计算机标识</th><td id=\"ID\">" +
        show(Param(params, "ID")) +
        "</td></tr></table><p class=\"note\">这是本地示例站点：它只显示收到的来源信息，"
        "不收集也不保存意见内容。</p>";
    return Page("意见反馈", main);
}

// The keyword arrives as percent-decoded GBK bytes; bytes that are not valid GBK give a 400 with a
// blank form. A missing or empty keyword shows a prompt without querying the database. The keyword
// is escaped wherever it appears, and the title is escaped inside Page.
CSitePage CSitePages::Search(std::string_view query) const {
    const auto params = ParseQuery(query);
    const std::string raw = Param(params, "Keywords");
    const std::optional<std::string> keyword = GbkToUtf8(raw);
    if (!keyword) {
        return Page("搜索",
                    "<h1>搜索</h1><p class=\"error\">关键字不是有效的 GBK 文字，无法搜索。</p>" +
                        SearchForm(),
                    400);
    }
    std::string main = "<h1>搜索</h1>" + SearchForm(*keyword);
    if (keyword->empty()) {
        main += "<p>请输入要搜索的关键字：会列出标题中含有它的资料。</p>";
        return Page("搜索", main);
    }
    const std::vector<CSiteArticle> found = m_content.TitleContains(*keyword);
    if (found.empty()) {
        main += "<p id=\"summary\">没有找到标题含“" + HtmlEscape(*keyword) + "”的资料。</p>";
    } else {
        main += "<p id=\"summary\">找到 " + std::to_string(found.size()) + " 篇标题含“" +
                HtmlEscape(*keyword) + "”的资料：</p>" + ArticleList(found);
    }
    return Page("搜索：" + *keyword, main);
}

CSitePage CSitePages::Picture() const {
    // The material's pictures are not part of the sample: a neutral frame
    // stands in for each.
    CSitePage page;
    // Overrides the HTML default so browsers render the body as an image; status stays 200
    // whichever file was asked for.
    page.content_type = "image/svg+xml";
    page.body =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"240\" height=\"120\">"
        "<rect x=\"1\" y=\"1\" width=\"238\" height=\"118\" fill=\"#eef3f9\" stroke=\"#9fb3cc\"/>"
        "<text x=\"120\" y=\"66\" font-size=\"16\" text-anchor=\"middle\" fill=\"#5a6f88\">"
        "示意图</text></svg>";
    return page;
}

// The one 404 page, shared by unknown paths and by ids or topics the material lacks.
CSitePage CSitePages::NotFound() const {
    return Page("页面不存在",
                "<h1>页面不存在</h1><p>您要找的页面不在本地示例站点中。</p>"
                "<p><a href=\"/gwy/\">返回门户首页</a></p>",
                404);
}
