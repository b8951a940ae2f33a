/*
 * Reading window: a search row on top and a tab window holding the list page and the web pages of
 * opened articles. Searches and category picks fill the list page through CMaterialStore. Opening
 * an article first looks for an open page by NewsID; otherwise it queries the article and builds a
 * CWebPageDlg in CreatePage, which also adds the article to the history. Each page has a CPageItem
 * in m_pages, and the favourites and close buttons find it again by NewsID. A budget limits how
 * many pages keep a live document: pages are ranked by when they were last in front, the extra
 * ones are discarded, and hidden pages are frozen once a timer runs out.
 */
#include "client/browse/ReadingDlg.h"

#include <malloc.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QResizeEvent>
#include <QSettings>
#include <QWebEnginePage>
#include <algorithm>
#include <memory>

#include "client/browse/ArticleHtml.h"
#include "client/browse/BrowseHost.h"
#include "client/browse/BrowseTexts.h"
#include "client/browse/HistoryFavDlg.h"
#include "client/browse/MaterialListDlg.h"
#include "client/store/MaterialStore.h"
#include "client/webpage/FindBar.h"
#include "client/webpage/PageFinder.h"
#include "client/webpage/ReadingPrefs.h"
#include "client/webpage/WebPageDlg.h"
#include "plinth/core/MessageBox.h"
#include "plinth/widgets/DialogUnits.h"
#include "plinth/widgets/HtmlCtrl.h"
#include "plinth/widgets/TabWnd.h"
#include "resources/gui/ResourceIds.h"

namespace {
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QPushButton* MakeButton(const char* text, int id, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString::number(id));
    return b;
}

// The application profile, where the choice of the full-text search is kept.
std::unique_ptr<QSettings> OpenProfile() {
    // Each call opens a new QSettings on the INI profile in user scope; a value set through it is
    // written back when that object is destroyed at the end of the statement.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       Q(res::kProfileKey), QStringLiteral("ZELClient"));
}

// The first row of the set whose NewsID is the given one, or -1.
template <class Record>
long FindRow(const CDbRecordSet& set, std::string_view news_id) {
    // Records of another type are skipped; the result is the record's index in the set.
    for (size_t i = 0; i < set.GetCount(); ++i) {
        const auto* r = set.GetAs<Record>(i);
        if (r && r->m_NewsID.GetValue() == news_id) {
            return static_cast<long>(i);
        }
    }
    return -1;
}
}  // namespace

