#pragma once
// The override table in a settings-style file: sections "Bank 0 Override" (rows 0..127) and
// "Bank 128 Override" (rows 128..143), key = row number, value
//   path|preset name|bbb:ppp|volume
// The same format serves the settings file ("Save and Close") and the export file, so export is
// SaveOverrides to the chosen file and import is LoadOverrides from it.
// Thread: [main].

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "settings/IniDocument.h"
#include "settings/IniFile.h"
#include "settings/OverrideTable.h"

namespace velotone {

inline constexpr std::string_view Bank0OverrideSection = "Bank 0 Override";
inline constexpr std::string_view Bank128OverrideSection = "Bank 128 Override";
inline constexpr const char* DefaultOverrideExportName = "Sf2Overrides.txt";

// Splits an entry at each '|': apostrophes are ordinary characters, empty fields are dropped,
// and a double quote opens a stretch up to the next double quote in which '|' does not split
// (the quotes stay in the field).
std::vector<std::string> SplitOverrideValue(std::string_view Value);

// Whether a SoundFont file exists at Path; tests and the fuzzer substitute their own.
using TFileExistsFn = std::function<bool(const std::string& Path)>;

enum class TLoadRowResult { Loaded, Unchanged, BadBankProgram };

// Reads the entry of Row from Doc into Target. Unchanged: no entry, or no file at its path.
// With fewer than three fields only the file is taken. BadBankProgram: the bank/program field
// is not two numbers 0..255; Target is left as it was.
TLoadRowResult LoadRow(
    const TIniDocument& Doc, int Row, ROverrideRow& Target, const TFileExistsFn& FileExists);

// Merges the entries of Doc into Table: rows without an entry keep their content. A row whose
// bank and program field is bad is skipped (logged) and the load goes on; the skipped rows are
// then named in the error (BadFormat), a message for the user.
TStatus LoadOverrides(TOverrideTable& Table, const TIniDocument& Doc, const TFileExistsFn& FileExists = {});
TStatus LoadOverrides(TOverrideTable& Table, const std::string& Path);

// Why Text cannot be stored as a field of an entry line ('|' and '"' split it, a line break
// ends it), or an empty text when it can. What names the field: "path", "preset name".
std::string OverrideFieldProblem(std::string_view Text, std::string_view What);

// The entry line of a row.
std::string FormatOverrideValue(const ROverrideRow& Row);

// Clamps every volume text in Table (the grid shows the clamped text), erases both sections of
// Doc and writes the rows that have a path, in row order.
void WriteOverrides(TOverrideTable& Table, TIniDocument& Doc);
// WriteOverrides into the file, replacing it atomically; false when it could not be saved.
bool SaveOverrides(TOverrideTable& Table, const TIniFile& File);

} // namespace velotone
