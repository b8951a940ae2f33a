#pragma once
// A window of tabbed pages. Page 0 is permanent; every later page has a close
// button on its tab, closes on a middle click and with Ctrl+W; Ctrl+Tab and
// Ctrl+Shift+Tab move between the pages. The keys work anywhere in the tab
// window's window while it is shown. The tab window never destroys a
// page itself: a close request goes to the owner's callback, which removes
// the page (RemovePage) and destroys it.

#include <QTabWidget>
#include <functional>

class CTabWnd : public QTabWidget {
    Q_OBJECT
public:
    // Called with the caller pointer and the page the user asked to close.
    using ClosePageCallback = std::function<void(void* caller, QWidget* page)>;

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

    void SetCallBackCallerThis(void* caller) { m_caller = caller; }
    void SetClosePageCallback(ClosePageCallback callback) { m_onClose = std::move(callback); }

    // Asks the owner to close the page at the index; nothing for page 0.
    void RequestClosePage(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void tabInserted(int index) override;

private:
    void* m_caller = nullptr;
    ClosePageCallback m_onClose;
};
