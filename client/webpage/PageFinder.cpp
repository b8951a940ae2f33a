/*
 * Turns QWebEnginePage::findText into a search with a current place and a count. With
 * highlight-all on, the engine marks and steps through the matches, and OnFinished takes its count
 * and active match; with it off, the place is kept here and MarkCurrentOnly selects the n-th match
 * by script. m_busy marks an answer still awaited, m_serial makes a script callback that a later
 * call has overtaken do nothing, and m_calling drops any findTextFinished that arrives while
 * findText is still being called. A completed search ends in Done, which emits found(current,
 * matches).
 */
#include "client/webpage/PageFinder.h"

#include <QJsonDocument>
#include <QVariantList>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <algorithm>

CPageFinder::CPageFinder(QWebEnginePage* page, QObject* parent) : QObject(parent), m_page(page) {
    // Without a page nothing is connected and the engine calls return at once, so a search then
    // emits no found.
    if (page) {
        connect(page, &QWebEnginePage::findTextFinished, this, &CPageFinder::OnFinished);
    }
}

void CPageFinder::Find(const QString& text, bool backward) {
    if (text.isEmpty()) {
        Stop();
        return;
    }
    if (text != m_text) {
        // A new text starts where the page starts.
        m_text = text;
        Refind();
        return;
    }
    if (m_highlightAll) {
        // The engine steps from its own active match; m_target 0 means no place to steer towards.
        m_target = 0;
        EngineFind(backward);
        return;
    }
    // Only the current match marked: the place moves here, the page marks
    // it.
    if (m_matches > 0) {
        // Wraps both ways: with 5 matches, backward from 1 gives (1 + 5 - 2) % 5 + 1 = 5, and
        // forward from 5 gives 5 % 5 + 1 = 1.
        m_current =
            backward ? (m_current + m_matches - 2) % m_matches + 1 : m_current % m_matches + 1;
        MarkCurrentOnly();
    } else {
        // No matches to move between, so the count is reported again at once.
        emit found(0, 0);
    }
}

void CPageFinder::Refind() {
    if (m_text.isEmpty()) {
        return;
    }
    // The old engine search is dropped before the new one, so its answer counts from the first
    // match.
    ClearEngine();
    m_target = 0;
    EngineFind(false);
}

void CPageFinder::RefindAt(int current) {
    if (m_text.isEmpty()) {
        return;
    }
    ClearEngine();
    // A negative place becomes 0, so the first answer is taken as it is.
    m_target = std::max(current, 0);
    EngineFind(false);
}

void CPageFinder::Stop() {
    m_text.clear();
    m_matches = 0;
    m_current = 0;
    m_target = 0;
    m_busy = false;
    // Invalidates the serial a pending MarkCurrentOnly script holds, so its callback no longer
    // calls Done.
    ++m_serial;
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
    // While m_busy, OnFinished reads m_highlightAll when the answer arrives.
    if (m_text.isEmpty() || m_matches == 0 || m_busy) {
        return;  // a search under way takes the choice when it answers
    }
    if (on) {
        // Every match marked again, the user's place kept.
        const int target = m_current;
        ClearEngine();
        m_target = target;
        EngineFind(false);
    } else {
        ClearEngine();
        MarkCurrentOnly();
    }
}

void CPageFinder::ClearEngine() {
    if (!m_page) {
        return;
    }
    m_calling = true;
    m_page->findText(QString());
    m_calling = false;
}

void CPageFinder::EngineFind(bool backward) {
    if (!m_page) {
        return;
    }
    QWebEnginePage::FindFlags flags;
    if (m_caseSensitive) {
        flags |= QWebEnginePage::FindCaseSensitively;
    }
    if (backward) {
        flags |= QWebEnginePage::FindBackward;
    }
    m_busy = true;
    ++m_serial;
    m_calling = true;
    m_page->findText(m_text, flags);
    m_calling = false;
}

void CPageFinder::OnFinished(const QWebEngineFindTextResult& result) {
    // Skips answers that arrive during a call, after Stop, or when no search is awaited.
    if (m_calling || !m_busy || m_text.isEmpty()) {
        return;
    }
    m_matches = result.numberOfMatches();
    m_current = m_matches > 0 ? result.activeMatch() : 0;
    // A target beyond the count, as on a page that lost matches, is given up and the engine's
    // place is kept.
    if (m_target > 0 && m_target <= m_matches && m_current != m_target) {
        EngineFind(false);  // on towards the user's place
        return;
    }
    m_target = 0;
    if (!m_highlightAll && m_matches > 0) {
        // The engine's marks go, and the script marks only m_current.
        ClearEngine();
        MarkCurrentOnly();
        return;
    }
    Done();
}

void CPageFinder::MarkCurrentOnly() {
    if (!m_page) {
        return;
    }
    m_busy = true;
    // The callback compares this serial to tell whether a later call has overtaken the script.
    const quint64 serial = ++m_serial;
    // The page's own search of the program's world (the article's scripts
    // never run) selects the n-th match from the start and shows it.
    const QString args = QString::fromUtf8(
        QJsonDocument::fromVariant(QVariantList{m_text, m_caseSensitive, m_current})
            .toJson(QJsonDocument::Compact));
    // Runs window.find a[2] times forward without wrapping; with a[2] 0 the selection is only
    // cleared.
    const QString script = QStringLiteral(
                               "(function (a) {"
                               "var s = getSelection(); s.removeAllRanges();"
                               "for (var i = 0; i < a[2]; ++i) {"
                               "  if (!window.find(a[0], a[1], false, false)) { return false; }"
                               "}"
                               "return true; })(%1)")
                               .arg(args);
    // The callback may run after the finder is destroyed; the QPointer then reads null.
    QPointer<CPageFinder> self(this);
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                          [self, serial](const QVariant&) {
                              if (self && self->m_serial == serial) {
                                  self->Done();
                              }
                          });
}

void CPageFinder::Done() {
    // Cleared before the emit, so a slot that starts a new search sees no search awaited.
    m_busy = false;
    emit found(m_current, m_matches);
}
