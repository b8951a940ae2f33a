// The start-up banner, the picture decoder, the toolbar strip and the skin.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "WidgetTestSupport.h"
#include "client/app/SplashBanner.h"
#include "plinth/widgets/ImageEx.h"
#include "plinth/widgets/SkinLoader.h"
#include "resources/gui/ResourceIds.h"

namespace {

// Counts the banner windows that are showing, found among the top-level widgets by the banner's
// object name.
int CountBannerWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String(CSplashBanner::kClassName) && w->isVisible()) {
            ++n;
        }
    }
    return n;
}

// A solid dark blue test picture of the given size.
std::unique_ptr<QImage> Bitmap(int w, int h) {
    auto image = std::make_unique<QImage>(w, h, QImage::Format_RGB32);
    image->fill(Qt::darkBlue);
    return image;
}

// Decoding the banner picture gives its size. DetachBitmap then hands the bitmap over once, and a
// second call returns null.
TEST(ImageEx, DecodesTheBannerPictureAndHandsOverItsBitmap) {
    CImageEx image;
    ASSERT_TRUE(image.LoadFromResource(res::kBannerResourceType, res::IDR_BANNER_JPG));
    EXPECT_EQ(image.Size(), QSize(350, 199));
    std::unique_ptr<QImage> bitmap = image.DetachBitmap();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->size(), QSize(350, 199));
    // Handed over: the image object keeps nothing to free twice.
    EXPECT_FALSE(image.IsBitmap());
    EXPECT_EQ(image.DetachBitmap(), nullptr);

    CImageEx missing;
    // An id with no resource fails, and leaves nothing to detach.
    EXPECT_FALSE(missing.LoadFromResource("JPG", 9999));
    EXPECT_FALSE(missing.IsBitmap());
    EXPECT_EQ(missing.DetachBitmap(), nullptr);
}

TEST(SplashBanner, IsCentredTopMostToolWindowOfThePictureSize) {
    CImageEx image;
    image.LoadFromResource(res::kBannerResourceType, res::IDR_BANNER_JPG);
    std::unique_ptr<QImage> bitmap = image.DetachBitmap();
    ASSERT_TRUE(bitmap);
    // A copy is kept because the bitmap itself moves into the banner; the pixels drawn later are
    // compared with it.
    const QImage picture = bitmap->copy();
    CSplashBanner banner;
    ASSERT_TRUE(banner.SetBitmap(std::move(bitmap)));
    QWidget* wnd = banner.Show();
    ASSERT_NE(wnd, nullptr);
    EXPECT_TRUE(wnd->isVisible());
    EXPECT_EQ(wnd->size(), QSize(350, 199));
    // The window's centre must equal the centre of the primary screen's free area.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(wnd->geometry().center(), QRect(area.topLeft(), area.size()).center())
        << "area " << area.width() << "x" << area.height();
    const Qt::WindowFlags flags = wnd->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(wnd->windowType(), Qt::Tool);
    // Its title (shown where the desktop lists windows) names the program.
    EXPECT_EQ(wnd->windowTitle(), QStringLiteral("公务员考试知行匣"));
    // The window shows the picture itself.
    const QImage shown = wnd->grab().toImage();
    // Three sample points, near the top-left corner, at the centre and near the bottom-right
    // corner of the 350×199 picture.
    for (QPoint at : {QPoint(5, 5), QPoint(175, 100), QPoint(340, 190)}) {
        EXPECT_EQ(shown.pixelColor(at).rgb(), picture.pixelColor(at).rgb());
    }
    // Hide destroys the window: Window() is null afterwards and no banner window remains.
    EXPECT_TRUE(banner.Hide());
    EXPECT_EQ(banner.Window(), nullptr);
    EXPECT_EQ(CountBannerWindows(), 0);
}

TEST(SplashBanner, HideWithoutWindowAndShowTwice) {
    CSplashBanner banner;
    // Hide returns false when there is no window to hide.
    EXPECT_FALSE(banner.Hide());
    ASSERT_TRUE(banner.SetBitmap(Bitmap(40, 30)));
    ASSERT_NE(banner.Show(), nullptr);
    // A second Show reuses the window, so only one banner window is showing.
    ASSERT_NE(banner.Show(), nullptr);
    EXPECT_EQ(CountBannerWindows(), 1);
    EXPECT_TRUE(banner.Hide());
    EXPECT_FALSE(banner.Hide());
    EXPECT_EQ(CountBannerWindows(), 0);
}

