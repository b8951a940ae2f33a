/*
 * Lays out the find bar as an outer vertical layout holding two rows, and moves the options and
 * the count between them as the width crosses OneRowWidth. The text box, the buttons and the check
 * boxes drive a CPageFinder that the bar owns; the finder's found signal comes back to OnFound,
 * which writes the count and tints the text box. Typing calls Find at each change, an event filter
 * on the text box turns Enter and Shift+Enter into FindNext and FindPrevious, and Esc or the close
 * button stop the finder and emit closed.
 */
#include "client/webpage/FindBar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "client/webpage/PageFinder.h"

namespace {
// A button as wide as its text: the bar has to fit narrow pages.
QToolButton* MakeButton(const QString& text, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return b;
}
}  // namespace

CFindBar::CFindBar(QWebEnginePage* page, QWidget* parent)
    : QWidget(parent), m_finder(new CPageFinder(page, this)) {
    setObjectName(QStringLiteral("FindBar"));
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    m_outer->setSpacing(kSpacing);
    m_row = new QHBoxLayout;
    m_row->setSpacing(kSpacing);
    m_outer->addLayout(m_row);
    // Stays empty until resizeEvent finds the bar narrower than OneRowWidth.
    m_row2 = new QHBoxLayout;
    m_row2->setSpacing(kSpacing);
    m_outer->addLayout(m_row2);
    auto* label = new QLabel(QStringLiteral("查找："), this);
    m_label = label;
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("FindText"));
    m_edit->setPlaceholderText(QStringLiteral("在本页中查找"));
    m_edit->setClearButtonEnabled(true);
    // The minimum width is also the edit's share in OneRowWidth, so both must use the same figure.
    m_edit->setMinimumWidth(fontMetrics().averageCharWidth() * kMinEditChars);
    label->setBuddy(m_edit);
    m_btnPrevious = MakeButton(QStringLiteral("上一个"), this);
    m_btnPrevious->setObjectName(QStringLiteral("FindPrevious"));
    m_btnPrevious->setToolTip(QStringLiteral("上一个匹配处 (Shift+Enter)"));
    m_btnNext = MakeButton(QStringLiteral("下一个"), this);
    m_btnNext->setObjectName(QStringLiteral("FindNext"));
    m_btnNext->setToolTip(QStringLiteral("下一个匹配处 (Enter)"));
    // The two choices stand together: in the row while it has room, on a
    // second row below it when the page is narrow.
    m_options = new QWidget(this);
    auto* options = new QHBoxLayout(m_options);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(kSpacing);
    m_chkHighlightAll = new QCheckBox(QStringLiteral("全部高亮"), m_options);
    m_chkHighlightAll->setObjectName(QStringLiteral("FindHighlightAll"));
    m_chkHighlightAll->setToolTip(QStringLiteral("标出本页所有匹配处,否则只标出当前一处"));
    // Set before the toggled connection below, so the finder is not notified of this starting
    // state.
    m_chkHighlightAll->setChecked(true);
    m_chkCase = new QCheckBox(QStringLiteral("区分大小写"), m_options);
    m_chkCase->setObjectName(QStringLiteral("FindCase"));
    m_chkCase->setToolTip(QStringLiteral("英文字母区分大小写"));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("FindCount"));
    // Sized for three-digit counts, so the label does not change width as the numbers change.
    m_count->setMinimumWidth(
        fontMetrics().horizontalAdvance(QStringLiteral("第 999 个，共 999 个")));
    m_btnClose = MakeButton(QStringLiteral("关闭"), this);
    m_btnClose->setObjectName(QStringLiteral("FindClose"));
    m_btnClose->setToolTip(QStringLiteral("关闭查找栏 (Esc)"));
    options->addWidget(m_chkHighlightAll);
    options->addWidget(m_chkCase);
    options->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*>{label, m_edit, m_btnPrevious, m_btnNext,
                                                      m_options, m_count}) {
        m_row->addWidget(w);
    }
    m_row->addStretch(1);
    m_row->addWidget(m_btnClose);
    // The buttons leave the focus in the text box, ready for the next key.
    for (QToolButton* b : {m_btnPrevious, m_btnNext, m_btnClose}) {
        // Without focus the clicks leave the cursor in the text box.
        b->setFocusPolicy(Qt::NoFocus);
    }
    // Lets eventFilter catch Enter before the text box handles it.
    m_edit->installEventFilter(this);

    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Esc counts only while the focus is in the bar or one of its children, not anywhere on the
    // page.
    esc->setContext(Qt::WidgetWithChildrenShortcut);
    connect(esc, &QShortcut::activated, this, &CFindBar::Close);
    connect(m_edit, &QLineEdit::textChanged, this, &CFindBar::OnTextEdited);
    connect(m_btnNext, &QToolButton::clicked, this, &CFindBar::FindNext);
    connect(m_btnPrevious, &QToolButton::clicked, this, &CFindBar::FindPrevious);
    connect(m_btnClose, &QToolButton::clicked, this, &CFindBar::Close);
    connect(m_chkCase, &QCheckBox::toggled, m_finder, &CPageFinder::SetCaseSensitive);
    connect(m_chkHighlightAll, &QCheckBox::toggled, m_finder, &CPageFinder::SetHighlightAll);
    connect(m_finder, &CPageFinder::found, this, &CFindBar::OnFound);
    // Starts hidden; Open shows it.
    hide();
}

