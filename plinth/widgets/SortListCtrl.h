#pragma once
// A report-style list: columns with headings and widths, rows of texts, each
// row carrying a value of the caller's (its item data). Clicking a heading
// sorts by that column (again: the other way round); a row's item data moves
// with the row. Model/view: rows are plain data, not widgets, so lists of a
// hundred thousand rows fill at once.

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QStringList>
#include <QTableView>
#include <QVariant>
#include <vector>

class CSortListModel;

class CSortListCtrl : public QTableView {
    Q_OBJECT
public:
    // One row: a text per column and the item data.
    struct Item {
        QStringList texts;
        QVariant data;
    };

    explicit CSortListCtrl(QWidget* parent = nullptr);
    ~CSortListCtrl() override;

    // "heading,width;heading,width;...": one column per pair, the width in
    // pixels. Replaces the columns. False when a pair has no valid width.
    bool SetHeadings(const QString& headings);
    int GetColumnCount() const;

    // Removes every row (and its item data).
    void DeleteAllItems();
    // Appends a row with one text per column; returns its index. The leading
    // integer is kept for the callers' sake and has no effect.
    int AddItem(int unused, const QStringList& texts);
    // Replaces every row at once (the fast way to fill a long list).
    void SetItems(std::vector<Item> items);
    // The same from flat data: GetColumnCount() texts per row, row after
    // row, and one item data per row.
    void SetItems(std::vector<QString> texts, std::vector<QVariant> data);
    bool DeleteItem(int index);
    int GetItemCount() const;
    QString GetItemText(int index, int column) const;
    bool SetItemData(int index, const QVariant& data);
    QVariant GetItemData(int index) const;

    // The first selected row, or -1.
    int GetSelectedIndex() const;
    bool SelectItem(int index);
    void SortByColumn(int column, Qt::SortOrder order);
    // Widens the column when its texts or heading need more room than it
    // has; never narrows it. Returns the width needed.
    int WidenColumnToContents(int column);
    // The column headings.
    QHeaderView* header() const { return horizontalHeader(); }

signals:
    // A row was double-clicked (it is the selected row by then).
    void itemDoubleClicked(int index);
    // The selected row changed (-1: none), or moved with a sort.
    void selectionIndexChanged(int index);

protected:
    void changeEvent(QEvent* event) override;

private:
    CSortListModel* m_model;
};

class CSortListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    void SetHeadings(QStringList headings);
    void SetItems(std::vector<CSortListCtrl::Item> items);
    void SetFlat(std::vector<QString> texts, std::vector<QVariant> data);
    int Append(CSortListCtrl::Item item);
    bool Remove(int row);
    int RowCount() const { return static_cast<int>(m_data.size()); }
    const QString& Text(int row, int column) const;
    QVariant& Data(int row) { return m_data[static_cast<size_t>(row)]; }

private:
    // Rows are kept flat, a text per column and the item data, so that a
    // long list costs no allocation per row beyond its texts.
    size_t Columns() const { return static_cast<size_t>(m_headings.size()); }

    QStringList m_headings;
    std::vector<QString> m_texts;  // row-major, Columns() per row
    std::vector<QVariant> m_data;
};
