/*
 * Tests the program's dialogs under Qt and GoogleTest: their dialog-unit geometry, grey-with-black
 * colours, captions and texts, keyboard focus and mnemonics, and what each modal dialog answers.
 * fixedDialogs and EveryDialog build the sets of dialogs, and cutOff, unreadableRoles and
 * unreadablePixels inspect one dialog and return a text describing each problem, empty when there
 * is none, so a failing EXPECT_EQ prints that text. Modal dialogs are driven by a ModalAnswer
 * armed before the blocking call, whose action acts on the open dialog. Tests that change the
 * application palette restore the saved one afterwards, because later tests in the same process
 * read the same global palette.
 */
#include "app/gui/AboutDialog.h"
#include "app/gui/DialogLook.h"
#include "app/gui/DialogUnits.h"
#include "app/gui/GuiTexts.h"
#include "app/gui/NoticeDialog.h"
#include "app/gui/PersonalityDialog.h"
#include "app/gui/UpdateFileDialog.h"
#include "app/gui/SetupDialog.h"
#include "DarkPalette.h"
#include "support/ModalAnswer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane::gui {
namespace {

using test::ModalAnswer;

// True only when the window flags ask for a close button in the title bar; the notice cases expect
// it on some notices and not on others.
bool hasCloseBox(const QWidget& widget) { return widget.windowFlags().testFlag(Qt::WindowCloseButtonHint); }

// --- Dialog units and colours ----------------------------------------------

TEST(DialogUnitsTest, ScaleWithTheFontsAverageWidthAndHeight)
{
    // Three point sizes, so a unit that ignored the font, or rounded one way only, would fail at
    // least one of them.
    for (const int points : {8, 12, 20}) {
        QFont font = dialogFont();
        font.setPointSize(points);
        const DialogUnits units(font);
        const QFontMetrics metrics(font);
        SCOPED_TRACE(points);
        EXPECT_EQ(units.baseHeight(), metrics.height());
        const int alphabet =
            metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        // The base width is the average width of the 52 letters, rounded to the nearest pixel: an
        // alphabet 338 pixels wide gives (338 + 26) / 52 = 7, where plain division would give 6.
        EXPECT_EQ(units.baseWidth(), (alphabet + 26) / 52);
        // One base width is 4 horizontal units and one base height is 8 vertical units, so x(400)
        // is 100 base widths and y(0) stays 0.
        EXPECT_EQ(units.x(4), units.baseWidth());
        EXPECT_EQ(units.y(8), units.baseHeight());
        EXPECT_EQ(units.x(400), units.baseWidth() * 100);
        EXPECT_EQ(units.y(0), 0);
        // rect converts position and size alike: (4, 8, 8, 16) gives one base width and height for
        // the corner and twice each for the size.
        EXPECT_EQ(units.rect(4, 8, 8, 16), QRect(units.baseWidth(), units.baseHeight(), 2 * units.baseWidth(),
                                                 2 * units.baseHeight()));
    }
}

TEST(DialogLookTest, EveryDialogAndMessageBoxIsGreyWithBlackText)
{
    // The grey every dialog is expected to use; the later palette tests compare against the same
    // value.
    const QColor grey(192, 192, 192);
    NoticeDialog notice(Notice::UpdateDone, nullptr);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Ok);
    // Palettes settle when a widget is polished, before it is first shown.
    notice.ensurePolished();
    box.ensurePolished();
    // Covers a notice, a plain QMessageBox and two of the notice's children, so both the dialogs
    // and the widgets inside them must carry the colours.
    for (QWidget* widget : std::vector<QWidget*>{&notice, &box, notice.textLabel(), notice.okButton()}) {
        SCOPED_TRACE(widget->metaObject()->className());
        EXPECT_EQ(widget->palette().color(QPalette::Window), grey);
        EXPECT_EQ(widget->palette().color(QPalette::WindowText), QColor(Qt::black));
    }
    // ButtonText is checked separately because a button draws its caption in that role, not in
    // WindowText.
    EXPECT_EQ(notice.okButton()->palette().color(QPalette::ButtonText), QColor(Qt::black));
}

