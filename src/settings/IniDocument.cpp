/*
 * Parses settings-file bytes into a list of lines and edits them in place. TIniParser splits
 * incoming chunks at '\n', enforces the line, document and input limits, and appends each finished
 * line with its own line end. Lookups rescan the lines from the top through Classify, so no index
 * has to be kept in step with edits. Writers rewrite or insert single lines, and Serialize joins
 * text and line ends back, so untouched lines come out as they went in.
 */
#include "settings/IniDocument.h"

#include <algorithm>
#include <string>

#include "settings/IniValues.h"

namespace velotone {

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

enum class TLineKind { Other, Section, Key };

struct TLineView {
    TLineKind Kind = TLineKind::Other;
    std::string_view Name; // section name or key
    std::string_view Value;
};

// Reduces one stored line to its kind, name and value; anything unrecognised is Other. Example: '
// [ Drums ] x' gives Section 'Drums', because text after ']' is ignored, and 'Gain = 3 ; c' gives
// Key 'Gain' with value '3 ; c', because a trailing comment is not stripped.
TLineView Classify(std::string_view Text)
{
    std::string_view t = TrimIniSpace(Text);
    if (t.empty() || t.front() == ';' || t.front() == '#')
        return {};
    if (t.front() == '[') {
        size_t close = t.find(']');
        if (close == std::string_view::npos)
            return {};
        return { TLineKind::Section, TrimIniSpace(t.substr(1, close - 1)), {} };
    }
    size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return {};
    std::string_view key = TrimIniSpace(t.substr(0, eq));
    if (key.empty())
        return {};
    std::string_view value = t.substr(eq + 1);
    // The value stops at the first NUL byte; when there is none, find gives npos and substr keeps
    // the whole value.
    value = value.substr(0, value.find('\0'));
    return { TLineKind::Key, key, TrimIniSpace(value) };
}

// Memory a kept line costs, so that a flood of empty lines is bounded like a few long ones.
size_t LineCost(size_t TextBytes)
{
    // Adds two line-end bytes and two string objects per line, so an empty line still costs 66
    // bytes where std::string is 32 bytes.
    return TextBytes + 2 + 2 * sizeof(std::string);
}

bool HasLineBreakOrNul(std::string_view Text)
{
    return Text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool ValidName(std::string_view Name)
{
    return !Name.empty() && TrimIniSpace(Name) == Name && !HasLineBreakOrNul(Name);
}

bool ValidSection(std::string_view Section)
{
    return ValidName(Section) && Section.find(']') == std::string_view::npos;
}

bool ValidKey(std::string_view Key)
{
    // A key starting with '[', ';' or '#' would read back as a section header or a comment, so it
    // is refused.
    return ValidName(Key) && Key.find('=') == std::string_view::npos && Key.front() != '['
        && Key.front() != ';' && Key.front() != '#';
}

} // namespace

TIniDocument TIniDocument::Parse(std::string_view Bytes)
{
    TIniParser parser;
    parser.Feed(Bytes);
    return parser.Finish();
}

std::string TIniDocument::Serialize() const
{
    size_t size = HasBom ? Utf8Bom.size() : 0;
    for (const TLine& line : Lines)
        size += line.Text.size() + line.Eol.size();
    std::string out;
    out.reserve(size);
    if (HasBom)
        out += Utf8Bom;
    for (const TLine& line : Lines) {
        out += line.Text;
        out += line.Eol;
    }
    return out;
}

std::optional<size_t> TIniDocument::FindKeyLine(std::string_view Section, std::string_view Key) const
{
    bool inSection = false;
    // A section header switches inSection on or off, so keys above the first header never match
    // and a repeated section matches again in its later blocks; the first match in file order is
    // returned.
    for (size_t i = 0; i < Lines.size(); ++i) {
        TLineView view = Classify(Lines[i].Text);
        if (view.Kind == TLineKind::Section)
            inSection = EqualsNoCase(view.Name, Section);
        else if (view.Kind == TLineKind::Key && inSection && EqualsNoCase(view.Name, Key))
            return i;
    }
    return std::nullopt;
}

std::optional<std::string_view> TIniDocument::Find(std::string_view Section, std::string_view Key) const
{
    auto line = FindKeyLine(Section, Key);
    if (!line)
        return std::nullopt;
    return Classify(Lines[*line].Text).Value;
}

bool TIniDocument::SectionExists(std::string_view Section) const
{
    return std::any_of(Lines.begin(), Lines.end(), [&](const TLine& line) {
        TLineView view = Classify(line.Text);
        return view.Kind == TLineKind::Section && EqualsNoCase(view.Name, Section);
    });
}

std::string TIniDocument::ReadString(
    std::string_view Section, std::string_view Key, std::string_view Default) const
{
    auto value = Find(Section, Key);
    return std::string(value ? *value : Default);
}

int TIniDocument::ReadInteger(std::string_view Section, std::string_view Key, int Default) const
{
    auto value = Find(Section, Key);
    if (!value)
        return Default;
    return ParseIniInteger(*value).value_or(Default);
}

bool TIniDocument::ReadBool(std::string_view Section, std::string_view Key, bool Default) const
{
    // Default is passed as 1 or 0, so a missing or non-integer value turns back into Default, and
    // any integer is compared with zero: '2' reads as true.
    return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

std::optional<std::chrono::year_month_day> TIniDocument::ReadDate(
    std::string_view Section, std::string_view Key) const
{
    auto value = Find(Section, Key);
    if (!value)
        return std::nullopt;
    return ParseIniDate(*value);
}

std::string_view TIniDocument::NewlineStyle() const
{
    // The first line end found sets the style, so lines added to a CRLF file also end in CRLF; a
    // document with no line end at all uses '\n'.
    for (const TLine& line : Lines) {
        if (!line.Eol.empty())
            return line.Eol;
    }
    return "\n";
}

void TIniDocument::InsertLine(size_t Pos, std::string Text)
{
    std::string eol(NewlineStyle());
    // A last line without a line end gets one first; otherwise the inserted text would join it
    // when serialized.
    if (Pos > 0 && Lines[Pos - 1].Eol.empty())
        Lines[Pos - 1].Eol = eol;
    Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(Pos), TLine { std::move(Text), eol });
}

bool TIniDocument::WriteString(std::string_view Section, std::string_view Key, std::string_view Value)
{
    if (!ValidSection(Section) || !ValidKey(Key) || HasLineBreakOrNul(Value))
        return false;
    if (auto line = FindKeyLine(Section, Key)) {
        // Keep the key as the file spells it.
        std::string text(Classify(Lines[*line].Text).Name);
        text += '=';
        text += Value;
        // The rewritten line drops the indentation and the blanks around '=': '  Gain = 3' becomes
        // 'Gain=5'.
        Lines[*line].Text = std::move(text);
        return true;
    }
    std::string text(Key);
    text += '=';
    text += Value;

    // A new key goes after the last key of the section's first block.
    std::optional<size_t> insertAt;
    bool inFirstBlock = false;
    // insertAt moves past each key line of the first matching block, so comments and blank lines
    // after its last key stay below the new key. A block without keys gets the key right after its
    // header. The next header ends the scan.
    for (size_t i = 0; i < Lines.size(); ++i) {
        TLineView view = Classify(Lines[i].Text);
        if (view.Kind == TLineKind::Section) {
            if (inFirstBlock)
                break;
            if (EqualsNoCase(view.Name, Section)) {
                inFirstBlock = true;
                insertAt = i + 1;
            }
        } else if (view.Kind == TLineKind::Key && inFirstBlock) {
            insertAt = i + 1;
        }
    }
    if (insertAt) {
        InsertLine(*insertAt, std::move(text));
        return true;
    }
    // A new section goes at the end, after a blank line that separates it from the one above.
    if (!Lines.empty() && !TrimIniSpace(Lines.back().Text).empty())
        InsertLine(Lines.size(), {});
    InsertLine(Lines.size(), "[" + std::string(Section) + "]");
    InsertLine(Lines.size(), std::move(text));
    return true;
}

bool TIniDocument::WriteInteger(std::string_view Section, std::string_view Key, int Value)
{
    return WriteString(Section, Key, std::to_string(Value));
}

bool TIniDocument::WriteBool(std::string_view Section, std::string_view Key, bool Value)
{
    return WriteString(Section, Key, Value ? "1" : "0");
}

bool TIniDocument::WriteDate(
    std::string_view Section, std::string_view Key, std::chrono::year_month_day Value)
{
    if (!Value.ok())
        return false;
    return WriteString(Section, Key, FormatIniDate(Value));
}

void TIniDocument::EraseSection(std::string_view Section)
{
    std::vector<TLine> kept;
    kept.reserve(Lines.size());
    bool inSection = false;
    // Lines above the first header are always kept. Every block of Section is removed, including
    // the comments and blank lines inside it, up to the next header of another section.
    for (TLine& line : Lines) {
        TLineView view = Classify(line.Text);
        if (view.Kind == TLineKind::Section)
            inSection = EqualsNoCase(view.Name, Section);
        if (!inSection)
            kept.push_back(std::move(line));
    }
    Lines = std::move(kept);
}

void TIniParser::EndLine(bool HadNewline)
{
    // The tail of an overlong line is discarded here together with its newline, so the line leaves
    // no entry at all.
    if (SkippingLongLine) {
        SkippingLongLine = false;
        Pending.clear();
        return;
    }
    TIniDocument::TLine line;
    if (HadNewline) {
        // Only a '\r' directly before '\n' counts as part of the line end; any other '\r' stays in
        // the text.
        if (!Pending.empty() && Pending.back() == '\r') {
            Pending.pop_back();
            line.Eol = "\r\n";
        } else {
            line.Eol = "\n";
        }
    }
    // The byte-order mark is looked for only on the first line and is kept as a flag, so Serialize
    // writes it back.
    if (AtStart && Pending.starts_with(Utf8Bom)) {
        Doc.HasBom = true;
        Pending.erase(0, Utf8Bom.size());
    }
    AtStart = false;
    Kept += LineCost(Pending.size());
    line.Text = std::move(Pending);
    Pending = std::string();
    Doc.Lines.push_back(std::move(line));
}

void TIniParser::Feed(std::string_view Chunk)
{
    if (Doc.WasTruncated)
        return;
    // Written as a subtraction because Total never exceeds MaxIniFileBytes, so it cannot overflow.
    // With 10 bytes left, a 64 KiB chunk is cut to 10 bytes and the document is marked truncated.
    if (Chunk.size() > MaxIniFileBytes - Total) {
        Chunk = Chunk.substr(0, MaxIniFileBytes - Total);
        Doc.WasTruncated = true;
    }
    Total += Chunk.size();
    while (!Chunk.empty()) {
        size_t newline = Chunk.find('\n');
        // part runs to the newline or, when there is none, to the end of the chunk; an unfinished
        // line waits in Pending for the next chunk.
        std::string_view part = Chunk.substr(0, newline);
        if (!SkippingLongLine) {
            if (Pending.size() + part.size() > MaxIniLineBytes) {
                SkippingLongLine = true;
                // Counted once per line: later parts see SkippingLongLine and are dropped until
                // the newline arrives.
                ++Doc.Skipped;
                Pending = std::string(); // give the memory back
            } else if (Kept + LineCost(Pending.size() + part.size()) > MaxIniDocumentBytes) {
                // The partial line stays in Pending, and Finish drops it because the document is
                // now truncated.
                Doc.WasTruncated = true;
                return;
            } else {
                Pending += part;
            }
        }
        if (newline == std::string_view::npos)
            break;
        EndLine(true);
        Chunk.remove_prefix(newline + 1);
    }
}

TIniDocument TIniParser::Finish()
{
    // A truncated document drops its unfinished last line: it was cut, not ended.
    if (!Doc.WasTruncated && (!Pending.empty() || SkippingLongLine))
        EndLine(false);
    return std::move(Doc);
}

} // namespace velotone
