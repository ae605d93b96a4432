#pragma once
// Command line of velotone-render.

#include <optional>
#include <string>
#include <vector>

namespace velotone {

struct TRenderOptions {
    double Seconds = 0.0; // length of the rendered audio
    std::string OutputFile; // the WAV file to write
};

// Parses Args (without the program name). On an error returns nothing and sets Error to a
// one-line reason.
std::optional<TRenderOptions> ParseRenderOptions(const std::vector<std::string>& Args, std::string& Error);

inline constexpr const char* RenderUsage = "usage: velotone-render --seconds N -o OUT.wav";

} // namespace velotone
