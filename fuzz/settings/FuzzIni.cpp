// libFuzzer target: arbitrary bytes as a settings file and as an override import.
// Checks that parsing never crashes, that an unchanged document writes back byte for byte
// (whatever the chunking of the input), that edits keep the document readable, and that the
// override import and export accept whatever the parser produced.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/Log.h"
#include "common/UserMessages.h"
#include "settings/IniDocument.h"
#include "settings/OverrideFile.h"

namespace {

using namespace velotone;

class TSilentSink final : public TUserMessageSink {
public:
    TMsgButton Show(TMsgKind, std::string_view, unsigned Buttons) override { return FirstButton(Buttons); }
};

void Require(bool Condition)
{
    if (!Condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    static TSilentSink sink;
    static bool setUp = [] {
        SetUserMessageSink(&sink);
        SetLogToStderr(false);
        return true;
    }();
    (void)setUp;

    const std::string_view bytes(reinterpret_cast<const char*>(Data), Size);
    TIniDocument doc = TIniDocument::Parse(bytes);
    Require(doc.SkippedLines() > 0 || doc.Serialize() == bytes);

    // The same bytes in small chunks give the same document.
    TIniParser parser;
    const size_t step = Size > 0 ? 1 + Data[0] % 13 : 1;
    for (size_t at = 0; at < Size; at += step)
        parser.Feed(bytes.substr(at, step));
    Require(parser.Finish().Serialize() == doc.Serialize());

    for (std::string_view section : { "Options", "Files", "Bank 0 Override" }) {
        (void)doc.ReadInteger(section, "Num buffers", 6);
        (void)doc.ReadBool(section, "Use ASIO", false);
        (void)doc.ReadDate(section, "Last version check");
    }

    // An edit reads back, and the edited text parses to the same value again.
    TIniDocument edited = doc;
    Require(edited.WriteInteger("Options", "Num buffers", 7));
    Require(edited.ReadInteger("Options", "Num buffers", 0) == 7);
    Require(TIniDocument::Parse(edited.Serialize()).ReadInteger("Options", "Num buffers", 0) == 7);
    edited.EraseSection("Options");
    Require(!edited.Find("Options", "Num buffers"));

    // Import as if every named file existed, then export and import again.
    TOverrideTable table;
    auto anyFile = [](const std::string& Path) { return !Path.empty(); };
    if (LoadOverrides(table, doc, anyFile)) {
        TIniDocument exported;
        WriteOverrides(table, exported);
        TOverrideTable again;
        (void)LoadOverrides(again, TIniDocument::Parse(exported.Serialize()), anyFile);
        uint8_t bank = 0, preset = Size > 1 ? Data[1] % 128 : 0;
        float volume = 0;
        TOverridePathBuffer path;
        (void)again.GetDefSfOverrideFilename(bank, preset, volume, path);
    }
    return 0;
}
