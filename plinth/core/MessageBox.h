#pragma once
// The one way the programs talk to the user in a message box. The widget
// layer installs a presenter that shows a real dialog; without one (tools,
// headless runs) the text goes to stderr. Tests install a recorder.

#include <string>
#include <string_view>

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, OkCancel, YesNo };
// Answers, with the values of the classic dialog results.
enum MsgResult { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

inline constexpr std::string_view kDefaultMessageCaption = "考试知行匣";

class IMessagePresenter {
public:
    virtual ~IMessagePresenter() = default;
    virtual int Show(std::string_view text, std::string_view caption, MsgIcon icon,
                     MsgButtons buttons) = 0;
};

// Shows a message box; returns the button chosen (IDOK and so on).
int ShowMessageBox(std::string_view text, std::string_view caption = kDefaultMessageCaption,
                   MsgIcon icon = MsgIcon::None, MsgButtons buttons = MsgButtons::Ok);

// Installs a presenter for the process (null restores the stderr default) and
// returns the previous one. The caller keeps ownership.
IMessagePresenter* SetMessagePresenter(IMessagePresenter* presenter);

// Installs a presenter for the lifetime of the guard.
class CScopedMessagePresenter {
public:
    explicit CScopedMessagePresenter(IMessagePresenter* p) : m_prev(SetMessagePresenter(p)) {}
    ~CScopedMessagePresenter() { SetMessagePresenter(m_prev); }
    CScopedMessagePresenter(const CScopedMessagePresenter&) = delete;
    CScopedMessagePresenter& operator=(const CScopedMessagePresenter&) = delete;

private:
    IMessagePresenter* m_prev;
};
