/*
 * Backs a read-only sortable report list with a table model that keeps cell texts in one flat
 * row-major vector, Columns() entries per row, plus one QVariant per row. CSortListCtrl parses
 * headings and fills, appends and removes rows through the model; sorting has the model reorder
 * both vectors and remap persistent indexes so the selection follows its row. Every fill resets
 * the header's sort indicator, so rows show in the order given until a heading is clicked.
 */
#include "plinth/widgets/SortListCtrl.h"

#include <QCollator>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLocale>
#include <algorithm>

// A flat list: only the invisible root has rows.
int CSortListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : RowCount();
}

int CSortListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headings.size());
}

// Out-of-range cells give a reference to a static empty string, so any cell may be read.
const QString& CSortListModel::Text(int row, int column) const {
    static const QString empty;
    if (row < 0 || row >= RowCount() || column < 0 || static_cast<size_t>(column) >= Columns()) {
        return empty;
    }
    // With 3 columns, row 2 column 1 is entry 2*3+1 = 7.
    return m_texts[static_cast<size_t>(row) * Columns() + static_cast<size_t>(column)];
}

QVariant CSortListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= RowCount()) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        return Text(index.row(), index.column());
    }
    if (role == Qt::UserRole) {
        return m_data[static_cast<size_t>(index.row())];
    }
    return {};
}

QVariant CSortListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_headings.size()) {
        return m_headings[section];
    }
    return {};
}

void CSortListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || static_cast<size_t>(column) >= Columns()) {
        return;
    }
    // The layout signals and the persistent index update keep views and their selection valid
    // while rows move.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    const size_t rows = m_data.size();
    // Rows are sorted as a permutation of indexes; both vectors are then rebuilt once in the new
    // order.
    std::vector<size_t> order_of(rows);
    for (size_t i = 0; i < rows; ++i) {
        order_of[i] = i;
    }
    // Chinese titles in pinyin order, numbers by value.
    QCollator collator{QLocale(QLocale::Chinese, QLocale::China)};
    collator.setNumericMode(true);
    // Descending flips the comparison, not the result, so the stable sort keeps rows with equal
    // texts in their previous order either way.
    std::stable_sort(order_of.begin(), order_of.end(), [&](size_t a, size_t b) {
        const int c =
            collator.compare(Text(static_cast<int>(a), column), Text(static_cast<int>(b), column));
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    const size_t cols = Columns();
    std::vector<QString> texts;
    std::vector<QVariant> data;
    texts.reserve(m_texts.size());
    data.reserve(rows);
    std::vector<int> new_row(rows);
    for (size_t i = 0; i < rows; ++i) {
        const size_t from = order_of[i];
        // new_row maps an old row to its new one: for texts b, a, c ascending, order_of is 1, 0, 2
        // and new_row is 1, 0, 2.
        new_row[from] = static_cast<int>(i);
        for (size_t c = 0; c < cols; ++c) {
            texts.push_back(std::move(m_texts[from * cols + c]));
        }
        data.push_back(std::move(m_data[from]));
    }
    m_texts = std::move(texts);
    m_data = std::move(data);
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& idx : before) {
        // Each persistent index keeps its column and moves to its row's new place.
        after.push_back(index(new_row[static_cast<size_t>(idx.row())], idx.column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CSortListModel::SetHeadings(QStringList headings) {
    // New headings change the row stride, so all rows are dropped inside the model reset.
    beginResetModel();
    m_headings = std::move(headings);
    m_texts.clear();
    m_data.clear();
    endResetModel();
}

void CSortListModel::SetItems(std::vector<CSortListCtrl::Item> items) {
    const size_t cols = Columns();
    std::vector<QString> texts;
    std::vector<QVariant> data;
    texts.reserve(items.size() * cols);
    data.reserve(items.size());
    for (auto& item : items) {
        for (size_t c = 0; c < cols; ++c) {
            // Each row is padded with empty texts or cut to the column count: with 3 columns, the
            // text x alone gives x, empty, empty.
            texts.push_back(c < static_cast<size_t>(item.texts.size())
                                ? std::move(item.texts[static_cast<qsizetype>(c)])
                                : QString());
        }
        data.push_back(std::move(item.data));
    }
    items.clear();
    SetFlat(std::move(texts), std::move(data));
}

void CSortListModel::SetFlat(std::vector<QString> texts, std::vector<QVariant> data) {
    // Texts are padded or cut to exactly one row per data value, so the data vector sets the row
    // count.
    texts.resize(data.size() * Columns());
    beginResetModel();
    m_texts = std::move(texts);
    m_data = std::move(data);
    endResetModel();
}

int CSortListModel::Append(CSortListCtrl::Item item) {
    const int row = RowCount();
    // Rows are always appended at the end, whatever the current sort.
    beginInsertRows({}, row, row);
    for (size_t c = 0; c < Columns(); ++c) {
        m_texts.push_back(c < static_cast<size_t>(item.texts.size())
                              ? std::move(item.texts[static_cast<qsizetype>(c)])
                              : QString());
    }
    m_data.push_back(std::move(item.data));
    endInsertRows();
    return row;
}

bool CSortListModel::Remove(int row) {
    if (row < 0 || row >= RowCount()) {
        return false;
    }
    beginRemoveRows({}, row, row);
    const auto first = m_texts.begin() + static_cast<long>(static_cast<size_t>(row) * Columns());
    m_texts.erase(first, first + static_cast<long>(Columns()));
    m_data.erase(m_data.begin() + row);
    endRemoveRows();
    return true;
}

CSortListCtrl::CSortListCtrl(QWidget* parent)
    : QTableView(parent), m_model(new CSortListModel(this)) {
    setModel(m_model);
    // A report list: grid lines, whole rows selected, rows of one height.
    setShowGrid(true);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height follows the font; changeEvent recomputes it when the font changes.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(false);
    header()->setSectionsMovable(true);  // headings can be dragged
    header()->setStretchLastSection(false);
    // The list keeps the order it was filled in until a heading is clicked;
    // a click sorts up, the next click on it down.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    // The model's sort returns at once for column -1, so with no indicator set the fill order
    // stands.
    setSortingEnabled(true);
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) {
            emit itemDoubleClicked(index.row());
        }
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { emit selectionIndexChanged(GetSelectedIndex()); });
    // A sort moves the selected row without a selection change: its new
    // index is told too.
    connect(m_model, &QAbstractItemModel::layoutChanged, this,
            [this] { emit selectionIndexChanged(GetSelectedIndex()); });
}

CSortListCtrl::~CSortListCtrl() = default;

void CSortListCtrl::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    }
}