CReadingDlg::CReadingDlg(IBrowseHost* host, QWidget* parent)
    : QWidget(parent), m_host(host), m_liveBudget(prefs::LiveArticlePages()) {
    setObjectName(QStringLiteral("ReadingDlg"));
    // Single shot: the freeze runs once, a delay after the last page change that restarted the
    // timer.
    m_freezeTimer.setSingleShot(true);
    m_freezeTimer.setInterval(kFreezeDelayMs);
    connect(&m_freezeTimer, &QTimer::timeout, this, &CReadingDlg::FreezeHiddenPages);
    // Template 132: 445 x 218 units.
    resize(DluSizeToPixels(this, 445, 218));
    m_btnClassBar = MakeButton("显示/隐藏 资料分类框", browse::IDC_TOGGLE_CLASS_BAR, this);
    m_btnClassBar->setGeometry(DluToPixels(this, 2, 1, 92, 14));
    auto* label = new QLabel(QStringLiteral("搜索"), this);
    label->setGeometry(DluToPixels(this, 110, 4, 17, 8));
    m_editSearch = new QLineEdit(this);
    m_editSearch->setObjectName(QString::number(browse::IDC_SEARCH_BOX));
    m_editSearch->setGeometry(DluToPixels(this, 130, 2, 151, 14));
    m_btnSearch = MakeButton("搜索", browse::IDC_SEARCH, this);
    m_btnSearch->setGeometry(DluToPixels(this, 282, 1, 33, 14));
    m_chkFullText = new QCheckBox(Q(browse::kFullTextCheckText), this);
    m_chkFullText->setToolTip(Q(browse::kFullTextCheckTip));
    m_chkFullText->setGeometry(DluToPixels(this, 317, 3, 22, 10));
    m_chkFullText->setChecked(OpenProfile()->value(Q(browse::kFullTextProfileKey), false).toBool());
    m_btnFavorites = MakeButton("我的收藏夹", browse::IDC_FAVORITES, this);
    m_btnFavorites->setGeometry(DluToPixels(this, 340, 1, 48, 14));
    m_btnHistory = MakeButton("浏览历史", browse::IDC_HISTORY, this);
    m_btnHistory->setGeometry(DluToPixels(this, 393, 1, 48, 14));
    // A font wider than the template's may need more room: each control of
    // the top row takes at least its text's width, the later ones move right.
    int right = 0;
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_btnClassBar, label, m_editSearch, m_btnSearch,
                                         m_chkFullText, m_btnFavorites, m_btnHistory}) {
        QRect g = w->geometry();
        // A control is at least as wide as its size hint and starts at least 4 pixels after the
        // previous control's right edge; with a previous right edge of 200 and a template left of
        // 190, the control moves to 204.
        g.setWidth(std::max(g.width(), w->sizeHint().width()));
        g.moveLeft(std::max(g.left(), right + 4));
        w->setGeometry(g);
        right = g.right();
        // The natural geometry is kept for LayOutTopRow, which shrinks the row from it and not
        // from the current places.
        m_topRow.push_back({w, g});
    }
    m_wndTab = new CTabWnd(this);
    m_wndTab->setObjectName(QString::number(browse::IDC_TABS));
    // The article pages' theme, at the right end of the tabs' row, where it
    // has room however narrow the window is.
    auto* corner = new QWidget(m_wndTab);
    auto* corner_layout = new QHBoxLayout(corner);
    corner_layout->setContentsMargins(4, 0, 2, 0);
    corner_layout->setSpacing(4);
    auto* theme_label = new QLabel(Q(browse::kThemeLabel), corner);
    m_cmbTheme = new QComboBox(corner);
    m_cmbTheme->setObjectName(QStringLiteral("ReadingTheme"));
    m_cmbTheme->setToolTip(Q(browse::kThemeTip));
    theme_label->setBuddy(m_cmbTheme);
    for (ReadingTheme t : theme::kAll) {
        m_cmbTheme->addItem(theme::DisplayName(t), static_cast<int>(t));
    }
    // The combo starts on the theme saved in the preferences.
    m_cmbTheme->setCurrentIndex(m_cmbTheme->findData(static_cast<int>(prefs::Theme())));
    corner_layout->addWidget(theme_label);
    corner_layout->addWidget(m_cmbTheme);
    m_wndTab->setCornerWidget(corner, Qt::TopRightCorner);

    // The list page is page 0 and stays.
    m_pListDlg = new CMaterialListDlg(this, m_wndTab);
    const int list_index = m_wndTab->AddPage(m_pListDlg, -1, 0);
    m_wndTab->SetPageTitle(list_index, Q(browse::kListPageTitle));

    QFont font = m_wndTab->font();
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun")});
    font.setPixelSize(14);
    m_wndTab->setFont(font);
    connect(m_wndTab, &CTabWnd::closePageRequested, this, &CReadingDlg::OnTabClosePage);

    connect(m_btnSearch, &QPushButton::clicked, this, &CReadingDlg::OnSearch);
    connect(m_editSearch, &QLineEdit::returnPressed, this, &CReadingDlg::OnSearch);
    connect(m_chkFullText, &QCheckBox::toggled, this, &CReadingDlg::OnFullTextToggled);
    connect(m_btnClassBar, &QPushButton::clicked, this, &CReadingDlg::OnToggleClassBar);
    connect(m_btnFavorites, &QPushButton::clicked, this, &CReadingDlg::OnFavorites);
    connect(m_btnHistory, &QPushButton::clicked, this, &CReadingDlg::OnHistory);
    // activated fires only on a user choice, not on setCurrentIndex, so SetReadingTheme setting
    // the combo again does not loop back here.
    connect(m_cmbTheme, &QComboBox::activated, this, [this](int index) {
        SetReadingTheme(static_cast<ReadingTheme>(m_cmbTheme->itemData(index).toInt()));
    });
    // The article in front takes the keyboard: Space, Home and End scroll it.
    connect(m_wndTab, &QTabWidget::currentChanged, this, &CReadingDlg::OnCurrentPageChanged);
    OnSize();
}

