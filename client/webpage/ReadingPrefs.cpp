/*
 * Reads and writes the reading preferences in an INI profile. Each call opens its own QSettings on
 * the profile path and drops it on return, so no settings object is held between calls. Zoom
 * levels pass through zoom::Sanitize when read and when written, and the number of live pages
 * passes through std::clamp. Themes are stored as the theme module's profile words. Each site's
 * zoom is a key under the WebZoom group, named after the host and port that SiteOf gives.
 */
#include "client/webpage/ReadingPrefs.h"

#include <QSettings>
#include <algorithm>
#include <memory>

#include "client/webpage/ZoomSteps.h"
#include "resources/SiteHosts.h"

namespace prefs {
namespace {
constexpr const char* kArticleZoomKey = "Reading/ArticleZoom";
constexpr const char* kThemeKey = "Reading/Theme";
constexpr const char* kLivePagesKey = "Reading/LiveArticlePages";
constexpr const char* kSiteZoomGroup = "WebZoom";

std::unique_ptr<QSettings> Profile() {
    return std::make_unique<QSettings>(QString::fromStdString(GetAppProfilePath()),
                                       QSettings::IniFormat);
}

// A missing or non-numeric value fails toInt and gives the default level; any number is passed
// through zoom::Sanitize.
int ReadZoom(const QString& key) {
    bool ok = false;
    const int value = Profile()->value(key).toInt(&ok);
    return ok ? zoom::Sanitize(value) : zoom::kDefault;
}

// "/" separates groups in a profile key: a site name keeps none.
QString SiteKey(const QString& site) {
    // Both kinds of slash are replaced, so a site such as "host/x" becomes the single key
    // "WebZoom/host_x" rather than a nested group.
    QString name = site;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return QLatin1String(kSiteZoomGroup) + QLatin1Char('/') + name;
}
}  // namespace

int ArticleZoom() {
    return ReadZoom(QLatin1String(kArticleZoomKey));
}

void SetArticleZoom(int percent) {
    Profile()->setValue(QLatin1String(kArticleZoomKey), zoom::Sanitize(percent));
}

ReadingTheme Theme() {
    return theme::FromProfileName(Profile()->value(QLatin1String(kThemeKey)).toString());
}

void SetTheme(ReadingTheme theme) {
    Profile()->setValue(QLatin1String(kThemeKey), theme::ProfileName(theme));
}

int LiveArticlePages() {
    bool ok = false;
    // Read the same way as a zoom level, but clamped: 80 reads as 50, 0 as 1, and a missing or
    // non-numeric value gives 5.
    const int value = Profile()->value(QLatin1String(kLivePagesKey)).toInt(&ok);
    return ok ? std::clamp(value, kMinLiveArticlePages, kMaxLiveArticlePages)
              : kDefaultLiveArticlePages;
}

void SetLiveArticlePages(int pages) {
    Profile()->setValue(QLatin1String(kLivePagesKey),
                        std::clamp(pages, kMinLiveArticlePages, kMaxLiveArticlePages));
}

QString SiteOf(const QUrl& url) {
    const QString host = url.host().toLower();
    // Only http and https addresses with a host have a site; any other gives an empty site, which
    // SiteZoom and SetSiteZoom treat as having no stored level.
    if (host.isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        return {};
    }
    return url.port() > 0 ? host + QLatin1Char(':') + QString::number(url.port()) : host;
}

int SiteZoom(const QString& site) {
    return site.isEmpty() ? zoom::kDefault : ReadZoom(SiteKey(site));
}

void SetSiteZoom(const QString& site, int percent) {
    if (site.isEmpty()) {
        return;
    }
    auto profile = Profile();
    const int level = zoom::Sanitize(percent);
    // The default level removes the entry instead of storing 100, so the group holds only levels
    // away from the default; SiteZoom reads a missing key as the default.
    if (level == zoom::kDefault) {
        profile->remove(SiteKey(site));
    } else {
        profile->setValue(SiteKey(site), level);
    }
}

}  // namespace prefs
