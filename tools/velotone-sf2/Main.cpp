// velotone-sf2 FILE: prints a SoundFont's information lines, its preset lines in table order and
// a summary. --load-all also loads every sample and reports the bytes and the time taken;
// --dump prints layers, splits and samples as stable text.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "Sf2Dump.h"
#include "common/ProgramVersion.h"
#include "common/UserMessages.h"
#include "soundfont/Sf2File.h"

using namespace velotone;

namespace {

// Usage errors exit with 2; a missing or unreadable SoundFont returns 1 directly in main.
constexpr int ExitUsage = 2;

constexpr const char* UsageLines = "Usage: velotone-sf2 [--load-all] [--dump] FILE.sf2\n"
                                   "   or: velotone-sf2 --help | --version\n";

constexpr const char* HelpText
    = "\n"
      "Prints a SoundFont 2 file's information lines, its presets as \"bank:program = name\" in the\n"
      "file's order and a summary of presets, instruments and samples.\n"
      "\n"
      "  --load-all    also load every sample and report the bytes and the time taken\n"
      "  --dump        also print the layers, splits and samples as stable text\n"
      "  -h, --help    print this text and exit\n"
      "  --version     print the version and exit\n"
      "\n"
      "Exit codes:\n"
      "  0   the file was read\n"
      "  1   the file is missing or is not a SoundFont 2 file\n"
      "  2   unknown option, or no file or more than one\n";

// Reason on standard error, then the usage lines.
int Usage(const std::string& Reason)
{
    std::fprintf(stderr, "velotone-sf2: %s\n%s", Reason.c_str(), UsageLines);
    return ExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    TStderrMessageSink sink;
    SetUserMessageSink(&sink);

    bool loadAll = false, dump = false;
    const char* file = nullptr;
    // Arguments are taken in order: --help and --version act as soon as they are met, so an
    // unknown option before them is reported, while one after them is never looked at.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("%s%s", UsageLines, HelpText);
            return 0;
        }
        if (arg == "--version") {
            std::printf("velotone-sf2 %s\n", ProgramVersionText().c_str());
            return 0;
        }
        if (arg == "--load-all")
            loadAll = true;
        else if (arg == "--dump")
            dump = true;
        else if (arg.size() > 1 && arg[0] == '-')
            return Usage("unknown option " + arg);
        else if (file)
            return Usage("only one file, not also " + arg);
        else
            file = argv[i];
    }
    if (!file)
        return Usage("a SoundFont file is required");

    // Failure here means no reader object at all; the later FileType checks handle a file that was
    // opened but not understood.
    auto opened = TSf2Riff::Open(file, false);
    if (!opened) {
        ShowError(opened.Text());
        return 1;
    }
    const std::unique_ptr<TSf2Riff> sf2 = std::move(opened).Value();
    // The reader's diagnostics are shown before the type checks, so they appear even when the file
    // is then refused.
    ShowDiagnostics(sf2->Diagnostics);
    if (sf2->FileType == 255)
        return 1; // the reader has said why
    // For this FileType, the message tells a missing file from one of the wrong format by checking
    // whether the path exists.
    if (sf2->FileType == 0) {
        // The error_code overload keeps a failing existence check from throwing; it then counts as
        // not found.
        std::error_code ec;
        ShowError(std::filesystem::exists(sf2->FileName, ec) ? "Not a SoundFont 2 file: " + sf2->FileName
                                                             : "File not found: " + sf2->FileName);
        return 1;
    }

    std::vector<std::string> lines;
    sf2->GetInfo(lines);
    for (const std::string& l : lines)
        std::cout << l << '\n';
    sf2->GetPresetNames(lines, false);
    for (const std::string& l : lines)
        std::cout << l << '\n';
    // The sample count is the size of AllSamples, not a count read from the header.
    std::cout << "Presets: " << sf2->numPresets << ", instruments: " << sf2->numInsts
              << ", samples: " << sf2->AllSamples.size() << '\n';

    if (dump)
        DumpSf2(*sf2, std::cout);

    if (loadAll) {
        // The timing covers only GetAllRSampleDataWav, not the earlier parsing or printing.
        auto start = std::chrono::steady_clock::now();
        sf2->GetAllRSampleDataWav();
        double ms
            = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        size_t loaded = 0;
        // A sample counts as loaded when its Wave buffer is non-empty.
        for (const RSampleData& s : sf2->AllSamples)
            loaded += s.Wave.empty() ? 0 : 1;
        const size_t bytes = sf2->SampleBytesHeld();
        std::printf(
            "Loaded %zu of %zu samples: %zu bytes in %.1f ms\n", loaded, sf2->AllSamples.size(), bytes, ms);
    }
    // Unhooks the local sink before it is destroyed on return.
    SetUserMessageSink(nullptr);
    return 0;
}
