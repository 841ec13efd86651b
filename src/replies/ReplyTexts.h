#pragma once
// Texts of the reply parser and the radio identification, in one place.

namespace orvane::texts {

inline constexpr const char* ReadyDetected = "READY RESPONSE DETECTED";
inline constexpr const char* AckReceived = "Model 780 sent a ACKLOD";
inline constexpr const char* XoffReceived = "Model 780 sent a XOFF";
inline constexpr const char* XonReceived = "Model 780 sent a XON";
inline constexpr const char* ParserSource = "serial response parser";
inline constexpr const char* NotUnderstood = " I didn't understand the response ";
inline constexpr const char* AfterRunSource = "after the run";
inline constexpr const char* AfterRunText = "reply ignored: the run has ended for this radio";
inline constexpr const char* DuringSlotQuestionText = "reply ignored: the personality slot is being chosen";
// An answer that belongs to an earlier packet: the run keeps waiting (the
// event's source is texts::LateAnswerSource of the run's texts).
inline constexpr const char* LateAnswerText =
    "%s belongs to an earlier packet: still waiting for this packet's own answer";
inline constexpr const char* PausedAnswerText = "%s came while no answer was awaited: ignored";

inline constexpr const char* DspVersion = "DSP VERSION %1.3f";
inline constexpr const char* UnlistedModel =
    " Radio model %d is not one this utility can update; nothing was sent to it\r\n";

// The last trace line of a run the radio's answer stopped.
inline constexpr const char* ModelRefusedStop = "the radio is not the model the file is for";
inline constexpr const char* SlotCancelledStop = "no personality slot was chosen";

}  // namespace orvane::texts
