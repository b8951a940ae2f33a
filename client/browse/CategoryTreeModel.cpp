/*
 * Qt item model over the node order from BuildCategoryTree, with one extra root item above the
 * top-level categories. Load turns the record set into keys and builds the tree. It copies each
 * node's ClassID and name and links the node into its parent's children or into the top list, then
 * swaps the new vectors in between beginResetModel and endResetModel. index, parent, rowCount and
 * data map an item's internal id back to a node through ChildrenOf and m_nodes.
 */
#include "client/browse/CategoryTreeModel.h"

#include <QApplication>
#include <QStyle>

#include "client/browse/BrowseTexts.h"
#include "client/browse/CategoryTree.h"
#include "material/TableRecords.h"
#include "tabula/DbRecordSet.h"

CCategoryTreeModel::CCategoryTreeModel(QObject* parent) : QAbstractItemModel(parent) {
    QStyle* style = QApplication::style();
    m_folderIcon.addPixmap(style->standardIcon(QStyle::SP_DirClosedIcon).pixmap(16, 16),
                           QIcon::Normal);
    m_folderIcon.addPixmap(style->standardIcon(QStyle::SP_DirOpenIcon).pixmap(16, 16),
                           QIcon::Selected);
}

void CCategoryTreeModel::Load(const CDbRecordSet& categories) {
    const std::vector<CCategoryKey> keys = CategoryKeysOf(categories);
    const std::vector<CCategoryNode> tree = BuildCategoryTree(keys);
    std::vector<Node> nodes;
    std::vector<size_t> tops;
    nodes.reserve(tree.size());
    for (size_t i = 0; i < tree.size(); ++i) {
        const auto* row = categories.GetAs<CTableRecordFS_NewsClass>(tree[i].row);
        Node node{row->m_ClassID.GetValue(),
                  QString::fromStdString(row->m_ClassCName.GetValue()),
                  tree[i].parent,
                  0,
                  {}};
        // The tree is depth first, so a node's parent index is below i and already in nodes;
        // children are appended in the tree's order.
        auto& siblings =
            node.parent == CCategoryNode::kNoParent ? tops : nodes[node.parent].children;
        // row is the node's position in its parent's child list, which createIndex needs for this
        // node; the third child of a parent gets row 2.
        node.row = static_cast<int>(siblings.size());
        siblings.push_back(i);
        nodes.push_back(std::move(node));
    }
    // The vectors are built in locals first, so the model's own state changes only inside the
    // reset bracket, and views drop every index they held.
    beginResetModel();
    m_nodes = std::move(nodes);
    m_tops = std::move(tops);
    endResetModel();
}

QModelIndex CCategoryTreeModel::RootIndex() const {
    return createIndex(0, 0, quintptr(0));
}

std::optional<std::string> CCategoryTreeModel::ClassIdOf(const QModelIndex& index) const {
    // Indexes of another model, the root (id 0) and ids above m_nodes.size() all give no ClassID.
    if (!index.isValid() || index.model() != this || index.internalId() == 0 ||
        index.internalId() > m_nodes.size()) {
        return std::nullopt;
    }
    return m_nodes[index.internalId() - 1].classId;
}

const std::vector<size_t>& CCategoryTreeModel::ChildrenOf(quintptr id) const {
    // id 0 gives the top-level categories and any other id the children of node id - 1; the caller
    // must pass an id in range.
    return id == 0 ? m_tops : m_nodes[id - 1].children;
}

QModelIndex CCategoryTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) {
        return {};
    }
    if (!parent.isValid()) {
        // The invisible top has exactly one row: the root item.
        return row == 0 ? RootIndex() : QModelIndex();
    }
    const auto& children = ChildrenOf(parent.internalId());
    if (static_cast<size_t>(row) >= children.size()) {
        return {};
    }
    // Child lists hold node indexes, so the item id is the index plus one; node 4 becomes id 5.
    return createIndex(row, 0, quintptr(children[static_cast<size_t>(row)] + 1));
}

QModelIndex CCategoryTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) {
        return {};
    }
    const Node& node = m_nodes[child.internalId() - 1];
    if (node.parent == CCategoryNode::kNoParent) {
        // Top-level categories hang under the root item, not under the invisible top.
        return RootIndex();
    }
    // The parent's row among its own siblings comes from Node::row, set in Load.
    return createIndex(m_nodes[node.parent].row, 0, quintptr(node.parent + 1));
}

int CCategoryTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return 1;
    }
    // Only column 0 has children.
    if (parent.column() != 0) {
        return 0;
    }
    return static_cast<int>(ChildrenOf(parent.internalId()).size());
}

int CCategoryTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant CCategoryTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    const quintptr id = index.internalId();
    switch (role) {
        case Qt::DisplayRole:
            // The root item shows kRootText decoded as UTF-8 with its explicit length; a category
            // shows its copied name.
            return id == 0 ? QString::fromUtf8(browse::kRootText.data(),
                                               static_cast<qsizetype>(browse::kRootText.size()))
                           : m_nodes[id - 1].name;
        case Qt::DecorationRole:
            // The root and every category get the same folder icon.
            return m_folderIcon;
        default:
            return {};
    }
}
