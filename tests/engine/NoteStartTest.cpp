/*
 * Checks how a note-on turns SoundFont zones into voices: generators become pitch, loop, gain,
 * pan, envelope, filter and LFO parameters, and zones are chosen by key and velocity range. It
 * also covers how stereo pairs join into one voice, how slots are taken lowest-first, and how
 * extreme or hostile values stay bounded. PlayOne builds a one-zone font, plays one note in a
 * fresh fixture and returns a copy of the voice, so each case starts from an empty engine. The
 * last test covers ReleaseVoice and KillVoice on a started voice.
 */
#include <cmath>
#include <functional>

#include "EngineFixture.h"
#include "engine/NoteStart.h"
#include "engine/VoiceControl.h"
#include "engine/VoiceRenderReference.h"

using namespace velotone;
using namespace velotone::test;

namespace {

// One preset whose single instrument zone carries Gens (plus the sample), and the voice that
// key/velocity start from it.
struct TOneZone {
    // InstGens and InstMods go into the instrument zone and PresetGens into the preset zone. The
    // sample defaults to 4410 frames of sine with a loop from 100 to 4100.
    std::vector<TSf2Gen> InstGens;
    std::vector<TSf2Gen> PresetGens;
    std::vector<TSf2Mod> InstMods;
    TSf2SampleSpec Sample {
        .Name = "s", .Frames = TSf2Builder::Sine(4410, 100), .LoopStart = 100, .LoopEnd = 4100
    };
};

// Returns a copy of the voice for channel 0 and Key, or a value-initialised RVoice when none
// started. When Count is given, it receives the number of active voices.
RVoice PlayOne(const TOneZone& Z, uint8_t Key = 60, uint8_t Vel = 127, int* Count = nullptr)
{
    TSf2Builder b;
    int s = b.AddSample(Z.Sample);
    std::vector<TSf2Gen> ig = Z.InstGens;
    ig.push_back(TSf2Gen::Sample(s));
    int i = b.AddInstrument({ "i", { { ig, Z.InstMods } } });
    std::vector<TSf2Gen> pg = Z.PresetGens;
    pg.push_back(TSf2Gen::Inst(i));
    b.AddPreset({ "p", 0, 0, { { pg } } });
    TEngineFixture f(b);
    f.Send(0x90, Key, Vel);
    f.Drain();
    if (Count)
        *Count = f.ActiveVoices();
    RVoice* v = f.Voice(0, Key);
    return v ? *v : RVoice {};
}

} // namespace

