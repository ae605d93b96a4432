#pragma once
// A settings (INI) file on disk. Every call opens the file, does its work and closes it again;
// nothing is cached between calls, so another program's edits are seen at the next call. A
// write reads the file, changes its document (see TIniDocument for the line rules) and
// replaces the file atomically, so a failed save leaves the previous file as it was.
// Thread: [main] (any one thread at a time per file).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "settings/AtomicFile.h"
#include "settings/IniDocument.h"

namespace velotone {

class TIniFile {
public:
    explicit TIniFile(std::string FileName, TFileWriteFn Writer = {});

    const std::string& FileName() const { return Name; }

    // The file's document; empty when there is no file. A file that exists but cannot be read
    // gives an empty document marked ReadFailed (which Save refuses to write over it).
    TIniDocument Load() const;
    // Writes Doc over the file; false (logged) when the document is incomplete or the write failed.
    bool Save(const TIniDocument& Doc) const;
    // Load, Edit, Save: several writes with one open and one replacement, in Edit's order.
    bool Update(const std::function<void(TIniDocument&)>& Edit) const;

    std::string ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const;
    int ReadInteger(std::string_view Section, std::string_view Key, int Default) const;
    bool ReadBool(std::string_view Section, std::string_view Key, bool Default) const;
    std::optional<std::chrono::year_month_day> ReadDate(std::string_view Section, std::string_view Key) const;

    // False when the value could not be stored (see TIniDocument) or the file not be saved.
    bool WriteString(std::string_view Section, std::string_view Key, std::string_view Value) const;
    bool WriteInteger(std::string_view Section, std::string_view Key, int Value) const;
    bool WriteBool(std::string_view Section, std::string_view Key, bool Value) const;
    bool WriteDate(std::string_view Section, std::string_view Key, std::chrono::year_month_day Value) const;
    bool EraseSection(std::string_view Section) const;

private:
    bool Modify(const std::function<bool(TIniDocument&)>& Edit) const;

    std::string Name;
    TFileWriteFn Writer;
};

} // namespace velotone
