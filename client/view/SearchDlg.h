#pragma once
// The web search's keyword dialog (template 143, caption "搜索").

#include <QDialog>
#include <QString>

class QLineEdit;

class CSearchDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSearchDlg(QWidget* parent = nullptr);

    // The keyword taken from the edit box by OK; may be empty.
    QString m_strKeyword;
    QLineEdit* KeywordEdit() const { return m_edtKeyword; }

    void accept() override;

private:
    QLineEdit* m_edtKeyword;  // 1014
};