TEST(NoteStart, GeneratorsBecomeVoiceParameters)
{
    struct Case {
        const char* What;
        TOneZone Zone;
        uint8_t Key;
        std::function<void(const RVoice&)> Check;
    };
    const std::vector<Case> cases = {
        { "an octave above the root plays at twice the rate", {}, 72,
            [](const RVoice& v) {
                // Key 72 is 12 semitones above root 60, so the rate doubles. IncFixed keeps 15
                // fraction bits: 2.0 × 32768 = 65536.
                EXPECT_DOUBLE_EQ(v.BaseInc.load(), 2.0);
                EXPECT_EQ(v.Frame.IncFixed, 65536);
            } },
        { "a 22050 Hz sample at its root plays at half the rate",
            { .Sample = { .Name = "s", .Frames = TSf2Builder::Sine(4410, 100), .SampleRate = 22050 } }, 60,
            [](const RVoice& v) { EXPECT_DOUBLE_EQ(v.BaseInc.load(), 0.5); } },
        { "overridingRootKey and coarse tune",
            { .InstGens = { TSf2Gen::Set(58, 48), TSf2Gen::Set(51, -12) } }, 60,
            [](const RVoice& v) { EXPECT_NEAR(v.BaseInc.load(), 1.0, 1e-12); } },
        { "scaleTuning 0 makes every key play the root pitch", { .InstGens = { TSf2Gen::Set(56, 0) } }, 90,
            [](const RVoice& v) { EXPECT_DOUBLE_EQ(v.BaseInc.load(), 1.0); } },
        { "loop points with fine and coarse offsets",
            { .InstGens = { TSf2Gen::Set(54, 1), TSf2Gen::Set(2, 10), TSf2Gen::Set(3, -20) } }, 60,
            [](const RVoice& v) {
                // The loop 100..4100, moved by +10 and −20, gives start 110 and end point 4080.
                // LoopEnd holds 4079, one before the end point, and LoopJump is 110 − 4080 =
                // −3970, the step back taken at the end.
                EXPECT_TRUE(v.Frame.Looping);
                EXPECT_EQ(v.LoopStart, 110);
                EXPECT_EQ(v.LoopEnd, 4079);
                EXPECT_EQ(v.LoopJump, 110 - 4080);
            } },
        { "no sampleModes: no loop", {}, 60, [](const RVoice& v) { EXPECT_FALSE(v.Frame.Looping); } },
        { "attenuation 1440 cB", { .InstGens = { TSf2Gen::Set(48, 1440) } }, 60,
            [](const RVoice& v) { EXPECT_NEAR(v.GainL, 0.5 * std::pow(1.0046, -1440), 1e-7); } },
        { "pan fully left", { .InstGens = { TSf2Gen::Set(17, -500) } }, 60,
            [](const RVoice& v) {
                // Pan −500 puts all of the gain on the left: 1.0 here, against 0.5 per side at
                // centre pan and full velocity.
                EXPECT_FLOAT_EQ(v.GainL, 1.0f);
                EXPECT_FLOAT_EQ(v.GainR, 0.0f);
            } },
        { "preset pan adds to the instrument's and is limited",
            { .InstGens = { TSf2Gen::Set(17, 400) }, .PresetGens = { TSf2Gen::Set(17, 400) } }, 60,
            [](const RVoice& v) { EXPECT_FLOAT_EQ(v.GainL, 0.0f); } },
        { "default envelope: 44-sample attack, no hold, no decay", {}, 60,
            [](const RVoice& v) {
                // At 44100 Hz, the 44-sample attack is about 1 ms, and the 662-sample release is
                // 0.015 × 44100 = 661.5 rounded up.
                EXPECT_EQ(v.VolEnv.DelayEnd, 0u);
                EXPECT_EQ(v.VolEnv.AttackEnd, 44u);
                EXPECT_EQ(v.VolEnv.HoldEnd, v.VolEnv.AttackEnd);
                EXPECT_FALSE(v.Frame.VolEnv.DecayOn);
                EXPECT_FLOAT_EQ(v.VolEnv.Sustain, 1.0f);
                EXPECT_EQ(v.Frame.VolEnv.ReleaseLen, 662u); // 15 ms
                EXPECT_EQ(v.Frame.VolEnv.ReleaseRate, 2u);
            } },
        { "a hold of 0.2 s is shortened to 0.17 s", { .InstGens = { TSf2Gen::Set(35, -2786) } }, 60,
            [](const RVoice& v) { EXPECT_EQ(v.VolEnv.HoldEnd, v.VolEnv.AttackEnd + 7497u); } },
        { "a 10 s decay steps the table every 147 samples",
            { .InstGens = { TSf2Gen::Set(37, 100), TSf2Gen::Set(36, 3986) } }, 60,
            [](const RVoice& v) {
                // Decay 3986 timecents is 2^(3986/1200) ≈ 10 s, or 441000 samples, and 441000 /
                // 147 = 3000 table steps. A sustain of 100 cB gives level 1.011579454^−100 ≈
                // 0.316.
                EXPECT_TRUE(v.Frame.VolEnv.DecayOn);
                EXPECT_EQ(v.VolEnv.DecaySpan, 147);
                EXPECT_EQ(v.VolEnv.DecayRate, 1u);
                EXPECT_NEAR(v.VolEnv.Sustain, std::pow(1.011579454, -100), 1e-6);
            } },
        { "release 0 timecents is one second", { .InstGens = { TSf2Gen::Set(38, 0) } }, 60,
            [](const RVoice& v) {
                // 0 timecents is 2^0 = 1 s, or 44100 samples.
                EXPECT_EQ(v.Frame.VolEnv.ReleaseLen, 44100u);
                EXPECT_EQ(v.Frame.VolEnv.ReleaseSpan, 15);
            } },
        { "filter cutoff and resonance", { .InstGens = { TSf2Gen::Set(8, 6000), TSf2Gen::Set(9, 100) } }, 60,
            [](const RVoice& v) {
                // Cutoff 6000 cents is 5 octaves above 8.176 Hz, so Fc reads 5, and 8.176 × 32 =
                // 261.6 Hz rounds to 262. Resonance 100 cB divides the base damping 1.530734 by
                // 1.011579454^100.
                EXPECT_FLOAT_EQ(v.Filter.Fc, 5.0f);
                EXPECT_EQ(v.Filter.CutoffHz, 262);
                EXPECT_TRUE(v.Frame.Filter.On);
                EXPECT_NEAR(v.Filter.Damping, 1.530734 / std::pow(1.011579454, 100), 1e-6);
            } },
        { "default cutoff leaves the filter off", {}, 60,
            [](const RVoice& v) {
                EXPECT_EQ(v.Filter.CutoffHz, 20005); // 8.176 Hz * 2^11.256667, rounded
                EXPECT_FALSE(v.Frame.Filter.On);
            } },
        { "exclusive class", { .InstGens = { TSf2Gen::Set(57, 3) } }, 60,
            [](const RVoice& v) { EXPECT_EQ(v.ExclusiveClass, 3); } },
        { "vibrato LFO to pitch, its rate and delay",
            { .InstGens = { TSf2Gen::Set(6, 50), TSf2Gen::Set(24, 0), TSf2Gen::Set(23, 0) } }, 60,
            [](const RVoice& v) {
                // Vibrato frequency 0 cents gives 8.176 Hz and delay 0 timecents gives 1 s, or
                // 44100 samples. The LFO's step per sample is rounded to an integer.
                EXPECT_TRUE(v.VibLfo.ToPitchOn);
                EXPECT_FLOAT_EQ(v.VibLfo.ToPitch, 50.0f);
                EXPECT_EQ(
                    v.VibLfo.Inc, static_cast<uint32_t>(std::nearbyint(8.176 * 65536 * 2000 / 44100.0)));
                EXPECT_EQ(v.VibLfo.Delay, 44100u);
                EXPECT_EQ(v.WheelLfo, WheelModLfo); // the wheel takes the LFO that is free
            } },
        { "modulation envelope to pitch", { .InstGens = { TSf2Gen::Set(7, 1200), TSf2Gen::Set(26, 0) } }, 60,
            [](const RVoice& v) {
                // Attack 0 timecents is 1 s, so the modulation envelope's attack ends 44100
                // samples after its delay.
                EXPECT_TRUE(v.ModEnv.On);
                EXPECT_TRUE(v.ModEnv.ToPitchOn);
                EXPECT_EQ(v.ModEnv.AttackEnd, v.ModEnv.DelayEnd + 44100u);
            } },
    };
    // The ASSERT stops a case whose note made no voice before its checks read the copy.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        RVoice v = PlayOne(c.Zone, c.Key);
        ASSERT_TRUE(v.Active.load());
        c.Check(v);
    }
}

