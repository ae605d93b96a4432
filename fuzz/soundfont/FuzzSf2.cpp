// libFuzzer target: arbitrary bytes loaded as a SoundFont, every sample loaded, then every
// lookup run on whatever loaded. The reader works on files (sample frames are read from the file
// later), so the bytes go to a scratch file first. Loaded samples must stay within a memory
// limit proportional to the input, counted here: libFuzzer's own limit is absolute, and sample
// headers may claim far more frames than the file holds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <sanitizer/allocator_interface.h>

#include "Sf2Exercise.h"
#include "common/UserMessages.h"

namespace {

// Messages are expected from broken files; they are counted, not printed.
class TQuietSink final : public velotone::TUserMessageSink {
public:
    velotone::TMsgButton Show(velotone::TMsgKind, std::string_view, unsigned Buttons) override
    {
        return velotone::FirstButton(Buttons);
    }
};

std::string ScratchFile()
{
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/velotone-fuzz-" + std::to_string(getpid()) + ".sf2";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    static TQuietSink sink;
    static const std::string path = ScratchFile();
    velotone::SetUserMessageSink(&sink);

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(Data, 1, Size, f);
    std::fclose(f);

    auto opened = velotone::TSf2Riff::Open(path, true, Size % 2 == 1);
    if (!opened)
        return 0;
    const auto& sf2 = opened.Value();

    // Frames held: at most twice the file (whole sample data once, separate buffers up to as
    // much again) and a guard frame per sample; the heap grows by little more than that.
    const size_t before = __sanitizer_get_current_allocated_bytes();
    sf2->GetAllRSampleDataWav();
    const size_t after = __sanitizer_get_current_allocated_bytes();
    const size_t grown = after > before ? after - before : 0;
    const size_t samples = sf2->AllSamples.size();
    const size_t held = sf2->SampleBytesHeld();
    if (held > 2 * Size + 2 * samples || grown > 4 * Size + 96 * samples + 4096) {
        std::fprintf(stderr,
            "loaded samples take %zu bytes (frames %zu) for %zu input bytes and %zu samples\n", grown, held,
            Size, samples);
        std::abort();
    }

    volatile uint64_t sum = velotone::ExerciseSf2(*sf2);
    (void)sum;
    std::remove(path.c_str());
    return 0;
}
