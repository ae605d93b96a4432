#pragma once
// Authenticity of a downloaded installer, and the signing side for the release tools: a detached Ed25519
// signature (64 raw bytes, as libsodium's crypto_sign_detached makes it over the whole file) checked against
// the release public key, and the SHA-256 the signed offer names. The installer is read through one
// descriptor, opened without following a symbolic link, and that same descriptor is the one made
// executable and started (InstallerStart.h): what was checked is what runs. It is read, not mapped, so a
// file cut short meanwhile fails the check instead of stopping the program. Thread: any.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/Result.h"
#include "update/UpdateSettings.h"
#include "update/VersionOffer.h"

namespace velotone {

inline constexpr size_t InstallerSignatureSize = 64;
// No installer is larger: a download beyond it is cut off, a file beyond it fails the check.
inline constexpr int64_t MaxInstallerBytes = int64_t { 256 } << 20;

// An installer opened for its check and its start (read only, close-on-exec, not through a symbolic
// link, a regular file); closed with the object.
class TInstallerFile {
public:
    // Fails ("the installer NAME cannot be opened: why") when the file cannot be opened, is a
    // symbolic link or is not a regular file.
    static TResult<TInstallerFile> Open(const std::string& FileName);
    ~TInstallerFile();
    TInstallerFile(TInstallerFile&& Other) noexcept;
    TInstallerFile& operator=(TInstallerFile&&) = delete;
    TInstallerFile(const TInstallerFile&) = delete;
    TInstallerFile& operator=(const TInstallerFile&) = delete;

    int Descriptor() const { return Fd; }
    const std::string& Name() const { return FileName; }

private:
    TInstallerFile(int OpenFd, std::string Name);

    int Fd = -1;
    std::string FileName;
};

// True only when the whole file (read from its start, at most MaxBytes) has a valid Signature (exactly 64
// bytes) under Key and, when Sha256 is given, that digest. A file that could not be opened is logged
// with why and fails the check.
bool VerifyInstaller(const TResult<TInstallerFile>& Opened, std::span<const uint8_t> Signature,
    const TPublicKey& Key, const std::optional<TSha256>& Sha256, int64_t MaxBytes = MaxInstallerBytes);

// The same for a file name (velotone-sign's check).
bool VerifyInstallerSignature(
    const std::string& FileName, std::span<const uint8_t> Signature, const TPublicKey& Key);

// For the release tools: the signature of the whole file under a libsodium Ed25519 secret key
// (64 bytes: seed and public key) and its SHA-256; nothing when the file cannot be read.
using TInstallerSignature = std::array<uint8_t, InstallerSignatureSize>;
struct TSignedInstaller {
    TInstallerSignature Signature {};
    TSha256 Sha256 {};
};
std::optional<TSignedInstaller> SignInstaller(
    const std::string& FileName, std::span<const uint8_t, 64> SecretKey);

} // namespace velotone
