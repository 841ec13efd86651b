#pragma once
// Every text the run shows in the log pane and the status bar or writes to
// comms.txt, in one place so it can be checked at a glance.

namespace orvane::texts {

// Run commands
inline constexpr const char* ProgramFlashStatus = "Program Flash";
inline constexpr const char* VerifyFlashStatus = "Verify Flash";
inline constexpr const char* ProgramModeLog = "Program Mode \r\n";
inline constexpr const char* VerifyModeLog = "Verify Mode \r\n";

// Run start
inline constexpr const char* IgnoreSwitchNotice =
    "\r\n *** Detected Command Line Switch to Ignore Radio Responses and Errors *** \r\n";
inline constexpr const char* UpdateFileHead = "\r\n Flash Rom Update File - ";
inline constexpr const char* BeingVerified = " Please be patient while your radio is being verified.";
inline constexpr const char* BeingUpdated = " Please be patient while your radio is being updated.";
inline constexpr const char* UnableToOpenFile = "Unable to open file";
inline constexpr const char* TotalDataLines = " %d total data lines in file.";

// Interpreter
inline constexpr const char* EndOfCodeProcessing = " End Of Code Processing, Please Standby!\r\n";
inline constexpr const char* LinesProcessedStatus = "%d of %d Lines Processed";
inline constexpr const char* RadioUpdateFileFor = " Radio Update File for ";
inline constexpr const char* FileFormatVersion = " Flash Rom Update File Format Version ";
inline constexpr const char* ChecksumErrorHead = " File CheckSum Error ";
inline constexpr const char* ChecksumErrorDetail = "Calc Checksum %02X Line Checksum %02X\n";
inline constexpr const char* MalformedLineLog = " Line %d of the update file was not sent (%s): ";
inline constexpr const char* MalformedLineTrace = "Line %d not sent (%s): ";
inline constexpr const char* UpdateFileSource = "update file";
inline constexpr const char* FileDigestLog = " SHA-256 of the update file: %s\r\n";
inline constexpr const char* FileDigestTrace = "SHA-256 %s of %s";
inline constexpr const char* FileFindingLog = " Line %d: %s\r\n";
inline constexpr const char* FileWholeFindingLog = " %s\r\n";
inline constexpr const char* FileFindingsMore = " ... and %d more\r\n";
inline constexpr const char* FileFindingsHead =
    "\r\n %d line(s) of this file would not reach the radio as the file means it:\r\n";
inline constexpr const char* FileNotStarted = " The run was not started: nothing was sent to the radio.\r\n";
inline constexpr const char* FileStartedAnyway =
    " Started anyway: those lines are not sent, and the run cannot end in success.\r\n";
inline constexpr const char* FileFindingsTrace =
    "%d line(s) would not reach the radio as the file means it; started anyway";
inline constexpr const char* AnalysisStoppedLog =
    " The analysis of the file was stopped: the run was not started, nothing was sent to the radio.\r\n";

// A personality slot chosen: the file as the slot takes it
inline constexpr const char* SlotFindingsHead =
    "\r\n With personality slot %d chosen, %d line(s) of this file would not reach the radio as the file "
    "means it:\r\n";
inline constexpr const char* SlotLayoutNotStarted =
    " The run was stopped before the erase: nothing but the version query went to the radio.\r\n";
inline constexpr const char* SlotLayoutStop =
    "the file's records would land on each other or outside personality slot %d; the run was not started";
inline constexpr const char* SlotAnalysisStop =
    "the analysis of the file for the personality slot was stopped";
inline constexpr const char* SlotFindingsTrace =
    "with personality slot %d chosen, %d line(s) would not reach the radio as the file means it; started "
    "anyway";

// The trace file
inline constexpr const char* TraceNotWrittenLog = " No trace is written for this run: %s\r\n";
inline constexpr const char* TraceBesideLog = " The trace is written to %s, since %s\r\n";
inline constexpr const char* TraceIncompleteLog = " The trace is incomplete: %s\r\n";
inline constexpr const char* RunStoppedSource = "RUN STOPPED";

// End of run
inline constexpr const char* RunSummary = "%d Lines Processed in %d Seconds\r\n";
inline constexpr const char* EndOfProcessingSource = "End of Processing";
inline constexpr const char* EndOfProcessingText = "%d Checksum Errors Encountered. Total time %d Seconds";
inline constexpr const char* EndOfActionSource = "END OF ACTION";
inline constexpr const char* EndOfActionText = "FailureFlag=%d Total Errors=%d";
inline constexpr const char* CloseCommunicationsPort = " Close Communications Port\r\n";
inline constexpr const char* CloseFile = " Close File\r\n";
inline constexpr const char* CommFailureSource = "COMMUNICATION FAILURE";
inline constexpr const char* CommFailureText =
    "Communication failure: the radio did not answer; the run ends";

// How the link behaved: the link a run uses (the first trace line after the
// file's), each repeat with its reason as it happens, and the report at the
// end of every run that sent the version query (log pane and trace).
inline constexpr const char* LinkUsedSource = "link";
inline constexpr const char* LinkUsedSerial = "serial port %s, %d baud";
inline constexpr const char* LinkUsedUdp = "UDP, radio %s port %d";
// A repeat or the failure that ends the run, in the log pane as it happens:
// the trace event's source and text.
inline constexpr const char* RunEventLog = " %s %s\r\n";
inline constexpr const char* NoAnswerSource = "NO ANSWER";
inline constexpr const char* NoAnswerText = "in %d ms: the packet is sent again (send %d of 8)";
inline constexpr const char* WrongEchoSource = "WRONG ECHO";
inline constexpr const char* WrongEchoRepeated =
    "not the checksum %02X: the line is sent again (repeat %d of 3)";
inline constexpr const char* WrongEchoGivenUp =
    "not the checksum %02X: the line is given up and counted as an error";
// What tells a repeated wrong echo from one that gave the line up.
inline constexpr const char* WrongEchoRepeatMark = "sent again";
// Answers that belong to an earlier packet, and the quiet wait before a
// packet whose answer would read like the packet before's.
inline constexpr const char* LateAnswerSource = "LATE ANSWER";
inline constexpr const char* LateEraseText =
    "a second answer to the erase after records went out: the radio may have erased them again; "
    "the run cannot end in success";
inline constexpr const char* QuietWaitSource = "QUIET WAIT";
inline constexpr const char* QuietWaitAlikeText =
    "the next packet is answered as the last one was: it goes once no answer has come for %d ms";
inline constexpr const char* QuietWaitEraseText =
    "after the erase: the next packet goes once no answer has come for %d ms";
inline constexpr const char* QuietWaitRepeatText =
    "after a repeat: the next packet goes once no answer has come for %d ms";
inline constexpr const char* NeverQuietText =
    "the radio went on answering an earlier packet for %d ms: the next packet's answer could not be "
    "told from those; the run ends";
inline constexpr const char* LinkReportSource = "Link Report";
inline constexpr const char* LinkReportLog = " Link Report: %s\r\n";

}  // namespace orvane::texts