CReadingDlg::~CReadingDlg() {
    // The article pages are taken out of the tab window and deleted here; an item whose page is
    // already gone is skipped.
    for (auto& item : m_pages) {
        if (item->page) {
            m_wndTab->RemovePage(item->page);
            delete item->page.data();
        }
    }
    m_pages.clear();
}

CMaterialStore* CReadingDlg::Store() const {
    return m_host ? m_host->GetStore() : nullptr;
}

void CReadingDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    OnSize();
}

void CReadingDlg::OnSize() {
    LayOutTopRow();
    // The tab window keeps its template margins: it grows with the window.
    const QRect tmpl = DluToPixels(this, 1, 19, 442, 198);
    const QSize full = DluSizeToPixels(this, 445, 218);
    // right and bottom are the template's margins in pixels, and the tab window keeps them
    // whatever the window's size.
    const int right = full.width() - tmpl.right();
    const int bottom = full.height() - tmpl.bottom();
    m_wndTab->setGeometry(QRect(tmpl.topLeft(), QPoint(width() - right, height() - bottom)));
}

void CReadingDlg::LayOutTopRow() {
    // The row keeps its template places while it fits. In a narrower window
    // (a side bar beside it, a large scale factor) the gap before
    // "我的收藏夹" closes first, then the search box narrows, so that every
    // button stays inside the window.
    // The row: side bar button, label, search box, search button, "全文",
    // "我的收藏夹", "浏览历史".
    if (m_topRow.size() != 7) {
        return;
    }
    constexpr int kGap = 4;
    constexpr int kEdit = 2, kFullText = 4, kFavorites = 5;
    const int min_edit = fontMetrics().averageCharWidth() * 8;
    // overflow is how far the natural row passes the window's right edge less one gap; zero or
    // below means it fits.
    int overflow = m_topRow.back().natural.right() - (width() - kGap);
    const int gap = m_topRow[kFavorites].natural.left() - m_topRow[kFullText].natural.right() - 1;
    // The gap before the favourites button gives way first, down to kGap: with a natural gap of 30
    // and an overflow of 40, 26 comes from the gap and the remaining 14 from the search box, as
    // far as it stays above min_edit.
    const int from_gap = std::clamp(overflow, 0, std::max(0, gap - kGap));
    overflow -= from_gap;
    const int from_edit =
        std::clamp(overflow, 0, std::max(0, m_topRow[kEdit].natural.width() - min_edit));
    for (size_t i = 0; i < m_topRow.size(); ++i) {
        QRect g = m_topRow[i].natural;
        if (i == kEdit) {
            g.setWidth(g.width() - from_edit);
        } else if (i > kEdit) {
            // Controls after the search box shift left by what the box lost; the favourites and
            // history buttons also by what the gap gave.
            g.translate(-from_edit - (i >= kFavorites ? from_gap : 0), 0);
        }
        m_topRow[i].widget->setGeometry(g);
    }
}

void CReadingDlg::LoadHistoryAndFavorites() {
    CMaterialStore* store = Store();
    if (!store) {
        return;
    }
    store->QueryHistory(m_history);
    store->QueryFavorites(m_favorites);
}

