// The device watchdog on a real engine and render thread with fake devices and a clock moved by
// hand: a lost output pauses the engine and comes back with the MIDI input, a lost MIDI input
// comes back alone, nothing is tried before its time or while the device is missing, and the
// xruns are added up across reopenings.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/DeviceWatchdog.h"
#include "engine/EngineState.h"
#include "engine/FakeDevices.h"
#include "engine/Synth.h"
#include "support/TestSupport.h"

using namespace velotone;

namespace {

// Each test plays one synth over a fake wave output and fake MIDI input; the watchdog reads time
// only through the Now lambda, so the tests move its clock by hand with PollAt, and its status
// lines are collected in Said.
class DeviceWatchdog : public testing::Test {
protected:
    DeviceWatchdog()
    {
        Settings.Priority = TPriorityLevel::Normal;
        Settings.MidiInputPort = 0;
        // The fake MIDI input is handed to the synth before Play, so the watchdog's pauses and
        // reopenings act on this same fake, which the tests count through Midi.Opens and
        // Midi.Closes.
        Synth.UseMidiInput(&Midi);
    }
    ~DeviceWatchdog() override
    {
        // Teardown runs in reverse of set-up: the watchdog is disarmed first, then the render
        // thread ends, then the callback driver stops.
        Dog.Disarm();
        Synth.EndRenderThread();
        if (Host)
            Host->StopDriver();
    }

    // Starts the engine on the wave output, or on a callback host, and arms the watchdog.
    void Play(bool Callback)
    {
        RSynthOutput devices;
        devices.WaveOut = &Wave;
        // In callback mode the devices carry both the wave output and the host, and the flag and
        // driver are set up before Synth.Play.
        if (Callback) {
            Host = std::make_unique<test::TFakeCallbackHost>(256);
            Host->StartDriver();
            Settings.UseCallbackOutput = true;
            devices.CallbackHost = Host.get();
        }
        ASSERT_TRUE(Synth.Play(devices));
        RWatchedDevices watched;
        watched.Synth = &Synth;
        watched.CallbackMode = Callback;
        watched.WaveOut = &Wave;
        watched.Host = Host.get();
        watched.AudioName = Callback ? "fake driver" : "fake output";
        watched.MidiName = "fake midi";
        // Asked before a MIDI reopening; when MidiListed is false the input is not even tried, as
        // the lost-MIDI test shows with Midi.Opens staying at 1.
        watched.MidiInputListed = [this] { return MidiListed; };
        Dog.Arm(std::move(watched));
    }

    // Polls at Ms on the watchdog's clock; returns the status lines said meanwhile.
    std::vector<std::string> PollAt(uint64_t Ms)
    {
        // Ms is an absolute time, not a step: PollAt(200) then PollAt(1200) is one second apart.
        // Said is cleared first, so only this poll's lines come back.
        Now = Ms;
        Said.clear();
        Dog.Poll();
        return Said;
    }

    test::TLogCapture Log;
    test::TRecordingMessageSink Messages;
    TSettings Settings;
    test::TFakeWaveOut Wave;
    test::TFakeMidiIn Midi;
    std::unique_ptr<test::TFakeCallbackHost> Host;
    // Declaration order matters here: Dog is built last and destroyed first, and Synth is
    // destroyed before the devices it plays on.
    TSynth Synth { Settings, Settings };
    TEngine& E = Synth.Engine();
    bool MidiListed = true;
    uint64_t Now = 0;
    std::vector<std::string> Said;
    TDeviceWatchdog Dog { [this](std::string_view Line) { Said.emplace_back(Line); },
        [this] { return Now; } };
};

using TLines = std::vector<std::string>;

} // namespace

TEST_F(DeviceWatchdog, ALostWaveOutputPausesTheEngineAndComesBackWithTheMidiInput)
{
    Play(false);
    EXPECT_EQ(PollAt(100), TLines {});
    ASSERT_EQ(Midi.Opens, 1);

    Wave.IsLost = true;
    EXPECT_EQ(PollAt(200), TLines { "Audio output lost: fake output" });
    EXPECT_TRUE(E.EngineHalted.load());
    EXPECT_FALSE(Wave.IsOpen);
    EXPECT_EQ(Midi.Closes, 1) << "the pause closes the MIDI input too";
    EXPECT_EQ(Dog.Status().State, TDeviceState::AudioLost);
    EXPECT_EQ(Dog.Status().Text, "Audio output lost: fake output");
    EXPECT_EQ(Log.CountOf("Audio output lost: fake output"), 1u);

    const int opens = Wave.Opens;
    Wave.Present = false;
    // Lost at 200, so no retry before 1200; at 1200 the device is missing and no open is made.
    EXPECT_EQ(PollAt(1199), TLines {}) << "not before a second has passed";
    EXPECT_EQ(PollAt(1200), TLines {}) << "still missing";
    EXPECT_EQ(Wave.Opens, opens) << "a missing device is not even tried";

    Wave.Present = true;
    // The next try comes a second after the one at 1200: 2199 is too early, 2200 reopens.
    EXPECT_EQ(PollAt(2199), TLines {});
    EXPECT_EQ(PollAt(2200), TLines { "Audio output back: fake output" });
    EXPECT_FALSE(E.EngineHalted.load());
    EXPECT_TRUE(Wave.IsOpen);
    EXPECT_EQ(Midi.Opens, 2);
    EXPECT_EQ(Dog.Status().State, TDeviceState::Playing);
    EXPECT_EQ(Dog.Status().Text, "");
    EXPECT_TRUE(Wave.WaitForWrites(Wave.WriteCount() + 1)) << "the engine plays on";
    EXPECT_EQ(Messages.Count(), 0u);
}

