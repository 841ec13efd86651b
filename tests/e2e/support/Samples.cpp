/*
 * Builds, once, the list of end-to-end sample cases from the shared sample table, and makes the
 * files a test needs for a case. Each case holds radio-sim arguments for the sample's model,
 * whether a slot is needed, whether a mismatch can be reported, and how to get a second file of
 * the same model. makeOtherFile copies a second sample or runs ruf-gen; copySample and testNameOf
 * serve single tests.
 */
#include "Samples.h"

#include "ChildProcess.h"
#include "support/SampleFiles.h"

#include <filesystem>

namespace orvane::e2e {

// The static local is built by the lambda on first call only; the language makes that first
// initialisation thread-safe.
const std::vector<SampleCase>& sampleCases()
{
    // The radio's identity and what the run shows of it come from the model table.
    static const std::vector<SampleCase> cases = [] {
        std::vector<SampleCase> out;
        for (const test::SampleFile& sample : test::sampleFiles()) {
            if (!sample.endToEnd) continue;
            const int model = test::modelOf(sample);
            const ModelRow* row = test::rowOf(model);
            // radio-sim gets --model N, then --slots when the sample uses slots, then the sample's
            // timing arguments.
            std::vector<std::string> simArgs = {"--model", std::to_string(model)};
            if (sample.slots) simArgs.emplace_back("--slots");
            simArgs.insert(simArgs.end(), sample.simTiming.begin(), sample.simTiming.end());
            std::vector<std::string> otherArgs;
            // ruf-gen gets the same --model, so the other file is for the same radio.
            if (!sample.otherFileArgs.empty()) {
                otherArgs = {"--model", std::to_string(model)};
                otherArgs.insert(otherArgs.end(), sample.otherFileArgs.begin(), sample.otherFileArgs.end());
            }
            // Text-line models never report a mismatch; a missing other sample becomes "" and a
            // model with no table row gets "(no row)".
            out.push_back({sample.file, simArgs, sample.flashBase, sample.slots,
                           !test::isTextLineModel(model),
                           sample.otherSample != nullptr ? sample.otherSample : "", otherArgs,
                           row != nullptr ? row->statusText : "(no row)"});
        }
        return out;
    }();
    return cases;
}

std::string makeOtherFile(const SampleCase& sample, const std::string& dir, std::string& whyNot)
{
    // For a file "abc.ruf" this is dir/abc-other.ruf.
    const std::string path = dir + "/" + sample.file.substr(0, 3) + "-other.ruf";
    // A ready-made other sample is used before any ruf-gen arguments.
    if (!sample.otherSample.empty()) {
        std::error_code ec;
        std::filesystem::copy_file(samplePath(sample.otherSample), path,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) whyNot = "cannot copy " + sample.otherSample + ": " + ec.message();
        return ec ? "" : path;
    }
    if (sample.otherFileArgs.empty()) {
        whyNot = "no other file for " + sample.file;
        return "";
    }
    std::vector<std::string> argv = {rufGenExe()};
    argv.insert(argv.end(), sample.otherFileArgs.begin(), sample.otherFileArgs.end());
    argv.insert(argv.end(), {"-o", path});
    // ruf-gen's own output files land in dir too; a timeout gives status -1 and so counts as a
    // failure.
    const RunResult made = runProgram(argv, dir, 10000);
    if (made.status != 0) {
        whyNot = "ruf-gen failed: " + made.err;
        return "";
    }
    return path;
}

std::string copySample(const std::string& name, const std::string& dir)
{
    const std::string path = dir + "/" + name;
    // This overload throws std::filesystem::filesystem_error when the copy fails.
    std::filesystem::copy_file(samplePath(name), path, std::filesystem::copy_options::overwrite_existing);
    return path;
}

std::string testNameOf(const SampleCase& sample)
{
    // "720-a.ruf" gives "Model720_a"; dashes are not valid in an identifier, so they become
    // underscores.
    std::string name = "Model" + sample.file.substr(0, sample.file.find('.'));
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

}  // namespace orvane::e2e
