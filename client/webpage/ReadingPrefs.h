#pragma once
// What the pages remember in the application profile: the zoom level of
// the article pages, the reading theme, and the zoom level of each web
// site. Read at each use, written as soon as the user changes them.

#include <QString>
#include <QUrl>

#include "client/webpage/ReadingTheme.h"

namespace prefs {

// The level of every article page, in percent (100 when not set).
int ArticleZoom();
void SetArticleZoom(int percent);

ReadingTheme Theme();
void SetTheme(ReadingTheme theme);

// How many article pages stay live, the one in front included: the
// others, least recently shown first, are discarded and load again when
// shown. Profile key Reading/LiveArticlePages; a number below the least or
// above the most counts as that bound, anything else as the default.
inline constexpr int kDefaultLiveArticlePages = 5;
inline constexpr int kMinLiveArticlePages = 1;
inline constexpr int kMaxLiveArticlePages = 50;
int LiveArticlePages();
void SetLiveArticlePages(int pages);

// The site of an address: its host, with the port when one is given;
// empty for an address that has no host (a local file, a document).
QString SiteOf(const QUrl& url);
// The level of a web site, in percent (100 when not set).
int SiteZoom(const QString& site);
// The default level is not kept: the site's entry goes.
void SetSiteZoom(const QString& site, int percent);

}  // namespace prefs
