#include <cmath>

#include <sys/stat.h>

#include <gmock/gmock.h>

#include "EngineFixture.h"
#include "engine/Controllers.h"
#include "settings/OverrideTable.h"

using namespace velotone;
using namespace velotone::test;

namespace {

TSf2Builder BankFont()
{
    TSf2Builder b = SineFont(); // 0:0 "Sine"
    int i = 0;
    b.AddPreset({ "Strings", 48, 0, { { { TSf2Gen::Inst(i) } } } });
    b.AddPreset({ "Standard", 0, 128, { { { TSf2Gen::Inst(i) } } } });
    b.AddPreset({ "Brush", 40, 128, { { { TSf2Gen::Inst(i) } } } });
    b.AddPreset({ "Bank8", 48, 8, { { { TSf2Gen::Inst(i) } } } });
    return b;
}

} // namespace

TEST(ControlChange, BankSelectFollowsTheSelectorAndThePercussionRule)
{
    struct Case {
        uint8_t Selector;
        int Channel, Controller, Value, Bank;
    } cases[] = {
        { 0, 0, 0, 5, 5 },
        { 0, 0, 32, 5, 0 }, // controller 32 ignored when bank select is by controller 0
        { 1, 0, 32, 5, 5 },
        { 1, 0, 0, 5, 0 },
        { 0, 9, 0, 0, 128 }, // the percussion channel maps melodic banks into the drum range
        { 0, 9, 0, 1, 129 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "selector " << int(c.Selector) << " cc " << c.Controller);
        TEngineFixture f(SineFont());
        f.E->BankSelectCC = c.Selector;
        f.E->ChannelTable[c.Channel].Bank = c.Channel == 9 ? 128 : 0;
        if (c.Channel != 9)
            f.E->ChannelTable[c.Channel].Bank = 0;
        ControlChange(*f.E, c.Channel, c.Controller, c.Value);
        EXPECT_EQ(f.E->ChannelTable[c.Channel].Bank.load(), c.Bank);
    }
}

TEST(ControlChange, VolumeJumpsOnASilentChannelAndRampsOnASoundingOne)
{
    TEngineFixture f(SineFont());
    RSmoothParam& vol = f.E->ChVolume[0];
    // The first change after a reset is immediate even while notes sound.
    f.Send(0x90, 60, 100);
    f.Drain();
    ASSERT_NE(f.Voice(0, 60), nullptr);
    ControlChange(*f.E, 0, 7, 64);
    EXPECT_FALSE(vol.Ramping);
    EXPECT_FLOAT_EQ(vol.Value, 64.0f * 64.0f / 16129.0f);
    // Now it ramps in steps of about 0.01, the first step taken at once.
    ControlChange(*f.E, 0, 7, 127);
    EXPECT_TRUE(vol.Ramping);
    const float start = 64.0f * 64.0f / 16129.0f;
    EXPECT_EQ(vol.Steps, static_cast<uint16_t>(std::nearbyint((1.0 - start) / 0.01)));
    EXPECT_NEAR(vol.Value, start + 0.01f, 0.001f);
    for (int i = 0; i < 200; ++i)
        vol.Advance();
    EXPECT_FALSE(vol.Ramping);
    EXPECT_NEAR(vol.Value, 1.0f, 1e-4f);

    // Volume 0 ramps down and the ramp stops at 0.
    ControlChange(*f.E, 0, 7, 0);
    for (int i = 0; i < 300; ++i)
        vol.Advance();
    EXPECT_NEAR(vol.Value, 0.0f, 1e-5f); // Single steps of 0.01 end within rounding of 0
    EXPECT_GE(vol.Value, 0.0f);
    EXPECT_FALSE(vol.Ramping);

    // On channel 1, where nothing sounds, the value jumps.
    ControlChange(*f.E, 1, 7, 100);
    ControlChange(*f.E, 1, 7, 10);
    EXPECT_FALSE(f.E->ChVolume[1].Ramping);
    EXPECT_FLOAT_EQ(f.E->ChVolume[1].Value, 100.0f / 16129.0f);
}

TEST(ControlChange, PanAndBalanceGiveTheSameGains)
{
    struct Case {
        int Controller, Value;
        float Left, Right;
    } cases[] = {
        { 10, 0, 1.0039370f, -0.0039370f },
        { 10, 127, 0.0039370f, 0.9960630f },
        { 10, 64, 0.5f, 0.5f },
        { 8, 0, 1.0039370f, -0.0039370f },
    };
    for (const auto& c : cases) {
        TEngineFixture f(SineFont());
        ControlChange(*f.E, 3, c.Controller, c.Value);
        EXPECT_NEAR(f.E->ChPan[3].Left, c.Left, 1e-6f);
        EXPECT_NEAR(f.E->ChPan[3].Right, c.Right, 1e-6f);
    }
}

