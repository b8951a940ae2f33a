#pragma once
// The item model of the category tree: the root "资料分类" and below it the
// categories as BuildCategoryTree places them. The model keeps its own copy
// of each category's ClassID and name, so nothing in it points into a record
// set that a later query replaces.

#include <QAbstractItemModel>
#include <QIcon>
#include <optional>
#include <string>
#include <vector>

class CDbRecordSet;

class CCategoryTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit CCategoryTreeModel(QObject* parent = nullptr);

    // Replaces every node by the tree of the category rows (records of
    // CTableRecordFS_NewsClass).
    void Load(const CDbRecordSet& categories);

    QModelIndex RootIndex() const;
    // The ClassID of a category node; empty for the root and invalid indexes.
    std::optional<std::string> ClassIdOf(const QModelIndex& index) const;
    // The number of category nodes (the root not counted).
    size_t CategoryCount() const { return m_nodes.size(); }

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    // Item ids: 0 is the root, n + 1 the category node n.
    struct Node {
        std::string classId;
        QString name;
        size_t parent;  // node index, or kNoParent for a top-level category
        int row;        // its place among its siblings
        std::vector<size_t> children;
    };
    const std::vector<size_t>& ChildrenOf(quintptr id) const;

    std::vector<Node> m_nodes;
    std::vector<size_t> m_tops;
    QIcon m_folderIcon;  // closed; open when selected
};
