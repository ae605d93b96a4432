/*
 * Loads the group file once and checks for a non-empty value for each of programs 0..127 and for
 * the drum kit, stopping at the first gap.
 */
#include "settings/GroupFile.h"

#include "settings/IniFile.h"

namespace velotone {

bool GroupFileComplete(const std::string& FileName)
{
    const TIniDocument doc = TIniFile(FileName).Load();
    for (int program = 0; program <= 127; ++program) {
        if (doc.ReadString("Bank 0", std::to_string(program), "").empty())
            return false;
    }
    return !doc.ReadString("Bank 128", "0", "").empty();
}

} // namespace velotone
