#pragma once
// Text that goes into a web address in the Chinese code page: the service's
// search and feedback pages read their query in GBK.

#include <string>
#include <string_view>

// Converts UTF-8 text to GBK and percent-encodes every byte at or above 0x80
// ("%B9%AB"); ASCII stays as it is, "&" and "=" included. A character GBK
// cannot hold, and any byte that is not valid UTF-8, becomes "?".
std::string PercentEncodeGbk(std::string_view utf8);