// --- Whole content at any scale, readable under any desktop colours ---------

// The dialogs with a fixed layout: the About box, the slot question, every notice.
std::vector<std::unique_ptr<QDialog>> fixedDialogs()
{
    // Nine dialogs: the About box, the slot question and one of each of the seven notices.
    std::vector<std::unique_ptr<QDialog>> dialogs;
    dialogs.push_back(std::make_unique<AboutDialog>(QString::fromLatin1(VersionText), buildStamp(), nullptr));
    dialogs.push_back(std::make_unique<PersonalityDialog>(nullptr));
    for (const Notice notice :
         {Notice::CommFailure, Notice::UpdateDone, Notice::VerifyDone, Notice::UncheckedDone,
          Notice::UpdateFailed, Notice::VerifyMismatch, Notice::RadioUnchanged})
        dialogs.push_back(std::make_unique<NoticeDialog>(notice, nullptr));
    return dialogs;
}

// What of a dialog's texts and pictures its widgets, or the dialog, cut off;
// measured with each widget's own font, empty when nothing is.
std::string cutOff(const QDialog& dialog)
{
    std::string cuts;
    // Maps the widget's top-left corner into dialog coordinates and requires its whole rectangle
    // to lie inside the dialog's own rectangle.
    const auto outside = [&](const QWidget* widget) {
        return !dialog.rect().contains(QRect(widget->mapTo(&dialog, QPoint(0, 0)), widget->size()));
    };
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        const std::string name = "label \"" + label->text().left(24).toStdString() + "\"";
        if (outside(label)) cuts += name + " outside the dialog; ";
        // Pictures are compared by their device-independent size, so a pixmap drawn at twice the
        // resolution is measured in the same logical pixels as the label; the text checks below do
        // not apply to it.
        if (!label->pixmap().isNull()) {
            const QSizeF picture = label->pixmap().deviceIndependentSize();
            if (picture.width() > label->width() || picture.height() > label->height())
                cuts += "picture cut; ";
            continue;
        }
        // An empty label cannot cut anything off.
        if (label->text().isEmpty()) continue;
        // A word-wrapped label may break lines anywhere, so only its height at its current width
        // is checked; the width of 0 never fails. An unwrapped label needs its text's full extent
        // plus the frame on both sides.
        const QSize needed = label->wordWrap() ? QSize(0, label->heightForWidth(label->width()))
                                               : label->fontMetrics().size(0, label->text()) +
                                                     QSize(2 * label->frameWidth(), 2 * label->frameWidth());
        if (needed.width() > label->width() || needed.height() > label->height()) {
            cuts += name + " needs " + std::to_string(needed.width()) + "x" +
                    std::to_string(needed.height()) + ", has " + std::to_string(label->width()) + "x" +
                    std::to_string(label->height()) + "; ";
        }
    }
    for (const QPushButton* button : dialog.findChildren<QPushButton*>()) {
        const std::string name = "button \"" + button->text().toStdString() + "\"";
        if (outside(button)) cuts += name + " outside the dialog; ";
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // The room the style leaves for a push button's caption once its bevel and margins are
        // taken off, which is narrower than the button itself.
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // TextShowMnemonic measures the caption as drawn, with the '&' left out and its letter
        // underlined, so an ampersand adds no width.
        const int needed = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
        if (needed > room.width()) {
            cuts +=
                name + " needs " + std::to_string(needed) + ", has " + std::to_string(room.width()) + "; ";
        }
    }
    // Every problem is appended, so one dialog reports all of its cut-off texts at once.
    return cuts;
}

// Run once at the normal scale and once with QT_SCALE_FACTOR=2 (CTest's
// gui.scale-2): fonts and pixels then round differently.
TEST(WholeContent, FixedDialogsShowEveryTextWhole)
{
    // Each dialog is shown and events are processed before measuring, because layouts and final
    // sizes settle only once a widget is shown.
    for (const std::unique_ptr<QDialog>& dialog : fixedDialogs()) {
        SCOPED_TRACE(dialog->windowTitle().toStdString());
        dialog->show();
        QApplication::processEvents();
        EXPECT_EQ(cutOff(*dialog), "");
        dialog->hide();
    }
}

