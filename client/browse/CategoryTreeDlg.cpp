/*
 * Side-bar widget that shows the host store's categories in a single-column tree view and tells
 * the reading window which category was picked. Reload queries the categories, hands the record
 * set to the model and expands the root item. Current-index changes reach OnSelChanged, which asks
 * the model for the ClassID and calls ShowClassMaterials. The m_reloading flag is set only around
 * the model reset, so the index moves that a reset causes list nothing.
 */
#include "client/browse/CategoryTreeDlg.h"

#include <QHeaderView>
#include <QTreeView>
#include <QVBoxLayout>

#include "client/browse/BrowseHost.h"
#include "client/browse/BrowseTexts.h"
#include "client/browse/CategoryTreeModel.h"
#include "client/browse/ReadingDlg.h"
#include "client/store/MaterialStore.h"

CCategoryTreeDlg::CCategoryTreeDlg(IBrowseHost* host, QWidget* parent)
    : QWidget(parent), m_host(host) {
    setObjectName(QStringLiteral("CategoryTreeDlg"));
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QString::number(browse::IDC_TREE));
    m_model = new CCategoryTreeModel(this);
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    m_tree->setUniformRowHeights(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setIconSize(QSize(16, 16));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);
    // setModel gives the view a new selection model, so this connection has to follow it;
    // connected earlier, it would listen to the replaced one.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { OnSelChanged(current); });
}

CCategoryTreeDlg::~CCategoryTreeDlg() = default;

bool CCategoryTreeDlg::Reload() {
    CMaterialStore* store = m_host ? m_host->GetStore() : nullptr;
    if (!store) {
        return false;
    }
    CDbRecordSet categories;
    if (!store->QueryCategories(categories)) {
        return false;  // the tree keeps what it showed
    }
    // Clearing the tree moves the selection; that must not list anything.
    m_reloading = true;
    m_model->Load(categories);
    m_tree->expand(m_model->RootIndex());
    m_reloading = false;
    return true;
}

void CCategoryTreeDlg::OnSelChanged(const QModelIndex& current) {
    // m_pReadingDlg is a QPointer, so a reading window that was destroyed reads as null here.
    if (m_reloading || !m_pReadingDlg) {
        return;
    }
    // ClassIdOf gives nothing for the root item, so selecting the root lists nothing.
    if (std::optional<std::string> class_id = m_model->ClassIdOf(current)) {
        m_pReadingDlg->ShowClassMaterials(*class_id);
    }
}
