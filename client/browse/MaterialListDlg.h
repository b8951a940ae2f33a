#pragma once
// The list page "资料目录": the articles of the selected category or of a
// title search, with their titles and dates, or the hits of a full-text
// search with a snippet beside them. Double-clicking a row opens the
// article. Each row carries the article's NewsID, never a pointer into the
// reading window's data.

#include <QPointer>
#include <QWidget>
#include <vector>

#include "client/store/MaterialStore.h"

class CReadingDlg;
class CSortListCtrl;

class CMaterialListDlg : public QWidget {
    Q_OBJECT
public:
    explicit CMaterialListDlg(CReadingDlg* owner, QWidget* parent = nullptr);

    // Replaces the rows by the listing, in its order: " " + Title, and the date.
    void Fill(const std::vector<CArticleSummary>& articles);
    // Replaces the rows by the hits of a full-text search, best first, with
    // a third column "摘要" holding each hit's snippet.
    void FillFullText(const std::vector<CFullTextHit>& hits);

    CSortListCtrl* List() const { return m_list; }

private:
    void OnDblClk(int index);
    // Sets the columns of a listing (two) or of a full-text search (three).
    void UseColumns(bool full_text);

    CSortListCtrl* m_list;
    QPointer<CReadingDlg> m_pOwner;
};