// The scale the run was started with is the one the widgets are drawn at,
// so the run at scale 2 does test scale 2.
TEST(WholeContent, DrawsAtTheScaleFactorAsked)
{
    // With no QT_SCALE_FACTOR the expected scale is 1; otherwise it is the variable's value, for
    // example 2.0 for the scale-2 run.
    const double asked = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                             ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                             : 1.0;
    QWidget widget;
    widget.show();
    // The ratio is read from a shown widget, since a widget gets the ratio of the screen it is on.
    EXPECT_DOUBLE_EQ(widget.devicePixelRatioF(), asked);
}

// The contrast of two colours as the accessibility guidelines measure it,
// from 1 (none) to 21 (black on white).
double contrast(const QColor& a, const QColor& b)
{
    // Relative luminance: each sRGB channel is linearised and weighted, with green counting most
    // and blue least.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            // Below the threshold the sRGB curve is linear; above it the power of 2.4 undoes the
            // gamma encoding.
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 on both sides stands for surrounding light: white on black gives 1.05 / 0.05 = 21,
    // and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A desktop with a dark theme: the application's palette is dark.
class DarkDesktop : public testing::Test {
protected:
    // The dark palette is set first and applyDialogColours runs after it, as it would once a dark
    // desktop supplied the palette.
    DarkDesktop()
    {
        QApplication::setPalette(test::darkDesktopPalette());
        applyDialogColours(*qApp);
    }
    // Restores the saved palette and reapplies the dialog colours, so tests that run later see the
    // desktop as it was.
    ~DarkDesktop() override
    {
        QApplication::setPalette(saved_);
        applyDialogColours(*qApp);
    }

private:
    // A member initialiser runs before the constructor body, so this captures the palette from
    // before the dark one replaces it.
    const QPalette saved_ = QApplication::palette();
};

// Every dialog the program shows: the fixed ones, an alert with a second
// text, the file dialog and Setup.
class EveryDialog {
public:
    // Twelve dialogs: the nine fixed ones, an alert with a second text, the file dialog and Setup.
    EveryDialog()
    {
        dialogs = fixedDialogs();
        auto alert = std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("orvane-flash"),
                                                   QStringLiteral("Unable to open COM7"), QMessageBox::Ok);
        alert->setInformativeText(QStringLiteral("/dev/ttyS6: permission denied"));
        dialogs.push_back(std::move(alert));
        auto files =
            std::make_unique<QFileDialog>(nullptr, QString::fromLatin1(ChooseFileTitle), QDir::tempPath());
        // Without this a platform dialog could be used, with no Qt widgets whose palettes could be
        // read.
        files->setOption(QFileDialog::DontUseNativeDialog);
        prepareUpdateFileDialog(*files);
        dialogs.push_back(std::move(files));
        // Setup is given the two members below, which keep the values it edits.
        dialogs.push_back(std::make_unique<SetupDialog>(settings_, ignoreErrors_));
    }

    std::vector<std::unique_ptr<QDialog>> dialogs;

private:
    Settings settings_{"COM1", "192.168.1.123", 49152, 0, true, false};
    int ignoreErrors_ = 0;
};

// Which text of a dialog, in every kind of field a dialog has (labels,
// buttons, the file dialog's lists and name field, selections), does not
// stand out from its background in the widget's palette; empty when all do.
std::string unreadableRoles(QDialog& dialog)
{
    // Each background role paired with the role of the text drawn on it; AlternateBase carries
    // Text as well, as on alternate list rows.
    const std::pair<QPalette::ColorRole, QPalette::ColorRole> pairs[] = {
        {QPalette::Window, QPalette::WindowText},
        {QPalette::Button, QPalette::ButtonText},
        {QPalette::Base, QPalette::Text},
        {QPalette::AlternateBase, QPalette::Text},
        {QPalette::Highlight, QPalette::HighlightedText},
    };
    std::string found;
    QList<QWidget*> widgets = dialog.findChildren<QWidget*>();
    // findChildren returns only descendants, so the dialog is added to check its own palette too.
    widgets.push_back(&dialog);
    for (const QWidget* widget : widgets) {
        if (!widget->isEnabled()) continue;  // greyed out on purpose
        for (const auto& [background, text] : pairs) {
            const double ratio = contrast(widget->palette().color(background), widget->palette().color(text));
            // 4.5 is the contrast the same guidelines ask for normal-sized text.
            if (ratio < 4.5)
                found += std::string(widget->metaObject()->className()) + " " +
                         widget->objectName().toStdString() + " roles " + std::to_string(background) + "/" +
                         std::to_string(text) + ": " + std::to_string(ratio) + "; ";
        }
    }
    return found;
}

