#pragma once
// The category tree in the side bar: every category under the root
// "资料分类"; selecting a category lists its materials in the reading window.

#include <QPointer>
#include <QWidget>

class CCategoryTreeModel;
class CReadingDlg;
class IBrowseHost;
class QTreeView;

class CCategoryTreeDlg : public QWidget {
    Q_OBJECT
public:
    explicit CCategoryTreeDlg(IBrowseHost* host, QWidget* parent = nullptr);
    ~CCategoryTreeDlg() override;

    void SetReadingDlg(CReadingDlg* reading) { m_pReadingDlg = reading; }

    // Re-reads the categories and rebuilds the tree. When the query fails the
    // tree stays as it was. True when the tree was rebuilt.
    bool Reload();

    QTreeView* Tree() const { return m_tree; }
    CCategoryTreeModel* Model() const { return m_model; }

private:
    void OnSelChanged(const QModelIndex& current);

    IBrowseHost* m_host;
    QTreeView* m_tree;
    CCategoryTreeModel* m_model;
    QPointer<CReadingDlg> m_pReadingDlg;
    bool m_reloading = false;
};