namespace {
// A long listing leaves its scratch memory (the listing and the texts it was
// turned into) scattered in the heap: give it back to the system.
void ReleaseListingScratch() {
    // With a pad of 0, malloc_trim asks glibc to return as much free heap memory as it can to the
    // system.
    malloc_trim(0);
}
}  // namespace

void CReadingDlg::ShowClassMaterials(std::string_view class_id) {
    {
        std::vector<CArticleSummary> list;
        if (CMaterialStore* store = Store()) {
            store->ListArticlesByClass(class_id, list);
        }
        m_pListDlg->Fill(list);
    }
    // Articles opened from a category listing get no find bar.
    m_listHighlight.clear();
    ReleaseListingScratch();
    m_wndTab->SetCurPage(0);
}

void CReadingDlg::OnFullTextToggled(bool checked) {
    // The choice is saved on every toggle, and the constructor reads it back on the next start.
    OpenProfile()->setValue(Q(browse::kFullTextProfileKey), checked);
}

void CReadingDlg::OnSearch() {
    const QString text = m_editSearch->text();
    // An empty box shows a message and queries nothing.
    if (text.isEmpty()) {
        ShowMessageBox(browse::kEmptySearchText, kDefaultMessageCaption, MsgIcon::None,
                       MsgButtons::Ok);
        return;
    }
    if (m_chkFullText->isChecked()) {
        // The list page comes to the front only when the full-text search filled it.
        if (SearchFullText(text.toStdString())) {
            m_wndTab->SetCurPage(0);
        }
        return;
    }
    {
        std::vector<CArticleSummary> list;
        if (CMaterialStore* store = Store()) {
            store->ListArticlesByTitle(text.toStdString(), list);
        }
        m_pListDlg->Fill(list);
    }
    // Articles opened from a title search get no find bar either.
    m_listHighlight.clear();
    ReleaseListingScratch();
    m_wndTab->SetCurPage(0);
}

bool CReadingDlg::EnsureFullTextIndex(CMaterialStore& store) {
    // The index is built only when the first full-text search finds none.
    if (store.HasFullTextIndex()) {
        return true;
    }
    QProgressDialog progress(Q(browse::kIndexingText), Q(browse::kIndexingCancelText), 0, 100,
                             this);
    progress.setWindowTitle(Q(kDefaultMessageCaption));
    progress.setWindowModality(Qt::WindowModal);
    // The dialog appears only when the build lasts more than 300 ms.
    progress.setMinimumDuration(300);
    FullTextError error = FullTextError::None;
    // The callback keeps the maximum at 1 or more and the value at the total or below, lets events
    // run so the dialog paints and Cancel is seen, and returns false once Cancel was pressed.
    const int built = store.BuildFullTextIndex(
        [&progress](int64_t done, int64_t total) {
            progress.setMaximum(static_cast<int>(std::max<int64_t>(total, 1)));
            progress.setValue(static_cast<int>(std::min(done, total)));
            QCoreApplication::processEvents();
            return !progress.wasCanceled();
        },
        &error);
    progress.reset();
    // A cancelled build ends quietly; any other failure is reported.
    if (!built && error != FullTextError::Cancelled) {
        ShowMessageBox(browse::kIndexingFailedText, kDefaultMessageCaption, MsgIcon::Error,
                       MsgButtons::Ok);
    }
    return built != 0;
}