// Which text of the dialog as drawn does not stand out from the background
// around it: in each label, push button and check box, the colour most of
// its pixels have against the pixel that differs most from it (the text's
// own colour, where the edges of letters are blended).
std::string unreadablePixels(QDialog& dialog)
{
    // RGB32 makes each pixel() one opaque QRgb, so equal colours compare equal as map keys.
    const QImage image = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The image is in device pixels; widget rectangles are in logical pixels and are multiplied by
    // this ratio below.
    const qreal scale = image.devicePixelRatio();
    std::string found;
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        // Hidden widgets draw nothing, and disabled ones are greyed on purpose.
        if (!widget->isVisibleTo(&dialog) || !widget->isEnabled()) continue;
        QRect area;
        if (const auto* label = qobject_cast<QLabel*>(widget)) {
            // Labels showing a picture are not text and are skipped, as are empty ones.
            if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
            area = label->contentsRect();
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            area = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            area = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        } else {
            continue;
        }
        const QRect inDialog(widget->mapTo(&dialog, area.topLeft()), area.size());
        // At a scale of 2, a logical rectangle at (10, 5) of 40 by 12 becomes (20, 10) of 80 by
        // 24. The intersection keeps the loops inside the image.
        const QRect pixels = QRect(qRound(inDialog.x() * scale), qRound(inDialog.y() * scale),
                                   qRound(inDialog.width() * scale), qRound(inDialog.height() * scale))
                                 .intersected(image.rect());
        std::map<QRgb, int> counts;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x) ++counts[image.pixel(x, y)];
        // A single colour means only the background was drawn there, so the text is missing.
        if (counts.size() < 2) {
            found += std::string(widget->metaObject()->className()) + " shows no text; ";
            continue;
        }
        // The colour that covers the most pixels in the area is taken as the background.
        const QColor background(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                    return a.second < b.second;
                                })->first);
        // Starts at 1, the contrast of a colour with itself. The highest ratio comes from the core
        // of the letters, because the blended edge pixels contrast less.
        double best = 1.0;
        for (const auto& [rgb, count] : counts) best = std::max(best, contrast(background, QColor(rgb)));
        if (best < 4.5)
            found += std::string(widget->metaObject()->className()) + " \"" +
                     widget->property("text").toString().left(20).toStdString() + "\" on " +
                     background.name().toStdString() + ": " + std::to_string(best) + "; ";
    }
    return found;
}

TEST_F(DarkDesktop, EveryDialogTextIsReadable)
{
    EveryDialog every;
    // A plain widget takes the application palette unchanged, which proves the dark palette is in
    // force before the dialogs are judged against it.
    QWidget desktopWidget;  // the dark palette is in force outside the dialogs
    ASSERT_LT(desktopWidget.palette().color(QPalette::Window).lightness(), 100);
    for (const std::unique_ptr<QDialog>& dialog : every.dialogs) {
        SCOPED_TRACE(dialog->metaObject()->className());
        dialog->show();
        QApplication::processEvents();
        EXPECT_EQ(unreadableRoles(*dialog), "");
        dialog->hide();
    }
}

