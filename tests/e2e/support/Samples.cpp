#include "Samples.h"

#include "ChildProcess.h"

#include <filesystem>

namespace orvane::e2e {

const std::vector<SampleCase>& sampleCases()
{
    // The other files follow samples/make-samples.sh with another seed.
    static const std::vector<SampleCase> cases = {
        {"710-astor.ruf",
         {"--model", "710"},
         0,
         false,
         true,
         {"--model", "710", "--size", "96", "--seed", "7102"},
         "Astor 710"},
        {"720-slots.ruf",
         {"--model", "720", "--slots"},
         0,
         true,
         true,
         {"--model", "720", "--size", "192", "--base", "0x1FF80", "--seed", "7202"},
         "Brenna 720"},
        {"730-srec.ruf",
         {"--model", "730"},
         0x08000000,
         false,
         true,
         {"--model", "730", "--size", "160", "--base", "0x08000000", "--srec", "--seed", "7302"},
         "Model QT730"},
        {"740-sample.ruf", {"--model", "740"}, 0, false, true, {}, "Model 740"},
        {"780-textlines.ruf",
         {"--model", "780", "--xoff-ms", "5"},
         0,
         false,
         false,
         {"--model", "780", "--size", "128", "--record-bytes", "32", "--seed", "7802"},
         "Model 780"},
        {"810-sample.ruf",
         {"--model", "810"},
         0,
         false,
         false,
         {"--model", "810", "--size", "128", "--base", "0x10000", "--seed", "8102", "--unlock", "--go",
          "00010000"},
         "Model 810"},
    };
    return cases;
}

std::string makeOtherFile(const SampleCase& sample, const std::string& dir, std::string& whyNot)
{
    const std::string path = dir + "/" + sample.file.substr(0, 3) + "-other.ruf";
    if (sample.otherFileArgs.empty()) {
        std::error_code ec;
        std::filesystem::copy_file(samplePath("740-other.ruf"), path,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) whyNot = "cannot copy 740-other.ruf: " + ec.message();
        return ec ? "" : path;
    }
    std::vector<std::string> argv = {rufGenExe()};
    argv.insert(argv.end(), sample.otherFileArgs.begin(), sample.otherFileArgs.end());
    argv.insert(argv.end(), {"-o", path});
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
    std::filesystem::copy_file(samplePath(name), path, std::filesystem::copy_options::overwrite_existing);
    return path;
}

std::string testNameOf(const SampleCase& sample)
{
    std::string name = "Model" + sample.file.substr(0, sample.file.find('.'));
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

}  // namespace orvane::e2e
