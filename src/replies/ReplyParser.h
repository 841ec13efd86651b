#pragma once
// Every delivery of bytes from the radio, on whichever link, comes here and
// turns into a decision: pump the next line, ask for a repeat, count a
// checksum failure, identify the radio, or wait. The parser keeps nothing
// of its own between deliveries; what it decides lives in the run record.

#include "flashrun/FlashEngine.h"
#include "core/LinkOperations.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

struct Delivery {
    const std::uint8_t* bytes;
    int count;
    std::string_view text;  // the bytes up to the first zero byte, or all of them
};

class ReplyParser final : public DeliverySink {
public:
    explicit ReplyParser(FlashEngine& engine) : engine_(engine) {}

    void handleReply(const std::uint8_t* bytes, int count) override;
    void identifyRadio(const Delivery& delivery);

private:
    void handleChecksumEcho(const Delivery& delivery);
    // The rows that move the run on: pump, unless the answer belongs to an
    // earlier packet; then it is traced and the run keeps waiting.
    void pumpUnlessLate(const Delivery& delivery);
    void traceLate(const Delivery& delivery, const char* format);
    // A late answer may share one read with the current packet's own: when
    // the delivery holds more than one line, each line is handled as a
    // delivery of its own and true is returned.
    bool readLinesApart(const Delivery& delivery);
    void completeVersionReply(std::string_view more);

    static constexpr std::size_t MaxVersionReplyLength = 128;
    void askSlotThenIdentify(const Delivery& delivery);

    FlashEngine& engine_;
    bool slotQuestionOpen_ = false;
};

}  // namespace orvane
