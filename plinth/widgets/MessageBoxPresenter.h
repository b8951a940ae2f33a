#pragma once
// Shows the program's message boxes as Qt message boxes.

#include "plinth/core/MessageBox.h"

class QWidget;

class CQMessageBoxPresenter : public IMessagePresenter {
public:
    // Boxes are owned by the parent when given (none: top-level boxes).
    explicit CQMessageBoxPresenter(QWidget* parent = nullptr) : m_parent(parent) {}
    int Show(std::string_view text, std::string_view caption, MsgIcon icon,
             MsgButtons buttons) override;

private:
    QWidget* m_parent;
};
