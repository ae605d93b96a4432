#pragma once
// Sections and keys of the settings file "Velotone.ini". The spellings are part of the file
// format (including "Max polpyphony" and "Reveeerb"): existing files use them.

#include <string_view>

namespace velotone::inikeys {

inline constexpr std::string_view IniBaseName = "Velotone.ini";

inline constexpr std::string_view Options = "Options";
inline constexpr std::string_view MidiInputPort = "MidiInputPort0";
inline constexpr std::string_view ASIOOutputPort = "ASIOOutputPort";
inline constexpr std::string_view UseASIO = "Use ASIO";
inline constexpr std::string_view AudioOutputPort = "AudioOutputPort";
inline constexpr std::string_view PreloadSf2 = "Preload SF2";
inline constexpr std::string_view OutputVolume = "Output volume adjustment";
inline constexpr std::string_view LVolLevel = "LVolLevel";
inline constexpr std::string_view RVolLevel = "RVolLevel";
inline constexpr std::string_view StartUp = "Start up";
inline constexpr std::string_view FormLeft = "Form left";
inline constexpr std::string_view FormTop = "Form top";
inline constexpr std::string_view MaxPolyphony = "Max polpyphony";
inline constexpr std::string_view NumBuffers = "Num buffers";
inline constexpr std::string_view SmallBufferSize = "Small Buffer Size";
inline constexpr std::string_view BankSelector = "Bank selector";
inline constexpr std::string_view TurnOffOverlapping = "Turn off overlapping notes";
inline constexpr std::string_view MaxNoteLength = "Maximum note length";
inline constexpr std::string_view ThreadPriority = "Thread priority level";
inline constexpr std::string_view Running = "Running";
// Of our own: 1 or 2 threads render the voices (taken at the next start of the output).
inline constexpr std::string_view RenderThreads = "Render threads";
// Our own: connect the JACK outputs to the system's playback ports when they open.
inline constexpr std::string_view JackAutoConnect = "JACK auto connect";
// Our own: connect hardware MIDI sources (keyboards) to our MIDI input as they appear.
inline constexpr std::string_view MidiAutoConnect = "Auto connect MIDI";

inline constexpr std::string_view Files = "Files";
inline constexpr std::string_view DefaultSoundFont = "Default SoundFont";
inline constexpr std::string_view LastVersionCheck = "Last version check";
inline constexpr std::string_view CurrentVersion = "Current version";

inline constexpr std::string_view Reverb = "Reveeerb";
inline constexpr std::string_view RoomSize = "Room size";
inline constexpr std::string_view RoomWidth = "Room width";
inline constexpr std::string_view Amount = "Amount";
inline constexpr std::string_view State = "State";

} // namespace velotone::inikeys
