/*
 * Fills the about box with program name, subtitle and icon, naming the object after the dialog id.
 */
#include "client/app/AboutDlg.h"

#include "resources/gui/ResourceIds.h"

CAboutDlg::CAboutDlg(QWidget* parent)
    : CAboutBox(QStringLiteral("ZELClient"), QStringLiteral("公务员考试知行匣 · 学海苑出品"),
                QIcon(QString::fromUtf8(res::kQrcIcon.data(), res::kQrcIcon.size())), parent) {
    setObjectName(QStringLiteral("AboutDlg%1").arg(res::IDD_ABOUTBOX));
}
