/*
 * Builds an article page as one HTML string: a red centred title, a rule, a source line with a
 * link to the portal section, the add date and a print link, then the stored content.
 */
#include "client/browse/ArticleHtml.h"

#include "material/TableRecords.h"
#include "plinth/core/OleDateTime.h"
#include "resources/SiteHosts.h"

std::string ArticleSourceAddress() {
    return GetPortalSiteRoot() + "/gwy/";
}

std::string BuildArticleHtml(const CTableRecordFS_News& row) {
    const std::string& title = row.m_Title.GetValue();
    const std::string& content = row.m_Content.GetValue();
    const std::string source = ArticleSourceAddress();
    const std::string date = GetOleDateTimeText(row.m_AddDate.m_value);
    std::string html;
    // Reserves room for the variable parts plus 512 bytes for the fixed markup, so appending
    // rarely reallocates.
    html.reserve(title.size() + content.size() + source.size() + date.size() + 512);
    html += R"html(<body><div style="margin:30px;">)html";
    html += R"html(<center><font color="#ff0000">)html";
    html += title;
    html += R"html(</font></center>)html";
    html += R"html(<hr>)html";
    html += R"html(<center>来源：<a href=")html";
    html += source;
    html += R"html(">公务员考试 - 学海苑</a>&nbsp;&nbsp;&nbsp;&nbsp;)html";
    html += R"html([)html";
    html += date;
    html += R"html(]&nbsp;&nbsp;&nbsp;&nbsp;)html";
    // The print link runs the page's own print through script in the same frame.
    html +=
        R"html(【<a href="javascript:window.print()" target="_self">打印本文</a>】</center><br>)html";
    html += content;
    html += R"html(<p></p></div></body>)html";
    return html;
}
