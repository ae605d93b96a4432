#pragma once
// The signed offer of the update server. "/VelotoneVersion.txt" holds the offered version on its
// first line and "sha256=" with the installer's SHA-256 in 64 hexadecimal digits on its second;
// "/VelotoneVersion.txt.sig" is the 64-byte Ed25519 signature (libsodium's crypto_sign_detached, the
// release key that signs the installers) of the whole version file. Nothing is offered unless that
// signature holds, so no one on the way can offer an older, validly signed installer as new.
// Thread: any (pure functions).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "update/UpdateSettings.h"

namespace velotone {

using TSha256 = std::array<uint8_t, 32>;

struct TVersionOffer {
    std::string Version; // the first line, as the user sees it ("1.031")
    TSha256 InstallerSha256 {};
};

// The offer in Text when Signature (exactly 64 bytes) holds for the whole of Text under Key and
// Text has the two lines; otherwise the reason.
TResult<TVersionOffer> ReadSignedOffer(
    std::string_view Text, std::span<const uint8_t> Signature, const TPublicKey& Key);

// The version file of a release: "1.031\nsha256=<64 hex digits>\n".
std::string OfferText(std::string_view Version, const TSha256& InstallerSha256);

// 64 hexadecimal digits of a digest, in lower case.
std::string Sha256Hex(const TSha256& Digest);

} // namespace velotone
