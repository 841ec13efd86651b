/*
 * Gathers link figures for one run, either as they happen or fed back from trace lines through
 * feedTraceLine. packetSent numbers a packet and marks it as awaited, and replyReceived times the
 * first reply after it. resendAfterSilence and wrongEcho can mark the next send as a repeat, which
 * keeps the same packet number. Answer times are counted exactly up to ExactAnswerTimes distinct
 * values and then in coarser buckets, which medianRange walks in order. Per-packet points are
 * merged in pairs whenever they pass the cap, and lines() turns everything into the summary text.
 */
#include "flashrun/LinkReport.h"

#include "flashrun/RunTexts.h"

#include <algorithm>
#include <limits>

namespace orvane {

void LinkReport::start(LinkKind link)
{
    // Only the point cap outlives a restart; every counter, every point and packetsPerPoint_ go
    // back to their defaults.
    const std::size_t maxPoints = maxPoints_;
    *this = LinkReport();
    maxPoints_ = maxPoints;
    link_ = link;
    state_ = State::Running;
}

// A cap of 0 turns points off, so pointFor returns null and answers are counted but not placed; a
// cap of 1 becomes 2.
void LinkReport::keepPoints(std::size_t maxPoints)
{
    // A cap below 2 could never halve the points into room.
    maxPoints_ = maxPoints == 0 ? 0 : std::max<std::size_t>(maxPoints, 2);
}

AnswerPoint* LinkReport::pointFor(std::int64_t packet)
{
    if (maxPoints_ == 0 || packet < 1) return nullptr;
    // For example, with packetsPerPoint_ 1 and a cap of 4, packet 5 gives index 4. The four points
    // halve to two, packetsPerPoint_ becomes 2, and the index becomes 2. A merged point keeps the
    // firstPacket of its left neighbour, which is where the doubled range starts.
    std::size_t index = static_cast<std::size_t>((packet - 1) / packetsPerPoint_);
    while (index >= maxPoints_) {
        // Two neighbours become one point, which keeps the slowest answer of
        // the two and both their repeats.
        std::vector<AnswerPoint> halved;
        halved.reserve(maxPoints_ / 2 + 1);
        for (std::size_t i = 0; i < points_.size(); i += 2) {
            AnswerPoint merged = points_[i];
            if (i + 1 < points_.size()) {
                const AnswerPoint& next = points_[i + 1];
                merged.slowestMs = std::max(merged.slowestMs, next.slowestMs);
                merged.resends += next.resends;
                merged.wrongEchoes += next.wrongEchoes;
            }
            halved.push_back(merged);
        }
        points_.swap(halved);
        packetsPerPoint_ *= 2;
        index = static_cast<std::size_t>((packet - 1) / packetsPerPoint_);
    }
    // Every point up to the index is made, empty ones included, so point i always starts at packet
    // i·packetsPerPoint_+1.
    while (points_.size() <= index) {
        AnswerPoint point;
        point.firstPacket = static_cast<std::int64_t>(points_.size()) * packetsPerPoint_ + 1;
        points_.push_back(point);
    }
    return &points_[index];
}

void LinkReport::packetSent(std::int64_t ms, int bytes)
{
    if (!counting()) return;
    // A repeat keeps the number of the packet it repeats; the first packet
    // cannot be one.
    if (!repeatNext_ || packets_ == 0) {
        ++packets_;
        (void)pointFor(packets_);  // makes the packet's point; an answer fills it in later
    }
    repeatNext_ = false;
    // Only the run's first send sets firstSentAt_, which is where totalMs starts counting.
    if (lastSentPacket_ == 0) firstSentAt_ = ms;
    bytesSent_ += std::max(bytes, 0);
    lastSentAt_ = ms;
    lastSentPacket_ = packets_;
    awaitingAnswer_ = true;
}

void LinkReport::replyReceived(std::int64_t ms, int bytes)
{
    if (!counting()) return;
    // Bytes count for every reply, but only the first reply after a send is timed; further replies
    // to the same send add no answer time.
    bytesReceived_ += std::max(bytes, 0);
    if (!awaitingAnswer_) return;
    awaitingAnswer_ = false;
    // A clock set back during the run gives no negative answer time.
    const std::int64_t took = std::clamp<std::int64_t>(ms - lastSentAt_, 0, std::numeric_limits<int>::max());
    const int answerMs = static_cast<int>(took);
    countAnswerTime(answerMs);
    ++answerCount_;
    // A tie keeps the earlier packet as the slowest.
    if (answerCount_ == 1 || answerMs > slowestMs_) {
        slowestMs_ = answerMs;
        slowestPacket_ = lastSentPacket_;
        slowestSentAt_ = lastSentAt_;
    }
    if (AnswerPoint* point = pointFor(lastSentPacket_))
        point->slowestMs = std::max(point->slowestMs, answerMs);
}

void LinkReport::resendAfterSilence()
{
    if (!counting()) return;
    ++resends_;
    // The next packetSent then reuses this packet's number instead of taking a new one.
    repeatNext_ = true;
    if (AnswerPoint* point = pointFor(packets_)) ++point->resends;
}

void LinkReport::wrongEcho(bool repeated)
{
    if (!counting()) return;
    ++wrongEchoes_;
    // A wrong echo that is not repeated clears the flag, so the next send gets a new number.
    repeatNext_ = repeated;
    if (AnswerPoint* point = pointFor(packets_)) ++point->wrongEchoes;
}

void LinkReport::end(std::int64_t ms)
{
    if (!counting()) return;
    endAt_ = ms;
    state_ = State::Ended;
}

int LinkReport::bucketLow(int answerMs)
{
    // With B as BucketBits, times below 2^(B+1) stay exact. A longer time is shifted right until
    // it falls below 2^(B+1) and is then shifted back, which clears its low bits, so each bucket
    // keeps the top B+1 bits of the time.
    if (answerMs < (1 << (BucketBits + 1))) return answerMs;
    int shift = 0;
    while ((answerMs >> shift) >= (1 << (BucketBits + 1))) ++shift;
    return (answerMs >> shift) << shift;
}

int LinkReport::bucketHigh(int answerMs)
{
    const int low = bucketLow(answerMs);
    if (low < (1 << (BucketBits + 1))) return low;
    int shift = 0;
    while ((low >> shift) >= (1 << (BucketBits + 1))) ++shift;
    // A bucket covers 2^shift times starting at its low end, capped so it never goes past the int
    // range.
    return static_cast<int>(std::min<std::int64_t>(std::int64_t{low} + (std::int64_t{1} << shift) - 1,
                                                   std::numeric_limits<int>::max()));
}

void LinkReport::countAnswerTime(int answerMs)
{
    if (const auto exact = answerTimes_.find(answerMs); exact != answerTimes_.end()) {
        ++exact->second;
        return;
    }
    // Times already in the map keep counting exactly even after it is full; only a new distinct
    // time goes into a bucket.
    if (answerTimes_.size() < ExactAnswerTimes) {
        answerTimes_.emplace(answerMs, 1);
        return;
    }
    ++answerBuckets_[bucketLow(answerMs)];
    ++bucketedAnswers_;
}

void LinkReport::medianRange(int& low, int& high) const
{
    low = high = 0;
    if (answerCount_ == 0) return;
    // This is the lower median: with 4 answers middle is 1, so the second smallest time is taken.
    const std::int64_t middle = (answerCount_ - 1) / 2;
    std::int64_t seen = 0;
    // Exact times and buckets in the order of their lowest time; a bucket
    // also holds the exact times within its range, so the median found in
    // one lies within that bucket's range.
    auto exact = answerTimes_.begin();
    auto bucket = answerBuckets_.begin();
    while (exact != answerTimes_.end() || bucket != answerBuckets_.end()) {
        // When an exact time equals a bucket's low end, the bucket is taken first.
        const bool takeExact =
            bucket == answerBuckets_.end() || (exact != answerTimes_.end() && exact->first < bucket->first);
        if (takeExact) {
            seen += exact->second;
            if (seen > middle) {
                low = high = exact->first;
                return;
            }
            ++exact;
        } else {
            seen += bucket->second;
            if (seen > middle) {
                low = bucket->first;
                high = bucketHigh(bucket->first);
                return;
            }
            ++bucket;
        }
    }
    low = high = slowestMs_;
}

int LinkReport::medianAnswerMs() const
{
    int low = 0, high = 0;
    medianRange(low, high);
    // The midpoint of the range, rounded down; an exact median gives low itself.
    return low + (high - low) / 2;
}

std::int64_t LinkReport::totalMs() const
{
    if (packets_ == 0) return 0;
    // Before end(), the run is measured up to its last send.
    const std::int64_t until = ended() ? endAt_ : lastSentAt_;
    return std::max<std::int64_t>(until - firstSentAt_, 0);
}

double LinkReport::wireSeconds() const
{
    return static_cast<double>(bytesSent_ + bytesReceived_) * SerialBitsPerByte / SerialBaud;
}

namespace {

std::string counted(std::int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Tenths as "12.3", whatever the program's locale (the window program's is
// the user's): the trace must read back the same everywhere.
std::string tenths(std::int64_t count)
{
    // For example, 123 tenths is written "12.3".
    return std::to_string(count / 10) + "." + std::to_string(count % 10);
}

}  // namespace

std::vector<std::string> LinkReport::lines() const
{
    std::vector<std::string> out;
    out.push_back(counted(packets_, "packet sent", "packets sent") + ", " +
                  counted(resends_, "resend after silence", "resends after silence") + ", " +
                  counted(wrongEchoes_, "wrong echo", "wrong echoes"));

    if (answerCount_ == 0) {
        out.emplace_back("no answer traced");
    } else {
        int low = 0, high = 0;
        medianRange(low, high);
        const std::string median =
            low == high ? std::to_string(low) : std::to_string(low) + "-" + std::to_string(high);
        std::string line = counted(answerCount_, "answer", "answers") + ": median " + median +
                           " ms, slowest " + std::to_string(slowestMs_) + " ms (packet " +
                           std::to_string(slowestPacket_) + ", sent at " +
                           CommsLog::timeStamp(slowestSentAt_) + ")";
        // Said only of a trace with more distinct answer times than any run has.
        if (bucketedAnswers_ > 0)
            line += "; " + counted(bucketedAnswers_, "answer", "answers") + " past " +
                    std::to_string(ExactAnswerTimes) + " distinct answer times counted to within 1%";
        out.push_back(line);
    }

    // Milliseconds are rounded to tenths of a second: 12345 ms becomes 123, which is written
    // "12.3".
    const std::string total = "total time " + tenths((totalMs() + 50) / 100) + " s; ";
    switch (link_) {
    case LinkKind::Serial: {
        const std::int64_t bits = (bytesSent_ + bytesReceived_) * SerialBitsPerByte;
        // Bits times 10 over the baud rate, rounded to the nearest tenth of a second.
        out.push_back(total + "the wire alone would have needed " +
                      tenths((bits * 10 + SerialBaud / 2) / SerialBaud) + " s at " +
                      std::to_string(SerialBaud) + " baud");
        break;
    }
    case LinkKind::Udp: out.push_back(total + "a UDP link has no wire time to compare"); break;
    case LinkKind::Unknown: out.push_back(total + "the link is not named, so no wire time to compare"); break;
    }
    return out;
}

void feedTraceLine(LinkReport& report, TraceLine kind, std::int64_t ms, std::string_view source,
                   std::string_view text)
{
    switch (kind) {
    case TraceLine::Sent:
        // "%02x " for every byte sent
        report.packetSent(ms, static_cast<int>(text.size() / 3));
        return;
    case TraceLine::Received:
        // A delivery is traced as "%02hX " for every byte and a "\r"; the
        // parser's own words about it ("READY RESPONSE DETECTED") have none.
        if (!text.empty() && text.back() == '\r') report.replyReceived(ms, static_cast<int>(text.size() / 3));
        return;
    case TraceLine::Event:
        if (source == texts::NoAnswerSource)
            report.resendAfterSilence();
        else if (source == texts::WrongEchoSource)
            report.wrongEcho(text.find(texts::WrongEchoRepeatMark) != std::string_view::npos);
        return;
    }
}

}  // namespace orvane
