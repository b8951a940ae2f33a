/*
 * Maps the reading themes to their menu names and profile words, and builds for night and sepia a
 * style sheet for the screen only that overrides the article's colours with !important rules.
 * ApplyScript wraps that sheet in a script that inserts, updates or removes one style element with
 * a fixed id as the last child of the document's root. Running it again therefore replaces the
 * previous theme rather than adding a second sheet. The day theme has an empty sheet, which the
 * script turns into removing the element.
 */
#include "client/webpage/ReadingTheme.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace theme {
namespace {
// The style element's id: the document's own elements never use the
// prefix.
constexpr const char* kStyleId = "zel-reading-theme";

// Red text of an article (its title, the marks of key points) stays red,
// in a red that reads on the dark page.
constexpr const char* kRedSelectors =
    "body > div > center:first-child > font,"
    "font[color=\"#ff0000\" i], font[color=\"red\" i], font[color=\"#f00\" i],"
    "font[color=\"#cc0000\" i], font[color=\"#ff0033\" i],"
    "[style*=\"color:red\" i], [style*=\"color: red\" i],"
    "[style*=\"color:#ff0000\" i], [style*=\"color: #ff0000\" i],"
    "[style*=\"color:#f00\" i], [style*=\"color: #f00\" i],"
    "[style*=\"color:rgb(255, 0, 0)\" i], [style*=\"color: rgb(255, 0, 0)\" i]";

// The night theme's page, text, link, red and rule colours, and the sepia page, text and rule
// colours, filled into the style sheets' numbered places.
constexpr const char* kNightPage = "#1e2227";
constexpr const char* kNightText = "#c9cdd3";
constexpr const char* kNightLink = "#7fb0ff";
constexpr const char* kNightRed = "#ff7b72";
constexpr const char* kNightRule = "#4b5263";
constexpr const char* kSepiaPage = "#f4ecd8";
constexpr const char* kSepiaText = "#433422";
constexpr const char* kSepiaRule = "#c8b99a";
}  // namespace

// Day is handled after the switch, so a value outside the three enumerators also shows the day
// name; ProfileName does the same.
QString DisplayName(ReadingTheme theme) {
    switch (theme) {
        case ReadingTheme::Night:
            return QStringLiteral("夜间");
        case ReadingTheme::Sepia:
            return QStringLiteral("护眼");
        case ReadingTheme::Day:
            break;
    }
    return QStringLiteral("日间");
}

QString ProfileName(ReadingTheme theme) {
    switch (theme) {
        case ReadingTheme::Night:
            return QStringLiteral("night");
        case ReadingTheme::Sepia:
            return QStringLiteral("sepia");
        case ReadingTheme::Day:
            break;
    }
    return QStringLiteral("day");
}

ReadingTheme FromProfileName(const QString& name) {
    // Trimmed and lowered first, so " Night " reads as night; any other word, including what an
    // unset key reads as, is the day theme.
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("night")) {
        return ReadingTheme::Night;
    }
    if (n == QLatin1String("sepia")) {
        return ReadingTheme::Sepia;
    }
    return ReadingTheme::Day;
}

QString StyleSheet(ReadingTheme theme) {
    switch (theme) {
        // One arg call fills %1 to %6 with six strings. The red selectors' rule comes after "body
        // *" and is at least as specific, so for matching elements its colour wins over the
        // inherited text colour.
        case ReadingTheme::Night:
            // Every element takes the page's text colour and lets the dark
            // page show through; links and reds keep their meaning.
            return QStringLiteral(
                       "@media screen {"
                       "html, body { background-color: %1 !important; color: %2 !important; }"
                       "body * { background-color: transparent !important;"
                       " color: inherit !important; border-color: %5 !important; }"
                       "a:link, a:visited, a:link *, a:visited * { color: %3 !important; }"
                       "%6 { color: %4 !important; }"
                       "hr { border-color: %5 !important; background-color: %5 !important; }"
                       "}")
                .arg(QLatin1String(kNightPage), QLatin1String(kNightText),
                     QLatin1String(kNightLink), QLatin1String(kNightRed), QLatin1String(kNightRule),
                     QLatin1String(kRedSelectors));
        // Only the page background and the default text colour change; every element's background
        // goes transparent so the cream shows through.
        case ReadingTheme::Sepia:
            // The article's own text colours stay: they read on cream.
            return QStringLiteral(
                       "@media screen {"
                       "html, body { background-color: %1 !important; color: %2 !important; }"
                       "body * { background-color: transparent !important; }"
                       "hr { border-color: %3 !important; }"
                       "}")
                .arg(QLatin1String(kSepiaPage), QLatin1String(kSepiaText),
                     QLatin1String(kSepiaRule));
        case ReadingTheme::Day:
            break;
    }
    return {};
}

// In the script, apply returns false while document.documentElement does not exist yet, as it may
// not at document creation. A MutationObserver on the document then retries on each change of its
// children and disconnects after the first success. The DOMContentLoaded listener applies once
// more, so the style element moves back to be the root's last child if parsing put elements after
// it.
QString ApplyScript(ReadingTheme theme) {
    // A JSON document needs an array or object at the top, so the sheet is wrapped in a one-item
    // list; the JSON text escapes quotes, backslashes and line breaks, and the script reads item
    // [0].
    const QString css = QString::fromUtf8(
        QJsonDocument::fromVariant(QVariantList{StyleSheet(theme)}).toJson(QJsonDocument::Compact));
    // css is a JSON array of one string: a safe literal for the script.
    return QStringLiteral(
               "(function () {"
               "var css = %1[0], id = '%2';"
               "function apply() {"
               "  var root = document.documentElement; if (!root) { return false; }"
               "  var s = document.getElementById(id);"
               "  if (!css) { if (s) { s.remove(); } return true; }"
               "  if (!s) { s = document.createElement('style'); s.id = id; }"
               "  s.textContent = css;"
               "  if (s.parentNode !== root || s !== root.lastElementChild) { root.appendChild(s); "
               "}"
               "  return true;"
               "}"
               "if (!apply()) {"
               "  new MutationObserver(function (m, o) { if (apply()) { o.disconnect(); } })"
               "    .observe(document, {childList: true});"
               "}"
               "document.addEventListener('DOMContentLoaded', apply);"
               "})();")
        .arg(css, QLatin1String(kStyleId));
}

}  // namespace theme
