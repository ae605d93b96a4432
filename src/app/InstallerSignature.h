#pragma once
// Authenticity of a downloaded installer: a detached Ed25519 signature (64 raw bytes, as libsodium's
// crypto_sign_detached makes it over the whole file) checked against the release public key.
// Thread: any.

#include <cstdint>
#include <span>
#include <string>

#include "app/UpdateSettings.h"

namespace velotone {

inline constexpr size_t InstallerSignatureSize = 64;

// True only when the file can be read and Signature (exactly 64 bytes) is valid for its whole
// content under Key.
bool VerifyInstallerSignature(
    const std::string& FileName, std::span<const uint8_t> Signature, const TPublicKey& Key);

} // namespace velotone
