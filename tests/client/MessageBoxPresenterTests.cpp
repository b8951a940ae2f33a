// The Qt message box presenter: caption, text, icon, buttons and the answer
// each button gives.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "WidgetTestSupport.h"
#include "plinth/widgets/MessageBoxPresenter.h"

namespace {

// Each case queues a zero-delay timer before ShowMessageBox blocks, so the lambda runs inside the
// box's modal loop, checks the open box and closes it by click or Escape.
TEST(QMessageBoxPresenter, ShowsTheTextAndReturnsTheButtonPressed) {
    struct Case {
        MsgIcon icon;
        MsgButtons buttons;
        QMessageBox::Icon qt_icon;
        QStringList labels;  // buttons shown
        QString press;       // label of the button pressed; empty: Escape
        // Value ShowMessageBox must return once the box closes.
        int expected;
    };
    // Escape gives IDOK for an Ok-only box but IDNO for a Yes/No box, so both cases are covered.
    const Case cases[] = {
        {MsgIcon::Warning, MsgButtons::Ok, QMessageBox::Warning, {"确定"}, "确定", IDOK},
        {MsgIcon::Information, MsgButtons::Ok, QMessageBox::Information, {"确定"}, "", IDOK},
        {MsgIcon::Question,
         MsgButtons::YesNo,
         QMessageBox::Question,
         {"是(&Y)", "否(&N)"},
         "是(&Y)",
         IDYES},
        {MsgIcon::Question,
         MsgButtons::YesNo,
         QMessageBox::Question,
         {"是(&Y)", "否(&N)"},
         "",
         IDNO},
        {MsgIcon::Error,
         MsgButtons::OkCancel,
         QMessageBox::Critical,
         {"确定", "取消"},
         "取消",
         IDCANCEL},
        {MsgIcon::None, MsgButtons::OkCancel, QMessageBox::NoIcon, {"确定", "取消"}, "确定", IDOK},
    };
    // The presenter is declared before the guard, so it outlives the guard and every box in the
    // loop.
    CQMessageBoxPresenter presenter;
    CScopedMessagePresenter guard(&presenter);
    for (const Case& c : cases) {
        bool seen = false;
        // Capturing by reference holds because ShowMessageBox returns only after this lambda has
        // closed the box.
        QTimer::singleShot(0, [&] {
            zel_test::WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A failed ASSERT only leaves the lambda, so seen stays false and the check after
            // ShowMessageBox reports it.
            ASSERT_NE(box, nullptr);
            seen = true;
            EXPECT_EQ(box->windowTitle(), QStringLiteral("不能重复运行程序"));
            EXPECT_EQ(box->text(), QStringLiteral("上一次运行的知行匣还没有关闭,不能重复运行"));
            EXPECT_EQ(box->icon(), c.qt_icon);
            QStringList labels;
            for (QAbstractButton* b : box->buttons()) {
                labels << b->text();
            }
            // Both lists are sorted so the order in which the box lists its buttons does not
            // matter.
            labels.sort();
            QStringList expected = c.labels;
            expected.sort();
            EXPECT_EQ(labels, expected);
            // An empty press label stands for Escape, which tests the box's escape answer rather
            // than a button.
            if (c.press.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == c.press) {
                    b->click();
                }
            }
        });
        // Same caption and text for every case; only icon and buttons vary.
        const int answer = ShowMessageBox("上一次运行的知行匣还没有关闭,不能重复运行",
                                          "不能重复运行程序", c.icon, c.buttons);
        EXPECT_TRUE(seen);
        // The pressed label is printed so a failing case can be told apart.
        EXPECT_EQ(answer, c.expected) << c.press.toStdString();
    }
}

// A box is wide enough for its caption, and its frame offers neither a
// minimise nor a maximise box.
TEST(QMessageBoxPresenter, BoxesFitTheirCaptionAndHaveNoMinimiseOrMaximiseBox) {
    CQMessageBoxPresenter presenter;
    CScopedMessagePresenter guard(&presenter);
    struct Case {
        const char* caption;
        const char* text;
    };
    // The empty-text case means width must come from the caption alone, and the long caption needs
    // more width than short text would give.
    for (const Case& c : {Case{"考试知行匣", "好"}, Case{"考试知行匣", ""},
                          Case{"公务员考试知行匣 - 软件升级与资料更新", "成功"}}) {
        SCOPED_TRACE(c.caption);
        int width = 0;
        int needed = 0;
        Qt::WindowFlags flags;
        QTimer::singleShot(0, [&] {
            zel_test::WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            width = box->width();
            // Measured while the box is still open, using the box's own font and title.
            needed = CQMessageBoxPresenter::CaptionWidth(*box, box->windowTitle());
            flags = box->windowFlags();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        ShowMessageBox(c.text, c.caption, MsgIcon::Information, MsgButtons::Ok);
        EXPECT_GE(width, needed);
        // The needed width must exceed the bare text advance, leaving room beyond the caption
        // glyphs.
        EXPECT_GT(
            needed,
            QFontMetrics(QApplication::font()).horizontalAdvance(QString::fromUtf8(c.caption)));
        // CustomizeWindowHint must be set for the frame to drop minimise and maximise yet keep
        // close.
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    }
}

}  // namespace
