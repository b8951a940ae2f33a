#include "plinth/widgets/SizingControlBar.h"

#include <QMainWindow>
#include <QSettings>

namespace {
constexpr const char* kStateKey = "BarState";
}

bool CSizingControlBar::Create(const QString& title, QMainWindow* parent, QSize default_size,
                               bool gripper, int id) {
    if (!parent) {
        return false;
    }
    setParent(parent);
    setWindowTitle(title);
    setObjectName(QStringLiteral("SizingControlBar%1").arg(id));
    m_default_size = default_size;
    m_id = id;
    setAllowedAreas(Qt::AllDockWidgetAreas);
    QDockWidget::DockWidgetFeatures features =
        QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetFloatable;
    if (gripper) {
        features |= QDockWidget::DockWidgetMovable;
    }
    setFeatures(features);
    return true;
}

void CSizingControlBar::SetSubWnd(QWidget* content) {
    setWidget(content);
}

QSize CSizingControlBar::sizeHint() const {
    QSize hint = QDockWidget::sizeHint();
    return hint.expandedTo(m_default_size);
}

bool CSizingControlBar::GlobalLoadState(QMainWindow* frame, QSettings& profile,
                                        const QString& section) {
    if (!frame) {
        return false;
    }
    profile.beginGroup(section);
    const QByteArray state = profile.value(kStateKey).toByteArray();
    profile.endGroup();
    if (state.isEmpty()) {
        return false;
    }
    return frame->restoreState(state);
}

void CSizingControlBar::GlobalSaveState(QMainWindow* frame, QSettings& profile,
                                        const QString& section) {
    if (!frame) {
        return;
    }
    profile.beginGroup(section);
    profile.setValue(kStateKey, frame->saveState());
    profile.endGroup();
}
