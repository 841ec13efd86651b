#pragma once
// The one record of a flash run's state, read and written by every step of a
// run on the main thread. Fields keep the start values below at program
// start; which ones each run resets is told where they are reset.

#include "core/ModelTable.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

namespace orvane {

// Window timers.
inline constexpr int ReplyTimerId = 103;    // limits the wait for the reply to a packet
inline constexpr int VersionTimerId = 125;  // limits the wait for the version reply
// Ends the quiet wait before a packet whose answer would read like the one before's.
inline constexpr int QuietTimerId = 126;
// Takes the pump on to the next batch of lines that send nothing.
inline constexpr int NextBatchTimerId = 127;
// Tells the operator view how long the run has waited for a silent radio.
inline constexpr int RadioWaitTimerId = 128;
inline constexpr int RadioWaitTickMs = 1000;
// Sends of one packet before a silent radio ends the run (while errors are checked).
inline constexpr int SendsBeforeGivingUp = 8;
// The wait for the version reply, whatever the run's error checking.
inline constexpr int VersionTimeoutMs = 10000;
// Every reply time-out while errors are checked (ignoreErrors 0).
inline constexpr int CheckedReplyTimeoutMs = 5000;
// The reply time-out the line kind sets, used as such only while errors are
// not checked (ignoreErrors other than 0): every line but an erase, and the
// start value of each run.
inline constexpr int LineReplyTimeoutMs = 10000;
// The same for an erase ('#E'), which the radio takes long to do. Kept
// while errors are checked too: a radio still erasing must not be sent the
// erase again (a second erase done late would wipe what was written since).
inline constexpr int EraseReplyTimeoutMs = 40000;
// The quiet wait: how long no answer must come before a packet whose answer
// would read like the packet before's goes out. A doubled answer (or the
// answer to a doubled packet) comes within about the time the packet before
// took to be answered: the wait is twice that, and at least this. After a
// repeat of the packet before, the wait is as long as that packet's own
// answer took after its first send. Never longer than EraseReplyTimeoutMs.
inline constexpr int QuietWaitMinMs = 20;
// After an erase answered at its first send, the wait takes in doubled
// answers, not a second erase's (which fails the run): twice the answer time,
// but not longer than this.
inline constexpr int QuietAfterEraseMaxMs = 1000;
// Lines that send nothing (comments, lines a forced run passes over) are read
// this many at a time; between batches the event loop runs, so a stop request
// is acted on whatever the file holds.
inline constexpr int LinesPerBatch = 256;

// What reading one line of the file came to (interpretNextLine).
enum class LineResult {
    EndOfFile,  // the file has no more lines: the run ends
    Sent,       // a packet went out: its answer is awaited
    Continue,   // nothing was sent: the pump reads on
    SentText,   // text went out that no answer follows: the pump reads on
};

// The run command; its letter is the first byte of every record packet.
enum class RunMode : char {
    Program = 'B',
    Verify = 'V',
};
[[nodiscard]] constexpr std::uint8_t modeByte(RunMode mode) { return static_cast<std::uint8_t>(mode); }

inline constexpr int ExtAddressStart = 0x5AA5;      // currentExtAddress at run start
inline constexpr int LastExtAddressStart = 0xA55A;  // lastExtAddress at run start

// Longest packet built from a record: byte count 127 plus 7 bytes of framing.
inline constexpr int PacketCapacity = 134;
// A line longer than this is malformed; it guards memory, no real file comes near it.
inline constexpr std::size_t MaxLineLength = 64 * 1024;

struct FlashRun {
    // Run mode and options
    RunMode mode = RunMode::Program;
    int ignoreErrors = 0;  // 1: replies are not checked; another non-zero value from update.ini stays
    bool busy = false;     // a run is active
    bool commsLogEnabled = false;
    bool noticeShowing = false;  // a success or failure notice is on screen

    // Update file and line counting (the open file itself lives in the engine)
    std::string fileTitle;
    int fileModel = 99999;
    std::string lineBuffer;    // the current line, its line end included
    std::string previousLine;  // the last line handed to the dispatch; kept from run to run
    int totalDataLines = 0;
    int linesProcessed = 0;
    std::time_t startTime = 0;
    int lineNumber = 0;  // number in the file of the line in lineBuffer, for messages
    int previousLineNumber = 0;
    bool previousLineIsFromThisRun = false;

    // Record scratch
    std::int8_t recordByteCount = 0;
    int recordType = 0;
    std::uint8_t calcChecksum = 0;
    std::uint8_t lineChecksum = 0;
    std::array<std::uint8_t, PacketCapacity> packet{};

    // Extended-address tracking
    int currentExtAddress = ExtAddressStart;
    int lastExtAddress = LastExtAddressStart;
    std::uint8_t extAddressSent = 0;
    // The last line handed to the dispatch went out as an extended-address
    // packet: only its repeat may bypass the duplicate rule.
    bool previousLineWasExtAddress = false;

    // Reply handling
    int replyTimeoutMs = LineReplyTimeoutMs;
    std::uint8_t resendPending = 0;
    std::uint8_t zzPending = 0;
    std::uint8_t expectedChecksum = 0;
    std::uint8_t echoedChecksum = 0;
    std::int8_t checksumRetries = 0;
    std::int8_t commRetries = 0;
    int totalErrors = 0;
    bool failureFlag = false;  // an error was counted: the run cannot succeed

    // The run has ended for this radio (file refused, slot question
    // cancelled, end of the file, a communication failure, stopped from
    // outside by a signal or the window closing): nothing more is written to
    // it until the next run start.
    bool radioReleased = false;
    // The radio was identified and accepted the file's model in this run (its
    // start command went out). Until then no line of the file is sent while
    // replies are checked.
    bool startCommandSent = false;
    // The radio answered the start command or was sent a packet of the file:
    // from here on a failure may leave it half-programmed. Until then nothing
    // was written to it.
    bool radioTouched = false;
    // A result or communication-failure notice has been shown for this run;
    // a run shows at most one.
    bool outcomeShown = false;

    // A version reply cut short by the link ("VER 1234" without its CR):
    // the radio is identified only from the whole line.
    std::string partialVersionReply;

    // Radio identity
    int radioModel = 0;
    // The table's row for the radio this run identified: the Astor's for a
    // version line without a model number; none before the version line,
    // or for a model number the table does not list.
    const ModelRow* identifiedModel = nullptr;
    int dspVersion = 0;
    std::string versionReply;  // the version reply the radio was identified by
    int personalitySlot = 0;   // 0 none, 1..6 chosen, -1 cancelled
};

}  // namespace orvane