TEST_F(DeviceWatchdog, ALostCallbackDriverIsClosedAndOpenedAgain)
{
    Play(true);
    const int changes = Host->DriverChanges;
    Host->IsLost = true;
    Host->DriverPresent = false;
    EXPECT_EQ(PollAt(10), TLines { "Audio output lost: fake driver" });
    EXPECT_FALSE(Host->Active());
    EXPECT_EQ(Host->DriverIndex(), -1) << "the lost driver is let go";
    EXPECT_EQ(PollAt(1010), TLines {}) << "the driver does not open yet";
    EXPECT_TRUE(E.EngineHalted.load());

    Host->DriverPresent = true;
    EXPECT_EQ(PollAt(2010), TLines { "Audio output back: fake driver" });
    EXPECT_EQ(Host->DriverIndex(), 0);
    // More than one change: the lost driver is let go and then opened again.
    EXPECT_GT(Host->DriverChanges, changes + 1);
    const int calls = Host->Calls.load();
    // Eventually waits until the host's call count passes three more than before, showing the
    // engine renders again.
    EXPECT_TRUE(test::Eventually([&] { return Host->Calls.load() > calls + 3; })) << "the engine plays on";
}

TEST_F(DeviceWatchdog, ALostMidiInputAloneIsReopenedOnceListedAgain)
{
    Play(false);
    Midi.IsLost = true;
    MidiListed = false;
    EXPECT_EQ(PollAt(10), TLines { "MIDI input lost: fake midi" });
    EXPECT_EQ(Midi.Closes, 1);
    EXPECT_EQ(E.MidiInHandle, nullptr);
    EXPECT_FALSE(E.EngineHalted.load()) << "the output plays on";
    EXPECT_EQ(PollAt(1010), TLines {});
    EXPECT_EQ(Midi.Opens, 1) << "not listed: not tried";

    MidiListed = true;
    EXPECT_EQ(PollAt(2010), TLines { "MIDI input back: fake midi" });
    EXPECT_EQ(Midi.Opens, 2);
    EXPECT_EQ(E.MidiInHandle, &Midi);
    EXPECT_EQ(Dog.Status().State, TDeviceState::Playing);
}

// The output comes back while the MIDI input is still missing: the watchdog then waits for
// the input alone.
TEST_F(DeviceWatchdog, OutputBackBeforeItsMidiInputWaitsForTheInput)
{
    Play(false);
    Wave.IsLost = true;
    PollAt(10);
    // With the MIDI open failing, the output's return and the MIDI loss come in the same poll, in
    // that order.
    Midi.OpenResult = Fail(TErrorCode::NoDevice, "no server");
    EXPECT_EQ(PollAt(1010), (TLines { "Audio output back: fake output", "MIDI input lost: fake midi" }));
    EXPECT_EQ(Dog.Status().State, TDeviceState::MidiLost);
    Midi.OpenResult = TStatus();
    EXPECT_EQ(PollAt(2010), TLines { "MIDI input back: fake midi" });
}

TEST_F(DeviceWatchdog, XrunsAddUpAcrossReopeningsAndAreLoggedNowAndThen)
{
    Play(false);
    Wave.XrunCount = 3;
    // At 1000 the total is 3, but no xrun line is logged yet; the first comes at 5000, with 4.
    PollAt(1000);
    EXPECT_EQ(Dog.Status().Xruns, 3u);
    EXPECT_EQ(Log.CountOf("Xruns:"), 0u) << "at most one line per five seconds";
    Wave.XrunCount = 4;
    PollAt(5000);
    EXPECT_EQ(Log.CountOf("Xruns: 4 so far on fake output"), 1u);

    Wave.IsLost = true;
    PollAt(6000);
    // Xrun trace: 4 from the first opening plus 2 from the new one gives 6 at 8000, logged at
    // 11000; at 20000 nothing changed, so no line; 1 more then makes 7 at Disarm.
    PollAt(7000); // open again: its own count starts at 0
    Wave.XrunCount = 2;
    PollAt(8000);
    EXPECT_EQ(Dog.Status().Xruns, 6u);
    PollAt(11000);
    EXPECT_EQ(Log.CountOf("Xruns: 6 so far on fake output"), 1u);
    PollAt(20000);
    EXPECT_EQ(Log.CountOf("Xruns:"), 2u) << "nothing new: no line";
    Wave.XrunCount = 3;
    Dog.Disarm();
    EXPECT_EQ(Log.CountOf("Xruns: 7 in all on fake output"), 1u) << "the rest when the engine stops";
}

TEST_F(DeviceWatchdog, DisarmedItLooksAtNothing)
{
    Play(false);
    // After Disarm a lost output goes unseen: no line and no pause.
    Dog.Disarm();
    Wave.IsLost = true;
    EXPECT_EQ(PollAt(10), TLines {});
    EXPECT_FALSE(E.EngineHalted.load());
}
