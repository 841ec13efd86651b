#pragma once
// Every fixed text the window, the notices and the About box show, in one
// place so each can be checked at a glance. Texts are plain ASCII.

#include "core/OperatorView.h"
#include "core/ProgramVersion.h"

#include <QKeyCombination>

namespace orvane::gui {

inline constexpr const char* MainWindowTitle = "Halvex Orvane Flash Update Utility";
// After the title for as long as the radio's answers are not checked.
inline constexpr const char* UncheckedTitleSuffix = " - answers not checked";

// Why the answers are not checked, at the start of each such run; the
// command line's own line is the run's (texts::IgnoreSwitchNotice). %s is
// the path of update.ini, or the argument.
inline constexpr const char* SettingsFileIgnoreNotice =
    "\r\n *** Detected STOP ON ERRORS=1 in %s to Ignore Radio Responses and Errors *** \r\n";
inline constexpr const char* SetupIgnoreNotice = "\r\n *** Detected Setup Choice to Ignore Radio Responses "
                                                 "and Errors (Stop On Errors not ticked) *** \r\n";
inline constexpr const char* ArgumentNamesFileLog =
    " The argument \"%s\" names a file; the program opens no file given this way: the argument only "
    "switched off checking the radio's answers for this start.\r\n";
inline constexpr const char* ArgumentIgnoresErrorsError =
    "orvane-flash: the argument \"%s\" switches off checking the radio's answers for this start\n";

// update.ini could not be written at the end. %s: the path, the reason.
inline constexpr const char* SettingsNotSavedText = "The settings could not be saved to %s: %s";
inline constexpr const char* SettingsNotSavedError =
    "orvane-flash: the settings could not be saved to %s: %s\n";
inline constexpr const char* SettingsFolderError = "orvane-flash: cannot make the settings folder %s: %s\n";

// Menu popups and items. The key names after the tab are what the menu
// prints; the keys below are bound to the same items.
inline constexpr const char* ProcessMenuText = "&Process";
inline constexpr const char* SettingsMenuText = "&Settings";
inline constexpr const char* HelpMenuText = "&Help";
inline constexpr const char* UpdateItemText = "&Update Radio\tF2";
inline constexpr const char* VerifyItemText = "&Verify Program\tF3";
inline constexpr const char* QuitItemText = "&Quit\tAlt-X";
inline constexpr const char* SetupItemText = "Setup...";
inline constexpr const char* AboutItemText = "&About Update\tF1";

// Command ids of the menu items.
inline constexpr int UpdateCommand = 32768;
inline constexpr int VerifyCommand = 32769;
inline constexpr int QuitCommand = 32772;
inline constexpr int SetupCommand = 32785;
inline constexpr int AboutCommand = 100;

// The keys the menu items print, as Qt key combinations.
inline constexpr QKeyCombination UpdateKey{Qt::Key_F2};
inline constexpr QKeyCombination VerifyKey{Qt::Key_F3};
inline constexpr QKeyCombination QuitKey = Qt::ALT | Qt::Key_X;
inline constexpr QKeyCombination AboutKey{Qt::Key_F1};

inline constexpr const char* StatusPane0Initial = " ";
// Panes 1 and 2 are as wide as their text, at least this many average
// characters; to leave pane 0 its whole text they shrink to the second figure.
inline constexpr int StatusPaneLeastChars = 12;
inline constexpr int StatusPaneShrunkChars = 4;
inline constexpr int StatusPaneMarginPx = 2;

// The window program's command line. %s is the program's name.
inline constexpr const char* HelpText =
    "usage: %s [--settings-folder[=FOLDER]] [QT-OPTION]... [ARGUMENT]\n"
    "       %s --help | --version\n"
    "\n"
    "Opens the window of the Halvex Orvane Flash Update Utility, which updates\n"
    "(Process > Update Radio, F2) or verifies (Process > Verify Program, F3) the\n"
    "flash memory of a radio over a serial port or the network.\n"
    "\n"
    "  ARGUMENT       any text other than blanks: the radio's answers are not\n"
    "                 checked in this start (errors are ignored and Verify Program\n"
    "                 is unavailable; the title says so). It is not written to\n"
    "                 update.ini: without an argument the setting in update.ini\n"
    "                 holds (STOP ON ERRORS=1 there means not checked; without the\n"
    "                 key the answers are checked).\n"
    "  --settings-folder[=FOLDER]\n"
    "                 keep update.ini in FOLDER, made when missing; without FOLDER\n"
    "                 in orvane-flash under $XDG_CONFIG_HOME (or ~/.config). The\n"
    "                 desktop menu entry starts the program this way. This option is\n"
    "                 not the argument above.\n"
    "  --help         print this text and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Qt options, passed on to Qt; they are not the argument above (one dash or two):\n"
    "  -platform NAME          the window system: xcb, wayland, offscreen, ...\n"
    "  -display DISPLAY        the X display (xcb)\n"
    "  -style NAME             the widget style, such as fusion\n"
    "  -stylesheet FILE        a Qt style sheet\n"
    "  -reverse                right-to-left layout\n"
    "  -qwindowgeometry GEOMETRY, -qwindowtitle TITLE, -qwindowicon FILE,\n"
    "  -platformtheme NAME, -platformpluginpath PATH, -plugin NAME, -session ID\n"
    "                          as Qt documents them\n"
    "\n"
    "--help and --version open no window and neither read nor write update.ini.\n"
    "Otherwise the settings are read from update.ini in the working directory (or\n"
    "the settings folder) and written back there when the window closes; a failed\n"
    "write is said in a box and on standard error.\n";

// Start-up picture.
inline constexpr int PictureWidth = 384;
inline constexpr int PictureHeight = 288;
inline constexpr const char* MakerName = "Halvex";
inline constexpr const char* ProductName = "Orvane Flash Update Utility";

// File dialog.
inline constexpr const char* ChooseFileTitle = "Select Firmware Update File";
inline constexpr const char* FirmwareFilter = "Firmware Files(*.ruf)";
inline constexpr const char* AllFilesFilter = "All Files(*.*)";
inline constexpr const char* InitialFileName = "*.ruf";
inline constexpr const char* UnflashableQuestion = "Start the run anyway? Nothing has been sent to the radio "
                                                   "yet. Those lines would not be sent, and the run "
                                                   "would end as a failure.";
inline constexpr const char* DefaultSuffix = "ruf";

// About box.
inline constexpr const char* AboutCaption = "Flash Loader";
// VersionText ("Version " and the project's VERSION) is in core/ProgramVersion.h.
inline constexpr const char* LegalNotice = "Copyright (C) 2011 Halvex. All rights reserved.";
inline constexpr const char* CompanyName = "Halvex Radio Communications Ltd.";
inline constexpr const char* SupportEmail = "support@halvex.example";
inline constexpr const char* SupportSubject = "?subject=Flash Update Support";
inline constexpr const char* WebSite = "www.halvex.example";
inline constexpr const char* WebSiteUrl = "https://www.halvex.example/";
inline constexpr const char* EmailButtonPrefix = "email: ";
inline constexpr const char* UpdatesButtonPrefix = "Updates: ";
inline constexpr const char* CloseButtonText = "Close";

// Slot question.
inline constexpr const char* PersonalityCaption = "Brenna - Extended Memory";
inline constexpr const char* PersonalityText = "The Brenna with Extended Memory. Please select which memory "
                                               "location you would like to use to store this "
                                               "program. Or you can press CANCEL to abort this update. \r\r "
                                               "When operating the radio you can switch programs "
                                               "by pressing and holding the MENU button. ";
inline constexpr const char* CancelButtonText = "Cancel";

// A notice: a fixed dialog with a caption, one text and an OK button.
// Geometry in dialog units.
struct NoticeLayout {
    Notice notice;
    int resourceId;
    const char* caption;
    const char* text;
    int width;
    int height;
    int okX;
    int okY;
    int textX;
    int textY;
    int textWidth;
    int textHeight;
    bool textCentred;
    bool hasCloseBox;
    bool hasIcon;     // the exclamation icon at 5, 5
    bool playsSound;  // the exclamation sound when shown
};

inline constexpr int NoticeOkWidth = 50;
inline constexpr int NoticeOkHeight = 14;
inline constexpr int NoticeIconX = 5;
inline constexpr int NoticeIconY = 5;
inline constexpr const char* OkButtonText = "OK";

inline constexpr const char* RadioUnchangedText =
    "Communication with the radio has failed before anything was written to it: the radio was not changed. "
    "Check for proper power and interface connections, then try again.";

inline constexpr NoticeLayout NoticeLayouts[] = {
    {Notice::CommFailure, 113, "Error Encountered",
     "Communication with the radio has failed. Since a programming operation was interrupted the radio may "
     "not "
     "function properly. Check for proper power and interface connections. Cycle the power on the radio and "
     "retry "
     "the programming operation.",
     187, 95, 130, 75, 30, 10, 147, 60, false, true, true, true},
    {Notice::UpdateDone, 117, "Flash Update", "Flash Update Successfuly Completed !", 187, 47, 129, 24, 7, 10,
     166, 8, true, false, false, false},
    {Notice::VerifyDone, 118, "Flash Verification", "File and Firmware Sucessfully Verified", 187, 47, 133,
     27, 4, 7, 178, 13, true, false, false, false},
    {Notice::UncheckedDone, 120, "Flash Loader",
     "File Processing Complete! \r\n\r\nThere is no way to determine if Flash Updating was successful "
     "because error "
     "checking was turned off.",
     187, 95, 129, 62, 8, 8, 168, 50, false, false, false, false},
    {Notice::VerifyMismatch, 121, "Dialog",
     "The selected file does not match the contents of the radio's Flash Memory system. You may be using the "
     "wrong "
     "RUF file for comparison. Cycle the power on the radio and confirm the firmware revision and try again. "
     "You "
     "may want to reprogram and reverify.",
     187, 102, 133, 78, 8, 12, 173, 48, false, false, false, false},
    {Notice::UpdateFailed, 122, "Dialog",
     "Unable to update the radio's Flash Memory with the selected file. Confirm that the radio is connected "
     "and "
     "powered and that the update file is a valid Rom Update File (RUF) for this radio.",
     187, 69, 133, 48, 7, 5, 176, 40, false, true, false, false},
    // The radio stopped answering before anything was written to it: the
    // failure notice's look and sound, without its word on an interrupted
    // programming operation.
    {Notice::RadioUnchanged, 114, "Error Encountered", RadioUnchangedText, 187, 95, 130, 75, 30, 10, 147, 60,
     false, true, true, true},
};

[[nodiscard]] constexpr const NoticeLayout& noticeLayout(Notice notice)
{
    for (const NoticeLayout& layout : NoticeLayouts) {
        if (layout.notice == notice) {
            return layout;
        }
    }
    return NoticeLayouts[0];
}

}  // namespace orvane::gui
