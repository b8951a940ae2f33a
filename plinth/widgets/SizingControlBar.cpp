/*
 * Builds a dock widget with its own title bar, painted in a fixed blue gradient and carrying the
 * title and float and close buttons whose glyphs are drawn at run time. Create must run before the
 * bar is used: it parents the bar, sets its features and object name, and wires the buttons, the
 * floating state and the title text to the title bar. The static load and save functions store the
 * layout of all the frame's docks as one byte array in a settings group.
 */
#include "plinth/widgets/SizingControlBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QSettings>
#include <QToolButton>

namespace {
// Key inside the caller's settings group; its one value holds the layout of every bar of the
// frame.
constexpr const char* kStateKey = "BarState";

// The title's colours: light glyphs and text on a dark blue gradient, the
// same whatever the skin.
const QColor kTitleTop(0x3f, 0x6f, 0xa8);
const QColor kTitleBottom(0x24, 0x50, 0x8a);
const QColor kTitleInk(Qt::white);

enum class Glyph { Close, Float, Dock };

// Each call paints a fresh transparent 16×16 pixmap in the title ink, so the glyphs read on the
// dark title whatever the skin.
QIcon DrawGlyph(Glyph glyph) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kTitleInk, 2));
    switch (glyph) {
        case Glyph::Close:
            p.drawLine(QPointF(4, 4), QPointF(12, 12));
            p.drawLine(QPointF(12, 4), QPointF(4, 12));
            break;
        case Glyph::Float:  // two overlapping windows
            p.setPen(QPen(kTitleInk, 1.5));
            p.drawRect(QRectF(5.5, 2.5, 8, 7));
            // The front window is filled with the title colour so that the back window's outline
            // is hidden where they overlap.
            p.fillRect(QRectF(2.5, 6.5, 8, 7), kTitleBottom);
            p.drawRect(QRectF(2.5, 6.5, 8, 7));
            break;
        case Glyph::Dock:  // a window with a side panel
            p.setPen(QPen(kTitleInk, 1.5));
            p.drawRect(QRectF(2.5, 3.5, 11, 9));
            p.fillRect(QRectF(2.5, 3.5, 4, 9), kTitleInk);
            break;
    }
    return QIcon(pixmap);
}

// The bar's title: its name and the two buttons on the dark title colour.
// Presses elsewhere on it fall through to the bar, which drags it.
class CSizingBarTitle : public QWidget {
public:
    CSizingBarTitle(const QString& title, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("SizingBarTitle"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 2, 2, 2);
        layout->setSpacing(2);
        m_label = new QLabel(title, this);
        QPalette palette = m_label->palette();
        palette.setColor(QPalette::WindowText, kTitleInk);
        m_label->setPalette(palette);
        // The label's own style sheet keeps its text white with no background even when an
        // application-wide skin sheet styles labels.
        m_label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        layout->addWidget(m_label, 1);
    }
    QToolButton* AddButton(const QString& name) {
        auto* button = new QToolButton(this);
        button->setObjectName(name);
        button->setAutoRaise(true);
        button->setIconSize(QSize(16, 16));
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(
            QStringLiteral("QToolButton { border: 1px solid transparent; border-radius: 2px; "
                           "background: transparent; padding: 1px; }"
                           "QToolButton:hover { border-color: #ffffff; background: #4f82bf; }"));
        // Buttons follow the stretching label, so they sit at the right end in the order added.
        layout()->addWidget(button);
        return button;
    }
    QLabel* Label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, kTitleTop);
        gradient.setColorAt(1, kTitleBottom);
        p.fillRect(rect(), gradient);
    }

private:
    QLabel* m_label;
};
}  // namespace

bool CSizingControlBar::Create(const QString& title, QMainWindow* parent, QSize default_size,
                               bool gripper, int id) {
    if (!parent) {
        return false;
    }
    setParent(parent);
    setWindowTitle(title);
    // QMainWindow::saveState and restoreState find dock widgets by object name, so each bar of a
    // frame needs its own id for its state to be restored.
    setObjectName(QStringLiteral("SizingControlBar%1").arg(id));
    m_default_size = default_size;
    m_id = id;
    setAllowedAreas(Qt::AllDockWidgetAreas);
    QDockWidget::DockWidgetFeatures features =
        QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetFloatable;
    // Without a gripper the bar can still float and close but cannot be dragged to another side.
    if (gripper) {
        features |= QDockWidget::DockWidgetMovable;
    }
    setFeatures(features);

    auto* titleBar = new CSizingBarTitle(title, this);
    m_floatButton = titleBar->AddButton(QStringLiteral("FloatButton"));
    m_closeButton = titleBar->AddButton(QStringLiteral("CloseButton"));
    m_closeButton->setIcon(DrawGlyph(Glyph::Close));
    m_closeButton->setToolTip(QStringLiteral("关闭"));
    // One button toggles: a floating bar docks again, a docked one floats.
    connect(m_floatButton, &QToolButton::clicked, this, [this] { setFloating(!isFloating()); });
    connect(m_closeButton, &QToolButton::clicked, this, &QDockWidget::close);
    // Glyph and tip are refreshed whenever the bar floats or docks, whatever caused it.
    connect(this, &QDockWidget::topLevelChanged, this, [this] { UpdateTitleButtons(); });
    connect(this, &QDockWidget::windowTitleChanged, titleBar,
            [titleBar](const QString& text) { titleBar->Label()->setText(text); });
    setTitleBarWidget(titleBar);
    // Sets the glyph for the starting state, since topLevelChanged has not fired yet.
    UpdateTitleButtons();
    return true;
}

void CSizingControlBar::UpdateTitleButtons() {
    if (!m_floatButton) {
        return;
    }
    const bool floating = isFloating();
    m_floatButton->setIcon(DrawGlyph(floating ? Glyph::Dock : Glyph::Float));
    m_floatButton->setToolTip(floating ? QStringLiteral("停靠") : QStringLiteral("浮动"));
}

void CSizingControlBar::SetSubWnd(QWidget* content) {
    setWidget(content);
}

QSize CSizingControlBar::sizeHint() const {
    QSize hint = QDockWidget::sizeHint();
    // The dock's own hint enlarged to at least the default size in each direction: a 100×300 hint
    // with the default 220×250 gives 220×300.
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
    // A missing or empty value leaves the frame untouched and reports false.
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
