/*
 * Turns control changes into per-channel engine state and finds presets for program loads.
 * ControlChange dispatches on the controller number. Volume, expression and modulation go through
 * SetSmoothParam and pan through SetChannelPan; both jump at once on a silent channel and
 * otherwise ramp in steps. CC 6 and 38 act on the RPN/NRPN selection that CC 98..101 keep per
 * channel. ResetControllers restores the defaults and reloads programs through LoadChannelProgram,
 * which walks a chain of banks with FindProgramPreset; a lookup that meets an override file not
 * opened yet answers Waiting.
 */
#include "engine/Controllers.h"

#include <cmath>
#include <cstdlib>

#include "common/Log.h"
#include "engine/EngineNotices.h"
#include "engine/VoiceControl.h"
#include "settings/OverrideTable.h"
#include "soundfont/Sf2File.h"

namespace velotone {
namespace {

// Twice CentsPerSemitoneStep: the reset value of ChBendScale, a bend range of 2 semitones.
constexpr float DefaultBendScale = 0.0244140625f; // cents per bend step for 2 semitones
constexpr float CentsPerSemitoneStep = 0.01220703125f; // 100 / 8192

// Linear scan over every voice; the answer decides whether a parameter change ramps (channel
// sounding) or jumps.
bool ChannelSounds(const TEngine& E, int Channel)
{
    for (const RVoice& v : E.Voices)
        if (v.Active.load() && v.Channel.load() == Channel)
            return true;
    return false;
}

// Steps of a ramp from d: |round(d / 0.01)|, rounded to nearest with ties to even.
uint16_t RampSteps(float D)
{
    // d = 0.746 gives 75 steps; d = 0.005 gives 0.5, which rounds to even 0, so that change jumps
    // instead of ramping.
    const double steps = std::nearbyint(static_cast<double>(D) / 0.01);
    return static_cast<uint16_t>(std::fabs(steps));
}

void DataEntryMsb(TEngine& E, int c, int v)
{
    // Data entry with NRPN 76/76 selected only clears both NRPN bytes and the pending LSB.
    if (E.ChNrpnMsb[c] == 76 && E.ChNrpnLsb[c] == 76) {
        E.ChNrpnMsb[c] = 0;
        E.ChNrpnLsb[c] = 0;
        E.DataEntryLsbPending = false;
        return;
    }
    if (E.ChNrpnMsb[c] > 0 && E.ChNrpnLsb[c] > 0) {
        // A non-registered parameter is selected: only 127/21 with a pending LSB does something.
        if (E.ChNrpnMsb[c] == 127 && E.ChNrpnLsb[c] == 21 && E.DataEntryLsbPending) {
            E.DataEntryLsbPending = false;
            E.ChCutoffOverride[c] = CutoffOverrideFromData(E.DataEntryLsb);
        }
        // The NRPN selection is cleared after each MSB, so the next data entry needs a new CC
        // 98/99 selection.
        E.ChNrpnMsb[c] = 0;
        E.ChNrpnLsb[c] = 0;
        E.DataEntryLsbPending = false;
        return;
    }
    // With the RPN LSB at 127 only the MSB counts: MSB 0 with LSB 0 gives n = 0 (bend range),
    // while the reset state 127/127 gives n = 127, so a data entry without a selection changes
    // nothing.
    const int n = E.ChRpnLsb[c] < 127 ? E.ChRpnMsb[c] * 128 + E.ChRpnLsb[c] : E.ChRpnMsb[c];
    if (n == 0) {
        // Pitch-bend sensitivity in semitones (the cents LSB is ignored), at most 24.
        const float range = std::min(static_cast<float>(v), 24.0f);
        // v = 12 gives 0.146484375 per bend step, so bend 8191 is about 1199.9 cents;
        // RebendChannel applies the new range to sounding notes at once.
        E.ChBendScale[c] = range * CentsPerSemitoneStep;
        RebendChannel(E, c);
    }
    // The registered parameter is deselected after every data entry.
    E.ChRpnMsb[c] = 127;
    E.ChRpnLsb[c] = 127;
    E.DataEntryLsbPending = false;
}

void DataEntryLsb(TEngine& E, int c, int v)
{
    // The LSB is kept for a later MSB with NRPN 127/21 selected; unlike the MSB path, the NRPN
    // selection stays set here.
    E.DataEntryLsb = static_cast<uint8_t>(v);
    E.DataEntryLsbPending = true;
    if (E.ChNrpnMsb[c] == 127 && E.ChNrpnLsb[c] == 21) {
        E.DataEntryLsbPending = false;
        E.ChCutoffOverride[c] = CutoffOverrideFromData(static_cast<uint8_t>(v));
    }
}

void BankSelect(TEngine& E, int c, int v)
{
    int bank = v;
    // v is already masked to 0..127, so on the percussion channel every value is moved up by 128:
    // bank 5 becomes 133.
    if (c == PercussionChannel && bank < 128)
        bank += 128;
    E.ChannelTable[c].Bank = static_cast<uint8_t>(bank);
}

} // namespace

void RebendChannel(TEngine& E, int Channel)
{
    // Sign: bend +4096 at the default scale gives bendCents -100, so the pow below raises the
    // increment by 100 steps of its base; a negative bend lowers it.
    const double bendCents = -static_cast<double>(E.ChPitchBend[Channel].load()) * E.ChBendScale[Channel];
    for (RVoice& v : E.Voices) {
        if (!v.Active.load() || v.Channel.load() != Channel)
            continue;
        v.BendCents = bendCents;
        v.CurInc = v.BaseInc.load() * std::pow(1.000577789, -bendCents);
    }
}

uint16_t CutoffOverrideFromData(uint8_t L)
{
    if (L == 0)
        return 0; // log2(0) has no value: no override
    // L = 1 gives round(log2(7.58)) = 3; L = 64 gives round(log2(485.3)) = 9; L = 127 gives
    // round(log2(963.1)) = 10.
    return static_cast<uint16_t>(std::nearbyint(std::log2(static_cast<double>(L) * 62.0 / 8.176)));
}

void ControlChange(TEngine& E, int c, int n, int v)
{
    // Channels outside 0..15 are ignored; the mask keeps v in 0..127 for every case below.
    if (c < 0 || c >= NumChannels)
        return;
    v &= 0x7F;
    switch (n) {
    case 0:
        // BankSelectCC picks which of CC 0 and CC 32 selects the bank; the other one is ignored.
        if (E.BankSelectCC.load() == 0)
            BankSelect(E, c, v);
        break;
    case 32:
        if (E.BankSelectCC.load() == 1)
            BankSelect(E, c, v);
        break;
    case 1:
        // Modulation spans 0..0.02 over the controller's range.
        SetSmoothParam(E, E.ChModulation[c], static_cast<uint8_t>(c), static_cast<uint8_t>(v), false,
            static_cast<float>(v) * 0.02f / 127.0f);
        break;
    case 6:
        DataEntryMsb(E, c, v);
        break;
    case 7: {
        static TLogRate rate; // a fader sends dozens a second
        LogRtFmtLimited(rate, "CC Volume = %d, Chnl = %d", v, c);
        // Volume and expression follow v squared: v = 64 gives 4096 / 16129, about 0.254, and v =
        // 127 gives 1.0.
        SetSmoothParam(E, E.ChVolume[c], static_cast<uint8_t>(c), static_cast<uint8_t>(v), false,
            static_cast<float>(v * v) / 16129.0f);
        if (TDisplayHandoff* notices = EngineNotices(E))
            notices->PostChannelVolume(c, static_cast<uint8_t>(v));
        break;
    }
    case 8:
    case 10:
        SetChannelPan(E, c, static_cast<uint8_t>(v), false);
        break;
    case 11:
        SetSmoothParam(E, E.ChExpression[c], static_cast<uint8_t>(c), static_cast<uint8_t>(v), false,
            static_cast<float>(v * v) / 16129.0f);
        break;
    case 38:
        DataEntryLsb(E, c, v);
        break;
    case 64:
        // Every pedal message releases the notes the pedal was holding, pedal down included.
        for (RVoice& voice : E.Voices)
            if (voice.Active.load() && voice.Channel.load() == c && voice.State.load() == VoiceSustained)
                ReleaseVoice(E, voice, false);
        // The pedal counts as down for values 64..127.
        E.ChSustain[c] = v > 63;
        break;
    case 98:
        E.ChNrpnLsb[c] = static_cast<uint8_t>(v);
        break;
    case 99:
        E.ChNrpnMsb[c] = static_cast<uint8_t>(v);
        break;
    case 100:
        E.ChRpnLsb[c] = static_cast<uint8_t>(v);
        break;
    case 101:
        E.ChRpnMsb[c] = static_cast<uint8_t>(v);
        break;
    case 120:
    case 123:
        // All-sound-off and all-notes-off both end every active voice of the channel through
        // KillVoice.
        for (RVoice& voice : E.Voices)
            if (voice.Active.load() && voice.Channel.load() == c)
                KillVoice(E, voice);
        break;
    case 121:
        ResetControllers(E, c);
        break;
    default:
        break;
    }
}

void SetSmoothParam(TEngine& E, RSmoothParam& P, uint8_t Channel, uint8_t Value7, bool Snap, float NewValue)
{
    // A snap request sets P.Snap, and a P.Snap left set by an earlier snap call makes this
    // non-snap change jump as well; only a non-snap call clears it, so after a reset the first
    // controller change also lands at once.
    if (Snap)
        P.Snap = true;
    if (P.Snap) {
        P.Ramping = false;
        P.Target = Value7;
        P.Value = NewValue;
        if (!Snap)
            P.Snap = false;
        return;
    }
    // An unchanged controller value does nothing, even while a ramp towards it is still running.
    if (P.Target == Value7)
        return;
    if (ChannelSounds(E, Channel)) {
        const float d = P.Value - NewValue;
        const uint16_t s = RampSteps(d);
        P.Steps = s;
        P.Target = Value7;
        // StepNo starts at 2 because the first of the s steps is taken below. For example, Value
        // 1.0 to 0.254 gives d = 0.746, s = 75, Step about 0.00995, and Value 0.990 at once.
        P.StepNo = 2;
        // With s of 0 or 1 the change is too small to ramp, and the value jumps to NewValue.
        P.Ramping = s > 1;
        if (P.Ramping) {
            P.Step = d / static_cast<float>(s);
            P.Value = P.Value - P.Step; // the first step is taken at once
        } else {
            P.Value = NewValue;
        }
    } else {
        P.Ramping = false;
        P.Target = Value7;
        P.Value = NewValue;
        P.Steps = 0;
        P.StepNo = 0;
    }
}

void SetChannelPan(TEngine& E, int Channel, uint8_t Value7, bool Snap)
{
    if (Channel < 0 || Channel >= NumChannels)
        return;
    const uint8_t v = std::min<uint8_t>(Value7, 127);
    // p runs from -0.504 (v = 0) through 0 (v = 64) to 0.496 (v = 127).
    const float p = (static_cast<float>(v) - 64.0f) / 127.0f;
    RPanParam& P = E.ChPan[Channel];
    if (Snap)
        P.Snap = true;
    if (P.Snap) {
        P.Ramping = false;
        P.Target = v;
        P.Pos = p;
        if (!Snap)
            P.Snap = false;
        P.Left = 0.5f - P.Pos;
        P.Right = 1.0f - P.Left;
        return;
    }
    if (P.Target == v)
        return;
    if (ChannelSounds(E, Channel)) {
        const float d = P.Pos - p;
        const uint16_t s = RampSteps(d);
        P.Steps = s;
        P.Target = v;
        P.StepNo = 2;
        P.Ramping = s > 1;
        if (P.Ramping) {
            P.Step = d / static_cast<float>(s);
            P.Pos = P.Pos - P.Step;
        } else {
            P.Pos = p;
        }
    } else {
        P.Ramping = false;
        P.Target = v;
        P.Pos = p;
    }
    // Left + Right is always 1: v = 64 gives 0.5 each, and v = 127 gives Left 0.004 and Right
    // 0.996.
    P.Left = 0.5f - P.Pos;
    P.Right = 1.0f - P.Left;
}

void ResetControllers(TEngine& E, int Channel)
{
    // Any negative channel resets all sixteen; a channel from 16 up resets none, through the
    // loop's bound.
    const int first = Channel < 0 ? 0 : Channel;
    const int last = Channel < 0 ? NumChannels - 1 : Channel;
    for (int i = first; i <= last && i < NumChannels; ++i) {
        if (TDisplayHandoff* notices = EngineNotices(E))
            notices->PostChannelReset(i);
        E.ChannelTable[i].Bank = i == PercussionChannel ? 128 : 0;
        // The program comes from the current preset, not from the channel table.
        const RPresetData* current = E.ChannelPreset[i].load();
        // A Waiting load leaves the channel's preset as it was; its bit in PendingProgramLoads
        // marks the channel.
        if (LoadChannelProgram(E, current ? current->Preset : 0, static_cast<uint8_t>(i))
            == EProgramLoad::Waiting)
            E.PendingProgramLoads.fetch_or(1u << i);
        // These calls are snapped, so the defaults apply at once and the next change of each
        // controller also jumps.
        SetSmoothParam(E, E.ChExpression[i], static_cast<uint8_t>(i), 127, true, 1.0f);
        SetSmoothParam(E, E.ChVolume[i], static_cast<uint8_t>(i), 127, true, 1.0f);
        SetChannelPan(E, i, 64, true);
        SetSmoothParam(E, E.ChModulation[i], static_cast<uint8_t>(i), 0, true, 0.0f);
        E.ChSustain[i] = false;
        E.ChRpnLsb[i] = 127;
        E.ChRpnMsb[i] = 127;
        E.ChNrpnMsb[i] = 0;
        E.ChNrpnLsb[i] = 0;
        E.ChBendScale[i] = DefaultBendScale;
        E.ChPitchBend[i] = 0;
        for (auto& gain : E.ChKeyGain[i])
            gain = 1.0f;
    }
}

namespace {

EProgramLoad LoadProgramOnce(TEngine& E, uint8_t Program, uint8_t Channel)
{
    const uint8_t c = Channel;
    bool waiting = false;
    float volume = 1.0f;
    uint8_t bank = E.ChannelTable[c].Bank;
    // The channel's own bank first; each later fallback runs only while nothing was found and no
    // lookup is waiting.
    RPresetData* pd = FindProgramPreset(E, bank, Program, volume, waiting);
    if (!pd && !waiting) {
        // Next the channel's default bank: 128 on the percussion channel, else 0.
        bank = c == PercussionChannel ? 128 : 0;
        pd = FindProgramPreset(E, bank, Program, volume, waiting);
    }
    // Bank 0 is tried only when the bank just tried was not 0 already.
    if (!pd && !waiting && bank > 0)
        pd = FindProgramPreset(E, 0, Program, volume, waiting);
    if (!pd && !waiting && E.DefaultSf2 && E.DefaultSf2->numPresets > 0 && !E.DefaultSf2->Presets.empty()) {
        const RPresetData& first = E.DefaultSf2->Presets[0];
        pd = FindProgramPreset(E, first.Bank, first.Preset, volume, waiting);
    }
    // A waiting lookup returned nullptr and skipped the rest of the chain, so the channel stays
    // untouched.
    if (waiting)
        return EProgramLoad::Waiting;
    if (!pd)
        return EProgramLoad::NotFound;
    E.ChannelPreset[c] = pd;
    E.ChPresetVolume[c] = volume;
    // The preset's samples are read ahead, so its notes seldom wait for them. A full queue only
    // loses the prefetch: each note asks for its own samples anyway.
    E.Loader.RequestPreset(*pd);
    return EProgramLoad::Assigned;
}

} // namespace

EProgramLoad LoadChannelProgram(TEngine& E, uint8_t Program, uint8_t Channel)
{
    if (Channel >= NumChannels)
        return EProgramLoad::NotFound;
    EProgramLoad result = LoadProgramOnce(E, Program, Channel);
    // Offline rendering waits for the override file here, as if it had been opened on the spot.
    while (result == EProgramLoad::Waiting && E.WaitForLoader.load(std::memory_order_relaxed)) {
        E.Loader.WaitIdle();
        result = LoadProgramOnce(E, Program, Channel);
    }
    return result;
}

void OverrideTableChanged(TEngine& E) noexcept
{
    E.Loader.RequestTask();
}

RPresetData* FindProgramPreset(TEngine& E, uint8_t Bank, uint8_t Program, float& Volume, bool& Waiting)
{
    TSf2Riff* file = E.DefaultSf2;
    // Volume is reset before the table may set it, so a lookup without an override reports 1.0;
    // Waiting is only ever set here, never cleared, so the caller starts it false.
    Volume = 1.0f;
    uint8_t b = Bank, p = Program;
    if (E.Overrides) {
        TOverridePathBuffer path;
        const std::string_view name = E.Overrides->GetDefSfOverrideFilename(b, p, Volume, path);
        // An empty name means the table has no override for this bank and program, and the default
        // SoundFont answers.
        if (!name.empty()) {
            bool known = false;
            TSf2Riff* font = E.OverrideFonts.Find(name, known);
            if (!known) {
                // Opened by the loader thread; the caller tries again once it is.
                E.Loader.RequestTask();
                Waiting = true;
                return nullptr;
            }
            if (font)
                file = font; // else unreadable: the default SoundFont answers
        }
    }
    // With no default SoundFont and no opened override font, the result is nullptr with Waiting
    // untouched, which LoadProgramOnce reads as NotFound.
    if (!file)
        return nullptr;
    RPresetData* pd = nullptr;
    file->GetRPresetData(b, p, false, false, pd, false);
    if (!pd) {
        static TLogRate rate; // a song may ask for a missing preset on every program change
        LogRtFmtLimited(rate, "GetRPreset? %d:%d", b, p);
    }
    return pd;
}

} // namespace velotone
