/*
 * Builds the service's page addresses as strings from the host getters and, for help, from the
 * program folder passed in; only the feedback and search addresses carry a query part, and its
 * values go through PercentEncodeGbk.
 */
#include "client/view/NavAddresses.h"

#include "plinth/core/GbkUrl.h"
#include "resources/SiteHosts.h"

namespace {
std::string SiteRoot(const std::string& host) {
    return "http://" + host;
}
}  // namespace

std::string HomeAddress() {
    return GetPortalSiteRoot() + "/gwy/";
}

std::string OnlineExamAddress() {
    return SiteRoot(GetSearchHost()) + "/search/gwy/examonline/";
}

std::string ForumAddress() {
    return SiteRoot(GetForumHost()) + "/";
}

std::string FeedbackAddress(std::string_view computer_id) {
    std::string address = SiteRoot(GetSearchHost()) + "/search/quorilsite/getbox.asp?SiteName=";
    address += PercentEncodeGbk(kFeedbackSiteName);
    address += "&ID=";
    // The computer id goes in as given, without the encoding the site name gets.
    address += computer_id;
    return address;
}

std::string WebSearchAddress(std::string_view keyword) {
    return SiteRoot(GetSearchHost()) +
           "/search/gwy/Search.asp?Keywords=" + PercentEncodeGbk(keyword);
}

std::string HelpPagePath(std::string_view exe_path) {
    // No separator is added here, so exe_path must already end in one.
    return std::string(exe_path) + "help.html";
}
