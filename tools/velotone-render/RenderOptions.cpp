#include "RenderOptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "common/Settings.h"

namespace velotone {
namespace {

bool ParseSeconds(const std::string& Value, double& Seconds)
{
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(Value.c_str(), &end);
    // At most a day of audio: the frame count stays far inside 64 bits.
    if (end == Value.c_str() || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds <= 0.0
        || seconds > 86400.0)
        return false;
    Seconds = seconds;
    return true;
}

bool ParseBlockMs(const std::string& Value, int& Ms)
{
    for (int offered : SmallBufferMs) {
        if (Value == std::to_string(offered)) {
            Ms = offered;
            return true;
        }
    }
    return false;
}

bool TakesValue(const std::string& Arg)
{
    static const char* const withValue[]
        = { "-o", "--output", "-f", "--soundfont", "--settings", "--block-ms", "--seconds", "--threads" };
    return std::find(std::begin(withValue), std::end(withValue), Arg) != std::end(withValue);
}

} // namespace

std::optional<TRenderOptions> ParseRenderOptions(const std::vector<std::string>& Args, std::string& Error)
{
    TRenderOptions options;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        if (arg == "-h" || arg == "--help") {
            options.Help = true;
            return options;
        }
        if (arg == "--version") {
            options.Version = true;
            return options;
        }
        if (arg == "--no-reverb") {
            options.NoReverb = true;
            continue;
        }
        if (arg == "-v" || arg == "--verbose") {
            options.Verbose = true;
            continue;
        }
        if (!TakesValue(arg)) {
            if (arg.size() > 1 && arg[0] == '-') {
                Error = "unknown option " + arg;
                return std::nullopt;
            }
            if (!options.SongFile.empty()) {
                Error = "only one song, not also " + arg;
                return std::nullopt;
            }
            options.SongFile = arg;
            continue;
        }
        if (i + 1 >= Args.size()) {
            Error = arg + " needs a value";
            return std::nullopt;
        }
        const std::string& value = Args[++i];
        if (arg == "--seconds") {
            if (!ParseSeconds(value, options.Seconds)) {
                Error = "--seconds wants a number of seconds above 0 (at most 86400), not " + value;
                return std::nullopt;
            }
        } else if (arg == "--threads") {
            if (value != "1" && value != "2") {
                Error = "--threads wants 1 or 2, not " + value;
                return std::nullopt;
            }
            options.Threads = value[0] - '0';
        } else if (arg == "--block-ms") {
            if (!ParseBlockMs(value, options.BlockMs)) {
                Error = "--block-ms wants 10, 12, 15, 20 or 30, not " + value;
                return std::nullopt;
            }
        } else if (value.empty()) {
            Error = arg + " needs a file name";
            return std::nullopt;
        } else if (arg == "-o" || arg == "--output") {
            options.OutputFile = value;
        } else if (arg == "-f" || arg == "--soundfont") {
            options.SoundFontFile = value;
        } else {
            options.SettingsFile = value;
        }
    }
    if (options.SongFile.empty() || options.OutputFile.empty()) {
        Error = "a song and -o OUT.wav are required";
        return std::nullopt;
    }
    return options;
}

} // namespace velotone
