#pragma once
// The about box (template 100, caption "关于 ZELClient").

#include "plinth/widgets/AboutBox.h"

class CAboutDlg : public CAboutBox {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
