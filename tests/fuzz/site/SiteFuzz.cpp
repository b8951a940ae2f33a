// The local site's handling of a request's path and raw query on arbitrary
// bytes: every input gets a page, never a crash. The input is the path, a
// "?" and the query. The material database is absent here, so the pages that
// read it take their "cannot read" path; the query decoding (percent bytes,
// GBK) runs in full.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/site/SitePages.h"
#include "server/site/SiteText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const CSitePages pages(CSiteContent("/nonexistent/zel-site-fuzz/content.db"));
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t mark = input.find('?');
    const std::string_view path = input.substr(0, mark);
    const std::string_view query =
        mark == std::string_view::npos ? std::string_view() : input.substr(mark + 1);
    const CSitePage page = pages.Handle(path, query);
    if (page.body.empty()) {
        __builtin_trap();
    }
    // The pages that decode GBK, whatever the path was.
    (void)pages.Feedback(query);
    (void)pages.ExamOnline(query);
    for (const auto& [name, value] : ParseQuery(query)) {
        if (auto text = GbkToUtf8(value)) {
            (void)HtmlEscape(*text);
        }
    }
    return 0;
}
