#pragma once
// The text of one settings (INI) file, line by line, with the Windows profile rules for
// finding a value:
// - "[Name]" starts a section; "Key=Value" lines belong to the section above them; lines before
//   the first section, comments (';' or '#'), blank lines and lines without '=' hold no value.
// - Section and key names match without regard to ASCII case; blanks around names and values
//   are not part of them. A value is used as written: surrounding quotes are kept, because the
//   override entries give quotes a meaning inside the value. A value ends at a NUL byte.
// - A section may appear more than once; its blocks count as one section, and the first line
//   in file order that holds a key wins (writes change that same line, new keys go into the
//   first block). Erasing a section removes every block of it.
// - Every line that is not changed is kept byte for byte (comments, unknown sections and keys,
//   line ends, a UTF-8 byte-order mark), so rewriting one key keeps the rest of the file.
// Hostile files are bounded: a line longer than MaxIniLineBytes is left out (it cannot be a
// setting, and keeping it would hold absurd amounts of memory), and a rewrite drops it. Reading
// stops when the kept lines would cost more than MaxIniDocumentBytes or after MaxIniFileBytes
// of input; such a truncated document may not replace its file, so nothing is lost.
// Thread: one thread per object; the class itself does no I/O (TIniFile does).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velotone {

inline constexpr size_t MaxIniLineBytes = size_t(1) << 20;
inline constexpr size_t MaxIniDocumentBytes = size_t(16) << 20;
inline constexpr size_t MaxIniFileBytes = size_t(256) << 20;

class TIniDocument {
public:
    static TIniDocument Parse(std::string_view Bytes);
    std::string Serialize() const;

    // The value of Key in Section, or nothing when the key is absent.
    std::optional<std::string_view> Find(std::string_view Section, std::string_view Key) const;
    bool SectionExists(std::string_view Section) const;

    // Absent keys give Default; a present key with an empty value reads as "".
    std::string ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const;
    // Absent keys and values that are not decimal integers give Default.
    int ReadInteger(std::string_view Section, std::string_view Key, int Default) const;
    // An integer: 0 is false, any other value true; anything else gives Default.
    bool ReadBool(std::string_view Section, std::string_view Key, bool Default) const;
    // Nothing when the key is absent or not a "yyyy-mm-dd" day.
    std::optional<std::chrono::year_month_day> ReadDate(std::string_view Section, std::string_view Key) const;

    // Writers return false and change nothing when a name or value cannot be stored in a line:
    // empty or blank-padded names, '=' in a key, ']' in a section name, a line break or NUL
    // anywhere. Leading and trailing blanks of a value are not read back.
    bool WriteString(std::string_view Section, std::string_view Key, std::string_view Value);
    bool WriteInteger(std::string_view Section, std::string_view Key, int Value);
    bool WriteBool(std::string_view Section, std::string_view Key, bool Value); // "1" / "0"
    bool WriteDate(std::string_view Section, std::string_view Key, std::chrono::year_month_day Value);
    void EraseSection(std::string_view Section);

    // Lines left out for being longer than MaxIniLineBytes.
    size_t SkippedLines() const { return Skipped; }
    // The source exceeded MaxIniDocumentBytes or MaxIniFileBytes; the rest of it was not read.
    bool Truncated() const { return WasTruncated; }
    // The file existed but could not be read; the document is empty.
    bool ReadFailed() const { return WasReadFailed; }
    // Whether writing this document over its file keeps everything the file held.
    bool CanReplaceFile() const { return !WasTruncated && !WasReadFailed; }
    void MarkReadFailed() { WasReadFailed = true; }

private:
    friend class TIniParser;
    struct TLine {
        std::string Text; // without its line end
        std::string Eol; // "\n", "\r\n", or "" for a last line without one
    };

    std::optional<size_t> FindKeyLine(std::string_view Section, std::string_view Key) const;
    std::string_view NewlineStyle() const;
    void InsertLine(size_t Pos, std::string Text);

    std::vector<TLine> Lines;
    bool HasBom = false;
    size_t Skipped = 0;
    bool WasTruncated = false;
    bool WasReadFailed = false;
};

// Builds a TIniDocument from bytes that arrive in chunks, holding at most one line of
// MaxIniLineBytes beyond the lines kept, so an absurd line is never held whole.
class TIniParser {
public:
    void Feed(std::string_view Chunk);
    // False once the document limit is reached: further input is ignored.
    bool WantsMore() const { return !Doc.WasTruncated; }
    TIniDocument Finish();

private:
    void EndLine(bool HadNewline);

    TIniDocument Doc;
    std::string Pending;
    bool SkippingLongLine = false;
    bool AtStart = true;
    size_t Total = 0; // bytes fed
    size_t Kept = 0; // cost of the lines kept
};

} // namespace velotone