int CFindBar::OneRowWidth() const {
    // Uses the edit's minimum, not its hint. Example: with an average char width of 7 the start is
    // 4 + 16 * 7 = 116, and each of the six other widgets adds 6 plus its hinted width.
    int width = 2 * kMargin + fontMetrics().averageCharWidth() * kMinEditChars;
    for (QWidget* w : std::initializer_list<QWidget*>{m_label, m_btnPrevious, m_btnNext, m_options,
                                                      m_count, m_btnClose}) {
        width += kSpacing + w->sizeHint().width();
    }
    return width;
}

bool CFindBar::hasHeightForWidth() const {
    return true;
}

int CFindBar::heightForWidth(int width) const {
    int row = 0;
    for (QWidget* w : std::initializer_list<QWidget*>{m_label, m_edit, m_btnPrevious, m_btnNext,
                                                      m_options, m_count, m_btnClose}) {
        row = std::max(row, w->sizeHint().height());
    }
    const int second = std::max(m_options->sizeHint().height(), m_count->sizeHint().height());
    // Uses the same threshold as resizeEvent, so the height matches the layout. Example: row 24,
    // second 20: wide gives 24 + 4 = 28, narrow 24 + 6 + 20 + 4 = 54.
    const int rows = width >= OneRowWidth() ? row : row + kSpacing + second;
    return rows + 2 * kMargin;
}

void CFindBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool two = width() < OneRowWidth();
    // The layouts change only when the width crosses the threshold, not on every resize.
    if (two == m_twoRows) {
        return;
    }
    m_twoRows = two;
    // The count and the two choices make the second row.
    if (two) {
        m_row->removeWidget(m_options);
        m_row->removeWidget(m_count);
        m_row2->addWidget(m_count);
        // Stretch 1 lets the options fill the second row after the count.
        m_row2->addWidget(m_options, 1);
    } else {
        m_row2->removeWidget(m_count);
        m_row2->removeWidget(m_options);
        // Inserting the count and then the options at the same index puts the options first, so
        // the row reads label, edit, previous, next, options, count again.
        const int at = m_row->indexOf(m_btnNext) + 1;
        m_row->insertWidget(at, m_count);
        m_row->insertWidget(at, m_options);
    }
}

QString CFindBar::CountText(int current, int matches) {
    // Zero or negative counts give "未找到"; CountText(3, 12) gives "第 3 个，共 12 个".
    if (matches <= 0) {
        return QStringLiteral("未找到");
    }
    return QStringLiteral("第 %1 个，共 %2 个").arg(current).arg(matches);
}

void CFindBar::Open(const QString& text, bool take_focus) {
    show();
    if (!text.isEmpty() && text != m_edit->text()) {
        // setText emits textChanged, and OnTextEdited then runs Find with the new text.
        m_edit->setText(text);  // searches it
    } else if (!m_edit->text().isEmpty()) {
        // The last text, searched again (the bar may have been closed).
        if (m_finder->Text().isEmpty()) {
            // Close ran Stop, which cleared the finder's text, so the box's old text is searched
            // from the start.
            m_finder->Find(m_edit->text());
        } else if (!text.isEmpty()) {
            // The finder still holds this text and a text was passed in, so the search restarts;
            // Open() with no text only shows the bar and takes the focus.
            m_finder->Refind();
        }
    }
    if (take_focus) {
        m_edit->setFocus(Qt::ShortcutFocusReason);
        m_edit->selectAll();
    }
}

void CFindBar::Close() {
    // A second Close on a hidden bar neither stops the finder again nor emits closed twice.
    if (isHidden()) {
        return;
    }
    // Stop clears the page's highlights before the bar hides.
    m_finder->Stop();
    hide();
    emit closed();
}

void CFindBar::OnDocumentLoaded() {
    // A hidden bar or an empty box leaves the new document unsearched.
    if (!isHidden() && !m_edit->text().isEmpty()) {
        m_finder->Refind();
    }
}

void CFindBar::FindNext() {
    // An empty box does nothing, so the finder's state stays as it is.
    if (!m_edit->text().isEmpty()) {
        m_finder->Find(m_edit->text(), false);
    }
}

void CFindBar::FindPrevious() {
    if (!m_edit->text().isEmpty()) {
        m_finder->Find(m_edit->text(), true);
    }
}

// Connected to textChanged, so text set from code also lands here, not only typing.
void CFindBar::OnTextEdited(const QString& text) {
    if (text.isEmpty()) {
        m_finder->Stop();
        m_count->clear();
        // Clears any tint that OnFound left for a text with no matches.
        m_edit->setStyleSheet(QString());
        return;
    }
    m_finder->Find(text);
}

void CFindBar::OnFound(int current, int matches) {
    m_count->setText(CountText(current, matches));
    // A text that is nowhere on the page tints the box, as browsers do.
    m_edit->setStyleSheet(matches > 0 ? QString()
                                      : QStringLiteral("QLineEdit { background: #ffd9d9; }"));
}

bool CFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier) {
                FindPrevious();
            } else {
                FindNext();
            }
            // Swallowing the key keeps the text box from handling Enter as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