TEST(ControlChange, RegisteredAndNonRegisteredParameters)
{
    TEngineFixture f(SineFont());
    auto cc = [&](int n, int v) { ControlChange(*f.E, 0, n, v); };
    // RPN 0/0, data 12: a bend range of 12 semitones; a second data entry without a new
    // selection does nothing.
    cc(101, 0);
    cc(100, 0);
    cc(6, 12);
    EXPECT_FLOAT_EQ(f.E->ChBendScale[0], 12 * 0.01220703125f);
    cc(6, 2);
    EXPECT_FLOAT_EQ(f.E->ChBendScale[0], 12 * 0.01220703125f);
    // Ranges above 24 semitones are limited.
    cc(101, 0);
    cc(100, 0);
    cc(6, 30);
    EXPECT_FLOAT_EQ(f.E->ChBendScale[0], 24 * 0.01220703125f);
    // NRPN 127/21 with a data LSB sets the cutoff override (whole octaves above 8.176 Hz).
    cc(99, 127);
    cc(98, 21);
    cc(38, 127);
    EXPECT_EQ(f.E->ChCutoffOverride[0], 10);
    cc(38, 1);
    EXPECT_EQ(f.E->ChCutoffOverride[0], 3);
    // NRPN 76/76 followed by a data entry only clears the selection.
    cc(99, 76);
    cc(98, 76);
    cc(6, 100);
    EXPECT_EQ(f.E->ChNrpnMsb[0], 0);
    EXPECT_EQ(f.E->ChNrpnLsb[0], 0);
    EXPECT_EQ(f.E->ChCutoffOverride[0], 3);
}

TEST(ControlChange, BendRangeChangeRetunesSoundingNotes)
{
    TEngineFixture f(SineFont());
    f.Send(0x90, 60, 100);
    f.Drain();
    RVoice* v = f.Voice(0, 60);
    ASSERT_NE(v, nullptr);
    f.SendAndDrain(0xE0, 0x7F, 0x7F); // bend up by 8191 steps of 2 semitones
    const double base = v->BaseInc.load();
    EXPECT_NEAR(v->CurInc.load() / base, std::pow(1.000577789, 8191 * 0.0244140625), 1e-9);
    ControlChange(*f.E, 0, 101, 0);
    ControlChange(*f.E, 0, 100, 0);
    ControlChange(*f.E, 0, 6, 12);
    EXPECT_NEAR(v->CurInc.load() / base, std::pow(1.000577789, 8191 * 12 * 0.01220703125), 1e-9);
}

TEST(ControlChange, SustainPedalHoldsAndEveryPedalMessageReleasesHeldNotes)
{
    TEngineFixture f(SineFont());
    ControlChange(*f.E, 0, 64, 127);
    f.Send(0x90, 60, 100, 0);
    f.Drain();
    RVoice* v = f.Voice(0, 60);
    ASSERT_NE(v, nullptr);
    v->State = VoiceSustained; // as the render step leaves it when StopAt passes with the pedal down
    ControlChange(*f.E, 0, 64, 127); // pressed again: releases what it held
    EXPECT_EQ(v->State.load(), VoiceReleasing);
    EXPECT_TRUE(f.E->ChSustain[0]);
    ControlChange(*f.E, 0, 64, 0);
    EXPECT_FALSE(f.E->ChSustain[0]);
}

TEST(ControlChange, AllNotesOffAndAllSoundOffKillEveryVoiceOfTheChannel)
{
    for (int controller : { 120, 123 }) {
        TEngineFixture f(SineFont());
        f.Send(0x90, 60, 100);
        f.Send(0x91, 62, 100);
        f.Drain();
        ControlChange(*f.E, 0, controller, 0);
        EXPECT_EQ(f.Voice(0, 60)->State.load(), VoiceFastRelease);
        EXPECT_EQ(f.Voice(1, 62)->State.load(), VoiceKeyDown);
    }
}

