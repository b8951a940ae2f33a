#pragma once
// The modal list of the favourites ("我的收藏夹", with "删除") or of the browse
// history ("浏览历史记录"). "转到" or a double-click opens the article and
// closes the dialog. The rows are the reading window's; each list row carries
// its article's NewsID.

#include <QDialog>
#include <QPointer>

class CDbRecordSet;
class CReadingDlg;
class CSortListCtrl;
class QPushButton;

class CHistoryFavDlg : public QDialog {
    Q_OBJECT
public:
    enum Mode { kFavorites = 0, kHistory = 1 };

    CHistoryFavDlg(int mode, CReadingDlg* owner);

    // The rows to show (set before the dialog runs).
    const CDbRecordSet* m_pHistory = nullptr;
    const CDbRecordSet* m_pFavorites = nullptr;

    // Caption, list and rows; runs when the dialog is first shown, or
    // directly (tests).
    void OnInitDialog();
    void FillList();
    void OnGoTo();
    void OnDelete();

    CSortListCtrl* List() const { return m_list; }
    QPushButton* GoToButton() const { return m_btnGoTo; }
    QPushButton* DeleteButton() const { return m_btnDelete; }
    QPushButton* CloseButton() const { return m_btnClose; }
    int SelectedIndex() const { return m_nSelected; }

    // Enter does not close the dialog.
    void accept() override {}

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnItemChanged(int index);

    QPushButton* m_btnDelete;
    QPushButton* m_btnClose;
    QPushButton* m_btnGoTo;
    CSortListCtrl* m_list;
    int m_nMode;
    QPointer<CReadingDlg> m_pOwner;
    int m_nSelected = -1;
    bool m_initialised = false;
};
