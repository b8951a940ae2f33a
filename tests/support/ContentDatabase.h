#pragma once
// Writing material databases (content.db of a server root, package contents)
// with plain SQL.

#include <filesystem>
#include <string>

namespace zel_test {

// The two tables of a content database or a package, without the store's
// constraints, so that tests can write what the packaging code never would.
extern const char* const kContentTablesSql;

// Makes the database anew: the two tables, then the statements (rows, most
// often); the error text, empty on success.
std::string MakeContentDatabase(const std::filesystem::path& db_path, const std::string& sql);

// Runs the statements on the database, making the file when it is missing;
// the error text, empty on success.
std::string ExecSql(const std::filesystem::path& db_path, const std::string& sql);

// The first column of the first row of the query, -1 when there is none.
int QueryInt(const std::filesystem::path& db_path, const char* sql);

// Statements that add `count` generated articles to FS_News: NewsID is the
// prefix and a number, AddDate a minute apart from `first_date`, Title
// `title` with the number (printf style), and the content the given SQL
// expression, where i is the article's number.
std::string AddArticlesSql(int count, const std::string& id_prefix, const std::string& class_id,
                           const std::string& first_date, const std::string& title,
                           const std::string& content);

}  // namespace zel_test
