#pragma once
// Shows the programs' message boxes as QMessageBox, on the GUI thread even
// when asked from a worker thread (the asking thread waits for the answer).

#include "plinth/core/MessageBox.h"

class CQtMessagePresenter : public IMessagePresenter {
public:
    int Show(std::string_view text, std::string_view caption, MsgIcon icon,
             MsgButtons buttons) override;
};
