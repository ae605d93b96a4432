#pragma once
// Authenticity of a downloaded installer, and the signing side for the release tools: a detached Ed25519
// signature (64 raw bytes, as libsodium's crypto_sign_detached makes it over the whole file) checked against
// the release public key. Thread: any.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/UpdateSettings.h"

namespace velotone {

inline constexpr size_t InstallerSignatureSize = 64;

// True only when the file can be read and Signature (exactly 64 bytes) is valid for its whole
// content under Key.
bool VerifyInstallerSignature(
    const std::string& FileName, std::span<const uint8_t> Signature, const TPublicKey& Key);

// For the release tools: the signature of the whole file under a libsodium Ed25519 secret key
// (64 bytes: seed and public key); nothing when the file cannot be read.
using TInstallerSignature = std::array<uint8_t, InstallerSignatureSize>;
std::optional<TInstallerSignature> SignInstaller(
    const std::string& FileName, std::span<const uint8_t, 64> SecretKey);

} // namespace velotone