bool CSortListCtrl::SetHeadings(const QString& headings) {
    QStringList names;
    std::vector<int> widths;
    // Headings come as name,width pairs separated by semicolons: "名称,120;大小,80" gives two columns
    // 120 and 80 pixels wide. The last comma splits, so a name may hold commas; empty segments are
    // skipped.
    for (const QString& pair : headings.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype comma = pair.lastIndexOf(u',');
        bool ok = false;
        const int width = comma < 0 ? 0 : pair.mid(comma + 1).trimmed().toInt(&ok);
        // A pair with no comma, a non-numeric width or a negative width fails the whole call
        // before the model changes.
        if (!ok || width < 0) {
            return false;
        }
        names.push_back(pair.left(comma));
        widths.push_back(width);
    }
    m_model->SetHeadings(names);
    for (size_t i = 0; i < widths.size(); ++i) {
        setColumnWidth(static_cast<int>(i), widths[i]);
    }
    return true;
}

int CSortListCtrl::GetColumnCount() const {
    return m_model->columnCount();
}

void CSortListCtrl::DeleteAllItems() {
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    m_model->SetItems({});
}

// The first argument is ignored; the row goes at the end with an empty value.
int CSortListCtrl::AddItem(int /*unused*/, const QStringList& texts) {
    return m_model->Append({texts, {}});
}

void CSortListCtrl::SetItems(std::vector<Item> items) {
    // A new fill is in the order given until a heading is clicked again.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    m_model->SetItems(std::move(items));
}

void CSortListCtrl::SetItems(std::vector<QString> texts, std::vector<QVariant> data) {
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    m_model->SetFlat(std::move(texts), std::move(data));
}

bool CSortListCtrl::DeleteItem(int index) {
    return m_model->Remove(index);
}

int CSortListCtrl::GetItemCount() const {
    return m_model->rowCount();
}

QString CSortListCtrl::GetItemText(int index, int column) const {
    // An out-of-range row or column gives an invalid index and so an empty string.
    return m_model->data(m_model->index(index, column), Qt::DisplayRole).toString();
}

bool CSortListCtrl::SetItemData(int index, const QVariant& data) {
    if (index < 0 || index >= GetItemCount()) {
        return false;
    }
    // Data gives the stored value by reference, which is overwritten in place.
    m_model->Data(index) = data;
    return true;
}

QVariant CSortListCtrl::GetItemData(int index) const {
    if (index < 0 || index >= GetItemCount()) {
        return {};
    }
    return m_model->Data(index);
}

int CSortListCtrl::GetSelectedIndex() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return -1;
    }
    // The lowest selected row, or -1 when none is selected.
    int first = rows.front().row();
    for (const QModelIndex& i : rows) {
        first = std::min(first, i.row());
    }
    return first;
}

bool CSortListCtrl::SelectItem(int index) {
    if (index < 0 || index >= GetItemCount()) {
        // Any out-of-range index, -1 included, clears the selection.
        selectionModel()->clearSelection();
        return false;
    }
    const QModelIndex idx = m_model->index(index, 0);
    // Makes the row current as well as selected, replacing any earlier selection.
    selectionModel()->setCurrentIndex(
        idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return true;
}

int CSortListCtrl::WidenColumnToContents(int column) {
    const int needed =
        std::max(sizeHintForColumn(column), horizontalHeader()->sectionSizeHint(column));
    // Only widens, never narrows; the needed width is returned either way.
    if (columnWidth(column) < needed) {
        setColumnWidth(column, needed);
    }
    return needed;
}

void CSortListCtrl::SortByColumn(int column, Qt::SortOrder order) {
    // Going through the view moves the header's sort indicator as well as sorting the model.
    sortByColumn(column, order);
}
