#pragma once
// A song played through the test host: its messages at the sample frames they fall in, the
// plugin run block by block at a chosen host block length with its reported latency taken off,
// and the output compared with a render of velotone-render sample for sample.

#include <cstdint>
#include <string>
#include <vector>

#include "lv2/Lv2Host.h"
#include "midifile/MidiFile.h"

namespace velotone::test {

struct RWav;

struct RTimedMidi {
    uint64_t Frame; // from the start of the song
    RLv2Midi Message; // its Frame is filled in per block
};

// The song's messages at Rate: at 44.1 kHz the frames velotone-render --frame-timing uses.
std::vector<RTimedMidi> SongFrames(const TMidiFile& Song, double Rate);

struct RPlayed {
    std::vector<float> Left, Right; // Frames frames, the reported latency taken off
    uint32_t Latency = 0; // the latency port after the first block (frames)
    bool LatencySteady = true; // it never changed afterwards
};

// Runs the instance for Frames frames of output in host blocks of HostBlock frames, feeding
// Events at their frames.
RPlayed PlaySong(
    TLv2Instance& Plugin, const std::vector<RTimedMidi>& Events, uint64_t Frames, uint32_t HostBlock);

struct RSampleCompare {
    size_t Frames = 0; // frames compared
    size_t Differing = 0; // frames where either channel differs
    size_t FirstDifference = SIZE_MAX;
    size_t OffGrid = 0; // plugin values that are no 16-bit sample of the engine
    int MaxDelta = 0; // in 16-bit steps
    std::string Describe() const;
};

// Compares the plugin's floats with the 16-bit samples of a render (the engine's floats are
// sample / 32767, so each float must turn back into the exact sample).
RSampleCompare CompareWithRender(const RPlayed& Plugin, const RWav& Render);

} // namespace velotone::test
