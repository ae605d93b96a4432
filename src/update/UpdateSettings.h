#pragma once
// Section "Update" of the settings file: where the update server is, the About box's two links,
// and the public key that signs the installers. Only read; absent keys give the defaults below.
// Thread: [main].

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velotone {

class TIniFile;

namespace inikeys {
inline constexpr std::string_view Update = "Update";
inline constexpr std::string_view UpdateServer = "Server";
inline constexpr std::string_view UpdateWebSite = "Web site";
inline constexpr std::string_view UpdateEMail = "E-mail";
inline constexpr std::string_view UpdatePublicKey = "Public key";
} // namespace inikeys

// ".invalid" never resolves, so a build without a vendor server stays silent.
inline constexpr std::string_view DefaultUpdateServer = "http://velotone.invalid";
inline constexpr std::string_view DefaultWebSite = "http://velotone.invalid/";
inline constexpr std::string_view DefaultEMail = "support@velotone.invalid";

// Ed25519 public key of the project's release signing key (its secret half is not part of the
// project). A self-hosted mirror signs with its own key and names it in "Public key".
inline constexpr std::string_view ReleasePublicKeyHex
    = "b3be17d8d08e39db8d4b412923175a8315651b234a2e4603f24be10100a72656";

using TPublicKey = std::array<uint8_t, 32>;

// 64 hexadecimal digits (either case, blanks around allowed); nothing otherwise.
std::optional<TPublicKey> ParsePublicKeyHex(std::string_view Text);
std::string PublicKeyHex(const TPublicKey& Key);

struct TUpdateSettings {
    std::string Server { DefaultUpdateServer }; // base URL; the two paths are appended to it
    std::string WebSite { DefaultWebSite };
    std::string EMail { DefaultEMail };
    TPublicKey PublicKey {};
};

// Reads the section; a "Public key" that is not 64 hex digits is logged and the release key used.
// An empty file name gives the defaults.
TUpdateSettings ReadUpdateSettings(const TIniFile* Ini);

// Base URL + Path ("/VelotoneVersion.txt"), with the base's trailing slashes dropped. Empty when the
// base is not an http:// or https:// address with a host (the check then stays silent).
std::string UpdateUrl(std::string_view Server, std::string_view Path);

} // namespace velotone
