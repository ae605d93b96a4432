#pragma once
// A bounded cursor over the bytes of a MIDI file or one of its chunks. Every read checks
// the end first; a read that fails leaves the cursor where it was.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velotone {

class TSmfByteReader {
public:
    // BaseOffset is the position of Bytes[0] in the whole file, so offsets in messages
    // point into the file the user has.
    TSmfByteReader(std::span<const uint8_t> Bytes, size_t BaseOffset = 0)
        : Data(Bytes)
        , Base(BaseOffset)
    {
    }

    bool AtEnd() const { return Pos >= Data.size(); }
    size_t Remaining() const { return Data.size() - Pos; }
    // Position in the file of the next byte to be read.
    size_t Offset() const { return Base + Pos; }

    bool ReadByte(uint8_t& Value)
    {
        if (AtEnd()) {
            return false;
        }
        Value = Data[Pos++];
        return true;
    }

    bool Skip(size_t Count)
    {
        if (Count > Remaining()) {
            return false;
        }
        Pos += Count;
        return true;
    }

    // Takes the next Count bytes as a view; false when fewer remain.
    bool Take(size_t Count, std::span<const uint8_t>& Out)
    {
        if (Count > Remaining()) {
            return false;
        }
        Out = Data.subspan(Pos, Count);
        Pos += Count;
        return true;
    }

    bool ReadU16BE(uint16_t& Value)
    {
        if (Remaining() < 2) {
            return false;
        }
        Value = uint16_t((Data[Pos] << 8) | Data[Pos + 1]);
        Pos += 2;
        return true;
    }

    bool ReadU32BE(uint32_t& Value)
    {
        if (Remaining() < 4) {
            return false;
        }
        Value = (uint32_t(Data[Pos]) << 24) | (uint32_t(Data[Pos + 1]) << 16) | (uint32_t(Data[Pos + 2]) << 8)
            | uint32_t(Data[Pos + 3]);
        Pos += 4;
        return true;
    }

    bool ReadU32LE(uint32_t& Value)
    {
        if (Remaining() < 4) {
            return false;
        }
        Value = uint32_t(Data[Pos]) | (uint32_t(Data[Pos + 1]) << 8) | (uint32_t(Data[Pos + 2]) << 16)
            | (uint32_t(Data[Pos + 3]) << 24);
        Pos += 4;
        return true;
    }

    enum class TVarLen { Ok, Truncated, TooLong };

    // A variable-length quantity: seven bits per byte, high bit set on every byte but the
    // last, at most four bytes (so at most 0x0FFFFFFF).
    TVarLen ReadVarLen(uint32_t& Value)
    {
        uint32_t result = 0;
        for (size_t i = 0; i < 4; ++i) {
            if (Pos + i >= Data.size()) {
                return TVarLen::Truncated;
            }
            const uint8_t b = Data[Pos + i];
            result = (result << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) {
                Pos += i + 1;
                Value = result;
                return TVarLen::Ok;
            }
        }
        return TVarLen::TooLong;
    }

private:
    std::span<const uint8_t> Data;
    size_t Base;
    size_t Pos = 0;
};

} // namespace velotone
