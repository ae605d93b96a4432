// Placeholder until the channel controller code lands: ResetControllers writes the reset values
// of the controller records directly (snapped, so the first change after a reset is immediate),
// and LoadChannelProgram finds nothing. Replace both with the real implementation.
#include "engine/Controllers.h"

namespace velotone {
namespace {

void SnapSmooth(RSmoothParam& P, uint8_t Value7, float Value)
{
    P.Snap = true;
    P.Ramping = false;
    P.Target = Value7;
    P.Value = Value;
}

void SnapPan(RPanParam& P, uint8_t Value7)
{
    P.Snap = true;
    P.Ramping = false;
    P.Target = Value7;
    P.Pos = (static_cast<float>(Value7) - 64.0f) / 127.0f;
    P.Left = 0.5f - P.Pos;
    P.Right = 1.0f - P.Left;
}

} // namespace

void ResetControllers(TEngine& E, int Channel)
{
    const int first = Channel < 0 ? 0 : Channel;
    const int last = Channel < 0 ? NumChannels - 1 : Channel;
    for (int i = first; i <= last && i < NumChannels; ++i) {
        E.ChannelTable[i].Bank = i == PercussionChannel ? 128 : 0;
        SnapSmooth(E.ChExpression[i], 127, 1.0f);
        SnapSmooth(E.ChVolume[i], 127, 1.0f);
        SnapPan(E.ChPan[i], 64);
        SnapSmooth(E.ChModulation[i], 0, 0.0f);
        E.ChSustain[i] = false;
        E.ChRpnLsb[i] = 127;
        E.ChRpnMsb[i] = 127;
        E.ChNrpnMsb[i] = 0;
        E.ChNrpnLsb[i] = 0;
        E.ChBendScale[i] = 0.0244140625f; // 2 semitones
        E.ChPitchBend[i] = 0;
        for (auto& gain : E.ChKeyGain[i])
            gain = 1.0f;
    }
}

bool LoadChannelProgram(TEngine&, uint8_t, uint8_t)
{
    return false;
}

} // namespace velotone
