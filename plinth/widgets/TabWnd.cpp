/*
 * Turns a QTabWidget into a page window whose first page cannot be closed. Every close path (the
 * tab's close button, a middle click on the tab bar, Ctrl+W) runs through RequestClosePage. That
 * method only emits closePageRequested, leaving removal to the owner through RemovePage.
 */
#include "plinth/widgets/TabWnd.h"

#include <QMouseEvent>
#include <QShortcut>
#include <QTabBar>

CTabWnd::CTabWnd(QWidget* parent) : QTabWidget(parent) {
    setTabsClosable(true);
    setMovable(false);
    setDocumentMode(false);
    // Lets eventFilter see mouse releases on the tab bar, for the middle-click close.
    tabBar()->installEventFilter(this);
    // The close buttons go through RequestClosePage so that its index check covers them too.
    connect(this, &QTabWidget::tabCloseRequested, this, &CTabWnd::RequestClosePage);

    auto shortcut = [this](const QKeySequence& keys, auto&& slot) {
        // Wherever the focus is in the window (a search box beside the
        // tabs included), while the tab window is shown.
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_W), [this] { RequestClosePage(currentIndex()); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] {
        if (count() > 0) {
            // Wraps round: with three pages, index 2 goes to (2 + 1) % 3 = 0.
            setCurrentIndex((currentIndex() + 1) % count());
        }
    });
    // Ctrl+Shift+Tab may arrive as Backtab or as Tab with Shift, so both sequences are bound.
    // Adding count() keeps the sum non-negative: index 0 of three pages goes to (0 + 2) % 3 = 2.
    for (QKeyCombination back :
         {Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, Qt::CTRL | Qt::SHIFT | Qt::Key_Tab})
        shortcut(QKeySequence(back), [this] {
            if (count() > 0) {
                setCurrentIndex((currentIndex() + count() - 1) % count());
            }
        });
}

int CTabWnd::AddPage(QWidget* page, int /*image*/, int /*flags*/) {
    // A null page gives -1; the title stays empty until SetPageTitle.
    return page ? addTab(page, QString()) : -1;
}

void CTabWnd::tabInserted(int index) {
    QTabWidget::tabInserted(index);
    if (index == 0) {
        // The permanent page shows no close button.
        tabBar()->setTabButton(0, QTabBar::RightSide, nullptr);
        tabBar()->setTabButton(0, QTabBar::LeftSide, nullptr);
    }
}

bool CTabWnd::SetPageTitle(int index, const QString& title) {
    if (index < 0 || index >= count()) {
        return false;
    }
    setTabText(index, title);
    setTabToolTip(index, title);
    return true;
}

bool CTabWnd::SetCurPage(int index) {
    if (index < 0 || index >= count()) {
        return false;
    }
    setCurrentIndex(index);
    return true;
}

bool CTabWnd::SetCurPage(QWidget* page) {
    return SetCurPage(indexOf(page));
}

bool CTabWnd::RemovePage(QWidget* page) {
    const int index = indexOf(page);
    if (index < 0) {
        return false;
    }
    removeTab(index);
    return true;
}

void CTabWnd::RequestClosePage(int index) {
    // Index 0 is the permanent page. An index of -1 comes from Ctrl+W with no pages, or from a
    // click beside every tab.
    if (index <= 0 || index >= count()) {
        return;
    }
    emit closePageRequested(widget(index));
}

bool CTabWnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tabBar() && event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::MiddleButton) {
            RequestClosePage(tabBar()->tabAt(me->position().toPoint()));
            // The release is consumed even when it hits no tab.
            return true;
        }
    }
    return QTabWidget::eventFilter(watched, event);
}
