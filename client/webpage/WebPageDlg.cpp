#include "client/webpage/WebPageDlg.h"

#include <QFrame>
#include <QPushButton>
#include <QResizeEvent>

#include "plinth/widgets/DialogUnits.h"
#include "plinth/widgets/HtmlCtrl.h"
#include "resources/gui/ResourceIds.h"

CWebPageDlg::CWebPageDlg(int mode, QWidget* parent) : QWidget(parent), m_nMode(mode) {
    setObjectName(QStringLiteral("WebPage%1").arg(res::IDD_WEBPAGE));
    // Template 133: 96 x 92 units; the layout is redone by every resize.
    resize(DluSizeToPixels(this, 96, 92));
    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setObjectName(QString::number(res::IDC_BROWSER_PLACEHOLDER));
    frame->setGeometry(DluToPixels(this, 25, 51, 20, 31));
    m_placeholder = frame;

    m_btnClose = new QPushButton(QStringLiteral("关闭此页"), this);
    m_btnClose->setObjectName(QString::number(res::IDC_CLOSE_PAGE));
    m_btnClose->setFlat(true);
    m_btnClose->setGeometry(DluToPixels(this, 58, 1, 38, 11));
    m_btnFavorite = new QPushButton(QStringLiteral("收藏此页"), this);
    m_btnFavorite->setObjectName(QString::number(res::IDC_ADD_FAVORITE));
    m_btnFavorite->setFlat(true);
    m_btnFavorite->setGeometry(DluToPixels(this, 0, 0, 38, 11));

    // The handlers end here: closing destroys this window.
    connect(m_btnClose, &QPushButton::clicked, this, &CWebPageDlg::closePageClicked);
    connect(m_btnFavorite, &QPushButton::clicked, this, &CWebPageDlg::addToFavoritesClicked);
}

bool CWebPageDlg::Create(QWidget* owner) {
    setParent(owner);
    OnInitDialog();
    return m_wndHtml != nullptr;
}

void CWebPageDlg::OnInitDialog() {
    if (m_wndHtml) {
        return;
    }
    // Articles come with the material: shown without their scripts, in a
    // browser of their own (see CHtmlCtrl::Kind).
    auto* html =
        new CHtmlCtrl(this, m_nMode == kArticle ? CHtmlCtrl::Kind::Document : CHtmlCtrl::Kind::Web);
    connect(html, &CHtmlCtrl::linkActivated, this, &CWebPageDlg::linkActivated);
    html->setObjectName(QStringLiteral("HtmlCtrl"));
    html->CreateFromStatic(m_placeholder);
    m_placeholder = nullptr;
    m_wndHtml = html;
    if (m_nMode == kNavigation) {
        m_btnFavorite->hide();
        m_btnClose->hide();
    }
    OnSize();
}

void CWebPageDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    OnSize();
}

void CWebPageDlg::OnSize() {
    if (!m_wndHtml) {
        return;  // the browser is not there yet
    }
    QRect rc = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    if (m_nMode == kArticle) {
        m_btnFavorite->setGeometry(rc.left(), rc.top(), kButtonWidth, kButtonHeight);
        m_btnClose->setGeometry(rc.right() + 1 - kButtonWidth, rc.top(), kButtonWidth,
                                kButtonHeight);
        rc.setTop(rc.top() + kButtonHeight);
    }
    m_wndHtml->setGeometry(rc);
}

void CWebPageDlg::Navigate(const QString& address) {
    if (m_wndHtml) {
        m_wndHtml->Navigate2(address);
    }
}

void CWebPageDlg::LoadHtml(const QByteArray& html) {
    if (m_wndHtml) {
        m_wndHtml->LoadHtml(html);
    }
}
