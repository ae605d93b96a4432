#pragma once
// One render from options to a finished WAV file: load the song, the settings file and the
// SoundFont, play the song through the engine block by block, write the file. Failures are
// shown to the user (common/UserMessages.h) and give a non-zero exit code; no output file is
// left behind then. Thread: [main].

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "RenderOptions.h"

namespace velotone {

enum TRenderExit : int {
    RenderExitOk = 0,
    RenderExitFailed = 1, // the engine did not start
    RenderExitUsage = 2,
    RenderExitBadSong = 3,
    RenderExitBadSoundFont = 4,
    RenderExitBadOutput = 5,
    RenderExitBadSettings = 6,
    RenderExitInterrupted = 130,
};

// After the last message, voices still sounding are cut this long after the end of the song.
inline constexpr double VoiceLimitMs = 30000.0;
// Once every voice has ended, the reverb tail is rendered until a block is silent, at most this long.
inline constexpr double TailLimitMs = 5000.0;
// A song longer than this is rendered only in part, with --seconds (its events may ask for days
// of audio: a slow tempo, a coarse division and one long delta).
inline constexpr double SongLimitMs = 24.0 * 3600.0 * 1000.0;

struct TRenderReport {
    std::string SoundFont; // the file played with
    double SongMs = 0.0; // time of the song's last event
    double AudioMs = 0.0; // audio written
    int PeakVoices = 0; // most voices sounding after a block (stereo voices count twice)
    double MeanVoices = 0.0; // over all blocks rendered
    int VoicesAtEnd = 0; // still sounding when the render ended
    bool CutByLimit = false; // --seconds ended it
    bool CutVoices = false; // voices still sounded VoiceLimitMs after the song
    double WallSeconds = 0.0; // time taken by rendering and writing
};

struct TRenderHooks {
    // Called now and then with the position and the song length, both in ms.
    std::function<void(double PositionMs, double SongMs)> Progress;
    // Set (by a signal handler, say) to give up; the render then ends with RenderExitInterrupted.
    const std::atomic<bool>* Cancel = nullptr;
};

int RunRender(const TRenderOptions& Options, const TRenderHooks& Hooks, TRenderReport& Report);

// The closing line: song length, peak and mean voices, speed as a multiple of real time.
std::string FormatRenderSummary(const TRenderReport& Report);

} // namespace velotone
