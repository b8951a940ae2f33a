/*
 * Modal dialog that lists the reading window's history or favourite records and hands a chosen
 * NewsID back to it. The constructor places the list and three buttons at template positions. The
 * first show runs OnInitDialog, which sets the mode's caption, font and rows, then widens the
 * dialog to fit the columns. FillList reads whichever record set matches the mode. OnGoTo and
 * OnDelete read the selected row's NewsID from its item data and call the owner's OpenMaterialById
 * or RemoveFavorite, while m_nSelected follows the list's selection and decides whether GoTo and
 * Delete are enabled.
 */
#include "client/browse/HistoryFavDlg.h"

#include <QPushButton>
#include <QScrollBar>
#include <algorithm>

#include "client/browse/BrowseTexts.h"
#include "client/browse/ReadingDlg.h"
#include "material/TableRecords.h"
#include "plinth/core/MessageBox.h"
#include "plinth/core/OleDateTime.h"
#include "plinth/widgets/DialogUnits.h"
#include "plinth/widgets/SortListCtrl.h"

namespace {
// Decodes with the view's explicit length, so the view needs no terminating zero.
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QPushButton* MakeButton(const char* text, int id, QWidget* parent, QRect geometry) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString::number(id));
    // No button is the default one, so Enter clicks none of them.
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setGeometry(geometry);
    return b;
}
}  // namespace

CHistoryFavDlg::CHistoryFavDlg(int mode, CReadingDlg* owner)
    : QDialog(owner, kModalDialogFlags), m_nMode(mode), m_pOwner(owner) {
    setObjectName(QString::number(browse::IDD_HISTORY_FAV));
    setWindowTitle(QStringLiteral("历史/收藏"));
    // Sizes are given in dialog units and turned into pixels with this dialog's font.
    setFixedSize(DluSizeToPixels(this, 364, 244));
    m_list = new CSortListCtrl(this);
    m_list->setObjectName(QString::number(browse::IDC_LIST));
    m_list->setGeometry(DluToPixels(this, 0, 0, 363, 222));
    m_btnGoTo = MakeButton("转到", browse::IDC_GOTO, this, DluToPixels(this, 262, 226, 40, 14));
    m_btnClose = MakeButton("关闭", browse::IDC_CLOSE, this, DluToPixels(this, 322, 226, 40, 14));
    m_btnDelete = MakeButton("删除", browse::IDC_DELETE, this, DluToPixels(this, 217, 226, 40, 14));
    connect(m_btnGoTo, &QPushButton::clicked, this, &CHistoryFavDlg::OnGoTo);
    // Close ends the dialog through reject, because accept is overridden to do nothing.
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_btnDelete, &QPushButton::clicked, this, &CHistoryFavDlg::OnDelete);
    connect(m_list, &CSortListCtrl::itemDoubleClicked, this, [this] { OnGoTo(); });
    connect(m_list, &CSortListCtrl::selectionIndexChanged, this, &CHistoryFavDlg::OnItemChanged);
}

