#pragma once
// The sample update files in samples/, one row each: the one list the sample
// tests take them from (in-process against radio-sim, the engine against
// radio-sim, and end to end). A file is for the model its name begins with;
// what that model takes (start command, record form, slot question) is the
// model table's to say, never a row's here.

#include "support/ModelFacts.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvane::test {

struct SampleFile {
    const char* file;
    bool slots;               // the radio has personality slots, so the run asks for one
    std::uint32_t flashBase;  // where the file's data starts
    // A file of the same layout with other data, which must fail to verify
    // after this one was programmed: another sample, or ruf-gen's arguments
    // after "--model N" for one (those of samples/make-samples.sh with
    // another seed); neither when otherSample is nullptr and otherFileArgs empty.
    const char* otherSample;
    std::vector<std::string> otherFileArgs;
    std::vector<std::string> simTiming;  // radio-sim options beyond the model's identity
    bool endToEnd;                       // also run by the end-to-end tests (one sample per kind of exchange)
};

inline const std::vector<SampleFile>& sampleFiles()
{
    static const std::vector<SampleFile> files = {
        {"710-astor.ruf", false, 0, nullptr, {"--size", "96", "--seed", "7102"}, {}, true},
        {"720-slots.ruf",
         true,
         0,
         nullptr,
         {"--size", "192", "--base", "0x1FF80", "--seed", "7202"},
         {},
         true},
        {"730-srec.ruf",
         false,
         0x08000000,
         nullptr,
         {"--size", "160", "--base", "0x08000000", "--srec", "--seed", "7302"},
         {},
         true},
        {"740-sample.ruf", false, 0, "740-other.ruf", {}, {}, true},
        {"740-other.ruf", false, 0, "740-sample.ruf", {}, {}, false},
        {"750-sample.ruf",
         false,
         0,
         nullptr,
         {"--size", "128", "--base", "0x4000", "--seed", "7502"},
         {},
         false},
        {"760-sample.ruf",
         false,
         0,
         nullptr,
         {"--size", "128", "--base", "0x6000", "--seed", "7602"},
         {},
         false},
        {"770-sample.ruf", false, 0, nullptr, {"--size", "128", "--seed", "7702"}, {}, false},
        {"771-sample.ruf", false, 0, nullptr, {"--size", "128", "--seed", "7712"}, {}, false},
        {"780-textlines.ruf",
         false,
         0,
         nullptr,
         {"--size", "128", "--record-bytes", "32", "--seed", "7802"},
         {"--xoff-ms", "5"},
         true},
        {"790-textlines.ruf",
         false,
         0,
         nullptr,
         {"--size", "96", "--record-bytes", "16", "--seed", "7902"},
         {},
         false},
        {"810-sample.ruf",
         false,
         0,
         nullptr,
         {"--size", "128", "--base", "0x10000", "--seed", "8102", "--unlock", "--go", "00010000"},
         {},
         true},
        {"820-sample.ruf",
         false,
         0,
         nullptr,
         {"--size", "96", "--base", "0x2000", "--seed", "8202"},
         {},
         false},
    };
    return files;
}

// The model a sample is for: the number its name begins with.
inline int modelOf(const SampleFile& sample) { return std::atoi(sample.file); }

}  // namespace orvane::test
