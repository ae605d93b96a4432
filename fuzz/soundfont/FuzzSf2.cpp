// libFuzzer target: arbitrary bytes loaded as a SoundFont, then every lookup run on whatever
// loaded. The reader works on files (sample frames are read from the file later), so the bytes
// go to a scratch file first.

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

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

    auto sf2 = velotone::TSf2Riff::Create(path, true, Size % 2 == 1);
    volatile uint64_t sum = velotone::ExerciseSf2(*sf2);
    (void)sum;
    std::remove(path.c_str());
    return 0;
}
