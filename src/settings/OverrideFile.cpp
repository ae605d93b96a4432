/*
 * Reads and writes the override table as entry lines of a settings document, one per row, under
 * the bank 0 or bank 128 section. Loading splits each entry into fields and takes it only when its
 * file exists. Rows are built on copies and handed back to the table with one SetRows. Saving
 * clamps the volumes, clears both sections and rewrites every row that has a path. SaveOverrides
 * loads the file first, so sections other than the two override sections are kept.
 */
#include "settings/OverrideFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/FileNames.h"
#include "common/Log.h"
#include "settings/IniValues.h"

namespace velotone {

namespace {

std::string_view SectionOfRow(int Row)
{
    // Row 5 is key "5" of "Bank 0 Override"; row 130 is key "130" of "Bank 128 Override".
    return Row >= FirstDrumRow ? Bank128OverrideSection : Bank0OverrideSection;
}

bool RealFileExists(const std::string& Path)
{
    std::error_code ec;
    // The error_code form makes a path that cannot be checked count as missing instead of
    // throwing; a directory also counts as missing.
    return std::filesystem::is_regular_file(Path, ec);
}

// A byte from the first or last three characters of the bank/program field.
std::optional<uint8_t> ByteField(std::string_view Text)
{
    auto value = ParseIniInteger(Text);
    // The range check comes after parsing: "256" and "-1" give nothing, while " 12" gives 12
    // because the parser trims.
    if (!value || *value < 0 || *value > 255)
        return std::nullopt;
    return static_cast<uint8_t>(*value);
}

// The preset name field must not split on reading: a '|' or '"' in a name (SoundFont preset
// names are free text) would shift the bank/program field and end the next load.
std::string SafeNameField(std::string Name)
{
    std::replace(Name.begin(), Name.end(), '|', '/');
    std::replace(Name.begin(), Name.end(), '"', '\'');
    return Name;
}

} // namespace

std::vector<std::string> SplitOverrideValue(std::string_view Value)
{
    std::vector<std::string> fields;
    std::string field;
    // Every '"' toggles the flag, so an unmatched quote keeps '|' from splitting for the rest of
    // the value. For example, a|"b|c"||d gives a, "b|c" and d.
    bool quoted = false;
    for (char c : Value) {
        if (c == '"') {
            quoted = !quoted;
            field += c;
        } else if (c == '|' && !quoted) {
            if (!field.empty())
                fields.push_back(std::move(field));
            field.clear();
        } else {
            field += c;
        }
    }
    if (!field.empty())
        fields.push_back(std::move(field));
    return fields;
}

TLoadRowResult LoadRow(
    const TIniDocument& Doc, int Row, ROverrideRow& Target, const TFileExistsFn& FileExists)
{
    std::string value = Doc.ReadString(SectionOfRow(Row), std::to_string(Row), "");
    if (value.empty())
        return TLoadRowResult::Unchanged;
    std::vector<std::string> fields = SplitOverrideValue(value);
    // The first field is the path; when FileExists is given, the check goes through it instead of
    // the disk.
    if (fields.empty() || !(FileExists ? FileExists(fields[0]) : RealFileExists(fields[0])))
        return TLoadRowResult::Unchanged;

    // The row is built on a copy, so a BadBankProgram return leaves Target untouched.
    ROverrideRow row = Target;
    row.Path = fields[0];
    row.FileName = FileNamePart(row.Path);
    if (fields.size() >= 3) {
        const std::string_view bankProgram = fields[2];
        // The bank is read from the first three characters and the program from the last three.
        // "000:005" gives 0 and 5, and "5" gives 5 for both. "1:2" is read whole for both and
        // fails.
        auto bank = ByteField(bankProgram.substr(0, 3));
        auto program
            = ByteField(bankProgram.substr(bankProgram.size() - std::min<size_t>(3, bankProgram.size())));
        if (!bank || !program)
            return TLoadRowResult::BadBankProgram;
        row.PresetName = fields[1];
        row.OverrideEntry = { 1, *bank, *program };
        // With exactly three fields the volume is 0 dB; a fourth field is clamped to ±20 dB.
        row.VolumeText = fields.size() == 3 ? "0" : ClampVolumeText(fields[3]);
    }
    Target = std::move(row);
    return TLoadRowResult::Loaded;
}

TStatus LoadOverrides(TOverrideTable& Table, const TIniDocument& Doc, const TFileExistsFn& FileExists)
{
    // All rows are filled on a copy and set once, so lookups see the whole load as a single edit.
    TOverrideTable::TRows rows = Table.Rows();
    std::string skipped;
    for (int row = 0; row < OverrideRowCount; ++row) {
        if (LoadRow(Doc, row, rows[static_cast<size_t>(row)], FileExists) == TLoadRowResult::BadBankProgram) {
            // Only this row is left out: ending the load here would let the next save erase the
            // rows after it.
            std::string field = Doc.ReadString(SectionOfRow(row), std::to_string(row), "");
            LogFmt("Override row %d skipped: bad bank and program in \"%s\"", row, field.c_str());
            skipped += "\n" + OverrideRowLabel(row) + " (section \"" + std::string(SectionOfRow(row)) + "\")";
        }
    }
    // Rows loaded before and after a skipped row stay in the table.
    Table.SetRows(rows);
    if (skipped.empty())
        return {};
    return Fail(TErrorCode::BadFormat,
        "These SoundFont overrides have no valid bank and program number and were not loaded:" + skipped);
}

TStatus LoadOverrides(TOverrideTable& Table, const std::string& Path)
{
    return LoadOverrides(Table, TIniFile(Path).Load());
}

std::string OverrideFieldProblem(std::string_view Text, std::string_view What)
{
    std::string_view bad;
    // Only the first problem found is named; the three-character view keeps the NUL byte, which a
    // plain literal would end at.
    if (Text.find('|') != std::string_view::npos)
        bad = "a \"|\"";
    else if (Text.find('"') != std::string_view::npos)
        bad = "a double quote";
    else if (Text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        bad = "a line break";
    if (bad.empty())
        return {};
    return "The " + std::string(What) + " \"" + std::string(Text) + "\" contains " + std::string(bad)
        + ", which the override table cannot store.\nIt was not assigned.";
}

std::string FormatOverrideValue(const ROverrideRow& Row)
{
    char bankProgram[16];
    // %.3d pads to at least three digits: bank 0 and program 5 give "000:005", which LoadRow reads
    // back from its first and last three characters.
    std::snprintf(
        bankProgram, sizeof bankProgram, "%.3d:%.3d", Row.OverrideEntry.Bank, Row.OverrideEntry.Program);
    return Row.Path + "|" + SafeNameField(Row.PresetName) + "|" + bankProgram + "|" + Row.VolumeText;
}

void WriteOverrides(TOverrideTable& Table, TIniDocument& Doc)
{
    TOverrideTable::TRows rows = Table.Rows();
    // The clamped text goes back into the table as well, so the grid shows what is saved.
    for (ROverrideRow& row : rows)
        row.VolumeText = ClampVolumeText(std::move(row.VolumeText));
    // SetRows is called only on a change, because each call republishes a lookup slot.
    if (rows != Table.Rows())
        Table.SetRows(rows);

    // Erasing both sections first drops the lines of rows whose path was cleared; otherwise those
    // lines would load again.
    Doc.EraseSection(Bank0OverrideSection);
    Doc.EraseSection(Bank128OverrideSection);
    for (int row = 0; row < OverrideRowCount; ++row) {
        const ROverrideRow& r = rows[static_cast<size_t>(row)];
        if (r.Path.empty())
            continue;
        // A refused row is logged, and the remaining rows are still written.
        if (!Doc.WriteString(SectionOfRow(row), std::to_string(row), FormatOverrideValue(r)))
            LogFmt("Override row %d not saved: its text holds a line break", row);
    }
}

bool SaveOverrides(TOverrideTable& Table, const TIniFile& File)
{
    // Loading before writing keeps every other section of the file; a document marked ReadFailed
    // makes Save refuse to write.
    TIniDocument doc = File.Load();
    WriteOverrides(Table, doc);
    return File.Save(doc);
}

} // namespace velotone
