#pragma once
// How the link to the radio behaved in one run, in a few figures for the
// end of the run: packets sent, resends after silence, wrong echoes, the
// median and the slowest answer, the total time and the time the wire alone
// would have needed.
//
// The engine feeds it every line it traces, at the time of the line's stamp
// (a TraceListener on its comms.txt); the trace reader feeds it the same
// lines read back from comms.txt. Both go through feedTraceLine, so the
// report at the end of a run and the report on its trace are one
// computation over one stream of lines and cannot disagree.
//
// Memory does not grow with the run: answer times are counted per
// millisecond value, up to ExactAnswerTimes distinct values (a run's own
// time-outs keep it far below: its answers come within seconds); a trace
// read back that holds more (a crafted one) has the rest counted in
// buckets of at most 1/128 of their value, which the report then says.
// Plot points, kept only when asked for, are capped.

#include "flashrun/CommsLog.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// What carried the packets: the wire time is known for the serial line only.
enum class LinkKind { Unknown, Serial, Udp };

// The serial line's speed, and the bits each byte takes on it (a start bit,
// 8 data bits, a stop bit).
inline constexpr int SerialBaud = 57600;
inline constexpr int SerialBitsPerByte = 10;

// One point of the answer-time plot: the packets from firstPacket on that
// share it (one each until the cap is reached), the slowest answer among
// them, and how often they were resent after silence or wrongly echoed.
struct AnswerPoint {
    std::int64_t firstPacket = 0;
    int slowestMs = -1;  // -1: none of them was answered
    int resends = 0;
    int wrongEchoes = 0;
};

class LinkReport {
public:
    // Distinct answer times counted exactly; answers past them go to buckets.
    static constexpr std::size_t ExactAnswerTimes = 16384;
    // Each bucket holds the times that share their highest 8 bits.
    static constexpr int BucketBits = 7;

    // A new run over this link: every figure goes back to zero (the plot
    // cap stays).
    void start(LinkKind link);
    void setLink(LinkKind link) { link_ = link; }

    // The events, timed in UTC milliseconds counted on across midnight.
    // Nothing counts before start or after end.
    // A packet went out: a new one, or the repeat a resend or a wrong echo asked for.
    void packetSent(std::int64_t ms, int bytes);
    // The radio sent something; the first delivery after a packet answers it.
    void replyReceived(std::int64_t ms, int bytes);
    // The reply timer ran out and the next packet repeats the last one.
    void resendAfterSilence();
    // An echo that was not the checksum; repeated: the next packet repeats
    // the line (else the line was given up and the next packet is new).
    void wrongEcho(bool repeated);
    void end(std::int64_t ms);

    [[nodiscard]] bool started() const { return state_ != State::Idle; }
    [[nodiscard]] bool ended() const { return state_ == State::Ended; }
    [[nodiscard]] LinkKind link() const { return link_; }

    // Packets, each counted once: the version query and the commands too;
    // repeats are not counted again.
    [[nodiscard]] std::int64_t packetsSent() const { return packets_; }
    [[nodiscard]] int resendsAfterSilence() const { return resends_; }
    [[nodiscard]] int wrongEchoes() const { return wrongEchoes_; }
    [[nodiscard]] std::int64_t answers() const { return answerCount_; }
    // The lower median and the slowest answer; 0 when nothing was answered.
    [[nodiscard]] int medianAnswerMs() const;
    [[nodiscard]] int slowestAnswerMs() const { return slowestMs_; }
    // The packet the slowest answer answered, and when it was sent.
    [[nodiscard]] std::int64_t slowestPacket() const { return slowestPacket_; }
    [[nodiscard]] std::int64_t slowestSentAtMs() const { return slowestSentAt_; }
    [[nodiscard]] std::int64_t bytesSent() const { return bytesSent_; }
    [[nodiscard]] std::int64_t bytesReceived() const { return bytesReceived_; }
    // From the first packet to the end; 0 without a packet.
    [[nodiscard]] std::int64_t totalMs() const;
    // The bytes both ways at the serial line's speed; the same for any link.
    [[nodiscard]] double wireSeconds() const;
    // When the last packet went out (0 without one), for where a trace stops.
    [[nodiscard]] std::int64_t lastSentAtMs() const { return lastSentAt_; }
    // How many distinct answer times are held exactly, and how many buckets
    // hold the rest: the report's memory.
    [[nodiscard]] std::size_t distinctAnswerTimes() const { return answerTimes_.size(); }
    [[nodiscard]] std::size_t answerBuckets() const { return answerBuckets_.size(); }
    // Answers counted in buckets rather than exactly.
    [[nodiscard]] std::int64_t bucketedAnswers() const { return bucketedAnswers_; }
    // The lowest and highest time a bucket of answerMs holds.
    [[nodiscard]] static int bucketLow(int answerMs);
    [[nodiscard]] static int bucketHigh(int answerMs);

    // The report as lines of text without line ends: what the log pane
    // (texts::LinkReportLog), the trace and `report` show.
    [[nodiscard]] std::vector<std::string> lines() const;

    // Plot points are kept only once this was called, at most maxPoints of
    // them: past that, neighbouring packets share a point (twice as many
    // each time the cap is reached again).
    void keepPoints(std::size_t maxPoints);
    [[nodiscard]] const std::vector<AnswerPoint>& points() const { return points_; }
    [[nodiscard]] std::int64_t packetsPerPoint() const { return packetsPerPoint_; }

private:
    enum class State { Idle, Running, Ended };
    [[nodiscard]] bool counting() const { return state_ == State::Running; }
    AnswerPoint* pointFor(std::int64_t packet);

    State state_ = State::Idle;
    LinkKind link_ = LinkKind::Unknown;
    std::int64_t packets_ = 0;
    int resends_ = 0;
    int wrongEchoes_ = 0;
    bool repeatNext_ = false;
    bool awaitingAnswer_ = false;
    std::int64_t firstSentAt_ = 0;
    std::int64_t lastSentAt_ = 0;
    std::int64_t lastSentPacket_ = 0;
    std::int64_t endAt_ = 0;
    std::int64_t bytesSent_ = 0;
    std::int64_t bytesReceived_ = 0;
    void countAnswerTime(int answerMs);
    // The median's range: one value when it is exact.
    void medianRange(int& low, int& high) const;

    std::map<int, std::int64_t> answerTimes_;    // answer time in ms -> how many
    std::map<int, std::int64_t> answerBuckets_;  // a bucket's lowest time -> how many
    std::int64_t bucketedAnswers_ = 0;
    std::int64_t answerCount_ = 0;
    int slowestMs_ = 0;
    std::int64_t slowestPacket_ = 0;
    std::int64_t slowestSentAt_ = 0;
    std::size_t maxPoints_ = 0;
    std::int64_t packetsPerPoint_ = 1;
    std::vector<AnswerPoint> points_;
};

// Feeds one trace line to the report: a sent line is a packet, a received
// line that is a hex dump of a delivery (it ends in "\r") is a reply, and
// the "NO ANSWER" and "WRONG ECHO" events are the repeats the run made.
// Other lines change nothing.
void feedTraceLine(LinkReport& report, TraceLine kind, std::int64_t ms, std::string_view source,
                   std::string_view text);

}  // namespace orvane
