#include "client/app/AboutDlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "plinth/widgets/DialogUnits.h"
#include "resources/gui/ResourceIds.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutDlg%1").arg(res::IDD_ABOUTBOX));
    setWindowTitle(QStringLiteral("关于 ZELClient"));
    setFixedSize(DluSizeToPixels(this, 235, 55));
    auto* icon = new QLabel(this);
    icon->setPixmap(
        QIcon(QString::fromUtf8(res::kQrcIcon.data(), res::kQrcIcon.size())).pixmap(32, 32));
    const QRect at = DluToPixels(this, 11, 17, 0, 0);
    icon->setGeometry(at.x(), at.y(), 32, 32);
    auto* version = new QLabel(QStringLiteral("ZELClient 1.0 版"), this);
    version->setGeometry(DluToPixels(this, 40, 10, 119, 8));
    auto* line2 = new QLabel(QStringLiteral("公务员考试知行匣 · 学海苑出品"), this);
    line2->setGeometry(DluToPixels(this, 40, 25, 119, 8));
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    ok->setGeometry(DluToPixels(this, 178, 7, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
