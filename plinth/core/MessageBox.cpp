/*
 * Routes each message box through the presenter installed for the process, and otherwise prints it
 * to stderr with a fixed answer. SetMessagePresenter and ShowMessageBox swap and read the
 * presenter pointer atomically.
 */
#include "plinth/core/MessageBox.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<IMessagePresenter*>& Presenter() {
    static std::atomic<IMessagePresenter*> presenter{nullptr};
    return presenter;
}
}  // namespace

int ShowMessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                   MsgButtons buttons) {
    if (IMessagePresenter* p = Presenter().load()) {
        return p->Show(text, caption, icon, buttons);
    }
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    // Without a presenter, YesNo answers IDNO and OkCancel answers IDCANCEL, the refusing button;
    // Ok falls through to IDOK.
    switch (buttons) {
        case MsgButtons::YesNo:
            return IDNO;
        case MsgButtons::OkCancel:
            return IDCANCEL;
        case MsgButtons::Ok:
            break;
    }
    return IDOK;
}

IMessagePresenter* SetMessagePresenter(IMessagePresenter* presenter) {
    return Presenter().exchange(presenter);
}