TEST(LoadChannelProgram, FallsBackStepByStep)
{
    TEngineFixture f(BankFont());
    test::TLogCapture log;
    auto presetOf = [&](int c) { return f.E->ChannelPreset[c].load(); };

    // A melodic program missing in bank 0 falls back to the first preset of the default file.
    f.SendAndDrain(0xC0, 5, 0);
    ASSERT_NE(presetOf(0), nullptr);
    EXPECT_EQ(presetOf(0)->Name, "Sine");
    EXPECT_EQ(f.E->ChannelTable[0].Program.load(), 5);

    // Bank 8 program 48 exists; bank 9 program 48 falls back to the channel's bank 0.
    ControlChange(*f.E, 1, 0, 8);
    f.SendAndDrain(0xC1, 48, 0);
    EXPECT_EQ(presetOf(1)->Name, "Bank8");
    ControlChange(*f.E, 1, 0, 9);
    f.SendAndDrain(0xC1, 48, 0);
    EXPECT_EQ(presetOf(1)->Name, "Strings");

    // A missing drum kit takes 128:0 through the file's own fallback.
    f.SendAndDrain(0xC9, 25, 0);
    EXPECT_EQ(presetOf(9)->Name, "Standard");
    f.SendAndDrain(0xC9, 40, 0);
    EXPECT_EQ(presetOf(9)->Name, "Brush");

    // A program change above 127 selects program 0.
    f.SendAndDrain(0xC2, 200, 0);
    EXPECT_EQ(f.E->ChannelTable[2].Program.load(), 0);
    EXPECT_TRUE(log.Contains("GetRPreset? 0:5"));
}

// A SoundFont for overrides: presets 0:12 "Other12" and 0:0 "Other0" over one sine.
TSf2Builder OtherFont()
{
    TSf2Builder other;
    int s = other.AddSample({ .Name = "s", .Frames = TSf2Builder::Sine(500, 50) });
    int i = other.AddInstrument({ "i", { { { TSf2Gen::Sample(s) } } } });
    other.AddPreset({ "Other12", 12, 0, { { { TSf2Gen::Inst(i) } } } });
    other.AddPreset({ "Other0", 0, 0, { { { TSf2Gen::Inst(i) } } } });
    return other;
}

// Row Row of bank 0 plays preset 0:12 of Path at VolumeText dB.
void OverrideRow(TOverrideTable& Table, int Row, const std::string& Path, const std::string& VolumeText)
{
    ROverrideRow row;
    row.Path = Path;
    row.OverrideEntry = { 1, 0, 12 };
    row.VolumeText = VolumeText;
    Table.SetRow(Row, row);
}

TEST(LoadChannelProgram, OverrideFileIsOpenedOnceAndNeverByTheLookup)
{
    TEngineFixture f(SineFont());
    OtherFont().WriteTo(f.Dir / "other.sf2");
    TOverrideTable overrides;
    OverrideRow(overrides, 5, (f.Dir / "other.sf2").string(), "6");
    f.E->Overrides = &overrides;

    // The lookup itself opens nothing: the file is not known yet, the lookup waits for it.
    float volume = 0.0f;
    bool waiting = false;
    EXPECT_EQ(FindProgramPreset(*f.E, 0, 5, volume, waiting), nullptr);
    EXPECT_TRUE(waiting);
    f.E->Loader.WaitIdle(); // the loader thread opened it meanwhile
    EXPECT_EQ(f.E->OverrideFonts.Count(), 1u);

    for (int round = 0; round < 3; ++round) {
        f.Send(0xC0, 5, 0);
        f.SendAndDrain(0xC0, 0, 0);
    }
    f.SendAndDrain(0xC0, 5, 0);
    const RPresetData* pd = f.E->ChannelPreset[0].load();
    ASSERT_NE(pd, nullptr);
    EXPECT_EQ(pd->Name, "Other12");
    EXPECT_FLOAT_EQ(f.E->ChPresetVolume[0], 1.9952623f);
    EXPECT_EQ(pd->Volume.load(), 1.0f) << "the shared preset record is not written";
    EXPECT_EQ(f.E->OverrideFonts.Count(), 1u);

    // A missing override file gives no presets; it is reported once and kept, not opened again
    // at every change. The edit has it opened at once, before any lookup asks.
    TRecordingMessageSink messages;
    OverrideRow(overrides, 5, (f.Dir / "missing.sf2").string(), "6");
    OverrideTableChanged(*f.E);
    f.E->Loader.WaitIdle();
    EXPECT_EQ(f.E->OverrideFonts.Count(), 2u);
    for (int round = 0; round < 5; ++round)
        f.SendAndDrain(0xC0, 5, 0);
    EXPECT_EQ(f.E->OverrideFonts.Count(), 2u);
    EXPECT_EQ(f.E->ChannelPreset[0].load()->Name, "Sine"); // fell back to the default file
    EXPECT_FLOAT_EQ(f.E->ChPresetVolume[0], 1.0f);
    EXPECT_THAT(messages.Texts(),
        testing::ElementsAre(
            "Could not open the file \"" + (f.Dir / "missing.sf2").string() + "\". Any idea why?"));
}

