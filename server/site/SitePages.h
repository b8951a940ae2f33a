#pragma once
// The pages of the service's web sites, as the local site serves them beside
// the update service: the portal ("/gwy/", its categories and articles), the
// online examination, the forum ("/"), the feedback page and the web search.
// Headless: a request's path and raw query in, a page out.

#include <string>
#include <string_view>

#include "server/site/SiteContent.h"

struct CSitePage {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    // Set for a redirect (status 301).
    std::string location;
};

class CSitePages {
public:
    explicit CSitePages(CSiteContent content) : m_content(std::move(content)) {}

    // The page for a path and its query (without the "?"). Never throws: a
    // material database that cannot be read gives a page that says so.
    CSitePage Handle(std::string_view path, std::string_view query) const;

    CSitePage PortalHome() const;
    CSitePage Category(std::string_view query) const;
    CSitePage Article(std::string_view query) const;
    CSitePage ExamOnline(std::string_view query) const;
    CSitePage Forum() const;
    CSitePage ForumTopic(std::string_view query) const;
    // The query's SiteName and ID are GBK bytes, percent-encoded.
    CSitePage Feedback(std::string_view query) const;
    // The query's Keywords is GBK bytes, percent-encoded.
    CSitePage Search(std::string_view query) const;
    // A topic page of the portal ("/gwy/.../NAME.html") that the material
    // links to: named by the links' text, it gathers the articles that link
    // to it and their categories. A page nothing links to is not found.
    CSitePage Topic(std::string_view path) const;
    CSitePage Picture() const;
    CSitePage NotFound() const;

    // Number of questions of the sample examination.
    static size_t ExamQuestionCount();

private:
    CSiteContent m_content;
};
