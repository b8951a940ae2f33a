#pragma once
// Generated study material for the benchmarks: titles of 10-40 Chinese
// characters, bodies of about 4 KB of HTML with site-relative images.

#include <cstdint>
#include <string>
#include <vector>

struct CGenArticle {
    std::string id, cls, date, title, content;
};

// The two-character keyword that about 0.5 % of the titles contain.
inline constexpr const char* kBenchKeyword = "考点";

// `count` articles with identifiers prefix + eight digits. When `categories`
// is 500, category C0000 holds a tenth of them, C0001 a hundredth, and the
// other 498 share the rest.
std::vector<CGenArticle> GenerateArticles(int count, const std::string& id_prefix = "N",
                                          uint32_t seed = 42);

// Article-like HTML of about `bytes` bytes with one tag per ~500 bytes,
// half of them images and half links, site-relative.
std::string GenerateHtml(size_t bytes, uint32_t seed = 7);

// Peak resident memory of this process so far (VmHWM), in kB.
long PeakRssKb();
