#pragma once
// Where the engine leaves notices for the main window (volume, preset and reset of a channel).

#include "engine/DisplayHandoff.h"
#include "engine/EngineState.h"

namespace velotone {

// The hand-off of the render object, or nullptr while none exists (the notices are then
// dropped: the window reads the whole channel state when it is shown).
inline TDisplayHandoff* EngineNotices(TEngine& E) noexcept
{
    return E.Notices.load(std::memory_order_acquire);
}

} // namespace velotone