// A desktop theme sets its palette once the program runs, after the
// dialogs' colours were set at start-up. Dialogs open at that moment and
// those opened afterwards keep grey with black text, in their palettes and
// as drawn.
TEST(PaletteChangedLater, DialogsKeepGreyWithBlackText)
{
    const QPalette saved = QApplication::palette();
    QWidget window;
    window.resize(320, 200);
    // A shown, exposed window is needed so the palette change reaches a live widget, which the
    // assertion below then reads.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // These dialogs exist and are shown before the palette changes; the set built after the change
    // covers dialogs created later.
    EveryDialog open;
    for (const std::unique_ptr<QDialog>& dialog : open.dialogs) dialog->show();
    QApplication::processEvents();

    // Unlike the fixture, applyDialogColours is not called again, so the dialogs must keep their
    // colours on their own.
    QApplication::setPalette(test::darkDesktopPalette());
    QApplication::processEvents();
    // If the desktop's window did not turn dark, the palette never changed and the rest of the
    // test would prove nothing.
    ASSERT_LT(window.palette().color(QPalette::Window).lightness(), 100) << "the desktop's palette changed";
    EveryDialog later;

    const QColor grey(192, 192, 192);
    for (EveryDialog* set : {&open, &later}) {
        for (const std::unique_ptr<QDialog>& dialog : set->dialogs) {
            SCOPED_TRACE(std::string(set == &open ? "open at the change: " : "opened after it: ") +
                         dialog->metaObject()->className());
            dialog->show();
            QApplication::processEvents();
            EXPECT_EQ(dialog->palette().color(QPalette::Window), grey);
            EXPECT_EQ(dialog->palette().color(QPalette::WindowText), QColor(Qt::black));
            EXPECT_EQ(unreadableRoles(*dialog), "");
            // Checks the drawn pixels as well as the roles, because a style may draw with colours
            // other than the palette's.
            EXPECT_EQ(unreadablePixels(*dialog), "");
            dialog->hide();
        }
    }
    // Restores the palette taken at the start so later tests run on the original desktop colours.
    QApplication::setPalette(saved);
}

// --- Notices ---------------------------------------------------------------

struct NoticeCase {
    Notice notice;
    const char* caption;
    const char* shownText;  // "\r\n" shown as a line break
    // Size and OK-button position in dialog units, converted with the dialog's own font in the
    // test.
    int width, height, okX, okY;
    bool closeBox;
    bool icon;
};

class NoticeTest : public testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeTest, HasItsCaptionTextSizeAndButton)
{
    const NoticeCase& c = GetParam();
    NoticeDialog dialog(c.notice, nullptr);
    // Units are built from the dialog's font, so the expected sizes follow whatever font the
    // dialog ended up with.
    const DialogUnits units(dialog.font());
    EXPECT_EQ(dialog.windowTitle(), QString::fromLatin1(c.caption));
    EXPECT_EQ(dialog.textLabel()->text(), QString::fromLatin1(c.shownText));
    EXPECT_TRUE(dialog.textLabel()->wordWrap());
    EXPECT_EQ(dialog.size(), units.size(c.width, c.height));
    EXPECT_EQ(dialog.okButton()->text(), QStringLiteral("OK"));
    // The OK button is always 50 by 14 units; only its position differs between notices.
    EXPECT_EQ(dialog.okButton()->geometry(), units.rect(c.okX, c.okY, 50, 14));
    EXPECT_TRUE(dialog.okButton()->isDefault());
    EXPECT_EQ(hasCloseBox(dialog), c.closeBox);
    bool iconShown = false;
    // A notice counts as having an icon when any of its labels shows a picture.
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        iconShown = iconShown || !label->pixmap().isNull();
    }
    EXPECT_EQ(iconShown, c.icon);
}

