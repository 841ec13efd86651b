/*
 * Holds the fixed texts of the headless front end as constexpr pointers to string literals.
 * noticeText maps each Notice to a caption and a text. The other constants cover the status pane
 * labels, the slot question and its answers, run and trace messages, the report command's
 * messages, and the usage and help texts. SlotChosen is a format string whose %d takes the chosen
 * slot.
 */
#pragma once
// Every fixed text the headless front end prints, in one place. The notice
// captions and texts are the ones the GUI's notices show, byte for byte;
// "\r\n" inside a notice text stands for a line break.

#include "core/OperatorView.h"

namespace orvane::cli {

// UsageLine and HelpText spell the program name inside their own literals, so renaming the program
// means changing them as well.
inline constexpr const char* ProgramName = "orvane-flash-cli";

// Both members point at string literals, which have static storage, so a NoticeText can be
// returned and kept by value.
struct NoticeText {
    const char* caption;
    const char* text;
};

// Being constexpr, it can be evaluated at compile time when the Notice is a constant.
[[nodiscard]] constexpr NoticeText noticeText(Notice notice)
{
    switch (notice) {
    case Notice::CommFailure:
        // Adjacent literals are joined into one string by the compiler, so the way the text is
        // split changes nothing.
        return {
            "Error Encountered",
            "Communication with the radio has failed. Since a programming operation was interrupted the "
            "radio "
            "may not function properly. Check for proper power and interface connections. Cycle the power on "
            "the radio and retry the programming operation."};
    case Notice::UpdateDone: return {"Flash Update", "Flash Update Successfuly Completed !"};
    case Notice::VerifyDone: return {"Flash Verification", "File and Firmware Sucessfully Verified"};
    case Notice::UncheckedDone:
        return {
            "Flash Loader",
            "File Processing Complete! \r\n\r\nThere is no way to determine if Flash Updating was successful "
            "because error checking was turned off."};
    case Notice::VerifyMismatch:
        return {"Dialog", "The selected file does not match the contents of the radio's Flash Memory system. "
                          "You may be using "
                          "the wrong RUF file for comparison. Cycle the power on the radio and confirm the "
                          "firmware revision "
                          "and try again. You may want to reprogram and reverify."};
    case Notice::RadioUnchanged:
        return {
            "Error Encountered",
            "Communication with the radio has failed before anything was written to it: the radio was not "
            "changed. Check for proper power and interface connections, then try again."};
    case Notice::UpdateFailed:
        return {"Dialog",
                "Unable to update the radio's Flash Memory with the selected file. Confirm that the radio is "
                "connected and powered and that the update file is a valid Rom Update File (RUF) for this "
                "radio."};
    }
    // Reached only for a value that matches none of the cases, such as one cast from an integer;
    // it gives an empty caption and text.
    return {"", ""};
}

// Status panes 1 and 2, printed as "label: text" lines when they change.
inline constexpr const char* RadioPaneLabel = "Radio";
// ModePaneLabel labels pane 2; RadioPaneLabel labels pane 1.
inline constexpr const char* ModePaneLabel = "Status";

// The personality slot question on a terminal.
inline constexpr const char* SlotPrompt = "Personality slot 1-6, or 0 to cancel: ";
// The %d is filled with the slot number, and the line ends with its own newline.
inline constexpr const char* SlotChosen = "Personality slot: %d\n";
inline constexpr const char* SlotCancelled = "Personality slot: none, the question was cancelled\n";
// Has no trailing newline, unlike SlotChosen and SlotCancelled.
inline constexpr const char* SlotNotAsked =
    "the radio asks for a personality slot; give --slot 1-6 (no terminal to ask on)";

inline constexpr const char* Interrupted = "interrupted before the end of the run";
inline constexpr const char* CheckInterrupted = "interrupted before the end of the check";
inline constexpr const char* FolderNotFile = "is a folder, not an update file";
inline constexpr const char* NoPortsFound = "no serial ports found";
// Ends with a newline, unlike the short phrases before it.
inline constexpr const char* UnflashableRefused =
    "Not started: nothing of the file was sent to the radio. --force starts it anyway; those lines are not "
    "sent.\n";
inline constexpr const char* UnflashableForced = "Started anyway (--force).\n";
inline constexpr const char* StalledRun = "the run stopped with nothing left to wait for";
// TraceMissing and TraceIncomplete end in ": ", and TraceWrittenBeside ends in "to ", so a path or
// reason can be added directly after them.
inline constexpr const char* TraceMissing = "trace not written: ";
inline constexpr const char* TraceIncomplete = "trace incomplete: ";
inline constexpr const char* TraceWrittenBeside = "trace written to ";

// report TRACE
inline constexpr const char* ReportTraceHead = "trace ";
// Starts and ends with a blank so it can sit between two names.
inline constexpr const char* ReportPlotWritten = " plot written to ";
// The stated reason is that the build lacks Qt, so plotting depends on Qt being present.
inline constexpr const char* NoPlotInThisBuild = "this build draws no plots (it was built without Qt)";

// The continuation lines are indented to line up after "usage: orvane-flash-cli ", and every line
// ends in "\n".
inline constexpr const char* UsageLine =
    "usage: orvane-flash-cli update|verify FILE [--port NAME | --udp ADDRESS [--udp-port N] [--passcode N]]\n"
    "                        [--ignore-errors] [--force] [--slot N] [--trace PATH] [--settings PATH] "
    "[--quiet]\n"
    "       orvane-flash-cli update|verify FILE --port NAME --port NAME ... | --udp ADDRESS --udp ADDRESS "
    "...\n"
    "                        [--port-list FILE] [--ports-matching TEXT] [--trace-dir DIR] [--results FILE]\n"
    "                        [--json] [run options]\n"
    "       orvane-flash-cli check FILE [--slot N]\n"
    "       orvane-flash-cli report TRACE [--plot FILE.png|FILE.svg [--plot-size WIDTHxHEIGHT]]\n"
    "       orvane-flash-cli ports\n"
    "       orvane-flash-cli --help | --version\n";

// The ranges stated here match the bounds parseCommandLine passes to parseNumber: UDP port
// 1-65535, passcode 0-65535 and slot 0-6. The combination rules also match, such as
// --ignore-errors being for update only and --plot going with report. The exit statuses 0 to 5 and
// 128+n are listed here too, so any change to those rules or codes must be mirrored in this text.
inline constexpr const char* HelpText =
    "Updates (\"update\") or verifies (\"verify\") the flash memory of a radio with the\n"
    "update file FILE (.ruf), without a window.\n"
    "\n"
    "  check FILE         read FILE without a radio and report its model, data lines,\n"
    "                     every line whose data would not reach the radio as the file\n"
    "                     means it (with its number and the reason), addresses and\n"
    "                     directives; exit status 0 when it is clean, 1 otherwise;\n"
    "                     with --slot N (1-6) the records as a model 720 takes them into\n"
    "                     personality slot N (type 02 records skipped, each record at its\n"
    "                     16-bit address in the slot's 64 KiB)\n"
    "  report TRACE       read back the comms.txt of a run, finished or broken off: how\n"
    "                     the link behaved (the run's own link report: packets sent,\n"
    "                     resends after silence, wrong echoes, median and slowest\n"
    "                     answer, total time against the time the wire alone needs)\n"
    "                     and where the trace ends and why; exit status 0 when it was\n"
    "                     read, 4 when it is not a trace of this program or cannot be read\n"
    "  --plot FILE        with report: draw the answer time of every packet, resends\n"
    "                     and wrong echoes marked, as a PNG or SVG (by FILE's ending)\n"
    "  --plot-size WxH    the plot's size in pixels (default 1200x600)\n"
    "  ports              list the serial ports present, by their stable names\n"
    "\n"
    "link (without one, the link set up in update.ini is used):\n"
    "  --port NAME        serial port: COMn (COM1 is /dev/ttyS0) or a device path\n"
    "  --udp ADDRESS      the radio's IPv4 address, reached by UDP\n"
    "  --udp-port N       UDP port 1-65535, local and remote (default: update.ini's)\n"
    "  --passcode N       passcode 0-65535 sent before every packet (default: update.ini's)\n"
    "run:\n"
    "  --ignore-errors    do not check the radio's answers (errors are checked otherwise,\n"
    "                     whatever update.ini says); update only\n"
    "  --force            start a file that has lines the radio would not get as the file\n"
    "                     means them (those lines are not sent, and the run ends as a\n"
    "                     failure); without it such a file is refused before the radio\n"
    "                     is touched, exit status 4 (records that a chosen personality\n"
    "                     slot would make land on each other or outside it: before the\n"
    "                     erase, only the version query went out)\n"
    "  --slot N           answer for the personality slot question of a model 720 with\n"
    "                     slots: 1-6, or 0 to cancel; without it the question is asked on\n"
    "                     the terminal, or cancelled when there is none\n"
    "  --trace PATH       write the communications trace there (default: comms.txt in the\n"
    "                     update file's folder); a path naming the update file or the\n"
    "                     update.ini is refused; when another run is writing that file,\n"
    "                     the trace goes beside it (comms-2.txt, ...) and the log says so\n"
    "  --settings PATH    the update.ini to read (default: update.ini in the working\n"
    "                     directory; it is never written)\n"
    "  --quiet            no progress bar\n"
    "many radios at once (one run per radio, all at the same time):\n"
    "  --port, --udp      given more than once: one radio each, in that order\n"
    "  --port-list FILE   one radio a line: COMn, a device path or an IPv4 address\n"
    "  --ports-matching TEXT  every listed serial port whose line (see ports) has TEXT\n"
    "  --trace-dir DIR    each radio's trace there as comms-<radio>.txt (default: the\n"
    "                     update file's folder)\n"
    "  --results FILE     append one JSON line per radio: model, version reply, file\n"
    "                     SHA-256, outcome, records, resends, wrong echoes, duration\n"
    "  --json             progress and results as JSON lines on standard output\n"
    "                     A fleet's exit status is the worst of its runs.\n"
    "  --help             this text\n"
    "  --version          the version, as orvane-flash --version prints it\n"
    "\n"
    "The log is printed on standard output and ends with the result notice; a progress\n"
    "bar is shown on standard error when it is a terminal. Before its last lines the\n"
    "log says how the link behaved (\" Link Report: ...\"), as the trace does.\n"
    "\n"
    "exit status:\n"
    "  0  the update or verify succeeded\n"
    "  1  the run finished with counted errors (update failed, verify mismatch)\n"
    "  2  communication with the radio failed\n"
    "  3  the radio refused the file (another model) or the slot question was cancelled\n"
    "  4  could not start: bad arguments, file cannot be opened or has lines the radio\n"
    "     would not get (see check), port not available, socket not created\n"
    "  5  finished with error checking off\n"
    "  128+n  stopped by signal n (SIGINT, SIGTERM, SIGHUP) before the end of the run\n"
    "\n"
    "The exit status tells the radio's outcome only. A trace that could not be written,\n"
    "or was cut short (a full disk), is told on standard error in a line beginning\n"
    "\"orvane-flash-cli: trace\"; the exit status stays the radio's.\n";

}  // namespace orvane::cli
