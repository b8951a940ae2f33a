#pragma once
// The text a reader sees in an article's HTML: what the full-text index
// holds and what a search result's snippet is cut from.

#include <string>
#include <string_view>

// The visible text of an HTML fragment. Tags, comments, declarations and the
// contents of <script> and <style> are left out; character entities (named
// and numeric) are decoded. The end of a block (p, div, br, td, li, tr,
// h1-h6 and a few more) becomes a line break, so that the text of two
// blocks never runs together; inline tags join their text as it is shown.
// Invalid UTF-8 is kept byte for byte (the tokenizer skips it).
std::string ExtractVisibleText(std::string_view html);
