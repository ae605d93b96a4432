/*
 * Carries one render from parsed options to a committed WAV file. RunRender first loads the song
 * and refuses a full render of one longer than SongLimitMs. It then builds the settings (settings
 * file, then --no-reverb, then the thread count), opens the SoundFont, checks free disk space and
 * opens the partial output before it starts the session. Play then drives the session block by
 * block, writing each block and filling the report. Every failure returns its exit code before
 * Commit, so the output's destructor removes the partial file. FormatRenderSummary turns the
 * filled report into the closing line.
 */
#include "RenderRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <sys/statvfs.h>

#include "RenderInputs.h"
#include "RenderSession.h"
#include "WavPartFile.h"
#include "common/UserMessages.h"
#include "settings/SettingsRead.h"

namespace velotone {
namespace {

bool Cancelled(const TRenderHooks& Hooks)
{
    return Hooks.Cancel && Hooks.Cancel->load(std::memory_order_relaxed);
}

bool AllZero(const std::vector<int16_t>& Block)
{
    return std::all_of(Block.begin(), Block.end(), [](int16_t s) { return s == 0; });
}

// The block loop. Returns an exit code; the file is left uncommitted on failure.
int Play(TRenderSession& Session, TWavPartFile& Out, const TRenderOptions& Options, const TRenderHooks& Hooks,
    TRenderReport& Report)
{
    // Rounds to the nearest frame: at 44.1 kHz, --seconds 1.5 gives 1.5 * 44100 + 0.5 = 66150.5,
    // so 66150 frames. Without --seconds the limit is UINT64_MAX, so only the end-of-song tests
    // below stop the loop.
    const uint64_t limitFrames
        = Options.Seconds > 0.0 ? static_cast<uint64_t>(Options.Seconds * SampleRate + 0.5) : UINT64_MAX;
    // Two int16 samples per frame, left and right interleaved.
    std::vector<int16_t> block(2 * static_cast<size_t>(Session.BlockFrames()));
    double voiceSum = 0.0;
    uint64_t blocks = 0;
    double silentFromMs = -1.0; // when the song was over and the last voice had ended
    // Starts true, so a song that is already over with no voices at the first check ends the loop
    // before any block is rendered.
    bool lastBlockSilent = true;
    // Set to -1 so the first block always reports progress.
    int lastPercent = -1;

    while (Session.FramesRendered() < limitFrames) {
        if (Cancelled(Hooks))
            return RenderExitInterrupted;
        const double now = Session.PositionMs();
        // The song counts as over only once the clock has passed its last event and the engine has
        // taken every scheduled message.
        const bool songOver = now >= Report.SongMs && Session.InputDone();
        if (songOver && Session.ActiveVoices() == 0) {
            // Once the voices have ended, blocks keep coming until one is all zeros or TailLimitMs
            // has passed since that moment. If voices still sound VoiceLimitMs after the song, the
            // next branch stops and flags the cut instead.
            if (silentFromMs < 0.0)
                silentFromMs = now;
            // Let the reverb ring out.
            if (lastBlockSilent || now - silentFromMs >= TailLimitMs)
                break;
        } else if (songOver && now - Report.SongMs >= VoiceLimitMs) {
            Report.CutVoices = true;
            break;
        }

        Session.RenderBlock(block.data());
        // Trims the last block to the frames still allowed: with 661-frame blocks and a limit of
        // 66150, 100 blocks write 66100 frames and the last writes 50. Without a limit the
        // difference is huge, so whole blocks are written.
        const uint64_t frames = std::min<uint64_t>(Session.BlockFrames(), limitFrames - Out.FramesWritten());
        if (const TStatus written = Out.Write(block.data(), frames); !written) {
            ShowError(written.Text());
            return RenderExitBadOutput;
        }
        lastBlockSilent = AllZero(block);
        // Voice counts are sampled after each rendered block, so the mean is per block.
        const int voices = Session.ActiveVoices();
        Report.PeakVoices = std::max(Report.PeakVoices, voices);
        voiceSum += voices;
        ++blocks;

        // Needs a positive song length to divide by. The hook is called only when the whole
        // percentage changes, not on every block.
        if (Hooks.Progress && Report.SongMs > 0.0) {
            const int percent
                = static_cast<int>(std::min(100.0, 100.0 * Session.PositionMs() / Report.SongMs));
            if (percent != lastPercent) {
                lastPercent = percent;
                Hooks.Progress(Session.PositionMs(), Report.SongMs);
            }
        }
    }
    // True when the loop ran out at the frame limit rather than through one of the breaks.
    Report.CutByLimit = Session.FramesRendered() >= limitFrames;
    // With no block rendered the mean is 0 rather than a division by zero.
    Report.MeanVoices = blocks ? voiceSum / static_cast<double>(blocks) : 0.0;
    Report.VoicesAtEnd = Session.ActiveVoices();
    return RenderExitOk;
}

// Hours with one decimal, for messages.
std::string Hours(double Ms)
{
    char text[64];
    // 3600000 ms per hour: 90000000 ms prints as "25.0 hours".
    std::snprintf(text, sizeof text, "%.1f hours", Ms / 3600000.0);
    return text;
}

// Whether the folder of the output file has room for Bytes; says why not when it has not. A
// folder whose free space cannot be read is taken to have room (the writes report a full disk).
bool RoomFor(const std::string& OutputFile, uint64_t Bytes)
{
    std::filesystem::path folder = std::filesystem::path(OutputFile).parent_path();
    // A bare file name has an empty parent, so the current folder is checked.
    if (folder.empty())
        folder = ".";
    struct statvfs fs { };
    if (statvfs(folder.c_str(), &fs) != 0)
        return true;
    // f_bavail counts the blocks available to unprivileged users, in units of f_frsize.
    const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (free >= Bytes)
        return true;
    // Both sizes are shown in whole MB, rounded down.
    ShowError("not enough free space for " + OutputFile + ": the song needs about "
        + std::to_string(Bytes / (1024 * 1024)) + " MB, " + folder.string() + " has "
        + std::to_string(free / (1024 * 1024)) + " MB free");
    return false;
}

} // namespace

int RunRender(const TRenderOptions& Options, const TRenderHooks& Hooks, TRenderReport& Report)
{
    // Resets the report so nothing from an earlier run survives into this one.
    Report = TRenderReport {};
    TMidiFile song;
    if (!LoadSong(Options.SongFile, song))
        return RenderExitBadSong;
    Report.SongMs = song.LengthMs();
    // Written as a negated <= so that a NaN length is also refused; --seconds bypasses the check.
    if (Options.Seconds <= 0.0 && !(Report.SongMs <= SongLimitMs)) {
        ShowError(Options.SongFile + " lasts " + Hours(Report.SongMs) + ", longer than the "
            + Hours(SongLimitMs) + " rendered in full; give --seconds N to render its first N seconds");
        return RenderExitBadSong;
    }

    TSettings settings;
    settings.Priority = TPriorityLevel::Normal;
    settings.DefaultSoundFont = DefaultSoundFontFallback(SystemGmSoundFont);
    // Always allocated, but handed to the session only when a settings file was given.
    auto overrides = std::make_unique<TOverrideTable>();
    if (!Options.SettingsFile.empty() && !ApplySettingsFile(Options.SettingsFile, settings, *overrides))
        return RenderExitBadSettings;
    // Applied after the settings file so that the flag wins over it.
    if (Options.NoReverb)
        settings.ReverbOn = false;
    // The channels split between two threads give the same samples as one thread.
    settings.RenderThreads = Options.Threads > 0   ? Options.Threads
        : std::thread::hardware_concurrency() >= 2 ? 2
                                                   : 1;

    Report.SoundFont = ChooseSoundFont(Options.SoundFontFile, settings);
    const std::unique_ptr<TSf2Riff> font = OpenSoundFont(Report.SoundFont);
    if (!font)
        return RenderExitBadSoundFont;

    // The audio to be written, when known: the song up to its last event, or --seconds of it.
    const double audioMs
        = Options.Seconds > 0.0 ? std::min(Options.Seconds * 1000.0, Report.SongMs) : Report.SongMs;
    // Four bytes per frame (two 16-bit channels) plus a 44-byte header: 60 s is 2646000 frames, or
    // 10584044 bytes. The tail after the last event is not counted.
    const auto audioBytes = static_cast<uint64_t>(std::ceil(audioMs * SampleRate / 1000.0)) * 4 + 44;
    if (!RoomFor(Options.OutputFile, audioBytes))
        return RenderExitBadOutput;

    // From here on, any early return lets the destructor of out delete the .part file.
    TWavPartFile out(Options.OutputFile);
    if (const TStatus opened = out.Open(); !opened) {
        ShowError(opened.Text());
        return RenderExitBadOutput;
    }

    // The clock starts after loading and opening, so WallSeconds covers only rendering and
    // writing.
    const auto started = std::chrono::steady_clock::now();
    // 15 ms gives 15 * 441 / 10 = 661 frames (661.5 truncated); 10 ms gives exactly 441.
    const auto blockFrames = static_cast<uint32_t>(Options.BlockMs) * 441u / 10u;
    TRenderSession session(settings, *font, Options.SettingsFile.empty() ? nullptr : overrides.get(), song,
        blockFrames, Options.FrameTiming);
    if (!session.Start()) {
        ShowError("the engine did not start; run with -v to see its log");
        return RenderExitFailed;
    }
    const int result = Play(session, out, Options, Hooks, Report);
    // The engine is stopped on every path out of Play, before the file is committed or dropped.
    session.Stop();
    if (result != RenderExitOk)
        return result;
    if (const TStatus committed = out.Commit(); !committed) {
        ShowError(committed.Text());
        return RenderExitBadOutput;
    }
    // Counts the frames actually written, including any reverb tail, not the song length.
    Report.AudioMs = TRenderSession::FramesToMs(out.FramesWritten());
    Report.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (Report.CutVoices)
        ShowWarning("voices still sounded 30 s after the end of the song; the rest was cut");
    return RenderExitOk;
}

std::string FormatRenderSummary(const TRenderReport& Report)
{
    // Seconds of audio per second of wall time: 120 s rendered in 4 s gives 30.0x; a zero wall
    // time gives 0.
    const double speed = Report.WallSeconds > 0.0 ? Report.AudioMs / 1000.0 / Report.WallSeconds : 0.0;
    char text[256];
    std::snprintf(text, sizeof text, "song %.1f s, audio %.1f s; voices peak %d, mean %.1f; %.1fx real time",
        Report.SongMs / 1000.0, Report.AudioMs / 1000.0, Report.PeakVoices, Report.MeanVoices, speed);
    return text;
}

} // namespace velotone
