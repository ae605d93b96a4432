#pragma once
// Command line of velotone-render.

#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"

namespace velotone {

struct TRenderOptions {
    std::string SongFile; // the Standard MIDI File to play
    std::string OutputFile; // the WAV file to write
    std::string SoundFontFile; // -f; empty: the settings file's default, else the system's
    std::string SettingsFile; // --settings: engine settings, default SoundFont and override table
    bool NoReverb = false; // --no-reverb wins over the settings file
    int BlockMs = 15; // one of SmallBufferMs
    double Seconds = 0.0; // --seconds: at most this much audio; 0 = until the song has ended
    int Threads = 0; // --threads 1|2: rendering threads; 0 = two where the machine has two cores
    bool FrameTiming = false; // --frame-timing: each event at the start of the sample frame it falls in
    bool Verbose = false; // diagnostic lines on standard error
    bool Help = false; // -h, --help
    bool Version = false; // --version
};

// Parses Args (without the program name). An error's text is a one-line reason.
TResult<TRenderOptions> ParseRenderOptions(const std::vector<std::string>& Args);

inline constexpr const char* RenderUsage
    = "Usage: velotone-render SONG.mid -o OUT.wav [-f SOUNDFONT] [--settings INI] [OPTION]...\n"
      "   or: velotone-render --help | --version";

// The --help text after the usage lines: what it does, every option and the exit codes.
inline constexpr const char* RenderHelp
    = "\n"
      "Plays a Standard MIDI File through the synthesizer's render cycle (the same blocks and MIDI\n"
      "timing as live input) and writes 44.1 kHz 16-bit stereo WAV, as fast as the machine allows\n"
      "and with the same samples every time.\n"
      "\n"
      "  -o, --output OUT.wav     the WAV file to write (required); a failed or interrupted\n"
      "                           render leaves no file\n"
      "  -f, --soundfont FILE     the default SoundFont; without it the one of --settings, else\n"
      "                           /usr/share/sounds/sf2/default-GM.sf2, else GMSTOCK.SF2 in the\n"
      "                           current folder\n"
      "  --settings INI           take the engine settings (volumes, polyphony, bank selector,\n"
      "                           note rules, reverb), the default SoundFont and the override\n"
      "                           table from this settings file\n"
      "  --no-reverb              render without reverb, whatever the settings file says\n"
      "  --block-ms MS            block length: 10, 12, 15 (default), 20 or 30 ms\n"
      "  --seconds N              stop after N seconds of audio (at most 86400); default: until\n"
      "                           the song has ended and its voices have faded\n"
      "  --threads 1|2            rendering threads; default: two where the machine has two cores\n"
      "  --frame-timing           time each event at the start of the 44.1 kHz sample frame it\n"
      "                           falls in, as a sequencer hands events to a plugin\n"
      "  -v, --verbose            print the engine's diagnostic lines on standard error\n"
      "  -h, --help               print this text and exit\n"
      "  --version                print the version and exit\n"
      "\n"
      "Exit codes:\n"
      "  0   the WAV file was written\n"
      "  1   the engine did not start\n"
      "  2   unknown option or missing value\n"
      "  3   the song cannot be read\n"
      "  4   the SoundFont cannot be read\n"
      "  5   the WAV file cannot be written\n"
      "  6   the settings file cannot be read\n"
      "  130 interrupted (SIGINT or SIGTERM)\n";

} // namespace velotone
