#pragma once
// The reading themes of article pages: day (the article's own colours),
// night (light text on a dark page) and sepia (dark brown on cream). The
// viewer sets the colours with a style sheet of its own, for the screen
// only: the stored article never changes, and printing shows the day look.

#include <QString>
#include <array>

enum class ReadingTheme { Day = 0, Night = 1, Sepia = 2 };

namespace theme {

inline constexpr std::array<ReadingTheme, 3> kAll = {ReadingTheme::Day, ReadingTheme::Night,
                                                     ReadingTheme::Sepia};

// The name the user sees: "日间", "夜间", "护眼".
QString DisplayName(ReadingTheme theme);
// The word kept in the profile ("day", "night", "sepia") and back; an
// unknown word is the day theme.
QString ProfileName(ReadingTheme theme);
ReadingTheme FromProfileName(const QString& name);

// The style sheet of the theme (empty for the day theme), inside
// "@media screen".
QString StyleSheet(ReadingTheme theme);
// A script, for the program's own world, that puts the theme's style
// sheet into the document (or takes it out), now or as soon as the
// document has its root element.
QString ApplyScript(ReadingTheme theme);

}  // namespace theme
