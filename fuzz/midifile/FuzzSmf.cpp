// libFuzzer target: arbitrary bytes into the MIDI file reader. A file either reads
// completely (every message a channel message with 7-bit data, in time order, within the
// song's length) or is refused with a reason and leaves nothing behind.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "midifile/MidiFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    velotone::TMidiFile file;
    if (const velotone::TStatus read = file.LoadFromMemory(std::span(Data, Size)); !read) {
        if (read.Text().empty() || !file.Events().empty()) {
            std::abort();
        }
        return 0;
    }
    double previous = 0.0;
    for (const velotone::RMidiFileEvent& e : file.Events()) {
        if (e.Status < 0x80 || e.Status >= 0xF0 || e.Data1 >= 0x80 || e.Data2 >= 0x80 || e.TimeMs < previous
            || e.TimeMs > file.LengthMs() || e.Track >= file.TrackCount()) {
            std::abort();
        }
        previous = e.TimeMs;
    }
    return 0;
}
