// TPluginSynth: a SoundFont, an override table and the engine that plays them, for the plugin.
#include "lv2/PluginSynth.h"

#include <filesystem>
#include <system_error>

#include "common/UserMessages.h"
#include "settings/OverrideFile.h"
#include "settings/OverrideTable.h"
#include "settings/SettingsRead.h"
#include "soundfont/Sf2File.h"

namespace velotone {
namespace {

// Takes the error_code overload, so a missing or unreachable path gives false instead of throwing;
// a directory or other non-regular entry also counts as no file.
bool IsFile(const std::string& Path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(Path, ec);
}

} // namespace

std::string DefaultPluginSoundFont()
{
    return DefaultSoundFontFallback(SystemGmSoundFont);
}

// Settings is declared before Synth, so it exists when Synth is built from it; its fields are
// filled in below, after Synth's construction and before Create calls StartBlocks.
TPluginSynth::TPluginSynth(const RPluginFiles& Files, const RPluginControls& Controls, uint32_t BlockFrames)
    : Playing(Files)
    , Applied(Controls)
    , Frames(BlockFrames)
    , Synth(Settings, Settings)
{
    // The offline renderer's settings: the program's defaults, normal priority; one render
    // thread (the host's audio thread renders) and every sample frame read at open.
    Settings.Priority = TPriorityLevel::Normal;
    Settings.RenderThreads = 1;
    Settings.PreloadSf2 = true;
    Settings.MidiInputPort = -1;
    Settings.DefaultSoundFont = Files.SoundFont;
    Settings.LVolLevel = static_cast<uint16_t>(Controls.Volume);
    Settings.RVolLevel = static_cast<uint16_t>(Controls.Volume);
    // Runs only once both volume levels hold Controls.Volume (100 by default on each side).
    Settings.UpdateGains();
    Settings.ReverbOn = Controls.ReverbOn;
    Settings.ReverbAmount = Controls.ReverbAmount;
    Settings.RoomWidth = Controls.ReverbWidth;
    Settings.RoomSize = Controls.ReverbSize;
    // The port range 0..200 fits uint16_t; ControlValue has already clamped it.
    Settings.MaxPolyphony = static_cast<uint16_t>(Controls.Polyphony);
}

TPluginSynth::~TPluginSynth()
{
    // Ends the engine's thread while every member is still alive; Synth is declared last, so it is
    // also the first member destroyed.
    Synth.EndRenderThread();
}

std::unique_ptr<TPluginSynth> TPluginSynth::Create(
    const RPluginFiles& Files, const RPluginControls& Controls, uint32_t BlockFrames, std::string& Problem)
{
    // Cleared first, so an empty Problem after a successful return means nothing went wrong.
    Problem.clear();
    // Checked before opening, so a missing file gets its own message instead of whatever error
    // Open would return.
    if (!IsFile(Files.SoundFont)) {
        Problem = "SoundFont not found: " + Files.SoundFont;
        return nullptr;
    }
    auto opened = TSf2Riff::Open(Files.SoundFont, true, true);
    if (!opened) {
        // A read error gets a short line that names the path; any other error passes on the
        // opener's own text.
        Problem
            = opened.Code() == TErrorCode::Io ? "cannot read SoundFont " + Files.SoundFont : opened.Text();
        return nullptr;
    }
    std::unique_ptr<TSf2Riff> font = std::move(opened).Value();
    // Shown before the checks below, so a file that is then refused still reports its diagnostics.
    ShowDiagnostics(font->Diagnostics);
    // Only a FileType of 1 with at least one preset goes on; anything else is refused.
    if (font->FileType != 1 || font->Presets.empty()) {
        Problem = "cannot play with " + Files.SoundFont + ": it holds no usable SoundFont presets";
        return nullptr;
    }

    // Plain new, because the constructor is private and std::make_unique cannot reach it.
    std::unique_ptr<TPluginSynth> synth(new TPluginSynth(Files, Controls, BlockFrames));
    synth->Font = std::move(font);
    if (!Files.Overrides.empty()) {
        auto table = std::make_unique<TOverrideTable>();
        // A missing file becomes a NotFound status without calling LoadOverrides; either way the
        // result is tested below.
        const TStatus loaded = IsFile(Files.Overrides)
            ? LoadOverrides(*table, Files.Overrides)
            : TStatus(Fail(TErrorCode::NotFound, "override table not found: " + Files.Overrides));
        if (loaded) {
            synth->Overrides = std::move(table);
        } else {
            Problem = loaded.Text();
            // Clearing the name makes Files() report no table, so Work's Saved and the saved state
            // drop a table that could not be loaded.
            synth->Playing.Overrides.clear();
        }
    }
    synth->Synth.UseDefaultSoundFont(synth->Font.get());
    // Gets nullptr when no table was given or loading it failed.
    synth->Synth.UseOverrideTable(synth->Overrides.get());
    // On failure the new synth is destroyed on return, and its destructor ends the engine's
    // thread.
    if (!synth->Synth.StartBlocks(BlockFrames)) {
        Problem = "the engine did not start";
        return nullptr;
    }
    // The override SoundFonts were opened as the engine started; their frames are read now.
    synth->Synth.WaitForLoaderIdle();
    return synth;
}

bool TPluginSynth::Restart()
{
    Synth.EndRenderThread();
    // Starts with the same block size Create used; the loader is waited on even when the start
    // failed.
    const bool started = Synth.StartBlocks(Frames);
    Synth.WaitForLoaderIdle();
    return started;
}

void TPluginSynth::Apply(const RPluginControls& Controls) noexcept
{
    // Run calls this every cycle, so the common case of nothing changed returns at once.
    if (Controls == Applied)
        return;
    if (Controls.Volume != Applied.Volume)
        Synth.SetVolume(Controls.Volume, Controls.Volume);
    if (Controls.ReverbOn != Applied.ReverbOn)
        Synth.SetReverbOn(Controls.ReverbOn);
    if (Controls.ReverbAmount != Applied.ReverbAmount)
        Synth.SetReverbAmount(Controls.ReverbAmount);
    if (Controls.ReverbWidth != Applied.ReverbWidth)
        Synth.SetReverbWidth(Controls.ReverbWidth);
    if (Controls.ReverbSize != Applied.ReverbSize)
        Synth.SetReverbRoomSize(Controls.ReverbSize);
    if (Controls.Polyphony != Applied.Polyphony)
        Synth.SetMaxPolyphony(Controls.Polyphony);
    // Stored only after every setter ran, so the next call compares against these values.
    Applied = Controls;
}

void TPluginSynth::Event(uint32_t TimeMs, uint8_t Status, uint8_t Data1, uint8_t Data2) noexcept
{
    Synth.Event(TimeMs, Status, Data1, Data2);
}

void TPluginSynth::Render(float* Left, float* Right) noexcept
{
    Synth.RenderBlock(Left, Right);
}

} // namespace velotone
