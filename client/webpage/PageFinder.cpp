#include "client/webpage/PageFinder.h"

#include <QWebEngineFindTextResult>
#include <QWebEnginePage>

CPageFinder::CPageFinder(QWebEnginePage* page, QObject* parent) : QObject(parent), m_page(page) {
    if (page) {
        connect(page, &QWebEnginePage::findTextFinished, this, &CPageFinder::OnFinished);
    }
}

void CPageFinder::Find(const QString& text, bool backward) {
    if (text.isEmpty()) {
        Stop();
        return;
    }
    const bool fresh = text != m_text;
    m_text = text;
    if (fresh) {
        ClearEngine();  // a new text starts where the page starts
    }
    Start(backward, fresh);
}

void CPageFinder::Refind() {
    if (m_text.isEmpty()) {
        return;
    }
    ClearEngine();
    Start(false, true);
}

void CPageFinder::Stop() {
    m_text.clear();
    m_matches = 0;
    m_current = 0;
    m_busy = false;
    m_anchoring = false;
    ClearEngine();
}

void CPageFinder::SetCaseSensitive(bool on) {
    if (m_caseSensitive == on) {
        return;
    }
    m_caseSensitive = on;
    Refind();
}

void CPageFinder::SetHighlightAll(bool on) {
    if (m_highlightAll == on) {
        return;
    }
    m_highlightAll = on;
    if (m_text.isEmpty() || m_matches == 0) {
        return;
    }
    if (on) {
        // A search that starts in the marked match finds it again and
        // marks all the others with it.
        m_anchoring = false;
        ClearEngine();
        Start(false, true);
    } else if (!m_busy) {
        ClearEngine();
    }
}

void CPageFinder::ClearEngine() {
    if (!m_page) {
        return;
    }
    // The engine answers an empty search at once: that answer is not ours
    // to count (m_ignore passes it over). The current match stays selected.
    ++m_ignore;
    m_page->findText(QString());
    m_ignore = 0;
}

void CPageFinder::Start(bool backward, bool fresh) {
    if (!m_page) {
        return;
    }
    m_backward = backward;
    // Only the current match marked: the engine ended its search after the
    // last step, so this one starts anew from the marked match.
    m_anchoring = !fresh && !m_highlightAll && m_matches > 0;
    m_anchor = m_current;
    QWebEnginePage::FindFlags flags;
    if (m_caseSensitive) {
        flags |= QWebEnginePage::FindCaseSensitively;
    }
    if (backward) {
        flags |= QWebEnginePage::FindBackward;
    }
    m_busy = true;
    // A search still running is answered at once as replaced: passed over.
    ++m_ignore;
    m_page->findText(m_text, flags);
    m_ignore = 0;
}

void CPageFinder::OnFinished(const QWebEngineFindTextResult& result) {
    if (m_ignore > 0 || !m_busy || m_text.isEmpty()) {
        return;
    }
    if (m_anchoring) {
        m_anchoring = false;
        if (result.numberOfMatches() > 0 && result.activeMatch() == m_anchor) {
            // Found the marked match again: now the step itself.
            QWebEnginePage::FindFlags flags;
            if (m_caseSensitive) {
                flags |= QWebEnginePage::FindCaseSensitively;
            }
            if (m_backward) {
                flags |= QWebEnginePage::FindBackward;
            }
            ++m_ignore;
            m_page->findText(m_text, flags);
            m_ignore = 0;
            return;
        }
    }
    m_busy = false;
    m_matches = result.numberOfMatches();
    m_current = m_matches > 0 ? result.activeMatch() : 0;
    if (!m_highlightAll && m_matches > 0) {
        ClearEngine();
    }
    emit found(m_current, m_matches);
}
