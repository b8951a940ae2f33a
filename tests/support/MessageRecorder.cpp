/*
 * Show keeps the box in entries and its text and icon in the parallel lists, shows nothing, and
 * returns the preset answer.
 */
#include "tests/support/MessageRecorder.h"

namespace zel_test {

int CMessageRecorder::Show(std::string_view text, std::string_view caption, MsgIcon icon,
                           MsgButtons buttons) {
    entries.push_back({std::string(text), std::string(caption), icon, buttons});
    texts.emplace_back(text);
    icons.push_back(icon);
    return answer;
}

}  // namespace zel_test
