/*
 * Turns the command-line words into TRenderOptions in one left-to-right pass. Flags set a boolean,
 * each option TakesValue names uses up the next word, and any other word is the song. Help and
 * version return at once, so the song and the output are not required with them. Every other
 * failure returns InvalidArgument with a message naming the word at fault.
 */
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
    // strtod skips leading white space, so " 2" is accepted, while "2s" is refused because end
    // must reach the terminator.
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
    // Compares the exact decimal text with each offered size, so "020" or "20.0" is refused even
    // where 20 is offered.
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
    // Must match the branches after the value is taken: a name listed here but not handled below
    // falls to the last else and becomes the settings file.
    static const char* const withValue[]
        = { "-o", "--output", "-f", "--soundfont", "--settings", "--block-ms", "--seconds", "--threads" };
    return std::find(std::begin(withValue), std::end(withValue), Arg) != std::end(withValue);
}

} // namespace

TResult<TRenderOptions> ParseRenderOptions(const std::vector<std::string>& Args)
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
        if (arg == "--frame-timing") {
            options.FrameTiming = true;
            continue;
        }
        if (arg == "-v" || arg == "--verbose") {
            options.Verbose = true;
            continue;
        }
        if (!TakesValue(arg)) {
            // A lone "-" is not an option, so it is taken as the song's name.
            if (arg.size() > 1 && arg[0] == '-') {
                return Fail(TErrorCode::InvalidArgument, "unknown option " + arg);
            }
            if (!options.SongFile.empty()) {
                return Fail(TErrorCode::InvalidArgument, "only one song, not also " + arg);
            }
            options.SongFile = arg;
            continue;
        }
        // An option as the last word has no value to take.
        if (i + 1 >= Args.size()) {
            return Fail(TErrorCode::InvalidArgument, arg + " needs a value");
        }
        // The value is taken whatever it looks like, so "-o -x" writes to "-x" and the loop never
        // reads "-x" as an option.
        const std::string& value = Args[++i];
        if (arg == "--seconds") {
            if (!ParseSeconds(value, options.Seconds)) {
                return Fail(TErrorCode::InvalidArgument,
                    "--seconds wants a number of seconds above 0 (at most 86400), not " + value);
            }
        } else if (arg == "--threads") {
            if (value != "1" && value != "2") {
                return Fail(TErrorCode::InvalidArgument, "--threads wants 1 or 2, not " + value);
            }
            // The value is "1" or "2" here, so its digit minus '0' gives 1 or 2.
            options.Threads = value[0] - '0';
        } else if (arg == "--block-ms") {
            if (!ParseBlockMs(value, options.BlockMs)) {
                return Fail(
                    TErrorCode::InvalidArgument, "--block-ms wants 10, 12, 15, 20 or 30, not " + value);
            }
        } else if (value.empty()) {
            return Fail(TErrorCode::InvalidArgument, arg + " needs a file name");
        } else if (arg == "-o" || arg == "--output") {
            // A repeated option replaces the earlier value; only a second song is an error.
            options.OutputFile = value;
        } else if (arg == "-f" || arg == "--soundfont") {
            options.SoundFontFile = value;
        } else {
            options.SettingsFile = value;
        }
    }
    // Checked after the loop, because the song and -o may come in any order.
    if (options.SongFile.empty() || options.OutputFile.empty()) {
        return Fail(TErrorCode::InvalidArgument, "a song and -o OUT.wav are required");
    }
    return options;
}

} // namespace velotone
