#include "RenderOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace velotone {

std::optional<TRenderOptions> ParseRenderOptions(const std::vector<std::string>& Args, std::string& Error)
{
    TRenderOptions options;
    bool haveSeconds = false;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        const bool takesValue = arg == "--seconds" || arg == "-o" || arg == "--output";
        if (!takesValue) {
            Error = "unknown option " + arg;
            return std::nullopt;
        }
        if (i + 1 >= Args.size()) {
            Error = arg + " needs a value";
            return std::nullopt;
        }
        const std::string& value = Args[++i];
        if (arg == "--seconds") {
            char* end = nullptr;
            errno = 0;
            const double seconds = std::strtod(value.c_str(), &end);
            // At most a day of audio: the frame count stays far inside 64 bits.
            if (end == value.c_str() || *end != '\0' || errno != 0 || !std::isfinite(seconds)
                || seconds <= 0.0 || seconds > 86400.0) {
                Error = "--seconds wants a number of seconds above 0 (at most 86400), not " + value;
                return std::nullopt;
            }
            options.Seconds = seconds;
            haveSeconds = true;
        } else {
            options.OutputFile = value;
        }
    }
    if (!haveSeconds || options.OutputFile.empty()) {
        Error = "both --seconds and -o are required";
        return std::nullopt;
    }
    return options;
}

} // namespace velotone