INSTANTIATE_TEST_SUITE_P(
    EveryNotice, NoticeTest,
    testing::Values(
        NoticeCase{
            Notice::CommFailure, "Error Encountered",
            "Communication with the radio has failed. Since a programming operation was interrupted the "
            "radio "
            "may not function properly. Check for proper power and interface connections. Cycle the power on "
            "the radio and retry the programming operation.",
            187, 95, 130, 75, true, true},
        NoticeCase{Notice::UpdateDone, "Flash Update", "Flash Update Successfuly Completed !", 187, 47, 129,
                   24, false, false},
        NoticeCase{Notice::VerifyDone, "Flash Verification", "File and Firmware Sucessfully Verified", 187,
                   47, 133, 27, false, false},
        NoticeCase{
            Notice::UncheckedDone, "Flash Loader",
            "File Processing Complete! \n\nThere is no way to determine if Flash Updating was successful "
            "because error checking was turned off.",
            187, 95, 129, 62, false, false},
        NoticeCase{
            Notice::VerifyMismatch, "Dialog",
            "The selected file does not match the contents of the radio's Flash Memory system. You may be "
            "using the wrong RUF file for comparison. Cycle the power on the radio and confirm the firmware "
            "revision and try again. You may want to reprogram and reverify.",
            187, 102, 133, 78, false, false},
        NoticeCase{
            Notice::UpdateFailed, "Dialog",
            "Unable to update the radio's Flash Memory with the selected file. Confirm that the radio is "
            "connected and powered and that the update file is a valid Rom Update File (RUF) for this radio.",
            187, 69, 133, 48, true, false},
        // A failure before anything was written: the failure's look, and no
        // word of an interrupted programming operation.
        NoticeCase{
            Notice::RadioUnchanged, "Error Encountered",
            "Communication with the radio has failed before anything was written to it: the radio was not "
            "changed. Check for proper power and interface connections, then try again.",
            187, 95, 130, 75, true, true}));

struct CloseKey {
    const char* name;
    std::function<void(QWidget*)> press;
};

TEST(NoticeClosing, EnterEscapeAndOkAllCloseTheNotice)
{
    const std::vector<CloseKey> ways = {
        {"Escape", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"Enter", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }},
        {"OK", [](QWidget* w) { qobject_cast<NoticeDialog*>(w)->okButton()->click(); }},
    };
    for (const CloseKey& way : ways) {
        SCOPED_TRACE(way.name);
        // The answer is armed before the modal notice opens; the test then requires that it
        // answered and did not time out, 3000 being the limit passed to it.
        ModalAnswer answer(way.press, {}, 3000);
        showNoticeDialog(Notice::UpdateDone, nullptr);
        EXPECT_TRUE(answer.answered());
        EXPECT_FALSE(answer.timedOut()) << "the notice stayed open";
    }
}

// --- Keyboard --------------------------------------------------------------

// The letter after a single '&', or none.
std::optional<QChar> mnemonic(const QString& text)
{
    // Stops one short of the end, so a trailing '&' with no letter after it yields nothing.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        // "&&" is a literal ampersand, so both characters are skipped: in "Save && &Quit" the
        // result is Q, taken from the third '&'.
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        // Upper-cased, so "&q" and "&Q" count as the same Alt letter.
        return text[i + 1].toUpper();
    }
    return std::nullopt;
}

// Each dialog opens with the focus where its reader expects it, Tab walks its
// buttons in reading order and comes round again, and no two of its texts
// claim the same Alt letter.
TEST(DialogKeyboard, FirstFocusTabOrderAndMnemonics)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> make;
        // Listed from the widget focused at opening; the walk must end back at the first entry.
        std::function<std::vector<QWidget*>(QDialog&)> tabOrder;  // from the first focus on
    };
    // A notice's only tab stop is its OK button.
    const auto notice = [](Notice n) {
        return Case{
            noticeName(n), [n] { return std::make_unique<NoticeDialog>(n, nullptr); },
            [](QDialog& d) { return std::vector<QWidget*>{static_cast<NoticeDialog&>(d).okButton()}; }};
    };
    const std::vector<Case> cases = {
        {"about",
         [] { return std::make_unique<AboutDialog>(QStringLiteral("v"), QStringLiteral("s"), nullptr); },
         [](QDialog& d) {
             auto& about = static_cast<AboutDialog&>(d);
             return std::vector<QWidget*>{about.closeButton(), about.emailButton(), about.updatesButton()};
         }},
        {"personality", [] { return std::make_unique<PersonalityDialog>(nullptr); },
         [](QDialog& d) {
             auto& question = static_cast<PersonalityDialog&>(d);
             std::vector<QWidget*> order{question.cancelButton()};
             for (int slot = 1; slot <= 6; ++slot) order.push_back(question.slotButton(slot));
             return order;
         }},
        notice(Notice::CommFailure),
        notice(Notice::UpdateDone),
        notice(Notice::VerifyDone),
        notice(Notice::UncheckedDone),
        notice(Notice::UpdateFailed),
        notice(Notice::VerifyMismatch),
        notice(Notice::RadioUnchanged),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QDialog> dialog = c.make();
        dialog->show();
        // Focus goes only to the active window, so the test waits for activation before reading
        // the focus widget.
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        const std::vector<QWidget*> expected = c.tabOrder(*dialog);
        std::vector<QWidget*> walked{QApplication::focusWidget()};
        // Presses Tab as many times as there are stops: the About box's three give four entries,
        // ending back on Close.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked.push_back(QApplication::focusWidget());
        }
        std::vector<QWidget*> roundTrip = expected;
        roundTrip.push_back(expected.front());
        EXPECT_EQ(walked, roundTrip);

        std::set<QChar> letters;
        // Every button's mnemonic is collected, so two buttons sharing one Alt letter fail the
        // EXPECT.
        for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            if (const std::optional<QChar> letter = mnemonic(button->text())) {
                EXPECT_TRUE(letters.insert(*letter).second) << button->text().toStdString();
            }
        }
        for (const QLabel* label : dialog->findChildren<QLabel*>()) {
            // A label's mnemonic counts only when it has a buddy, because without one Alt on that
            // letter moves focus nowhere.
            if (const std::optional<QChar> letter = mnemonic(label->text()); letter && label->buddy()) {
                EXPECT_TRUE(letters.insert(*letter).second) << label->text().toStdString();
            }
        }
        dialog->hide();
    }
}