bool CReadingDlg::SearchFullText(const std::string& text) {
    CMaterialStore* store = Store();
    if (!store) {
        return false;
    }
    std::vector<CFullTextHit> hits;
    FullTextError error = FullTextError::None;
    // An empty query shows a message. A missing index is built and the search is run once more.
    // Any other error is reported; a failed build has already been reported by
    // EnsureFullTextIndex, and a cancelled one ends quietly.
    if (!store->SearchFullText(text, browse::kMaxFullTextHits, hits, &error)) {
        if (error == FullTextError::EmptyQuery) {
            ShowMessageBox(browse::kEmptySearchText, kDefaultMessageCaption, MsgIcon::None,
                           MsgButtons::Ok);
            return false;
        }
        if (error != FullTextError::NoIndex || !EnsureFullTextIndex(*store)) {
            if (error != FullTextError::NoIndex) {
                ShowMessageBox(browse::kFullTextFailedText, kDefaultMessageCaption, MsgIcon::Error,
                               MsgButtons::Ok);
            }
            return false;
        }
        if (!store->SearchFullText(text, browse::kMaxFullTextHits, hits, &error)) {
            ShowMessageBox(browse::kFullTextFailedText, kDefaultMessageCaption, MsgIcon::Error,
                           MsgButtons::Ok);
            return false;
        }
    }
    m_pListDlg->FillFullText(hits);
    const std::vector<std::string> terms = CMaterialStore::FullTextTerms(text);
    // Only the first term of the query becomes the highlight for articles opened from this list;
    // terms {a, b} highlight a.
    m_listHighlight = terms.empty() ? QString() : QString::fromStdString(terms.front());
    return true;
}

CPageItem* CReadingDlg::FindPage(std::string_view news_id) const {
    for (const auto& item : m_pages) {
        // Linear search; the first item with that NewsID is returned.
        if (item->NewsID == news_id) {
            return item.get();
        }
    }
    return nullptr;
}

void CReadingDlg::OpenMaterial(const std::string& news_id) {
    // The list holds no bodies: the article is read when it opens.
    if (m_listHighlight.isEmpty() || FindPage(news_id)) {
        OpenMaterialById(news_id);
        return;
    }
    CDbRecordSet set;
    CMaterialStore* store = Store();
    if (store && store->QueryArticleById(news_id, set) && !set.IsEmpty()) {
        CreatePage(*set.GetAs<CTableRecordFS_News>(0), m_listHighlight);
        return;
    }
    OpenMaterialById(news_id);  // tells that the article is gone
}

void CReadingDlg::OpenMaterialById(const std::string& news_id) {
    // An open article is only brought to the front, not read again.
    if (CPageItem* item = FindPage(news_id)) {
        m_wndTab->SetCurPage(item->page.data());
        return;
    }
    CDbRecordSet set;
    CMaterialStore* store = Store();
    const CTableRecordFS_News* row = nullptr;
    if (store && store->QueryArticleById(news_id, set) && !set.IsEmpty()) {
        row = set.GetAs<CTableRecordFS_News>(0);
    }
    if (!row) {
        ShowMessageBox(browse::kArticleDeletedText, kDefaultMessageCaption, MsgIcon::Error,
                       MsgButtons::Ok);
        return;
    }
    CreatePage(*row);
}

// Works like OpenMaterialById but shows no message: false when the article cannot be read, true
// when a page exists or was made.
bool CReadingDlg::ReopenMaterial(const std::string& news_id) {
    if (FindPage(news_id)) {
        return true;
    }
    CDbRecordSet set;
    CMaterialStore* store = Store();
    if (!store || !store->QueryArticleById(news_id, set) || set.IsEmpty()) {
        return false;
    }
    const auto* row = set.GetAs<CTableRecordFS_News>(0);
    if (!row) {
        return false;
    }
    CreatePage(*row);
    return true;
}

