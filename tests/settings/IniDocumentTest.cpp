// The INI line rules: value forms, lookups, edits that keep the rest of the file, hostile input.

#include <string>

#include <gtest/gtest.h>

#include "settings/IniDocument.h"
#include "settings/IniValues.h"

namespace velotone {
namespace {

// Exercises the INI value parsers and TIniDocument: integer and date parsing, lookups that ignore
// case and fall back to typed defaults, which lines carry keys, and how repeated sections merge.
// It also covers exact byte round trips, where writes put new keys and sections, which names and
// values writes refuse, and the limits TIniParser applies while streaming. Documents come either
// from TIniDocument::Parse or from Feed calls followed by Finish, and Serialize shows exactly what
// a save would write.
TEST(IniValues, IntegersAreDecimalWithOptionalSignAndBlanksAround)
{
    struct Case {
        const char* Text;
        std::optional<int> Expected;
    };
    // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit in
    // int on its own. One past INT_MAX parses to no value rather than wrapping.
    const Case cases[] = {
        { "0", 0 },
        { "42", 42 },
        { "-7", -7 },
        { "+7", 7 },
        { "  12\t", 12 },
        { "007", 7 },
        { "2147483647", 2147483647 },
        { "-2147483648", -2147483647 - 1 },
        { "2147483648", std::nullopt },
        { "", std::nullopt },
        { "+", std::nullopt },
        { "-", std::nullopt },
        { "+-1", std::nullopt },
        { "--1", std::nullopt },
        { "1 2", std::nullopt },
        { "12 dB", std::nullopt },
        { "0x10", std::nullopt },
        { "1e3", std::nullopt },
        { "3.5", std::nullopt },
        { "abc", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseIniInteger(c.Text), c.Expected);
    }
}

TEST(IniValues, DatesRoundTripAsIsoDaysAndRejectOtherForms)
{
    using namespace std::chrono;
    const year_month_day days[] = { 2024y / February / 29d, 1999y / December / 31d, 2031y / January / 1d };
    for (auto day : days) {
        auto text = FormatIniDate(day);
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseIniDate(text), day);
    }
    // 2023-02-29 is rejected while 2024-02-29 round-trips, so dates are checked against the
    // calendar and not only by field ranges. Unpadded fields, two-digit years and other separators
    // are refused as well.
    for (const char* bad :
        { "2023-02-29", "2024-13-01", "24-01-01", "01/02/2024", "2024-1-1", "", "yyyy-mm-dd" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseIniDate(bad));
    }
}

TEST(IniDocument, FindsSectionsAndKeysWithoutRegardToCase)
{
    auto doc = TIniDocument::Parse("[Options]\nNum Buffers = 9 \n[FILES]\nDefault SoundFont=/sf/a b.sf2\n");
    // Blanks around key and value are dropped, so "Num Buffers = 9 " is found as "num buffers" and
    // reads 9, while the space inside the path value stays.
    EXPECT_EQ(doc.ReadInteger("options", "num buffers", 6), 9);
    EXPECT_EQ(doc.ReadString("Files", "default soundfont", ""), "/sf/a b.sf2");
    EXPECT_EQ(doc.ReadInteger("Options", "Missing", 6), 6);
    EXPECT_EQ(doc.ReadInteger("Nowhere", "Num buffers", 6), 6);
}

TEST(IniDocument, ReadsTypedValuesWithTheirDefaults)
{
    auto doc = TIniDocument::Parse("[S]\nbool2=2\nboolNo=0\nboolText=yes\nint=abc\nempty=\nquoted=\"a b\"\n"
                                   "date=2024-05-06\nbadDate=06.05.2024\n");
    // ReadBool goes through the integer parse: any nonzero integer is true, 0 is false, and text
    // such as "yes" gives the default, as the two calls on boolText show.
    EXPECT_TRUE(doc.ReadBool("S", "bool2", false));
    EXPECT_FALSE(doc.ReadBool("S", "boolNo", true));
    EXPECT_TRUE(doc.ReadBool("S", "boolText", true)); // not an integer: the default
    EXPECT_FALSE(doc.ReadBool("S", "boolText", false));
    EXPECT_EQ(doc.ReadInteger("S", "int", -3), -3);
    EXPECT_EQ(doc.ReadInteger("S", "empty", -3), -3);
    EXPECT_EQ(doc.ReadString("S", "empty", "dflt"), ""); // present but empty is not absent
    EXPECT_EQ(doc.ReadString("S", "quoted", ""), "\"a b\""); // quotes are part of the value
    using namespace std::chrono;
    // ReadDate returns an optional with no default, and a value in another form reads the same as
    // an absent key.
    EXPECT_EQ(doc.ReadDate("S", "date"), 2024y / May / 6d);
    EXPECT_FALSE(doc.ReadDate("S", "badDate"));
    EXPECT_FALSE(doc.ReadDate("S", "absent"));
}

TEST(IniDocument, LinesWithoutValuesHoldNothingAndDoNotDisturbTheirNeighbours)
{
    auto doc
        = TIniDocument::Parse("top=1\n[S]\njustakey\n=orphan\n; a=1\n# b=2\n[unterminated\nc=3\n[]\nd=4\n");
    // Only "key=value" lines inside a section hold keys. A line without "=", a line with an empty
    // key, and ";" or "#" comment lines yield nothing, and keys before the first header belong to
    // no section.
    EXPECT_EQ(doc.ReadString("S", "justakey", "none"), "none");
    EXPECT_EQ(doc.ReadString("S", "a", "none"), "none");
    EXPECT_EQ(doc.ReadString("S", "b", "none"), "none");
    EXPECT_EQ(doc.ReadString("S", "top", "none"), "none"); // before any section
    EXPECT_EQ(doc.ReadString("S", "c", "none"), "3"); // "[unterminated" is no header
    // "[]" is a header with an empty name, so d=4 falls into that section and is not found in S.
    EXPECT_EQ(doc.ReadString("S", "d", "none"), "none");
}

TEST(IniDocument, RepeatedSectionsActAsOneAndTheFirstKeyWins)
{
    auto doc = TIniDocument::Parse("[S]\na=1\n[T]\nx=0\n[s]\na=2\nb=3\n");
    // Lookups treat [S] and [s] as one section: a appears in both and the first value, 1, wins,
    // while b exists only in the second block.
    EXPECT_EQ(doc.ReadInteger("S", "a", 0), 1);
    EXPECT_EQ(doc.ReadInteger("S", "b", 0), 3);

    // Writes land in the first occurrence: a is replaced in place, and the new key c follows the
    // last key of that first block, leaving a=2 in the second block untouched.
    ASSERT_TRUE(doc.WriteInteger("S", "a", 5));
    ASSERT_TRUE(doc.WriteInteger("S", "c", 6));
    EXPECT_EQ(doc.Serialize(), "[S]\na=5\nc=6\n[T]\nx=0\n[s]\na=2\nb=3\n");

    // Erasing removes every occurrence of the section, from its header up to the next header.
    doc.EraseSection("S");
    EXPECT_EQ(doc.Serialize(), "[T]\nx=0\n");
}

TEST(IniDocument, ChangingOneKeyKeepsEveryOtherByteOfTheFile)
{
    const std::string before
        = "\xEF\xBB\xBF; written by hand\r\n[Options]\r\nNum buffers = 6\r\n"
          "Unknown=keep me\r\n\r\n[Mine]\r\nfoo=bar  ; not a comment\r\nno equals here\r\n"
          "\tindented = yes\r\n[Files]\r\nDefault SoundFont=x.sf2";
    auto doc = TIniDocument::Parse(before);
    // An unedited parse serialises to the input bytes exactly. The leading bytes, CRLF endings,
    // the blank and indented lines, the line without "=" and the last line without a line ending
    // all survive.
    EXPECT_EQ(doc.Serialize(), before);

    ASSERT_TRUE(doc.WriteInteger("OPTIONS", "num BUFFERS", 9));
    std::string expected = before;
    // 15 is the length of "Num buffers = 6". The rewritten line keeps the file's spelling of the
    // key and its CRLF but loses the blanks around "=", and every other byte stays the same.
    expected.replace(expected.find("Num buffers = 6"), 15, "Num buffers=9");
    EXPECT_EQ(doc.Serialize(), expected);
}

TEST(IniDocument, NewKeysJoinTheirSectionAndNewSectionsGoAtTheEnd)
{
    auto doc = TIniDocument::Parse("[A]\nx=1\n\n; about B\n[B]\ny=2");
    ASSERT_TRUE(doc.WriteString("A", "z", "3"));
    ASSERT_TRUE(doc.WriteString("B", "w", "4"));
    ASSERT_TRUE(doc.WriteString("C", "v", "5"));
    // New keys go right after a section's last key, ahead of the blank and comment lines before
    // [B]. Because y=2 had no line ending, one is added before w=4. A new section is appended
    // after one blank line.
    EXPECT_EQ(doc.Serialize(), "[A]\nx=1\nz=3\n\n; about B\n[B]\ny=2\nw=4\n\n[C]\nv=5\n");

    auto crlf = TIniDocument::Parse("[A]\r\nx=1\r\n");
    ASSERT_TRUE(crlf.WriteString("N", "k", "v"));
    // Lines added to a file with CRLF endings use CRLF too.
    EXPECT_EQ(crlf.Serialize(), "[A]\r\nx=1\r\n\r\n[N]\r\nk=v\r\n");

    TIniDocument empty;
    ASSERT_TRUE(empty.WriteBool("Options", "Running", true));
    // An empty document gets no blank line before its first section.
    EXPECT_EQ(empty.Serialize(), "[Options]\nRunning=1\n");
}

TEST(IniDocument, RefusesNamesAndValuesThatWouldBreakTheLineStructure)
{
    TIniDocument doc;
    // A CR, LF or NUL in a value would split or cut the line when it is read back, so such writes
    // return false.
    EXPECT_FALSE(doc.WriteString("S", "k", "two\nlines"));
    EXPECT_FALSE(doc.WriteString("S", "k", "cr\rhere"));
    EXPECT_FALSE(doc.WriteString("S", "k", std::string("nul\0x", 5)));
    // Keys are refused when they would read back as something else: "=" would end the key early,
    // "[" would start a header, a leading blank would be trimmed away, and an empty key holds
    // nothing.
    EXPECT_FALSE(doc.WriteString("S", "a=b", "v"));
    EXPECT_FALSE(doc.WriteString("S", "[k", "v"));
    EXPECT_FALSE(doc.WriteString("S", " k", "v"));
    EXPECT_FALSE(doc.WriteString("S", "", "v"));
    EXPECT_FALSE(doc.WriteString("S]x", "k", "v"));
    // None of the refused writes left any trace in the document.
    EXPECT_EQ(doc.Serialize(), "");
    // Characters that matter only to other layers, such as "=", "|" and quotes, pass through a
    // value unchanged.
    EXPECT_TRUE(doc.WriteString("S", "k", "a=b|\"c\"|it's"));
    EXPECT_EQ(doc.ReadString("S", "k", ""), "a=b|\"c\"|it's");
}

TEST(IniDocument, HostileBytesParseAndRoundTrip)
{
    std::string garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 131 + 7) & 0xFF);
    // The explicit length of 20 keeps the embedded NULs. The tail adds an [S] section whose value
    // holds a NUL, and a header with a NUL inside.
    garbage += std::string("\n[S]\nk=v\0tail\n[S\0x]\n", 20);
    auto doc = TIniDocument::Parse(garbage);
    EXPECT_EQ(doc.Serialize(), garbage);
    EXPECT_EQ(doc.ReadString("S", "k", ""), "v"); // a value ends at NUL
    // A line break recurs in the pattern every 256 bytes, so no line comes near the length limit
    // and no line is dropped.
    EXPECT_EQ(doc.SkippedLines(), 0u);
}

