#include "plinth/widgets/SortListCtrl.h"

#include <QCollator>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <algorithm>

int CSortListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

int CSortListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headings.size());
}

QVariant CSortListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_items.size())) {
        return {};
    }
    const auto& item = m_items[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        return index.column() < item.texts.size() ? item.texts[index.column()] : QString();
    }
    if (role == Qt::UserRole) {
        return item.data;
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
    if (column < 0 || column >= m_headings.size()) {
        return;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // Remember which item each persistent index pointed at.
    std::vector<size_t> order_of(m_items.size());
    for (size_t i = 0; i < order_of.size(); ++i) {
        order_of[i] = i;
    }
    // Chinese titles in pinyin order, numbers by value.
    QCollator collator{QLocale(QLocale::Chinese, QLocale::China)};
    collator.setNumericMode(true);
    auto text = [&](size_t i) -> const QString& {
        static const QString empty;
        const auto& t = m_items[i].texts;
        return column < t.size() ? t[column] : empty;
    };
    std::stable_sort(order_of.begin(), order_of.end(), [&](size_t a, size_t b) {
        const int c = collator.compare(text(a), text(b));
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    std::vector<CSortListCtrl::Item> sorted;
    sorted.reserve(m_items.size());
    std::vector<int> new_row(m_items.size());
    for (size_t i = 0; i < order_of.size(); ++i) {
        new_row[order_of[i]] = static_cast<int>(i);
        sorted.push_back(std::move(m_items[order_of[i]]));
    }
    m_items = std::move(sorted);
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& idx : before) {
        after.push_back(index(new_row[static_cast<size_t>(idx.row())], idx.column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CSortListModel::SetHeadings(QStringList headings) {
    beginResetModel();
    m_headings = std::move(headings);
    endResetModel();
}

void CSortListModel::SetItems(std::vector<CSortListCtrl::Item> items) {
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

int CSortListModel::Append(CSortListCtrl::Item item) {
    const int row = static_cast<int>(m_items.size());
    beginInsertRows({}, row, row);
    m_items.push_back(std::move(item));
    endInsertRows();
    return row;
}

bool CSortListModel::Remove(int row) {
    if (row < 0 || row >= static_cast<int>(m_items.size())) {
        return false;
    }
    beginRemoveRows({}, row, row);
    m_items.erase(m_items.begin() + row);
    endRemoveRows();
    return true;
}

CSortListCtrl::CSortListCtrl(QWidget* parent)
    : QTreeView(parent), m_model(new CSortListModel(this)) {
    setModel(m_model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);  // the whole row shows selected
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(false);
    header()->setSectionsMovable(true);  // headings can be dragged
    header()->setStretchLastSection(false);
    // The list keeps the order it was filled in until a heading is clicked;
    // a click sorts up, the next click on it down.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    setSortingEnabled(true);
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) {
            emit itemDoubleClicked(index.row());
        }
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { emit selectionIndexChanged(GetSelectedIndex()); });
}

CSortListCtrl::~CSortListCtrl() = default;

bool CSortListCtrl::SetHeadings(const QString& headings) {
    QStringList names;
    std::vector<int> widths;
    for (const QString& pair : headings.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype comma = pair.lastIndexOf(u',');
        bool ok = false;
        const int width = comma < 0 ? 0 : pair.mid(comma + 1).trimmed().toInt(&ok);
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

int CSortListCtrl::AddItem(int /*unused*/, const QStringList& texts) {
    return m_model->Append({texts, {}});
}

void CSortListCtrl::SetItems(std::vector<Item> items) {
    // A new fill is in the order given until a heading is clicked again.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    m_model->SetItems(std::move(items));
}

bool CSortListCtrl::DeleteItem(int index) {
    return m_model->Remove(index);
}

int CSortListCtrl::GetItemCount() const {
    return m_model->rowCount();
}

QString CSortListCtrl::GetItemText(int index, int column) const {
    return m_model->data(m_model->index(index, column), Qt::DisplayRole).toString();
}

bool CSortListCtrl::SetItemData(int index, const QVariant& data) {
    if (index < 0 || index >= GetItemCount()) {
        return false;
    }
    m_model->Items()[static_cast<size_t>(index)].data = data;
    return true;
}

QVariant CSortListCtrl::GetItemData(int index) const {
    if (index < 0 || index >= GetItemCount()) {
        return {};
    }
    return m_model->Items()[static_cast<size_t>(index)].data;
}

int CSortListCtrl::GetSelectedIndex() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return -1;
    }
    int first = rows.front().row();
    for (const QModelIndex& i : rows) {
        first = std::min(first, i.row());
    }
    return first;
}

bool CSortListCtrl::SelectItem(int index) {
    if (index < 0 || index >= GetItemCount()) {
        selectionModel()->clearSelection();
        return false;
    }
    const QModelIndex idx = m_model->index(index, 0);
    selectionModel()->setCurrentIndex(
        idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return true;
}

void CSortListCtrl::SortByColumn(int column, Qt::SortOrder order) {
    sortByColumn(column, order);
}