void CReadingDlg::CreatePage(const CTableRecordFS_News& row, const QString& highlight) {
    const std::string html = BuildArticleHtml(row);
    auto owned = std::make_unique<CPageItem>();
    CPageItem* item = owned.get();
    // m_pages owns the item through a unique_ptr, so item stays valid until its entry is erased.
    m_pages.push_back(std::move(owned));
    item->NewsID = row.m_NewsID.GetValue();

    auto* page = new CWebPageDlg(CWebPageDlg::kArticle);
    item->page = page;
    page->Create(this);
    // The buttons find their page again by its article; nothing is kept
    // that a closed page could leave dangling.
    const std::string id = item->NewsID;
    // The lambda keeps a copy of the NewsID, so a click still finds the right article after other
    // pages were closed.
    connect(page, &CWebPageDlg::addToFavoritesClicked, this, [this, id] { AddToFavorites(id); });
    // Closing destroys the page: it runs once the button's handler is over.
    connect(
        page, &CWebPageDlg::closePageClicked, this,
        [this, id] {
            if (CPageItem* it = FindPage(id)) {
                ClosePage(it);
            }
        },
        Qt::QueuedConnection);
    connect(page, &CWebPageDlg::themeRequested, this, &CReadingDlg::SetReadingTheme);
    connect(page, &CWebPageDlg::zoomChanged, this,
            [this, page](int percent) { OnPageZoomChanged(page, percent); });
    connect(page, &CWebPageDlg::linkActivated, this, [this](const QUrl& url) {
        if (m_host) {
            m_host->OpenLink(url.toString(QUrl::FullyEncoded));
        }
    });
    // A page that was kept live for its print may be let go once it is done
    // (queued: the print's own end has run by then).
    connect(page->Browser(), &QWebEngineView::printFinished, this,
            &CReadingDlg::DiscardBeyondBudget, Qt::QueuedConnection);
    // Printing proposes the article's title as the file name.
    page->Browser()->SetDocumentName(QString::fromStdString(row.m_Title.GetValue()));
    // A page opened while the library is not shown (the articles open
    // before a restart) loads its article once it is shown.
    page->LoadHtmlWhenShown(QByteArray::fromStdString(html));
    if (!highlight.isEmpty()) {
        // The page's find bar searches the term once the article is there:
        // every place is highlighted, the first scrolled into view, the
        // count shown; the page keeps the keyboard for reading.
        const QString news_id = QString::fromStdString(id);
        // SingleShotConnection: only the first found after opening reports the match count through
        // articleHighlighted.
        connect(
            page->FindBar()->Finder(), &CPageFinder::found, this,
            [this, news_id](int, int matches) { emit articleHighlighted(news_id, matches); },
            Qt::SingleShotConnection);
        page->ShowFindBar(highlight, false);
    }

    const int index = m_wndTab->AddPage(page, -1, 0);
    m_wndTab->SetPageTitle(index, QString::fromStdString(row.m_Title.GetValue()));
    m_wndTab->SetCurPage(index);
    // The history entry is added only after the page is in the tabs.
    AddToHistory(row);
}

void CReadingDlg::ClosePage(CPageItem* item) {
    auto it = std::find_if(m_pages.begin(), m_pages.end(),
                           [item](const auto& p) { return p.get() == item; });
    // An item that is no longer in m_pages is ignored.
    if (it == m_pages.end()) {
        return;
    }
    if (CWebPageDlg* page = (*it)->page.data()) {
        // The page leaves the tab window before it is deleted.
        m_wndTab->RemovePage(page);
        delete page;
    }
    // Erasing destroys the CPageItem, so the item pointer must not be used after this.
    m_pages.erase(it);
}

void CReadingDlg::OnTabClosePage(QWidget* page) {
    if (!page) {
        return;
    }
    // Matches are collected first because ClosePage erases from m_pages, which would invalidate
    // this loop's iterators.
    std::vector<CPageItem*> matches;
    for (const auto& item : m_pages) {
        if (item->page.data() == page) {
            matches.push_back(item.get());
        }
    }
    for (CPageItem* item : matches) {
        ClosePage(item);
    }
}

