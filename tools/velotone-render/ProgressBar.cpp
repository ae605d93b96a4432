/*
 * Draws a 40-column bar after a carriage return, so each Show overwrites the one before; Finish
 * ends the line only when a Show came first.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <string>

namespace velotone {

void TProgressBar::Show(double PositionMs, double TotalMs)
{
    constexpr int Width = 40;
    // A total of 0 or less shows a full bar; 12000 of 24000 ms gives 0.5 and 20 '#'.
    const double part = TotalMs > 0.0 ? std::clamp(PositionMs / TotalMs, 0.0, 1.0) : 1.0;
    const int filled = static_cast<int>(part * Width);
    const std::string bar = std::string(static_cast<size_t>(filled), '#')
        + std::string(static_cast<size_t>(Width - filled), '.');
    std::fprintf(Out, "\r[%s] %3d%%  %.1f/%.1f s", bar.c_str(), static_cast<int>(part * 100.0),
        std::min(PositionMs, TotalMs) / 1000.0, TotalMs / 1000.0);
    std::fflush(Out);
    Drawn = true;
}

void TProgressBar::Finish()
{
    if (!Drawn)
        return;
    std::fputc('\n', Out);
    std::fflush(Out);
    Drawn = false;
}

} // namespace velotone
