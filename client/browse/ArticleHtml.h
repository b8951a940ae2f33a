#pragma once
// The HTML document of an article page: a small body with the title, the
// source line with the date and a print link, and the article's content.

#include <string>

class CTableRecordFS_News;

// The page of one article. Title and Content go in as stored, unescaped (the
// content is HTML).
std::string BuildArticleHtml(const CTableRecordFS_News& row);

// The address of the portal's examination section that the source line links to.
std::string ArticleSourceAddress();