void CHistoryFavDlg::showEvent(QShowEvent* event) {
    if (!m_initialised) {
        // OnInitDialog runs on the first show only; by then the caller has set m_pHistory or
        // m_pFavorites, which the constructor cannot see.
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CHistoryFavDlg::OnInitDialog() {
    m_initialised = true;
    if (m_nMode == kFavorites) {
        setWindowTitle(Q(browse::kFavoritesCaption));
    } else {
        setWindowTitle(Q(browse::kHistoryCaption));
        // In history mode the delete button is hidden, and OnDelete also refuses to act.
        m_btnDelete->hide();
    }
    m_list->SetHeadings(Q(browse::kHistFavHeadings));
    QFont font = m_list->font();
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun")});
    font.setPixelSize(14);
    m_list->setFont(font);
    FillList();
    // The date shows whole (in a font wider than the template's the column
    // grows), and both columns show whole beside the list's scroll bar: the
    // dialog widens when its template is narrower than they are.
    m_list->WidenColumnToContents(1);
    // needed is the header's full width plus both frame borders plus the scroll bar; a 600-pixel
    // header, a frame of 1 and a 17-pixel bar give 619, so a 610-pixel list makes the dialog and
    // the list 9 wider and moves the buttons 9 right.
    const int needed = m_list->header()->length() + 2 * m_list->frameWidth() +
                       m_list->verticalScrollBar()->sizeHint().width();
    if (const int extra = needed - m_list->width(); extra > 0) {
        setFixedSize(width() + extra, height());
        m_list->resize(m_list->width() + extra, m_list->height());
        for (QPushButton* b : {m_btnGoTo, m_btnClose, m_btnDelete}) {
            b->move(b->x() + extra, b->y());
        }
    }
}

void CHistoryFavDlg::FillList() {
    m_list->DeleteAllItems();
    // A set that the caller did not assign stays null and leaves the list empty.
    const CDbRecordSet* rows = m_nMode == kFavorites ? m_pFavorites : m_pHistory;
    if (!rows) {
        return;
    }
    for (size_t i = 0; i < rows->GetCount(); ++i) {
        std::string id, title;
        COleDateTime date;
        // Each record is tried first as a history row, then as a favourite row; other records are
        // skipped, so list rows need not line up with record indexes.
        if (const auto* h = rows->GetAs<CTableRecordNewsHistory>(i)) {
            id = h->m_NewsID.GetValue();
            title = h->m_Title.GetValue();
            date = h->m_BrowseDate.m_value;
        } else if (const auto* f = rows->GetAs<CTableRecordNewsHouse>(i)) {
            id = f->m_NewsID.GetValue();
            title = f->m_Title.GetValue();
            date = f->m_HouseDate.m_value;
        } else {
            continue;
        }
        const int index = m_list->AddItem(
            1, {QString::fromStdString(title), QString::fromStdString(GetOleDateTimeText(date))});
        // The NewsID travels with the row, so a sorted list still yields the right article.
        m_list->SetItemData(index, QString::fromStdString(id));
    }
}

void CHistoryFavDlg::OnItemChanged(int index) {
    // A repeated notice for the same index changes nothing; -1 means no row and disables both
    // buttons.
    if (index == m_nSelected) {
        return;
    }
    m_nSelected = index;
    m_btnGoTo->setEnabled(index != -1);
    m_btnDelete->setEnabled(index != -1);
}

void CHistoryFavDlg::OnGoTo() {
    // The row selected now: a sort may have moved it.
    m_nSelected = m_list->GetSelectedIndex();
    if (m_nSelected == -1) {
        return;
    }
    // The item data holds the NewsID string set by FillList.
    const std::string id = m_list->GetItemData(m_nSelected).toString().toStdString();
    if (m_pOwner) {
        m_pOwner->OpenMaterialById(id);
    }
    // The dialog closes after a jump even when the owner is gone.
    reject();
}

void CHistoryFavDlg::OnDelete() {
    m_nSelected = m_list->GetSelectedIndex();
    if (m_nSelected == -1 || m_nMode != kFavorites) {
        return;
    }
    // Only a Yes answer goes on to delete.
    if (ShowMessageBox(browse::kConfirmDeleteFavoriteText, kDefaultMessageCaption,
                       MsgIcon::Question, MsgButtons::YesNo) != IDYES) {
        return;
    }
    const int index = m_nSelected;
    const std::string id = m_list->GetItemData(index).toString().toStdString();
    if (m_pOwner) {
        // The owner drops the record from its set and from the store; the list row is removed
        // separately just below.
        m_pOwner->RemoveFavorite(id);
    }
    m_list->DeleteItem(index);
    // No row is selected, nor looks it (the list would move its current
    // row to a neighbour).
    m_list->SelectItem(-1);
    m_list->setCurrentIndex(QModelIndex());
    m_nSelected = -1;
    m_btnGoTo->setEnabled(false);
    m_btnDelete->setEnabled(false);
}