TEST(NoteStart, VelocityScalesTheGainThroughTheVelocityTable)
{
    struct Case {
        uint8_t Vel;
        float Gain;
    } cases[] = { { 127, 0.5f }, { 64, 0.5f * (64.0f * 64.0f / 16129.0f) } };
    // Gain follows velocity squared: 127 gives 0.5, and 64 gives 0.5 × 64² / 127², since 16129 =
    // 127².
    for (const auto& c : cases) {
        RVoice v = PlayOne({}, 60, c.Vel);
        EXPECT_NEAR(v.GainL, c.Gain, 1e-6f) << int(c.Vel);
    }
    // A velocity modulator to attenuation of 960 cB sets the velocity depth.
    TOneZone z;
    z.InstMods = { { 2, 48, 960, 0, 0 } };
    RVoice v = PlayOne(z, 60, 64);
    // The modulator amount of 960 gives VelDepth = 1 − 1.011579454^−960, close to 1.
    EXPECT_NEAR(v.VelDepth, 1.0 - std::pow(1.011579454, -960), 1e-6);
}

TEST(NoteStart, KeyAndVelocityRangesSelectTheZones)
{
    TSf2Builder b;
    int s = b.AddSample({ .Name = "s", .Frames = TSf2Builder::Sine(1000, 100) });
    // The first zone covers keys 0–59, the second keys 60–127 at velocities 0–63 only, and the
    // third keys 60–127 at any velocity.
    int i = b.AddInstrument({ "i",
        { { { TSf2Gen::KeyRange(0, 59), TSf2Gen::Sample(s) } },
            { { TSf2Gen::KeyRange(60, 127), TSf2Gen::VelRange(0, 63), TSf2Gen::Sample(s) } },
            { { TSf2Gen::KeyRange(60, 127), TSf2Gen::Set(17, 200), TSf2Gen::Sample(s) } } } });
    b.AddPreset({ "p", 0, 0, { { { TSf2Gen::Inst(i) } } } });
    struct Case {
        uint8_t Key, Vel;
        int Voices;
    } cases[] = { { 40, 100, 1 }, { 70, 30, 2 }, { 70, 100, 1 } };
    // Key 40 matches the first zone. Key 70 at velocity 30 matches the second and third, and at
    // velocity 100 only the third.
    for (const auto& c : cases) {
        TEngineFixture f(b);
        f.Send(0x90, c.Key, c.Vel);
        f.Drain();
        EXPECT_EQ(f.ActiveVoices(), c.Voices) << int(c.Key) << "/" << int(c.Vel);
    }
}

