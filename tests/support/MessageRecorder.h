#pragma once
// Records every message box instead of showing it.

#include <string>
#include <string_view>
#include <vector>

#include "plinth/core/MessageBox.h"

namespace zel_test {

class CMessageRecorder : public IMessagePresenter {
public:
    struct Entry {
        std::string text;
        std::string caption;
        MsgIcon icon;
        MsgButtons buttons;
    };
    int Show(std::string_view text, std::string_view caption, MsgIcon icon,
             MsgButtons buttons) override;

    std::vector<Entry> entries;
    // The texts and icons of the entries, in order.
    std::vector<std::string> texts;
    std::vector<MsgIcon> icons;
    // What every message box answers.
    int answer = IDOK;
};

}  // namespace zel_test