// --- Slot question -----------------------------------------------------------

TEST(PersonalityDialogTest, EachButtonAnswersWithItsSlot)
{
    for (int slot = 1; slot <= 6; ++slot) {
        // A fresh dialog for each slot, so no answer is left over from the last round.
        PersonalityDialog dialog(nullptr);
        ModalAnswer answer(
            [slot](QWidget* w) { qobject_cast<PersonalityDialog*>(w)->slotButton(slot)->click(); });
        EXPECT_EQ(dialog.ask(), slot);
        EXPECT_TRUE(answer.answered());
    }
}

TEST(PersonalityDialogTest, CancelEscapeAndTheCloseBoxAnswerMinusOne)
{
    const std::vector<CloseKey> ways = {
        {"Cancel", [](QWidget* w) { qobject_cast<PersonalityDialog*>(w)->cancelButton()->click(); }},
        {"Escape", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"close box", [](QWidget* w) { w->close(); }},
        {"Enter on the focused Cancel", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }},
    };
    for (const CloseKey& way : ways) {
        SCOPED_TRACE(way.name);
        PersonalityDialog dialog(nullptr);
        ModalAnswer answer(way.press, {}, 3000);
        EXPECT_EQ(dialog.ask(), PersonalityDialog::Cancelled);
        EXPECT_FALSE(answer.timedOut());
    }
}

TEST(PersonalityDialogTest, OpensWithCancelFocusedAndNoDefaultButton)
{
    PersonalityDialog dialog(nullptr);
    // Filled in by the answer while the dialog is open, then compared once ask returns.
    QWidget* focused = nullptr;
    // Focus is only given to the widgets of the active window: the answers
    // wait until the dialog is that, as an operator's keys would.
    const auto active = [&] { return dialog.isActiveWindow(); };
    ModalAnswer answer(
        [&](QWidget* w) {
            focused = QApplication::focusWidget();
            w->close();
        },
        active);
    (void)dialog.ask();
    EXPECT_EQ(focused, dialog.cancelButton());
    // Without a default button, Enter presses the button that has the focus.
    ModalAnswer enterOnSlot2(
        [&](QWidget* w) {
            // Moves the focus to slot 2 before Enter, so the answer shows that Enter presses the
            // focused button.
            dialog.slotButton(2)->setFocus();
            QTest::keyClick(w, Qt::Key_Return);
        },
        active);
    EXPECT_EQ(dialog.ask(), 2);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Brenna - Extended Memory"));
    EXPECT_TRUE(hasCloseBox(dialog));
    const DialogUnits units(dialog.font());
    // All geometry below is in dialog units of the dialog's own font, like the notices.
    EXPECT_EQ(dialog.size(), units.size(301, 327));
    EXPECT_EQ(dialog.cancelButton()->geometry(), units.rect(63, 276, 173, 22));
    EXPECT_EQ(dialog.slotButton(3)->text(), QStringLiteral("Radio Personality 3"));
    EXPECT_EQ(dialog.slotButton(3)->geometry(), units.rect(63, 145, 173, 20));
    // Tab order: Cancel, then the six slots.
    EXPECT_EQ(dialog.cancelButton()->nextInFocusChain(), dialog.slotButton(1));
}

