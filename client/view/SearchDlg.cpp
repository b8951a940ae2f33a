/*
 * Builds a fixed-size modal keyword dialog laid out in dialog units, and copies the edit box's
 * text into m_strKeyword when OK accepts it, so a caller reads the keyword only after exec returns
 * Accepted.
 */
#include "client/view/SearchDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "plinth/widgets/DialogUnits.h"
#include "resources/gui/ResourceIds.h"

CSearchDlg::CSearchDlg(QWidget* parent) : QDialog(parent, kModalDialogFlags) {
    setObjectName(QStringLiteral("SearchDlg%1").arg(res::IDD_SEARCH));
    setWindowTitle(QStringLiteral("搜索"));
    setFixedSize(DluSizeToPixels(this, 187, 39));
    auto* label = new QLabel(QStringLiteral("关键字"), this);
    label->setGeometry(DluToPixels(this, 5, 14, 25, 8));
    m_edtKeyword = new QLineEdit(this);
    m_edtKeyword->setObjectName(QString::number(res::IDC_SEARCH_KEYWORD));
    m_edtKeyword->setGeometry(DluToPixels(this, 32, 12, 116, 14));
    auto* ok = new QPushButton(QStringLiteral("搜索"), this);
    ok->setObjectName(QStringLiteral("1"));
    // As the default button it is also pressed by Enter in the edit box, which runs accept.
    ok->setDefault(true);
    ok->setGeometry(DluToPixels(this, 152, 11, 32, 14));
    connect(ok, &QPushButton::clicked, this, &CSearchDlg::accept);
    m_edtKeyword->setFocus();
}

void CSearchDlg::accept() {
    // Copied before the base accept closes the dialog, so the field already holds the text when
    // exec returns.
    m_strKeyword = m_edtKeyword->text();
    QDialog::accept();
}
