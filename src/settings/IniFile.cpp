/*
 * Binds a TIniDocument to one file path. Every read loads and parses the whole file again, and
 * every write loads it, edits it and saves it through ReplaceFileAtomically, so nothing is cached
 * between calls. Modify and Update group several changes into one load and one save.
 */
#include "settings/IniFile.h"

#include "common/Log.h"

namespace velotone {

TIniFile::TIniFile(std::string FileName, TFileWriteFn Writer)
    : Name(std::move(FileName))
    , Writer(std::move(Writer))
{
}

TIniDocument TIniFile::Load() const
{
    TIniParser parser;
    // Returning WantsMore stops the read as soon as the parser reaches its limit, so the rest of a
    // huge file is never read.
    TFileReadResult result = ReadFileInChunks(Name, [&](std::string_view Chunk) {
        parser.Feed(Chunk);
        return parser.WantsMore();
    });
    TIniDocument doc = parser.Finish();
    if (result == TFileReadResult::Failed) {
        LogFmt("Cannot read the settings file %s", Name.c_str());
        // The partial document is replaced with an empty one marked as failed, so Save refuses to
        // overwrite a file it could not read.
        doc = TIniDocument();
        doc.MarkReadFailed();
    } else if (doc.Truncated()) {
        LogFmt(
            "Settings file %s is too large; the rest is ignored and it will not be rewritten", Name.c_str());
    }
    if (doc.SkippedLines() > 0)
        LogFmt("Settings file %s: %zu overlong lines ignored", Name.c_str(), doc.SkippedLines());
    return doc;
}

bool TIniFile::Save(const TIniDocument& Doc) const
{
    // A missing file loads as an empty, replaceable document, so the first write creates the file.
    if (!Doc.CanReplaceFile()) {
        LogFmt("Settings file %s was not saved: it could not be read completely", Name.c_str());
        return false;
    }
    if (const TStatus saved = ReplaceFileAtomically(Name, Doc.Serialize(), Writer); !saved) {
        LogFmt("Settings file %s was not saved: %s", Name.c_str(), saved.Text().c_str());
        return false;
    }
    return true;
}

bool TIniFile::Modify(const std::function<bool(TIniDocument&)>& Edit) const
{
    TIniDocument doc = Load();
    // A false from Edit, such as a name a writer rejected, leaves the file untouched and skips the
    // save.
    if (!Edit(doc))
        return false;
    return Save(doc);
}

bool TIniFile::Update(const std::function<void(TIniDocument&)>& Edit) const
{
    return Modify([&](TIniDocument& Doc) {
        Edit(Doc);
        return true;
    });
}

std::string TIniFile::ReadString(
    std::string_view Section, std::string_view Key, std::string_view Default) const
{
    return Load().ReadString(Section, Key, Default);
}

int TIniFile::ReadInteger(std::string_view Section, std::string_view Key, int Default) const
{
    return Load().ReadInteger(Section, Key, Default);
}

bool TIniFile::ReadBool(std::string_view Section, std::string_view Key, bool Default) const
{
    return Load().ReadBool(Section, Key, Default);
}

std::optional<std::chrono::year_month_day> TIniFile::ReadDate(
    std::string_view Section, std::string_view Key) const
{
    return Load().ReadDate(Section, Key);
}

bool TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) const
{
    // Each single-key write is a full load and save of the file; use Modify to change several keys
    // at once.
    return Modify([&](TIniDocument& Doc) { return Doc.WriteString(Section, Key, Value); });
}

bool TIniFile::WriteInteger(std::string_view Section, std::string_view Key, int Value) const
{
    return Modify([&](TIniDocument& Doc) { return Doc.WriteInteger(Section, Key, Value); });
}

bool TIniFile::WriteBool(std::string_view Section, std::string_view Key, bool Value) const
{
    return Modify([&](TIniDocument& Doc) { return Doc.WriteBool(Section, Key, Value); });
}

bool TIniFile::WriteDate(
    std::string_view Section, std::string_view Key, std::chrono::year_month_day Value) const
{
    return Modify([&](TIniDocument& Doc) { return Doc.WriteDate(Section, Key, Value); });
}

bool TIniFile::EraseSection(std::string_view Section) const
{
    TIniDocument doc = Load();
    if (!doc.SectionExists(Section))
        return !doc.ReadFailed(); // nothing to erase: the file stays untouched (or absent)
    doc.EraseSection(Section);
    return Save(doc);
}

} // namespace velotone
