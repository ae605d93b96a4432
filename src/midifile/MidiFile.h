#pragma once
// A Standard MIDI File read into one time-ordered list of short messages, ready to be
// played into the engine's MIDI input as a device would deliver them.
//
// Formats 0 and 1 are merged into one list; in format 1 the tempo changes of every track
// form one tempo map. Format 2 plays its tracks one after another, each with its own tempo
// map. A file that is a RIFF "RMID" wrapper is unwrapped. Divisions in ticks per quarter
// note and SMPTE divisions (24, 25, 29.97 and 30 frames per second) are both understood.
//
// Reading is strict about structure and lenient about style:
// - refused: a file that is not MIDI, a track or event cut short (including a last track
//   that ends early: the song would stop in the middle), fewer tracks than the header
//   announces, a variable-length number longer than 4 bytes, running status with no
//   previous status, a data byte with its high bit set, a song too long to time;
// - accepted: chunks of unknown type (skipped), extra MTrk chunks beyond the announced
//   count and trailing bytes (ignored), a track without an end-of-track event (its chunk
//   length ends it), format 0 with several tracks (merged), running status across meta
//   and system exclusive events, system common bytes inside a track (skipped).
// A refused file leaves no events behind: the result is complete or empty.
//
// Thread: any, one object per thread. Not for the render path (allocates).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/Result.h"

namespace velotone {

struct RMidiFileEvent {
    double TimeMs; // from the start of the song, exact up to the precision of a double
    uint8_t Status; // full status byte 0x80..0xEF
    uint8_t Data1;
    uint8_t Data2; // 0 for program change and channel pressure
    uint16_t Track; // index of the track it came from, counting from 0
};

class TMidiFile {
public:
    // Reads a file. A failure leaves no events; its text is "<path>: <reason>" (Io when the
    // file cannot be read, BadFormat when it was refused).
    TStatus LoadFromFile(const std::filesystem::path& Path);
    // Reads a file image. A failure (BadFormat) leaves no events; its text is the reason
    // (track numbers in it count from 1, offsets are byte offsets in Bytes).
    TStatus LoadFromMemory(std::span<const uint8_t> Bytes);

    bool Loaded() const { return IsLoaded; }

    // Channel messages in time order; simultaneous ones in track order, then file order.
    const std::vector<RMidiFileEvent>& Events() const { return EventList; }
    // Time of the last event of the song, end-of-track events included (they hold the
    // final bar), in milliseconds.
    double LengthMs() const { return SongLengthMs; }

    int Format() const { return FileFormat; }
    int TrackCount() const { return Tracks; }
    // The raw division word of the header: ticks per quarter note, or with the high bit
    // set the negative SMPTE frame rate and ticks per frame.
    uint16_t Division() const { return DivisionWord; }

private:
    void Clear();
    // Leaves no events and keeps Text as the reason; false.
    bool Refuse(std::string Text);
    std::string TakeErrorText();
    bool ReadImage(std::span<const uint8_t> Bytes);
    bool ParseSmf(std::span<const uint8_t> Bytes, size_t BaseOffset);

    std::vector<RMidiFileEvent> EventList;
    std::string ErrorText; // the reason of the last refusal, until it is taken
    double SongLengthMs = 0.0;
    int FileFormat = 0;
    int Tracks = 0;
    uint16_t DivisionWord = 0;
    bool IsLoaded = false;
};

} // namespace velotone