// A stereo pair is one voice whatever the length of its left half: the pair plays with the
// right half's pitch and loop; a shorter left half ends an unlooped voice where it ends, and
// gives silence past its frames in a looped one.
TEST(NoteStart, StereoPairBecomesOneVoice)
{
    struct Case {
        const char* What;
        size_t LeftFrames;
        bool Looped;
        uint32_t EndPos;
    } cases[] = {
        { "left half as long", 1000, false, 1000 },
        { "left half longer", 1200, false, 1000 },
        { "left half shorter, unlooped", 600, false, 600 },
        { "left half shorter, looped past its end", 600, true, 600 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TSf2Builder b;
        // The right half has 1000 frames, a loop from 100 to 900, and a link to sample 1, the left
        // half. The left half links back to sample 0.
        int right = b.AddSample({ .Name = "R",
            .Frames = TSf2Builder::Sine(1000, 100),
            .LoopStart = 100,
            .LoopEnd = 900,
            .SampleLink = 1,
            .SampleType = 2 });
        int left = b.AddSample(
            { .Name = "L", .Frames = TSf2Builder::Ramp(c.LeftFrames), .SampleLink = 0, .SampleType = 4 });
        // Pans of +500 and −500 on the two zones. The joined voice plays each half fully on its
        // own side, so GainR and GainL2 are both 1.0.
        std::vector<TSf2Gen> rightGens { TSf2Gen::Set(17, 500), TSf2Gen::Sample(right) };
        if (c.Looped)
            rightGens.insert(rightGens.begin(), TSf2Gen::Set(54, 1));
        int i = b.AddInstrument(
            { "i", { { rightGens }, { { TSf2Gen::Set(17, -500), TSf2Gen::Sample(left) } } } });
        b.AddPreset({ "p", 0, 0, { { { TSf2Gen::Inst(i) } } } });
        TEngineFixture f(b);
        f.Send(0x90, 60, 127);
        f.Drain();
        ASSERT_EQ(f.ActiveVoices(), 1);
        RVoice* v = f.Voice(0, 60);
        EXPECT_TRUE(v->Stereo);
        EXPECT_FLOAT_EQ(v->GainR, 1.0f);
        EXPECT_FLOAT_EQ(v->GainL2, 1.0f);
        EXPECT_EQ(v->Wave2[5], 6); // the ramp: frame i holds 1 + i
        EXPECT_EQ(v->Wave2Frames, c.LeftFrames);
        // EndPos is the shorter half's length: 1000 when the left half is as long or longer, 600
        // when it is shorter, looped or not.
        EXPECT_EQ(v->EndPos, c.EndPos);
        EXPECT_EQ(v->Frame.Looping, c.Looped);
        if (!c.Looped)
            continue;

        // Played: the left side (the left half alone) holds the ramp, then silence from the
        // left half's end to the loop end, then the ramp again from the loop start.
        std::vector<float> bufL(1200, 0.0f), bufR(1200, 0.0f);
        RVoiceBlock block;
        block.BufL = bufL.data();
        block.BufR = bufR.data();
        block.Frames = 1200;
        // The reference renderer plays 1200 frames. On reaching frame 900 it jumps back to 100, so
        // the output passes the loop end once.
        RenderVoiceReference(*f.E, *v, block);
        EXPECT_TRUE(v->Active.load());
        EXPECT_NE(bufL[300], 0.0f);
        // From just past the left half's 600 frames up to the loop end, the left side is silent.
        for (int k = 602; k < 899; ++k)
            ASSERT_EQ(bufL[size_t(k)], 0.0f) << k;
        EXPECT_NE(bufL[950], 0.0f) << "back at the loop start";
    }
}

TEST(NoteStart, ExclusiveClassCutsTheEarlierNoteOfTheSameFile)
{
    TOneZone z;
    z.InstGens = { TSf2Gen::Set(57, 1) };
    TSf2Builder b;
    int s = b.AddSample(z.Sample);
    int i = b.AddInstrument({ "i", { { { TSf2Gen::Set(57, 1), TSf2Gen::Sample(s) } } } });
    b.AddPreset({ "p", 0, 0, { { { TSf2Gen::Inst(i) } } } });
    TEngineFixture f(b);
    // Keys 42 and 46 on one channel share exclusive class 1, so the second note sends the first
    // into fast release.
    f.Send(0x90, 42, 100);
    f.Drain();
    f.Send(0x90, 46, 100);
    f.Drain();
    EXPECT_EQ(f.Voice(0, 42)->State.load(), VoiceFastRelease);
    EXPECT_EQ(f.Voice(0, 46)->State.load(), VoiceKeyDown);
}

TEST(NoteStart, OverlappingNotesReleaseTheEarlierNoteWhenTheOptionIsOn)
{
    // With the option on, the second note on key 60 releases the first. Both voices stay active
    // while the first fades.
    for (bool option : { true, false }) {
        TEngineFixture f(SineFont());
        f.E->TurnOffOverlapping = option;
        f.Send(0x90, 60, 100, 0);
        f.Drain();
        f.Send(0x90, 60, 100, 10);
        f.Drain();
        int releasing = 0;
        for (const RVoice& v : f.E->Voices)
            releasing += v.Active.load() && v.State.load() == VoiceReleasing;
        EXPECT_EQ(f.ActiveVoices(), 2);
        EXPECT_EQ(releasing, option ? 1 : 0);
    }
}

TEST(NoteStart, AFullVoiceTableConsumesTheNoteAndPlaysNothing)
{
    TEngineFixture f(SineFont());
    // Every slot is filled with a held voice of another channel and key, so no slot can be reused
    // for the new note.
    for (RVoice& v : f.E->Voices) {
        v.Channel = 5;
        v.Key = 1;
        v.State = VoiceKeyDown;
        v.Active = true;
    }
    f.Send(0x90, 60, 100);
    f.Drain();
    // The note-on is consumed rather than left queued for a retry.
    EXPECT_EQ(f.E->MidiQueue.PendingCount, 0u);
    EXPECT_EQ(f.Voice(0, 60), nullptr);
}

// The slot a voice takes decides the order in which its channel sums the voices, so a note
// takes the lowest free slots, also when voices ended between drains left holes below others.
TEST(NoteStart, VoicesTakeTheLowestFreeSlotsAfterVoicesEnded)
{
    TSf2Builder b;
    int s = b.AddSample(
        { .Name = "sine", .Frames = TSf2Builder::Sine(4410, 100), .LoopStart = 100, .LoopEnd = 4100 });
    const TSf2Zone zone { { TSf2Gen::Set(54, 1), TSf2Gen::Sample(s) } };
    int i = b.AddInstrument({ "three", { zone, zone, zone } });
    b.AddPreset({ "p", 0, 0, { { { TSf2Gen::Inst(i) } } } });
    TEngineFixture f(b);
    f.E->TurnOffOverlapping = false;
    // Four notes of three voices each fill slots 0..11 in order.
    for (uint8_t key = 40; key < 44; ++key)
        f.SendAndDrain(0x90, key, 100); // slots 0..11
    ASSERT_EQ(f.ActiveVoices(), 12);
    // Voices end in the render step, between drains.
    for (int slot : { 10, 2, 7 })
        f.E->Voices[slot].Active = false;
    // The new note's three voices fill the holes 2, 7 and 10, lowest first, not slots 12 onward.
    f.SendAndDrain(0x90, 50, 100);
    for (int slot : { 2, 7, 10 }) {
        EXPECT_TRUE(f.E->Voices[slot].Active.load()) << slot;
        EXPECT_EQ(f.E->Voices[slot].Key.load(), 50) << slot;
    }
    // Within one drain the table only fills: two notes take 12..14 and 15..17.
    f.Send(0x90, 51, 100);
    f.Send(0x90, 52, 100);
    f.Drain();
    for (int slot = 12; slot < 18; ++slot)
        EXPECT_EQ(f.E->Voices[slot].Key.load(), slot < 15 ? 51 : 52) << slot;
    // A note struck again releases its sounding voices wherever they are, the voices of its own
    // placed before included (a releasing voice released again goes into its fast release).
    f.E->TurnOffOverlapping = true;
    // Slot 13 frees up, so the next note of key 51 takes slots 13, 18 and 19.
    f.E->Voices[13].Active = false;
    f.SendAndDrain(0x90, 51, 100);
    // Trace: the voice placed in 13 releases 12 and 14. The one in 18 releases 12 and 14 again
    // (into fast release) and 13. The one in 19 releases 13 again (into fast release) and 18, and
    // 19 stays down.
    const std::pair<int, uint8_t> states[] = { { 12, VoiceFastRelease }, { 14, VoiceFastRelease },
        { 13, VoiceFastRelease }, { 18, VoiceReleasing }, { 19, VoiceKeyDown } };
    for (auto [slot, state] : states) {
        EXPECT_EQ(f.E->Voices[slot].Key.load(), 51) << slot;
        EXPECT_EQ(f.E->Voices[slot].State.load(), state) << slot;
    }
}

// With the table full a note is not built, but a note that would give no voice (its only sample
// is a ROM sample) still waits to be tried again, as it does when there is room.
TEST(NoteStart, AFullTableTellsPlayableNotesFromNotesWithoutVoices)
{
    TSf2Builder b;
    int s = b.AddSample(
        { .Name = "sine", .Frames = TSf2Builder::Sine(4410, 100), .LoopStart = 100, .LoopEnd = 4100 });
    int rom = b.AddSample({ .Name = "rom", .Frames = TSf2Builder::Sine(100, 50), .SampleType = 0x8001 });
    int i = b.AddInstrument({ "sine", { { { TSf2Gen::Sample(s) } } } });
    int r = b.AddInstrument({ "rom", { { { TSf2Gen::Sample(rom) } } } });
    b.AddPreset({ "Sine", 0, 0, { { { TSf2Gen::Inst(i) } } } });
    b.AddPreset({ "Rom", 1, 0, { { { TSf2Gen::Inst(r) } } } });
    for (bool full : { false, true }) {
        TEngineFixture f(b);
        // Program 1, the Rom preset, goes to channel index 1; index 0 keeps the sine preset.
        f.SendAndDrain(0xC1, 1, 0);
        if (full)
            for (RVoice& v : f.E->Voices) {
                v.Channel = 5;
                v.Key = 1;
                v.State = VoiceKeyDown;
                v.Active = true;
            }
        f.Send(0x90, 60, 100); // channel 1: sounds, or is dropped by the full table
        f.Send(0x91, 60, 100); // channel 2: no voice either way
        f.Drain();
        // Either way only the note on channel index 1 stays queued. The sine note was played or
        // dropped, while the ROM note is kept for another try.
        ASSERT_EQ(f.E->MidiQueue.PendingCount, 1u) << full;
        EXPECT_EQ(f.E->MidiQueue.Pending[0].Channel, 1) << full;
        EXPECT_EQ(f.Voice(0, 60) != nullptr, !full);
    }
}

TEST(NoteStart, AtMostOneHundredAndOneVoicesPerNote)
{
    TSf2Builder b;
    int s = b.AddSample({ .Name = "s", .Frames = TSf2Builder::Sine(500, 50) });
    // All 150 zones match key 60, more than one note may place, so the voice count stops at
    // MaxNoteVoices.
    std::vector<TSf2Zone> zones(150, TSf2Zone { { TSf2Gen::Sample(s) } });
    int i = b.AddInstrument({ "many", zones });
    b.AddPreset({ "p", 0, 0, { { { TSf2Gen::Inst(i) } } } });
    TEngineFixture f(b);
    f.Send(0x90, 60, 100);
    f.Drain();
    EXPECT_EQ(f.ActiveVoices(), MaxNoteVoices);
}

TEST(NoteStart, HostileOffsetsNeverLeadOutsideTheSample)
{
    // Start beyond the end, end far past it, loop points reversed or outside the frames.
    const std::vector<std::vector<TSf2Gen>> hostile = {
        { TSf2Gen::Set(0, 30000), TSf2Gen::Set(4, 100) },
        { TSf2Gen::Set(0, -5000) },
        { TSf2Gen::Set(1, 30000), TSf2Gen::Set(12, 50) },
        { TSf2Gen::Set(54, 1), TSf2Gen::Set(2, 20000), TSf2Gen::Set(3, -20000) },
        { TSf2Gen::Set(54, 1), TSf2Gen::Set(2, -9000) },
    };
    for (const auto& gens : hostile) {
        TOneZone z;
        z.InstGens = gens;
        RVoice v = PlayOne(z);
        ASSERT_TRUE(v.Active.load());
        const int64_t frames = 4410 + 46;
        EXPECT_LE(static_cast<int64_t>(v.EndPos), frames);
        EXPECT_GE(v.Frame.Position, 0);
        // Position carries 15 fraction bits, so >> 15 gives the whole frame, which must stay
        // inside the sample.
        EXPECT_LT(v.Frame.Position >> 15, frames);
        if (v.Frame.Looping) {
            EXPECT_GE(v.LoopStart, 0);
            EXPECT_LE(v.LoopStart, v.LoopEnd);
            EXPECT_LT(v.LoopEnd, frames);
            // A negative jump means the loop always steps back from its end to its start.
            EXPECT_LT(v.LoopJump, 0);
        }
    }
}

// Generators at the ends of their ranges (and beyond, where the standard gives a range) combine
// into envelope times far beyond what the 32-bit sample counter tells apart: those stages last
// as long as it can count, instead of an undefined conversion or a sum that wraps around.
TEST(NoteStart, ExtremeGeneratorsSaturateTheEnvelopeTimes)
{
    struct Case {
        const char* What;
        TOneZone Zone;
        uint8_t Key;
        std::function<void(const RVoice&)> Check;
    };
    // Key scaling adds (60 − key) × the per-key amount. At key 1 with 1200, that adds 59 × 1200 =
    // 70800 timecents, giving a hold of 65800 timecents, far beyond the 32-bit sample count. At
    // key 59 a clamped ±1200 adds ±1200, as the inline comments trace.
    const std::vector<Case> cases = {
        { "hold -5000 timecents, 1200 per key, at key 1",
            { .InstGens = { TSf2Gen::Set(35, -5000), TSf2Gen::Set(39, 1200) } }, 1,
            [](const RVoice& v) { EXPECT_EQ(v.VolEnv.HoldEnd, UINT32_MAX); } },
        { "keynum to hold beyond its range counts as 1200",
            { .InstGens = { TSf2Gen::Set(35, -12000 + 1), TSf2Gen::Set(39, 32767) } }, 59,
            [](const RVoice& v) {
                // -11999 + 1200 timecents: 0.00195 s, quantised to 0.085 s.
                EXPECT_EQ(v.VolEnv.HoldEnd, v.VolEnv.AttackEnd + 3749u);
            } },
        { "keynum to decay beyond its range counts as -1200",
            { .InstGens = { TSf2Gen::Set(37, 100), TSf2Gen::Set(36, 0), TSf2Gen::Set(40, -32768) } }, 59,
            [](const RVoice& v) {
                // 0 - 1200 timecents: 0.5 s, 22050 samples, a table step every 7 samples.
                EXPECT_EQ(v.VolEnv.DecaySpan, 7);
            } },
        { "velocity-scaled attack of 32767 on the longest attack and delay",
            { .InstGens = { TSf2Gen::Set(33, 5000), TSf2Gen::Set(34, 8000), TSf2Gen::Set(18, 32767) } }, 60,
            [](const RVoice& v) {
                // Delay 5000 and attack 8000 timecents, with the velocity scaling of 32767, pass
                // what 32 bits can count. So the attack end saturates, and the hold end after it
                // saturates too.
                EXPECT_EQ(v.VolEnv.AttackEnd, UINT32_MAX);
                EXPECT_EQ(v.VolEnv.HoldEnd, UINT32_MAX);
            } },
        { "velocity-scaled modulation attack of 32767 in the preset",
            { .InstGens = { TSf2Gen::Set(7, 1200), TSf2Gen::Set(25, 5000), TSf2Gen::Set(26, 8000),
                  TSf2Gen::Set(27, 5000) },
                .PresetGens = { TSf2Gen::Set(19, 32767) } },
            60,
            [](const RVoice& v) {
                // The preset's velocity scaling adds to the instrument's modulation envelope times
                // and saturates them the same way.
                EXPECT_EQ(v.ModEnv.AttackEnd, UINT32_MAX);
                EXPECT_EQ(v.ModEnv.HoldEnd, UINT32_MAX);
            } },
        { "the shortest times stay as they were",
            { .InstGens = { TSf2Gen::Set(34, -32768), TSf2Gen::Set(18, -32768), TSf2Gen::Set(26, -32768) },
                .PresetGens = { TSf2Gen::Set(19, -32768) } },
            60,
            [](const RVoice& v) {
                // The most negative values give the same 44-sample attack as the default, not a
                // wrapped or zero time.
                EXPECT_EQ(v.VolEnv.AttackEnd, 44u);
                EXPECT_EQ(v.ModEnv.AttackEnd, v.ModEnv.DelayEnd + 44u);
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        RVoice v = PlayOne(c.Zone, c.Key);
        ASSERT_TRUE(v.Active.load());
        c.Check(v);
    }
}

TEST(VoiceStop, ReleaseKillAndTheFastRelease)
{
    TEngineFixture f(SineFont());
    f.Send(0x90, 60, 100);
    f.Drain();
    RVoice& v = *f.Voice(0, 60);
    // The voice is set to 1000 frames played at level 0.5, as if it had sounded for a while.
    v.Frame.Played = 1000;
    v.Frame.VolEnv.Level = 0.5f;
    ReleaseVoice(*f.E, v, false);
    EXPECT_EQ(v.State.load(), VoiceReleasing);
    // The release starts at the first table step at or below the current level of 0.5, so it
    // continues from where the sound already is.
    EXPECT_GT(f.E->T.DecayTable[v.Frame.VolEnv.Index - 1], 0.5f);
    EXPECT_LE(f.E->T.DecayTable[v.Frame.VolEnv.Index], 0.5f);
    ReleaseVoice(*f.E, v, false); // released again: 15 ms fast release
    EXPECT_EQ(v.State.load(), VoiceFastRelease);
    // The fast release uses the same 662 samples (15 ms) at rate 2 as a default release.
    EXPECT_EQ(v.Frame.VolEnv.ReleaseLen, 662u);
    EXPECT_EQ(v.Frame.VolEnv.ReleaseRate, 2u);

    // With the pedal down a release only marks the voice as held.
    f.Send(0x90, 62, 100);
    f.Drain();
    // The pedal is put down on channel 0 directly, bypassing the queue.
    f.E->ChSustain[0] = true;
    RVoice& held = *f.Voice(0, 62);
    ReleaseVoice(*f.E, held, true);
    EXPECT_EQ(held.State.load(), VoiceSustained);
    KillVoice(*f.E, held);
    EXPECT_EQ(held.State.load(), VoiceFastRelease);
    // KillVoice sends even a held voice into fast release, here no longer than 660 samples.
    EXPECT_LE(held.Frame.VolEnv.ReleaseLen, 660u);
}
