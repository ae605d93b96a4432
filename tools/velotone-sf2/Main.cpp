// velotone-sf2 FILE: prints a SoundFont's information lines, its preset lines in table order and
// a summary. --load-all also loads every sample and reports the bytes and the time taken;
// --dump prints layers, splits and samples as stable text.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "Sf2Dump.h"
#include "common/UserMessages.h"
#include "soundfont/Sf2File_IO_2.h"

using namespace velotone;

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: velotone-sf2 [--load-all] [--dump] FILE.sf2\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    TStderrMessageSink sink;
    SetUserMessageSink(&sink);

    bool loadAll = false, dump = false;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--load-all") == 0)
            loadAll = true;
        else if (std::strcmp(argv[i], "--dump") == 0)
            dump = true;
        else if (argv[i][0] == '-' || file)
            return Usage();
        else
            file = argv[i];
    }
    if (!file)
        return Usage();

    std::unique_ptr<TSf2Riff> sf2;
    try {
        sf2 = TSf2Riff::Create(file, false);
    } catch (const ESf2OpenError& e) {
        if (!e.Reported)
            ShowError(e.what());
        return 1;
    }
    if (sf2->FileType == 255)
        return 1; // the reader has said why
    if (sf2->FileType == 0) {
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
    std::cout << "Presets: " << sf2->numPresets << ", instruments: " << sf2->numInsts
              << ", samples: " << sf2->AllSamples.size() << '\n';

    if (dump)
        DumpSf2(*sf2, std::cout);

    if (loadAll) {
        auto start = std::chrono::steady_clock::now();
        sf2->GetAllRSampleDataWav();
        double ms
            = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        size_t loaded = 0;
        for (const RSampleData& s : sf2->AllSamples)
            loaded += s.Wave.empty() ? 0 : 1;
        const size_t bytes = sf2->SampleBytesHeld();
        std::printf(
            "Loaded %zu of %zu samples: %zu bytes in %.1f ms\n", loaded, sf2->AllSamples.size(), bytes, ms);
    }
    SetUserMessageSink(nullptr);
    return 0;
}