void CReadingDlg::AddToHistory(const CTableRecordFS_News& row) {
    const std::string& id = row.m_NewsID.GetValue();
    // An article already in the history gets no new record, and its date is not refreshed.
    if (FindRow<CTableRecordNewsHistory>(m_history, id) >= 0) {
        return;
    }
    CMaterialStore* store = Store();
    // At the limit, the first record in the set is dropped from the store and from memory before
    // the new one is appended at the end, so the set stays ordered oldest first.
    if (m_history.GetCount() >= browse::kMaxHistory) {
        if (auto* oldest = m_history.GetAs<CTableRecordNewsHistory>(0); oldest && store) {
            store->DeleteHistory(*oldest);
        }
        m_history.m_records.erase(m_history.m_records.begin());
    }
    auto record = std::make_unique<CTableRecordNewsHistory>();
    record->Init();
    record->m_NewsID.SetValue(id);
    record->m_Title.SetValue(row.m_Title.GetValue());
    record->m_BrowseDate.m_value = COleDateTime::GetCurrentTime();
    // Without a store, the record is kept in memory only.
    if (store) {
        store->AddHistory(*record);
    }
    m_history.m_records.push_back(std::move(record));
}

void CReadingDlg::AddToFavorites(const std::string& news_id) {
    if (FindRow<CTableRecordNewsHouse>(m_favorites, news_id) >= 0) {
        return;
    }
    // A full list shows a message and adds nothing.
    if (m_favorites.GetCount() >= browse::kMaxFavorites) {
        ShowMessageBox(browse::kFavoritesFullText, kDefaultMessageCaption, MsgIcon::Information,
                       MsgButtons::Ok);
        return;
    }
    CMaterialStore* store = Store();
    CDbRecordSet set;
    const CTableRecordFS_News* row = nullptr;
    if (store && store->QueryArticleById(news_id, set) && !set.IsEmpty()) {
        row = set.GetAs<CTableRecordFS_News>(0);
    }
    if (!row) {
        ShowMessageBox(browse::kFavoriteFailedText, kDefaultMessageCaption, MsgIcon::Error,
                       MsgButtons::Ok);
        return;
    }
    auto record = std::make_unique<CTableRecordNewsHouse>();
    record->Init();
    record->m_NewsID.SetValue(row->m_NewsID.GetValue());
    record->m_Title.SetValue(row->m_Title.GetValue());
    record->m_HouseDate.m_value = COleDateTime::GetCurrentTime();
    // store is non-null here, because row is set only when the store answered the query.
    store->AddFavorite(*record);
    m_favorites.m_records.push_back(std::move(record));
    ShowMessageBox(browse::kFavoriteAddedText, kDefaultMessageCaption, MsgIcon::Information,
                   MsgButtons::Ok);
}

void CReadingDlg::RemoveFavorite(const std::string& news_id) {
    const long at = FindRow<CTableRecordNewsHouse>(m_favorites, news_id);
    CMaterialStore* store = Store();
    // When the record is not in memory, a record carrying only the NewsID is still passed to
    // DeleteFavorite.
    if (at >= 0) {
        if (store) {
            store->DeleteFavorite(
                *m_favorites.GetAs<CTableRecordNewsHouse>(static_cast<size_t>(at)));
        }
        m_favorites.m_records.erase(m_favorites.m_records.begin() + at);
    } else if (store) {
        CTableRecordNewsHouse record;
        record.Init();
        record.m_NewsID.SetValue(news_id);
        store->DeleteFavorite(record);
    }
}

void CReadingDlg::OnToggleClassBar() {
    if (m_host) {
        m_host->ToggleClassBar();
    }
}

void CReadingDlg::OnFavorites() {
    CHistoryFavDlg dlg(CHistoryFavDlg::kFavorites, this);
    // The dialog reads the set through this pointer while exec runs, and the set outlives the
    // dialog on the stack.
    dlg.m_pFavorites = &m_favorites;
    dlg.exec();
}

void CReadingDlg::OnHistory() {
    CHistoryFavDlg dlg(CHistoryFavDlg::kHistory, this);
    dlg.m_pHistory = &m_history;
    dlg.exec();
}

CHtmlCtrl* CReadingDlg::CurrentArticleView() const {
    CWebPageDlg* page = CurrentArticlePage();
    return page ? page->Browser() : nullptr;
}

