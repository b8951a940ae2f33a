#pragma once
// The addresses of the service's web pages that the navigation view opens.
// Headless: built from the site host names and the program folder.

#include <string>
#include <string_view>

// The site name the feedback form files messages under.
inline constexpr std::string_view kFeedbackSiteName = "公务员考试知行匣3.0Doza";

// Portal home: "http://<portal>/gwy/" (also the tray's about item).
std::string HomeAddress();
// "http://<search>/search/gwy/examonline/"
std::string OnlineExamAddress();
// "http://<forum>/"
std::string ForumAddress();
// "http://<search>/search/quorilsite/getbox.asp?SiteName=<site name>&ID=<computer id>",
// the site name in GBK with its bytes percent-encoded.
std::string FeedbackAddress(std::string_view computer_id);
// "http://<search>/search/gwy/Search.asp?Keywords=<keyword>", the keyword in
// GBK with its non-ASCII bytes percent-encoded and nothing else escaped.
std::string WebSearchAddress(std::string_view keyword);
// The local help page: the program folder (ending in "/") and "help.html".
std::string HelpPagePath(std::string_view exe_path);
