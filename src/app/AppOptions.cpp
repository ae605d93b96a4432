/*
 * Turns the command-line arguments into TAppOptions, writes the run-only options over a TSettings,
 * and builds the help and version texts. ParseAppOptions reads the arguments left to right,
 * splitting "--name=value" at the first '=' or otherwise taking a value from the next argument.
 * The first bad argument stops parsing with an InvalidArgument failure and a one-line reason.
 * AppUsage appends one line for each entry of the exit-code table.
 */
#include "app/AppOptions.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "app/ExitCodes.h"
#include "common/ProgramVersion.h"

namespace velotone {

namespace {

// Requiring ptr == end rejects "3x" and the empty string, and Port >= 0 rejects "-1", which
// from_chars itself accepts; a value too large for int fails with result_out_of_range.
bool ParsePort(std::string_view Text, int& Port)
{
    const char* end = Text.data() + Text.size();
    auto [ptr, ec] = std::from_chars(Text.data(), end, Port);
    return ec == std::errc() && ptr == end && Port >= 0;
}

} // namespace

TResult<TAppOptions> ParseAppOptions(const std::vector<std::string>& Args)
{
    TAppOptions options;
    for (size_t i = 0; i < Args.size(); ++i) {
        std::string_view arg = Args[i];
        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        // Only arguments starting with "--" are split, so "-h=x" stays whole and ends up as an
        // unknown option; "--midi-port=2" gives the name "--midi-port" and the value "2".
        if (arg.starts_with("--")) {
            if (size_t eq = arg.find('='); eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                inlineValue = arg.substr(eq + 1);
            }
        }
        // The value of an option that takes one: after '=' or the next argument.
        auto value = [&]() -> std::optional<std::string_view> {
            if (inlineValue)
                return inlineValue;
            // Taking the next argument advances i past it, so in "--soundfont --headless" the text
            // "--headless" becomes the file name.
            if (i + 1 < Args.size())
                return std::string_view(Args[++i]);
            return std::nullopt;
        };
        const bool takesValue = name == "--midi-port" || name == "--soundfont";
        // A flag with an inline value, such as "--headless=1", fails here before any option is
        // applied.
        if (inlineValue && !takesValue) {
            return Fail(TErrorCode::InvalidArgument, "option " + std::string(name) + " takes no value");
        }

        if (name == "--headless") {
            options.Headless = true;
        } else if (name == "--list-ports") {
            options.ListPorts = true;
        } else if (name == "--help" || name == "-h") {
            options.Help = true;
        } else if (name == "--version") {
            options.Version = true;
        } else if (name == "--jack") {
            options.Jack = true;
        } else if (name == "--pipewire") {
            options.PipeWire = true;
        } else if (name == "--midi-port") {
            auto text = value();
            int port = 0;
            if (!text || !ParsePort(*text, port)) {
                return Fail(TErrorCode::InvalidArgument,
                    "--midi-port needs a MIDI input number (0, 1, ...; see --list-ports)");
            }
            // A repeated --midi-port or --soundfont keeps the last value given.
            options.MidiPort = port;
        } else if (name == "--soundfont") {
            auto text = value();
            if (!text || text->empty()) {
                return Fail(TErrorCode::InvalidArgument, "--soundfont needs a SoundFont file");
            }
            options.SoundFont = std::string(*text);
        } else {
            // Anything not matched above fails here, including a bare argument that is not an
            // option.
            return Fail(TErrorCode::InvalidArgument, "unknown option: " + std::string(arg));
        }
    }
    // Checked after the loop, so the two options conflict in whichever order they appear.
    if (options.Jack && options.PipeWire) {
        return Fail(TErrorCode::InvalidArgument, "--jack and --pipewire exclude each other");
    }
    return options;
}

void ApplyRunOptions(const TAppOptions& Options, TSettings& Settings)
{
    // Only a port given on the command line replaces the setting; its range against the input list
    // is not checked here.
    if (Options.MidiPort)
        Settings.MidiInputPort = *Options.MidiPort;
    // The callback drivers' fixed indices: 0 JACK, 1 PipeWire.
    if (Options.Jack || Options.PipeWire) {
        // The parser never lets both flags through, so PipeWire gives index 1 and JACK gives index
        // 0.
        Settings.ASIOOutputPort = Options.PipeWire ? 1 : 0;
        Settings.UseCallbackOutput = true;
    }
}

std::string AppUsage()
{
    std::string text
        = "Usage: velotone [--headless] [--midi-port N] [--soundfont FILE] [--jack | --pipewire]\n"
          "   or: velotone --list-ports | --help | --version\n"
          "\n"
          "Plays what arrives on one MIDI input with the default SoundFont until SIGINT or\n"
          "SIGTERM. Settings come from Velotone.ini (program folder, else\n"
          "$XDG_CONFIG_HOME/Orvalis) and are written back at exit.\n"
          "\n"
          "  --headless        play without a window (without this option the program\n"
          "                    opens its window and tray icon)\n"
          "  --midi-port N     use MIDI input N of --list-ports for this run\n"
          "  --soundfont FILE  use FILE as the default SoundFont for this run\n"
          "  --jack            play through JACK (callback mode) for this run\n"
          "  --pipewire        play through PipeWire (callback mode) for this run\n"
          "  --list-ports      print the MIDI inputs and audio outputs and exit\n"
          "  --help, -h        print this text and exit\n"
          "  --version         print the version and exit\n"
          "\n"
          "Options given here are not saved in the settings file.\n"
          "\n"
          "Exit codes:\n";
    for (const RExitCodeEntry& e : ExitCodeTable()) {
        char line[128];
        // "%-3d" pads the code to three columns, so code 2 prints as "  2   " followed by its
        // meaning; a line longer than 127 characters is cut by snprintf.
        std::snprintf(line, sizeof line, "  %-3d %s\n", e.Code, e.Meaning);
        text += line;
    }
    return text;
}

std::string AppVersionLine()
{
    return "velotone " + ProgramVersionText() + "\n";
}

} // namespace velotone
