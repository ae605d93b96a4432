#include "RenderRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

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
    const uint64_t limitFrames
        = Options.Seconds > 0.0 ? static_cast<uint64_t>(Options.Seconds * SampleRate + 0.5) : UINT64_MAX;
    std::vector<int16_t> block(2 * static_cast<size_t>(Session.BlockFrames()));
    double voiceSum = 0.0;
    uint64_t blocks = 0;
    double silentFromMs = -1.0; // when the song was over and the last voice had ended
    bool lastBlockSilent = true;
    int lastPercent = -1;

    while (Session.FramesRendered() < limitFrames) {
        if (Cancelled(Hooks))
            return RenderExitInterrupted;
        const double now = Session.PositionMs();
        const bool songOver = now >= Report.SongMs && Session.InputDone();
        if (songOver && Session.ActiveVoices() == 0) {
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
        const uint64_t frames = std::min<uint64_t>(Session.BlockFrames(), limitFrames - Out.FramesWritten());
        if (!Out.Write(block.data(), frames)) {
            ShowError(Out.Error());
            return RenderExitBadOutput;
        }
        lastBlockSilent = AllZero(block);
        const int voices = Session.ActiveVoices();
        Report.PeakVoices = std::max(Report.PeakVoices, voices);
        voiceSum += voices;
        ++blocks;

        if (Hooks.Progress && Report.SongMs > 0.0) {
            const int percent
                = static_cast<int>(std::min(100.0, 100.0 * Session.PositionMs() / Report.SongMs));
            if (percent != lastPercent) {
                lastPercent = percent;
                Hooks.Progress(Session.PositionMs(), Report.SongMs);
            }
        }
    }
    Report.CutByLimit = Session.FramesRendered() >= limitFrames;
    Report.MeanVoices = blocks ? voiceSum / static_cast<double>(blocks) : 0.0;
    Report.VoicesAtEnd = Session.ActiveVoices();
    Report.ConversionFailures = Session.ConversionFailures();
    return RenderExitOk;
}

} // namespace

int RunRender(const TRenderOptions& Options, const TRenderHooks& Hooks, TRenderReport& Report)
{
    Report = TRenderReport {};
    TMidiFile song;
    if (!LoadSong(Options.SongFile, song))
        return RenderExitBadSong;
    Report.SongMs = song.LengthMs();

    TSettings settings;
    settings.Priority = TPriorityLevel::Normal;
    settings.DefaultSoundFont = DefaultSoundFontFallback(SystemGmSoundFont);
    auto overrides = std::make_unique<TOverrideTable>();
    if (!Options.SettingsFile.empty() && !ApplySettingsFile(Options.SettingsFile, settings, *overrides))
        return RenderExitBadSettings;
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

    TWavPartFile out(Options.OutputFile);
    if (!out.Open()) {
        ShowError(out.Error());
        return RenderExitBadOutput;
    }

    const auto started = std::chrono::steady_clock::now();
    const auto blockFrames = static_cast<uint32_t>(Options.BlockMs) * 441u / 10u;
    TRenderSession session(
        settings, *font, Options.SettingsFile.empty() ? nullptr : overrides.get(), song, blockFrames);
    if (!session.Start()) {
        ShowError("the engine did not start; run with -v to see its log");
        return RenderExitFailed;
    }
    const int result = Play(session, out, Options, Hooks, Report);
    session.Stop();
    if (result != RenderExitOk)
        return result;
    if (!out.Commit()) {
        ShowError(out.Error());
        return RenderExitBadOutput;
    }
    Report.AudioMs = TRenderSession::FramesToMs(out.FramesWritten());
    Report.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (Report.CutVoices)
        ShowWarning("voices still sounded 30 s after the end of the song; the rest was cut");
    if (Report.ConversionFailures > 0)
        ShowWarning(std::to_string(Report.ConversionFailures)
            + " output values were not 16-bit samples; written as 0");
    return RenderExitOk;
}

std::string FormatRenderSummary(const TRenderReport& Report)
{
    const double speed = Report.WallSeconds > 0.0 ? Report.AudioMs / 1000.0 / Report.WallSeconds : 0.0;
    char text[256];
    std::snprintf(text, sizeof text, "song %.1f s, audio %.1f s; voices peak %d, mean %.1f; %.1fx real time",
        Report.SongMs / 1000.0, Report.AudioMs / 1000.0, Report.PeakVoices, Report.MeanVoices, speed);
    return text;
}

} // namespace velotone