TEST(IniDocument, AHundredMegabyteLineIsSkippedWhileStreamingAndTheRestIsRead)
{
    TIniParser parser;
    parser.Feed("[S]\nbefore=1\nhuge=");
    const std::string chunk(64 * 1024, 'x');
    // 1600 feeds of 64 KiB build one 100 MiB line, and its end arrives only with the next Feed.
    for (size_t fed = 0; fed < 100u * 1024 * 1024; fed += chunk.size())
        parser.Feed(chunk);
    parser.Feed("\nafter=2\n[T]\nz=3");
    auto doc = parser.Finish();
    EXPECT_FALSE(doc.Truncated());
    EXPECT_TRUE(doc.CanReplaceFile());
    // The overlong line is counted and left out entirely, key included. The document is still not
    // truncated and may still replace its file, and Serialize shows the lines around it intact.
    EXPECT_EQ(doc.SkippedLines(), 1u);
    EXPECT_EQ(doc.ReadInteger("S", "before", 0), 1);
    EXPECT_EQ(doc.ReadInteger("S", "after", 0), 2);
    EXPECT_EQ(doc.ReadInteger("S", "huge", -1), -1);
    EXPECT_EQ(doc.Serialize(), "[S]\nbefore=1\nafter=2\n[T]\nz=3");
}

TEST(IniDocument, AFloodOfLinesStopsAtTheMemoryBoundAndMayNotReplaceItsFile)
{
    TIniParser parser;
    parser.Feed("[S]\nfirst=1\n");
    const std::string emptyLines(64 * 1024, '\n');
    size_t fed = 0;
    // The loop ends when WantsMore turns false; the MaxIniFileBytes bound only keeps it finite if
    // that never happens.
    for (; parser.WantsMore() && fed < MaxIniFileBytes; fed += emptyLines.size())
        parser.Feed(emptyLines);
    auto doc = parser.Finish();
    EXPECT_LT(fed, MaxIniDocumentBytes); // stopped long before the input ended
    EXPECT_TRUE(doc.Truncated());
    // A truncated document lacks the end of its input, so it may not be saved over the file,
    // though keys read before the cutoff stay readable.
    EXPECT_FALSE(doc.CanReplaceFile());
    EXPECT_EQ(doc.ReadInteger("S", "first", 0), 1);
}

} // namespace
} // namespace velotone