// --- About box -----------------------------------------------------------

struct StampCase {
    const char* date;
    const char* time;
    const char* stamp;
};

class BuildStampTest : public testing::TestWithParam<StampCase> {};

TEST_P(BuildStampTest, IsMonthDayYearCommaTime)
{
    // The build stamp is the compiler's date and time joined by a comma.
    EXPECT_EQ(formatBuildStamp(GetParam().date, GetParam().time), QString::fromLatin1(GetParam().stamp));
}

// The second case has a day padded with a space, which the stamp reduces to a single space.
INSTANTIATE_TEST_SUITE_P(CompilerDates, BuildStampTest,
                         testing::Values(StampCase{"May 19 2011", "11:54:43", "May 19 2011, 11:54:43"},
                                         StampCase{"Dec  2 2026", "09:05:01", "Dec 2 2026, 09:05:01"}));

TEST(AboutDialogTest, ShowsVersionAndBuildStampAndHandsAddressesToTheDesktop)
{
    AboutDialog dialog(QStringLiteral("Version 4.15"), QStringLiteral("May 19 2011, 11:54:43"), nullptr);
    std::vector<QUrl> opened;
    // Records the addresses instead of handing them to the desktop, so no mail program or browser
    // opens during the test.
    dialog.setUrlOpener([&](const QUrl& url) { opened.push_back(url); });
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Flash Loader"));
    EXPECT_EQ(dialog.versionLabel()->text(), QStringLiteral("Version 4.15"));
    EXPECT_EQ(dialog.buildStampLabel()->text(), QStringLiteral("May 19 2011, 11:54:43"));
    EXPECT_FALSE(hasCloseBox(dialog));
    EXPECT_EQ(dialog.size(), DialogUnits(dialog.font()).size(173, 153));
    EXPECT_TRUE(dialog.emailButton()->text().startsWith(QStringLiteral("email: ")));
    EXPECT_TRUE(dialog.updatesButton()->text().startsWith(QStringLiteral("Updates: ")));
    EXPECT_EQ(dialog.closeButton()->text(), QStringLiteral("Close"));
    EXPECT_TRUE(dialog.closeButton()->isDefault());

    bool openAfterClicks = false;
    ModalAnswer answer([&](QWidget*) {
        dialog.emailButton()->click();
        dialog.updatesButton()->click();
        // Read after both clicks: the buttons open an address and leave the box open.
        openAfterClicks = dialog.isVisible();
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    // exec blocks until the answer's Escape closes the box.
    dialog.exec();
    EXPECT_TRUE(openAfterClicks);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("mailto"));
    EXPECT_TRUE(opened[0].toString().endsWith(QStringLiteral("?subject=Flash Update Support")));
    // The path of a mailto URL is the address, with the subject in the query, which is checked
    // separately above.
    EXPECT_EQ(opened[0].path(), QString::fromLatin1(SupportEmail));
    EXPECT_EQ(opened[1], AboutDialog::webSiteUrl());
}

TEST(AboutDialogTest, EnterAndCloseCloseIt)
{
    // Runs once with Enter and once with the Close button.
    for (const bool enter : {true, false}) {
        AboutDialog dialog(QStringLiteral("v"), QStringLiteral("s"), nullptr);
        ModalAnswer answer(
            [&](QWidget* w) {
                if (enter) {
                    QTest::keyClick(w, Qt::Key_Return);
                } else {
                    dialog.closeButton()->click();
                }
            },
            {}, 3000);
        dialog.exec();
        // Not timing out shows that the key or the click closed the box.
        EXPECT_FALSE(answer.timedOut());
    }
}

}  // namespace
}  // namespace orvane::gui