TEST(SplashBanner, ASecondBitmapReplacesTheFirst) {
    CSplashBanner banner;
    ASSERT_TRUE(banner.SetBitmap(Bitmap(40, 30)));
    // The second bitmap replaces the first, and the window takes its 60×20 size.
    ASSERT_TRUE(banner.SetBitmap(Bitmap(60, 20)));
    EXPECT_EQ(banner.PictureSize(), QSize(60, 20));
    ASSERT_NE(banner.Show(), nullptr);
    EXPECT_EQ(banner.Window()->size(), QSize(60, 20));
    banner.Hide();

    // No bitmap: success, nothing held, the size stays; nothing to show.
    EXPECT_TRUE(banner.SetBitmap(nullptr));
    EXPECT_FALSE(banner.HasBitmap());
    EXPECT_EQ(banner.PictureSize(), QSize(60, 20));
    EXPECT_EQ(banner.Show(), nullptr);

    // A bitmap that cannot be read is dropped and reported.
    EXPECT_FALSE(banner.SetBitmap(std::make_unique<QImage>()));
    EXPECT_FALSE(banner.HasBitmap());
}

// The strip is 936×35, nine buttons of 104 px. Each button's corners hold the mask colour, and its
// label area has drawn pixels.
TEST(GuiResources, ToolbarStripHasNineLabelledImagesOnTheMaskColour) {
    QImage strip(QString::fromUtf8(res::kQrcToolbar.data(), res::kQrcToolbar.size()));
    ASSERT_FALSE(strip.isNull());
    EXPECT_EQ(strip.size(), QSize(936, 35));
    EXPECT_EQ(res::kToolbarButtons.size() * res::kToolbarButtonWidth, 936u);
    const QColor mask(res::kToolbarMaskRed, res::kToolbarMaskGreen, res::kToolbarMaskBlue);
    for (int i = 0; i < 9; ++i) {
        const int left = i * 104;
        EXPECT_EQ(strip.pixelColor(left, 0), mask) << "button " << i;
        EXPECT_EQ(strip.pixelColor(left + 103, 34), mask) << "button " << i;
        // The label area (right of the glyph) carries drawn pixels.
        int drawn = 0;
        // The label area runs from 34 px into the button to its right edge: 70 columns by 35 rows,
        // where more than 40 pixels must differ from the mask.
        for (int x = left + 34; x < left + 104; ++x) {
            for (int y = 0; y < 35; ++y) {
                drawn += strip.pixelColor(x, y) != mask;
            }
        }
        EXPECT_GT(drawn, 40) << "button " << i << " has no label";
    }
    // The application icon resource must decode too.
    EXPECT_FALSE(QImage(QString::fromUtf8(res::kQrcIcon.data(), res::kQrcIcon.size())).isNull());
}

// The height of the tallest line of text in a button's label area: rows
// holding dark (label) pixels, counted in runs.
int TallestLabelLine(const QImage& strip, int button) {
    // Only 68 columns from 34 px into the button are looked at.
    const int left = button * 104 + 34;
    int tallest = 0;
    int run = 0;
    for (int y = 0; y < strip.height(); ++y) {
        bool ink = false;
        // A row has ink once one pixel in it is dark (lightness under 110) and not fully
        // transparent. The scan of the row stops at the first such pixel.
        for (int x = left; x < left + 68 && !ink; ++x) {
            ink = QColor(strip.pixel(x, y)).lightness() < 110 && qAlpha(strip.pixel(x, y)) > 0;
        }
        // A blank row resets the run. For example, ink in rows 10 to 21 gives a run of 12, and
        // tallest keeps the longest run seen.
        run = ink ? run + 1 : 0;
        tallest = std::max(tallest, run);
    }
    return tallest;
}

