#pragma once
// What the program tests share: a SoundFont that sounds on every key, a settings file in a
// temporary per-user folder, and fake devices for driving a session without a sound system.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/AppBackends.h"
#include "fixtures/Sf2Builder.h"

namespace velotone::test {

// One preset (bank 0, program 0) whose looped sine plays on every key.
inline void WriteToneSoundFont(const std::filesystem::path& Path)
{
    TSf2Builder b;
    // 40 periods of 50 frames (882 Hz at the original key), looped whole.
    const int s = b.AddSample(
        { .Name = "sine", .Frames = TSf2Builder::Sine(2000, 50), .LoopStart = 0, .LoopEnd = 2000 });
    const int i = b.AddInstrument({ "tone", { { { TSf2Gen::Set(54, 1), TSf2Gen::Sample(s) } } } });
    b.AddPreset({ "Tone", 0, 0, { { { TSf2Gen::Inst(i) } } } });
    b.WriteTo(Path);
}

inline void WriteTextFile(const std::filesystem::path& Path, const std::string& Text)
{
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Text;
}

inline std::string ReadTextFile(const std::filesystem::path& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// A settings file as a user might have it: our keys, one key and one section we do not know.
inline std::string FixtureSettings(const std::filesystem::path& SoundFont, int MidiPort)
{
    return "[Options]\n"
           "MidiInputPort0="
        + std::to_string(MidiPort)
        + "\n"
          "Form left=33\n"
          "Form top=44\n"
          "Added by hand=kept\n"
          "[Files]\n"
          "Default SoundFont="
        + SoundFont.string()
        + "\n"
          "[Somebody else]\n"
          "Their key=their value\n";
}

class TIdleMidiIn final : public TMidiInputDevice {
public:
    TStatus Open(int, TMidiInProc, void*) override { return {}; }
    TStatus Start() override { return {}; }
    TStatus Stop() override { return {}; }
    void Close() override { }
};

// Takes blocks and never plays them: the engine waits its block time for each.
class TUnplayedWaveOut final : public TWaveOutDevice {
public:
    explicit TUnplayedWaveOut(TStatus Result)
        : OpenResult(std::move(Result))
    {
    }
    TStatus Open(uint32_t) override { return OpenResult; }
    void Write(RFrameBlock& H) override { H.Done = false; }
    void Reset() override { }
    void Close() override { }
    std::string Name() const override { return "fake output"; }

private:
    TStatus OpenResult;
};

// Lists its drivers; never calls the engine back.
// What a test sees of, and changes in, the callback host a session made.
struct THostState {
    std::atomic<bool> Lost { false }; // its server went away
    std::atomic<int> Index { -1 }; // the driver open
};

class TListingHost final : public TCallbackHost {
public:
    TListingHost(std::vector<std::string> Drivers, std::shared_ptr<THostState> State)
        : Drivers(std::move(Drivers))
        , State(State ? std::move(State) : std::make_shared<THostState>())
    {
    }
    std::vector<std::string> DriverList() override { return Drivers; }
    int DriverIndex() const override { return State->Index.load(); }
    bool SetDriverIndex(int I) override
    {
        State->Index = I;
        State->Lost = false;
        return I < static_cast<int>(Drivers.size());
    }
    bool Lost() const override { return State->Lost.load(); }
    uint32_t BufferSize() const override { return State->Index.load() >= 0 ? 256 : 0; }
    std::vector<std::string> OutputChannelNames() override { return { "fake:left", "fake:right" }; }
    // The engine switches it from its render thread.
    bool Active() const override { return IsActive.load(); }
    void SetActive(bool On) override { IsActive = On; }

private:
    std::vector<std::string> Drivers;
    std::shared_ptr<THostState> State;
    std::atomic<bool> IsActive { false };
};

struct TFakeSetup {
    std::vector<std::string> MidiInputs { "fake midi" };
    std::vector<std::string> Drivers; // callback drivers
    TStatus WaveOpenResult;
    std::shared_ptr<THostState> Host; // shared with the callback hosts made
};

inline TAppBackends FakeBackends(const TFakeSetup& Setup)
{
    TAppBackends b;
    b.MidiInputNames = [Setup] { return Setup.MidiInputs; };
    b.WaveOutputNames = [] { return std::vector<std::string> { "fake output" }; };
    b.CreateMidiIn = []() -> std::unique_ptr<TMidiInputDevice> { return std::make_unique<TIdleMidiIn>(); };
    b.CreateWaveOut = [Setup](int) -> std::unique_ptr<TWaveOutDevice> {
        return std::make_unique<TUnplayedWaveOut>(Setup.WaveOpenResult);
    };
    b.CreateCallbackHost = [Setup]() -> std::unique_ptr<TCallbackHost> {
        return std::make_unique<TListingHost>(Setup.Drivers, Setup.Host);
    };
    return b;
}

} // namespace velotone::test
