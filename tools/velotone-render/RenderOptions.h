#pragma once
// Command line of velotone-render.

#include <optional>
#include <string>
#include <vector>

namespace velotone {

struct TRenderOptions {
    std::string SongFile; // the Standard MIDI File to play
    std::string OutputFile; // the WAV file to write
    std::string SoundFontFile; // -f; empty: the settings file's default, else the system's
    std::string SettingsFile; // --settings: reverb, default SoundFont and override table
    bool NoReverb = false; // --no-reverb wins over the settings file
    int BlockMs = 15; // one of SmallBufferMs
    double Seconds = 0.0; // --seconds: at most this much audio; 0 = until the song has ended
    int Threads = 0; // --threads 1|2: rendering threads; 0 = two where the machine has two cores
    bool Verbose = false; // diagnostic lines on standard error
    bool Help = false;
};

// Parses Args (without the program name). On an error returns nothing and sets Error to a
// one-line reason.
std::optional<TRenderOptions> ParseRenderOptions(const std::vector<std::string>& Args, std::string& Error);

inline constexpr const char* RenderUsage
    = "usage: velotone-render SONG.mid -o OUT.wav [-f SOUNDFONT] [--no-reverb] [--block-ms 10|12|15|20|30]\n"
      "                      [--settings INI] [--seconds N] [--threads 1|2] [-v]";

} // namespace velotone
