#pragma once
// A one-line progress bar redrawn in place on a terminal: "[#####.....]  50%  12.0/24.0 s".

#include <cstdio>

namespace velotone {

class TProgressBar {
public:
    explicit TProgressBar(std::FILE* Terminal)
        : Out(Terminal)
    {
    }
    // Redraws the line for Position of Total (same unit; ms here).
    void Show(double PositionMs, double TotalMs);
    // Ends the line, when one was drawn.
    void Finish();

private:
    std::FILE* Out;
    bool Drawn = false;
};

} // namespace velotone