TEST(GuiResources, EveryToolbarLabelHasTheSameTypeSize) {
    const QImage strip = QImage(QString::fromUtf8(res::kQrcToolbar.data(), res::kQrcToolbar.size()))
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(strip.isNull());
    // Starts above any line height the 35-row strip can hold, so the first button sets the
    // minimum.
    int smallest_other = 1000;
    for (int i = 0; i < 9; ++i) {
        if (i != 5) {
            smallest_other = std::min(smallest_other, TallestLabelLine(strip, i));
        }
    }
    // "更新本地资料" (button 5) is the longest label: not drawn smaller.
    EXPECT_GE(TallestLabelLine(strip, 5), smallest_other);
    // Every label must have lines at least 10 rows tall.
    EXPECT_GE(smallest_other, 10);
}

TEST(GuiResources, ToolTipsFollowTheCommandStrings) {
    EXPECT_EQ(res::ToolTipOf(res::ID_HOME), "首页");
    EXPECT_EQ(res::ToolTipOf(res::ID_UPDATE_DATA), "更新本地资料");
    EXPECT_EQ(res::ToolTipOf(res::ID_HELP), "帮助信息");
    // The web search command has no tooltip, so its tip is empty.
    EXPECT_EQ(res::ToolTipOf(res::ID_WEB_SEARCH), "");
}

TEST(Skin, AppliesTheShippedStyleSheetAndToleratesAMissingFile) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // The style sheet is cleared first, so the failed load can be seen to leave it empty.
    app->setStyleSheet(QString());
    EXPECT_FALSE(SkinLoad(zel_test::TestRoot() + "/no-such-skin.ssk"));
    EXPECT_TRUE(app->styleSheet().isEmpty());
    // The skin from the source tree is applied as the application's style sheet, and SkinRelease
    // clears it again.
    ASSERT_TRUE(SkinLoad(ZEL_SOURCE_DIR "/resources/gui/Royale.ssk"));
    EXPECT_TRUE(app->styleSheet().contains(QLatin1String("QToolBar")));
    SkinRelease();
    EXPECT_TRUE(app->styleSheet().isEmpty());
}

// Each toolbar label stands on one line beside its picture: the dark
// pixels right of the picture span one line's height.
TEST(Resources, ToolbarLabelsStandOnOneLine) {
    const QImage strip(QString::fromUtf8(res::kQrcToolbar.data(), res::kQrcToolbar.size()));
    // The size is checked against the button constants before the columns are scanned with them.
    ASSERT_EQ(strip.size(), QSize(9 * res::kToolbarButtonWidth, res::kToolbarButtonHeight));
    for (int i = 0; i < 9; ++i) {
        int top = strip.height();
        int bottom = -1;
        // Scanning starts 30 px into each button and covers every row up to the button's right
        // edge.
        for (int x = i * res::kToolbarButtonWidth + 30; x < (i + 1) * res::kToolbarButtonWidth;
             ++x) {
            for (int y = 0; y < strip.height(); ++y) {
                const QColor c = strip.pixelColor(x, y);
                // Only mostly opaque (alpha over 128), dark (gray under 100) pixels count. top and
                // bottom keep the highest and lowest such rows.
                if (c.alpha() > 128 && qGray(c.rgb()) < 100) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        // bottom stays -1 and top stays at the strip height when nothing dark is found, so a
        // missing label fails here.
        ASSERT_GE(bottom, top) << "button " << i << " has no label";
        // The label's ink may span at most 16 rows; top 9 and bottom 24 gives 16.
        EXPECT_LE(bottom - top + 1, 16) << "button " << i;
    }
}

// Under the skin a disabled button must not look like an enabled one.
TEST(Skin, DisabledButtonsLookDisabled) {
    // The skin is loaded before the buttons are made and polished, so both are drawn with the
    // style sheet.
    ASSERT_TRUE(SkinLoad(ZEL_SOURCE_DIR "/resources/gui/Royale.ssk"));
    QPushButton enabled(QStringLiteral("删除"));
    QPushButton disabled(QStringLiteral("删除"));
    disabled.setEnabled(false);
    for (QPushButton* b : {&enabled, &disabled}) {
        b->resize(80, 28);
        b->ensurePolished();
    }
    const QImage on = enabled.grab().toImage();
    const QImage off = disabled.grab().toImage();
    // Released before the asserts, so a failing ASSERT cannot leave the skin applied for later
    // tests.
    SkinRelease();
    ASSERT_EQ(on.size(), off.size());
    EXPECT_NE(on, off);
}

}  // namespace
