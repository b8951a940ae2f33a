#pragma once
// Finding text in a browser page with the engine's own search (Chinese
// included): the count of matches and the place of the current one, moving
// forward and back, case-sensitive or not (for Latin letters), and every
// match highlighted or only the current one. The find bar and the reading
// window's highlight of a searched term both go through it.

#include <QObject>
#include <QPointer>
#include <QString>

class QWebEnginePage;
class QWebEngineFindTextResult;

class CPageFinder : public QObject {
    Q_OBJECT
public:
    explicit CPageFinder(QWebEnginePage* page, QObject* parent = nullptr);

    // Searches the text from the start of the page (a new text) or moves to
    // its next (or previous) match. An empty text clears the search.
    void Find(const QString& text, bool backward = false);
    // Searches the current text again from the start (a new document, a
    // changed option); nothing while there is no text.
    void Refind();
    // Searches the current text again from the start and moves on to the
    // match at this place (from 1), as on a page that came back after it
    // was let go; the first match when there are fewer now.
    void RefindAt(int current);
    // Clears the highlights and forgets the text.
    void Stop();

    void SetCaseSensitive(bool on);
    bool CaseSensitive() const { return m_caseSensitive; }
    // Off: only the current match stays marked (as the selection).
    void SetHighlightAll(bool on);
    bool HighlightAll() const { return m_highlightAll; }

    QString Text() const { return m_text; }
    // The matches of the last finished search and the place (from 1) of the
    // current one; 0 and 0 before any and when nothing matched.
    int Matches() const { return m_matches; }
    int Current() const { return m_current; }
    // True while a search has not answered yet.
    bool Busy() const { return m_busy; }

signals:
    // A search has finished (its count and current place are set).
    void found(int current, int matches);

private:
    // Asks the engine: a fresh search (from the start of the page), or its
    // next or previous match.
    void EngineFind(bool backward);
    void OnFinished(const QWebEngineFindTextResult& result);
    void ClearEngine();
    // Only the current match marked: the engine's marks go, the match
    // becomes the page's selection (found from the page's start).
    void MarkCurrentOnly();
    void Done();

    QPointer<QWebEnginePage> m_page;
    QString m_text;
    bool m_caseSensitive = false;
    bool m_highlightAll = true;
    bool m_backward = false;
    int m_matches = 0;
    int m_current = 0;
    bool m_busy = false;
    // Set while the engine is called: what it answers at once belongs to a
    // search that was replaced or to clearing, and is passed over.
    bool m_calling = false;
    // The match a fresh search is to end on (marking every match again
    // where the user was); 0: wherever the engine starts.
    int m_target = 0;
    // Counts the selections asked of the page: only the latest answer
    // counts.
    quint64 m_serial = 0;
};
