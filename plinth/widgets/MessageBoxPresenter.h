#pragma once
// Shows the programs' message boxes as Qt message boxes, on the GUI thread
// even when asked from a worker thread (the asking thread waits for the
// answer).

#include "plinth/core/MessageBox.h"

class QString;
class QWidget;

class CQMessageBoxPresenter : public IMessagePresenter {
public:
    // Where a box stands: over the given parent (none: a top-level box), or
    // over whichever window is active when the box is shown.
    enum class Over { Parent, ActiveWindow };

    // Boxes are owned by the parent when given (none: top-level boxes).
    explicit CQMessageBoxPresenter(QWidget* parent = nullptr) : m_parent(parent) {}
    explicit CQMessageBoxPresenter(Over over) : m_over(over) {}

    int Show(std::string_view text, std::string_view caption, MsgIcon icon,
             MsgButtons buttons) override;

    // The least width of a box whose caption is the text: the caption shows
    // whole in the title bar.
    static int CaptionWidth(const QWidget& box, const QString& caption);

private:
    int ShowHere(std::string_view text, std::string_view caption, MsgIcon icon, MsgButtons buttons);

    QWidget* m_parent = nullptr;
    Over m_over = Over::Parent;
};
