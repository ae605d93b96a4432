// Section "Update" of the settings file and the update server's addresses.
#include "update/UpdateSettings.h"

#include "common/Log.h"
#include "settings/IniFile.h"
#include "settings/IniValues.h"

namespace velotone {
namespace {

// Maps one ASCII hex digit of either case to its value 0 to 15; any other character gives -1,
// which ParsePublicKeyHex takes as a reason to reject the whole text.
int HexDigit(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(std::string_view Text, std::string_view Prefix)
{
    return Text.size() >= Prefix.size() && EqualsNoCase(Text.substr(0, Prefix.size()), Prefix);
}

} // namespace

std::optional<TPublicKey> ParsePublicKeyHex(std::string_view Text)
{
    // Blanks around the digits are dropped first, so " 0a…ff " is judged by its 64 inner
    // characters only.
    Text = TrimIniSpace(Text);
    TPublicKey key {};
    // The key is 32 bytes, so exactly 64 digits are needed; 63 or 65 are refused before any digit
    // is read.
    if (Text.size() != key.size() * 2)
        return std::nullopt;
    // Digits are read in pairs, the high nibble first: "7f" gives 7 * 16 + 15 = 127. The first
    // pair holding a non-hex character ends the parse with nothing.
    for (size_t i = 0; i < key.size(); ++i) {
        const int hi = HexDigit(Text[2 * i]);
        const int lo = HexDigit(Text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        key[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return key;
}

std::string PublicKeyHex(const TPublicKey& Key)
{
    // Writes the high nibble first and in lower case, so 0xAB becomes "ab". The 64-character
    // result reads back through ParsePublicKeyHex to the same key.
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : Key) {
        text += Digits[b >> 4];
        text += Digits[b & 15];
    }
    return text;
}

TUpdateSettings ReadUpdateSettings(const TIniFile* Ini)
{
    namespace k = inikeys;
    TUpdateSettings s;
    // The release key is set before the file is looked at, so every early return still carries it.
    // The dereference relies on ReleasePublicKeyHex being 64 hex digits.
    s.PublicKey = *ParsePublicKeyHex(ReleasePublicKeyHex);
    // Without a file object or a file name, only the member defaults and the release key are
    // returned.
    if (!Ini || Ini->FileName().empty())
        return s;
    s.Server = Ini->ReadString(k::Update, k::UpdateServer, DefaultUpdateServer);
    s.WebSite = Ini->ReadString(k::Update, k::UpdateWebSite, DefaultWebSite);
    s.EMail = Ini->ReadString(k::Update, k::UpdateEMail, DefaultEMail);
    // An empty default makes an absent key and an empty value alike: both keep the release key and
    // log nothing.
    const std::string keyText = Ini->ReadString(k::Update, k::UpdatePublicKey, "");
    if (!keyText.empty()) {
        if (auto key = ParsePublicKeyHex(keyText))
            s.PublicKey = *key;
        else
            Log("Update: \"Public key\" is not 64 hexadecimal digits; the release key is used");
    }
    return s;
}

std::string UpdateUrl(std::string_view Server, std::string_view Path)
{
    Server = TrimIniSpace(Server);
    std::string_view rest;
    if (StartsWithNoCase(Server, "http://"))
        rest = Server.substr(7);
    else if (StartsWithNoCase(Server, "https://"))
        rest = Server.substr(8);
    else
        return {};
    if (rest.empty() || rest.front() == '/' || rest.find_first_of(" \t?#") != std::string_view::npos)
        return {};
    while (!Server.empty() && Server.back() == '/')
        Server.remove_suffix(1);
    return std::string(Server) + std::string(Path);
}

} // namespace velotone