CWebPageDlg* CReadingDlg::CurrentArticlePage() const {
    // Index 0 is the list page and -1 means no page, so neither counts as an article.
    if (m_wndTab->currentIndex() <= 0) {
        return nullptr;
    }
    return qobject_cast<CWebPageDlg*>(m_wndTab->currentWidget());
}

void CReadingDlg::SetReadingTheme(ReadingTheme theme) {
    // The preference is saved, the combo is synced, and every open page takes the theme.
    prefs::SetTheme(theme);
    m_cmbTheme->setCurrentIndex(m_cmbTheme->findData(static_cast<int>(theme)));
    for (const auto& item : m_pages) {
        if (item->page) {
            item->page->SetTheme(theme);
        }
    }
}

ReadingTheme CReadingDlg::GetReadingTheme() const {
    return static_cast<ReadingTheme>(m_cmbTheme->currentData().toInt());
}

void CReadingDlg::OnPageZoomChanged(CWebPageDlg* source, int percent) {
    for (const auto& item : m_pages) {
        // Every other page follows the zoom that the source page reports.
        if (item->page && item->page.data() != source) {
            item->page->SetZoomPercent(percent);
        }
    }
}

void CReadingDlg::SetLivePageBudget(int pages) {
    // The budget is clamped to the preference range and applied at once.
    m_liveBudget = std::clamp(pages, prefs::kMinLiveArticlePages, prefs::kMaxLiveArticlePages);
    DiscardBeyondBudget();
}

void CReadingDlg::SetFreezeDelay(int ms) {
    // A negative delay becomes 0.
    m_freezeTimer.setInterval(std::max(ms, 0));
}

int CReadingDlg::LivePageCount() const {
    // Counts the pages that hold a document: shown at least once and not discarded.
    return static_cast<int>(std::count_if(m_pages.begin(), m_pages.end(), [](const auto& item) {
        return item->page && !item->page->WaitsToBeShown() &&
               item->page->LifecycleState() != QWebEnginePage::LifecycleState::Discarded;
    }));
}

void CReadingDlg::OnCurrentPageChanged() {
    if (CWebPageDlg* page = CurrentArticlePage()) {
        for (const auto& item : m_pages) {
            if (item->page.data() == page) {
                // The counter grows on every change, so a larger shown value means a page was in
                // front more recently.
                item->shown = ++m_showCount;
            }
        }
        // A discarded page loads its article again, where it was read.
        page->Wake();
        page->FocusPage();
    }
    DiscardBeyondBudget();
    // Every page change restarts the timer, so hidden pages are frozen only after the delay.
    m_freezeTimer.start();
}

void CReadingDlg::DiscardBeyondBudget() {
    std::vector<CPageItem*> order;
    for (const auto& item : m_pages) {
        if (item->page) {
            order.push_back(item.get());
        }
    }
    // Most recently shown first; stable_sort keeps the m_pages order among equal values.
    std::stable_sort(order.begin(), order.end(),
                     [](const CPageItem* a, const CPageItem* b) { return a->shown > b->shown; });
    const CWebPageDlg* front = CurrentArticlePage();
    int live = 0;
    for (CPageItem* item : order) {
        CWebPageDlg* page = item->page.data();
        if (page->WaitsToBeShown() ||
            page->LifecycleState() == QWebEnginePage::LifecycleState::Discarded) {
            continue;  // no document held
        }
        // Pages kept live are counted: those within the budget, the front page, a printing page
        // and any page whose Discard fails. With a budget of 2 and live pages last shown at 7 (in
        // front), 5 and 3, the first two fill the budget and the page shown at 3 is discarded.
        if (live < m_liveBudget || page == front || page->IsPrinting() || !page->Discard()) {
            ++live;
        }
    }
}

void CReadingDlg::FreezeHiddenPages() {
    const CWebPageDlg* front = CurrentArticlePage();
    for (const auto& item : m_pages) {
        if (item->page && item->page.data() != front) {
            // Every page except the one in front is frozen, including pages that were just
            // discarded.
            item->page->Freeze();
        }
    }
}
