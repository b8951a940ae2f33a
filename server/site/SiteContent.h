#pragma once
// The material the local site shows, read from the server root's content
// database (the same material the update service packs for the clients).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CSiteCategory {
    std::string class_id;
    std::string name;
    std::string parent_id;
};

struct CSiteArticle {
    std::string news_id;
    std::string class_id;
    std::string add_date;
    std::string title;
};

class CSiteContent {
public:
    // The content database; it is opened read-only for each question, so a
    // database replaced while the server runs is seen at once.
    explicit CSiteContent(std::filesystem::path content_db);

    // Each throws std::runtime_error when the database cannot be read.
    std::vector<CSiteCategory> Categories() const;
    // Newest first; at most `limit` articles (0: all).
    std::vector<CSiteArticle> Latest(size_t limit) const;
    std::vector<CSiteArticle> InCategory(std::string_view class_id) const;
    // Articles whose title contains the text, newest first; an empty text
    // finds nothing.
    std::vector<CSiteArticle> TitleContains(std::string_view text) const;
    // The articles whose content links to the site's page at `path` (an
    // href of exactly that path), newest first, each with the text of its
    // first such link.
    std::vector<std::pair<CSiteArticle, std::string>> LinkingTo(std::string_view path) const;
    // The article and its HTML content.
    std::optional<std::pair<CSiteArticle, std::string>> Article(std::string_view news_id) const;

private:
    std::filesystem::path m_db;
};
