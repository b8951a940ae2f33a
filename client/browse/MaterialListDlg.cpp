/*
 * Widget for the list page: one CSortListCtrl whose rows are either title listings or full-text
 * hits, each row carrying its NewsID as item data. Fill and FillFullText build one flat text
 * vector, row after row in column order, plus one id per row. They pass both to SetItems after
 * UseColumns has set the headings for two or three columns. A double-click reads the selected
 * row's NewsID and hands it to the owning reading window's OpenMaterial.
 */
#include "client/browse/MaterialListDlg.h"

#include <QFont>
#include <QVBoxLayout>

#include "client/browse/BrowseTexts.h"
#include "client/browse/ReadingDlg.h"
#include "plinth/core/OleDateTime.h"
#include "plinth/widgets/SortListCtrl.h"

CMaterialListDlg::CMaterialListDlg(CReadingDlg* owner, QWidget* parent)
    : QWidget(parent), m_pOwner(owner) {
    setObjectName(QStringLiteral("MaterialListDlg"));
    m_list = new CSortListCtrl(this);
    m_list->setObjectName(QString::number(browse::IDC_LIST));
    m_list->SetHeadings(QString::fromUtf8(browse::kListHeadings.data(),
                                          static_cast<qsizetype>(browse::kListHeadings.size())));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    connect(m_list, &CSortListCtrl::itemDoubleClicked, this, &CMaterialListDlg::OnDblClk);
}

namespace {
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
}  // namespace

void CMaterialListDlg::UseColumns(bool full_text) {
    // Headings are reset only when the column count differs, so repeated fills of the same kind
    // keep the current headings.
    const int columns = full_text ? 3 : 2;
    if (m_list->GetColumnCount() != columns) {
        m_list->SetHeadings(Q(full_text ? browse::kFullTextListHeadings : browse::kListHeadings));
    }
}

void CMaterialListDlg::FillFullText(const std::vector<CFullTextHit>& hits) {
    UseColumns(true);
    std::vector<QString> texts;
    std::vector<QVariant> ids;
    // The texts are flat, three entries per hit in column order; two hits give six strings for
    // SetItems to split into rows.
    texts.reserve(hits.size() * 3);
    ids.reserve(hits.size());
    for (const CFullTextHit& hit : hits) {
        // The title gets the same leading space as in Fill.
        texts.push_back(QStringLiteral(" ") + Q(hit.Title));
        texts.push_back(QString::fromStdString(GetOleDateTimeText(hit.AddDate)));
        texts.push_back(Q(hit.Snippet));
        ids.push_back(QString::fromStdString(hit.NewsID));
    }
    m_list->SetItems(std::move(texts), std::move(ids));
}

void CMaterialListDlg::Fill(const std::vector<CArticleSummary>& articles) {
    UseColumns(false);
    std::vector<QString> texts;
    std::vector<QVariant> ids;
    texts.reserve(articles.size() * 2);
    ids.reserve(articles.size());
    for (const CArticleSummary& a : articles) {
        QString title = QString::fromUtf8(a.Title.data(), static_cast<qsizetype>(a.Title.size()));
        title.prepend(u' ');
        title.squeeze();  // decoding reserves room for as many characters as bytes
        texts.push_back(std::move(title));
        texts.push_back(QString::fromStdString(GetOleDateTimeText(a.AddDate)));
        ids.push_back(QString::fromStdString(a.NewsID));
    }
    m_list->SetItems(std::move(texts), std::move(ids));
}

void CMaterialListDlg::OnDblClk(int /*index*/) {
    // The list's current selection is read, not the index the signal passed.
    const int selected = m_list->GetSelectedIndex();
    // m_pOwner is a QPointer, so a destroyed reading window reads as null and the click does
    // nothing.
    if (selected < 0 || !m_pOwner) {
        return;
    }
    m_pOwner->OpenMaterial(m_list->GetItemData(selected).toString().toStdString());
}
