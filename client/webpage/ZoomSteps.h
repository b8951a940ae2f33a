#pragma once
// The zoom levels of a page, in percent: the steps browsers use, from 50 %
// to 300 %. Ctrl + and Ctrl - (and Ctrl with the wheel) move one step;
// Ctrl 0 goes back to 100 %.

#include <algorithm>
#include <array>

namespace zoom {

inline constexpr std::array<int, 13> kSteps = {50,  67,  75,  80,  90,  100, 110,
                                               125, 150, 175, 200, 250, 300};
inline constexpr int kDefault = 100;
inline constexpr int kMin = kSteps.front();
inline constexpr int kMax = kSteps.back();

// The step above the level (a level between two steps goes to the upper
// one); the largest step stays.
constexpr int StepUp(int percent) {
    for (int step : kSteps) {
        if (step > percent) {
            return step;
        }
    }
    return kMax;
}

// The step below the level; the smallest step stays.
constexpr int StepDown(int percent) {
    for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it) {
        if (*it < percent) {
            return *it;
        }
    }
    return kMin;
}

// A level read from the profile: the nearest step, or the default for a
// value that is no level at all.
constexpr int Sanitize(int percent) {
    if (percent <= 0) {
        return kDefault;
    }
    int best = kSteps.front();
    for (int step : kSteps) {
        const int d = step > percent ? step - percent : percent - step;
        const int b = best > percent ? best - percent : percent - best;
        if (d < b) {
            best = step;
        }
    }
    return best;
}

}  // namespace zoom