// An override row naming a FIFO: refused at once with the reader's one message naming it (no
// second "Could not open" for the same file), and the default SoundFont answers.
TEST(LoadChannelProgram, OverrideFileThatIsAFifoIsRefusedWithoutWaiting)
{
    TEngineFixture f(SineFont());
    ASSERT_EQ(mkfifo((f.Dir / "pipe.sf2").c_str(), 0600), 0);
    TOverrideTable overrides;
    OverrideRow(overrides, 5, (f.Dir / "pipe.sf2").string(), "6");
    f.E->Overrides = &overrides;
    TRecordingMessageSink messages;
    EXPECT_TRUE(ReturnsWithoutWaitingOnFifo(f.Dir / "pipe.sf2", [&] {
        OverrideTableChanged(*f.E);
        f.E->Loader.WaitIdle();
    }));
    f.SendAndDrain(0xC0, 5, 0);
    EXPECT_EQ(f.E->ChannelPreset[0].load()->Name, "Sine");
    ASSERT_EQ(messages.Count(), 1u);
    EXPECT_THAT(
        messages.Texts()[0], testing::HasSubstr((f.Dir / "pipe.sf2").string() + "\" is not a regular file"));
}

// Two rows naming the same preset of the same file at different levels: each channel plays at
// its own row's level, whatever the other channel looked up last.
TEST(LoadChannelProgram, OverrideVolumeBelongsToTheLookup)
{
    TEngineFixture f(SineFont());
    OtherFont().WriteTo(f.Dir / "other.sf2");
    TOverrideTable overrides;
    OverrideRow(overrides, 5, (f.Dir / "other.sf2").string(), "6");
    OverrideRow(overrides, 6, (f.Dir / "other.sf2").string(), "-6");
    f.E->Overrides = &overrides;
    f.E->OverrideFonts.OpenNamed(overrides, false);

    f.Send(0xC0, 5, 0);
    f.Send(0xC1, 6, 0);
    f.Send(0x90, 60, 127);
    f.Send(0x91, 60, 127);
    f.Drain();
    ASSERT_EQ(f.E->ChannelPreset[0].load(), f.E->ChannelPreset[1].load()) << "one preset record";
    const RVoice* loud = f.Voice(0, 60);
    const RVoice* soft = f.Voice(1, 60);
    ASSERT_NE(loud, nullptr);
    ASSERT_NE(soft, nullptr);
    EXPECT_FLOAT_EQ(loud->GainL, 0.5f * 1.9952623f);
    EXPECT_FLOAT_EQ(soft->GainL, 0.5f * 0.5011872f);
}

TEST(ResetControllers, RestoresTheChannelButLeavesSoundingVoicesAlone)
{
    TEngineFixture f(SineFont());
    ControlChange(*f.E, 9, 0, 3); // bank 131
    ControlChange(*f.E, 0, 64, 127);
    ControlChange(*f.E, 0, 10, 0);
    f.Send(0xE0, 0, 0x60);
    f.SendAndDrain(0xA0, 60, 64);
    ResetControllers(*f.E, -1);
    EXPECT_EQ(f.E->ChannelTable[9].Bank.load(), 128);
    EXPECT_FALSE(f.E->ChSustain[0]);
    EXPECT_FLOAT_EQ(f.E->ChPan[0].Left, 0.5f);
    EXPECT_EQ(f.E->ChPitchBend[0].load(), 0);
    EXPECT_FLOAT_EQ(f.E->ChKeyGain[0][60].load(), 1.0f);
    EXPECT_EQ(f.E->ChRpnMsb[0], 127);
    EXPECT_FLOAT_EQ(f.E->ChBendScale[0], 0.0244140625f);
}

TEST(CutoffOverride, DataValueToWholeOctaves)
{
    struct Case {
        uint8_t L;
        uint16_t Octaves;
    } cases[] = { { 0, 0 }, { 1, 3 }, { 2, 4 }, { 64, 9 }, { 127, 10 } };
    for (const auto& c : cases)
        EXPECT_EQ(CutoffOverrideFromData(c.L), c.Octaves) << int(c.L);
}
