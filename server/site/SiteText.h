#pragma once
// Text handling of the local site: query strings as the service's pages read
// them (percent-encoded bytes in GBK), and HTML escaping of what goes back.

#include <map>
#include <optional>
#include <string>
#include <string_view>

// Decodes one query component: "%XX" becomes the byte XX and "+" a space, as
// a form submission means them; a "%" not followed by two hex digits stays
// as it is.
std::string PercentDecode(std::string_view text);

// Splits a query ("a=1&b=2", without the "?") into its parameters, names and
// values percent-decoded. The first occurrence of a name wins; a part without
// "=" is a name with an empty value.
std::map<std::string, std::string> ParseQuery(std::string_view query);

// GBK bytes to UTF-8; empty when the bytes are not valid GBK.
std::optional<std::string> GbkToUtf8(std::string_view gbk);

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string HtmlEscape(std::string_view text);
