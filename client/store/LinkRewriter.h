#pragma once
// Article bodies come from the portal with site-relative image sources and
// link targets; the reading window shows them from memory, where such
// addresses do not resolve. These functions make them absolute.

#include <string>
#include <string_view>

// Inserts the site root before every site-relative "src" of an "<img" tag
// and "href" of an "<a" tag, then removes the paging markers "[Page]" and
// "[NoPage]". Start and attribute words match in any letter case. Runs in
// time linear in the length of the text. `site_root` is the scheme and host
// without a trailing slash, and contains no "<".
std::string RewriteLinks(std::string_view content, std::string_view site_root);
