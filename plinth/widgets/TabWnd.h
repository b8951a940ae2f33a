#pragma once
// A window of tabbed pages. Page 0 is permanent; every later page has a close
// button on its tab, closes on a middle click and with Ctrl+W; Ctrl+Tab and
// Ctrl+Shift+Tab move between the pages. The keys work anywhere in the tab
// window's window while it is shown. The tab window never destroys a page
// itself: a close request is the signal closePageRequested, on which the
// owner removes the page (RemovePage) and destroys it.

#include <QTabWidget>

class CTabWnd : public QTabWidget {
    Q_OBJECT
public:
    explicit CTabWnd(QWidget* parent = nullptr);

    // Adds the page as the last tab (the other two arguments are kept for
    // the callers' sake); returns its index.
    int AddPage(QWidget* page, int image = -1, int flags = 0);
    bool SetPageTitle(int index, const QString& title);
    bool SetCurPage(int index);
    bool SetCurPage(QWidget* page);
    // Removes the page's tab; the page window is left to the caller.
    bool RemovePage(QWidget* page);
    int GetPageCount() const { return count(); }

    // Asks the owner to close the page at the index; nothing for page 0.
    void RequestClosePage(int index);

signals:
    // The user asked to close the page (never page 0).
    void closePageRequested(QWidget* page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void tabInserted(int index) override;
};
