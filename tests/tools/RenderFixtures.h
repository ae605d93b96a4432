#pragma once
// Render tests' own inputs, written by the test itself (a Standard MIDI File with one tick per
// millisecond, a SoundFont with a looped sine), a WAV reader, and a render that keeps its
// messages and log lines to itself.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "RenderRun.h"
#include "fixtures/Sf2Builder.h"

namespace velotone::test {

struct RSongEvent {
    uint32_t TimeMs;
    uint8_t Status;
    uint8_t Data1;
    uint8_t Data2;
};

// Format 0, division 1000 ticks per quarter at 60 bpm: one tick is one millisecond. The track
// ends EndMs after the start (or at the last event when that is later).
std::vector<uint8_t> SmfBytes(std::vector<RSongEvent> Events, uint32_t EndMs = 0);
void WriteSong(const std::filesystem::path& Path, const std::vector<RSongEvent>& Events, uint32_t EndMs = 0);

// Root key 60, 441 Hz (a period of 100 frames at 44.1 kHz), looped over whole periods, volume
// release ReleaseTimecents. Preset 0:0 "Sine".
TSf2Builder SineFont(int ReleaseTimecents = -12000);

struct RWav {
    int Rate = 0;
    int Channels = 0;
    std::vector<int16_t> Samples; // interleaved
    size_t Frames() const { return Channels ? Samples.size() / static_cast<size_t>(Channels) : 0; }
    int16_t Left(size_t Frame) const { return Samples[Frame * static_cast<size_t>(Channels)]; }
};
// Reads a WAV file; Channels stays 0 when it cannot be read.
RWav ReadWav(const std::filesystem::path& Path);

// Left-channel measures over frames [From, To) (cut at the end of the file).
double Rms(const RWav& Wav, size_t From, size_t To);
int Peak(const RWav& Wav, size_t From, size_t To);
// Frequency from the rising zero crossings in [From, To), interpolated between frames.
double Frequency(const RWav& Wav, size_t From, size_t To);
// FNV-1a over the samples.
uint64_t Checksum(const RWav& Wav);

struct RRenderResult {
    int Exit = -1;
    TRenderReport Report;
    RWav Wav; // the output file, when the render succeeded
};
// RunRender with no terminal; the caller's message sink and log capture see what it says.
RRenderResult RenderSong(const TRenderOptions& Options);

} // namespace velotone::test
