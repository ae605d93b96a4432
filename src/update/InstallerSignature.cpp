// Checks a downloaded installer against its detached Ed25519 signature and the SHA-256 of the signed
// offer; signs one for a release.
#include "update/InstallerSignature.h"

#include <fcntl.h>
#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/Log.h"

namespace velotone {

// These assertions tie the header's fixed sizes to libsodium's, so any mismatch fails the build
// instead of reading or writing past a buffer.
static_assert(sizeof(TPublicKey) == crypto_sign_PUBLICKEYBYTES);
static_assert(InstallerSignatureSize == crypto_sign_BYTES);
static_assert(sizeof(TSha256) == crypto_hash_sha256_BYTES);

namespace {

// The whole file from its start and its SHA-256, hashed as it is read; nothing when it cannot be
// read or holds more than MaxBytes.
struct TContent {
    // Holds exactly the bytes read once the final resize has trimmed the last step.
    std::vector<uint8_t> Bytes;
    TSha256 Sha256 {};
};

std::optional<TContent> ReadWhole(int Fd, int64_t MaxBytes)
{
    struct stat st { };
    // The size is checked before anything is allocated, so an oversized file is refused without
    // reading it.
    if (::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxBytes)
        return std::nullopt;
    TContent content;
    // One spare step beyond the size at open lets every resize below stay within capacity while
    // the file keeps that size.
    content.Bytes.reserve(static_cast<size_t>(st.st_size) + (1 << 20));
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);
    constexpr size_t Step = 1 << 20;
    size_t at = 0;
    for (;;) {
        content.Bytes.resize(at + Step);
        // pread reads at explicit offsets from byte 0 and leaves the descriptor's file offset
        // alone, so the whole file is hashed whatever that offset was.
        const ssize_t n = ::pread(Fd, content.Bytes.data() + at, Step, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        // Reading runs until pread returns 0 rather than stopping at st_size, so bytes appended
        // after fstat are read and hashed too.
        if (n == 0)
            break;
        crypto_hash_sha256_update(&hash, content.Bytes.data() + at, static_cast<unsigned long long>(n));
        at += static_cast<size_t>(n);
        // Example: with MaxBytes at 256 MiB, a file that passed fstat but grows to 256 MiB plus
        // one byte is refused here.
        if (static_cast<int64_t>(at) > MaxBytes) // grew while being read
            return std::nullopt;
    }
    content.Bytes.resize(at);
    crypto_hash_sha256_final(&hash, content.Sha256.data());
    return content;
}

const uint8_t* DataOf(const std::vector<uint8_t>& Bytes)
{
    // An empty vector's data() may be null. A static byte with length 0 gives libsodium a non-null
    // address instead.
    static const uint8_t Nothing = 0;
    return Bytes.empty() ? &Nothing : Bytes.data();
}

} // namespace

TResult<TInstallerFile> TInstallerFile::Open(const std::string& Name)
{
    // Non-blocking, so a FIFO put in its place cannot hang the open; only a regular file is kept.
    const int fd = ::open(Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // errno is saved at once, because building the message string below could change it.
    const int error = errno;
    const std::string refused = "the installer " + Name + " cannot be opened: ";
    if (fd < 0) {
        // With O_NOFOLLOW, a symbolic link as the last path component makes open fail with ELOOP.
        // That case is reported as BadFormat.
        if (error == ELOOP)
            return Fail(TErrorCode::BadFormat, refused + "it is a symbolic link");
        return Fail(error == ENOENT ? TErrorCode::NotFound : TErrorCode::Io, refused + std::strerror(error));
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(TErrorCode::BadFormat, refused + "it is not a regular file");
    }
    // The object now owns fd and closes it in its destructor.
    return TInstallerFile(fd, Name);
}

TInstallerFile::TInstallerFile(int OpenFd, std::string Name)
    : Fd(OpenFd)
    , FileName(std::move(Name))
{
}

TInstallerFile::~TInstallerFile()
{
    if (Fd >= 0)
        ::close(Fd);
}

TInstallerFile::TInstallerFile(TInstallerFile&& Other) noexcept
    : Fd(Other.Fd)
    , FileName(std::move(Other.FileName))
{
    // The moved-from object gets -1, so its destructor leaves the descriptor to the new owner.
    Other.Fd = -1;
}

bool VerifyInstaller(const TResult<TInstallerFile>& Opened, std::span<const uint8_t> Signature,
    const TPublicKey& Key, const std::optional<TSha256>& Sha256, int64_t MaxBytes)
{
    // sodium_init returns 1 when it has already run, so only a negative result counts as failure.
    if (sodium_init() < 0) {
        Log("Update: the signature library could not start");
        return false;
    }
    if (Signature.size() != crypto_sign_BYTES) {
        LogFmt("Update: the installer's signature has %d bytes instead of %d",
            static_cast<int>(Signature.size()), static_cast<int>(crypto_sign_BYTES));
        return false;
    }
    if (!Opened) {
        LogFmt("Update: %s", Opened.Text().c_str()); // "the installer NAME cannot be opened: why"
        return false;
    }
    const TInstallerFile& File = Opened.Value();
    const auto content = ReadWhole(File.Descriptor(), MaxBytes);
    if (!content) {
        LogFmt("Update: the installer %s cannot be read whole (at most %lld bytes)", File.Name().c_str(),
            static_cast<long long>(MaxBytes));
        return false;
    }
    // The digest is compared only when the caller passed one, in constant time, and before the
    // more costly signature check.
    if (Sha256 && sodium_memcmp(content->Sha256.data(), Sha256->data(), Sha256->size()) != 0) {
        LogFmt("Update: the installer's SHA-256 %s is not the offered %s", Sha256Hex(content->Sha256).c_str(),
            Sha256Hex(*Sha256).c_str());
        return false;
    }
    // The signature is checked over the same bytes that were hashed in the single read, so the
    // digest and the signature describe one content.
    const bool valid = crypto_sign_verify_detached(
                           Signature.data(), DataOf(content->Bytes), content->Bytes.size(), Key.data())
        == 0;
    if (!valid)
        Log("Update: the installer's signature does not match the public key");
    return valid;
}

bool VerifyInstallerSignature(
    const std::string& FileName, std::span<const uint8_t> Signature, const TPublicKey& Key)
{
    return VerifyInstaller(TInstallerFile::Open(FileName), Signature, Key, std::nullopt);
}

std::optional<TSignedInstaller> SignInstaller(
    const std::string& FileName, std::span<const uint8_t, 64> SecretKey)
{
    static_assert(crypto_sign_SECRETKEYBYTES == 64);
    if (sodium_init() < 0)
        return std::nullopt;
    const TResult<TInstallerFile> file = TInstallerFile::Open(FileName);
    if (!file)
        return std::nullopt;
    // Signing uses the same size limit that verification uses by default.
    const auto content = ReadWhole(file.Value().Descriptor(), MaxInstallerBytes);
    if (!content)
        return std::nullopt;
    TSignedInstaller result;
    // The signature-length output is null because a detached Ed25519 signature always has 64
    // bytes.
    crypto_sign_detached(
        result.Signature.data(), nullptr, DataOf(content->Bytes), content->Bytes.size(), SecretKey.data());
    result.Sha256 = content->Sha256;
    return result;
}

} // namespace velotone
