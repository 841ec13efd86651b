#pragma once
// The sample update files the end-to-end tests run (those of
// support/SampleFiles.h marked for it), the radio each one is for, and a
// second file of the same model with different data for the mismatch case.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::e2e {

struct SampleCase {
    std::string file;                  // in samples/
    std::vector<std::string> simArgs;  // radio-sim's identity and timing
    std::uint32_t flashBase;           // where the sample's data starts
    bool needsSlot;                    // a radio with slots asks for a personality slot
    // Text-line models get every ':' line as text, which the radio answers
    // with ACK whether or not it matches its flash: a verify of other data
    // cannot be told from a match over this protocol.
    bool mismatchReported;
    std::string otherSample;                 // a sample of the same layout, other data; or ""
    std::vector<std::string> otherFileArgs;  // else ruf-gen arguments for one
    std::string radioLine;                   // the radio as the log names it
};

[[nodiscard]] const std::vector<SampleCase>& sampleCases();

// How the utility reaches the radio in a test.
enum class Transport { Pty, Udp };

inline void PrintTo(Transport transport, std::ostream* out)
{
    *out << (transport == Transport::Pty ? "pty" : "udp");
}

// For test parameters: the sample's file name.
inline void PrintTo(const SampleCase& sample, std::ostream* out) { *out << sample.file; }

// Writes the other file of the case into dir (copying its other sample, or
// running ruf-gen) and returns its path; "" with the reason in whyNot.
[[nodiscard]] std::string makeOtherFile(const SampleCase& sample, const std::string& dir,
                                        std::string& whyNot);

// Copies a sample into dir, so that comms.txt lands beside it there and the
// samples folder stays as it is; returns the copy's path.
[[nodiscard]] std::string copySample(const std::string& name, const std::string& dir);

// The sample's name up to its first '.', usable in a test name.
[[nodiscard]] std::string testNameOf(const SampleCase& sample);

}  // namespace orvane::e2e
