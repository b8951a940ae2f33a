#pragma once
// The find bar at the bottom of a page: a text box, "上一个" and "下一个",
// "全部高亮", "区分大小写", the place of the current match ("第 3 个，共 12
// 个", or "未找到") and "关闭". Typing searches at once; Enter and
// Shift+Enter move to the next and the previous match; Esc closes the bar
// and clears the highlights. On a narrow page the two choices go to a
// second row.

#include <QWidget>

class CPageFinder;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;
class QWebEnginePage;

class CFindBar : public QWidget {
    Q_OBJECT
public:
    CFindBar(QWebEnginePage* page, QWidget* parent = nullptr);

    // Shows the bar, with the focus in its text box and the text selected
    // unless told otherwise; with a text, searches it.
    void Open(const QString& text = {}, bool take_focus = true);
    // Hides the bar and clears the search.
    void Close();
    // The page has a new document: the open bar searches it again.
    void OnDocumentLoaded();

    void FindNext();
    void FindPrevious();

    CPageFinder* Finder() const { return m_finder; }
    QLineEdit* TextBox() const { return m_edit; }
    QToolButton* PreviousButton() const { return m_btnPrevious; }
    QToolButton* NextButton() const { return m_btnNext; }
    QCheckBox* HighlightAllBox() const { return m_chkHighlightAll; }
    QCheckBox* CaseBox() const { return m_chkCase; }
    QLabel* CountLabel() const { return m_count; }
    QToolButton* CloseButton() const { return m_btnClose; }

    // The count's text for a finished search.
    static QString CountText(int current, int matches);

    // The bar's height at a width: one row, or two on a narrow page.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    bool TwoRows() const { return m_twoRows; }

signals:
    // The bar closed (the page takes the focus back).
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int kMargin = 2;
    static constexpr int kSpacing = 6;
    static constexpr int kMinEditChars = 16;
    // The width the whole bar needs on one row.
    int OneRowWidth() const;

    void OnTextEdited(const QString& text);
    void OnFound(int current, int matches);

    CPageFinder* m_finder;
    QVBoxLayout* m_outer;
    QHBoxLayout* m_row;
    QHBoxLayout* m_row2;
    QWidget* m_label;
    QWidget* m_options;
    bool m_twoRows = false;
    QLineEdit* m_edit;
    QToolButton* m_btnPrevious;
    QToolButton* m_btnNext;
    QCheckBox* m_chkHighlightAll;
    QCheckBox* m_chkCase;
    QLabel* m_count;
    QToolButton* m_btnClose;
};
