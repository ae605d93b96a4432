// Checks a downloaded installer against its detached Ed25519 signature; signs one for a release.
#include "app/InstallerSignature.h"

#include <fcntl.h>
#include <sodium.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Log.h"

namespace velotone {

// The compile-time checks tie the header's key and signature sizes to libsodium's constants, so
// the raw pointers passed below always cover exactly the bytes the library reads.
static_assert(sizeof(TPublicKey) == crypto_sign_PUBLICKEYBYTES);
static_assert(InstallerSignatureSize == crypto_sign_BYTES);

namespace {

// The file's bytes, mapped read-only for the time of the check (an installer may be large).
class TMappedFile {
public:
    // Ok stays false when the file cannot be opened or stat'ed, or is not a regular file such as a
    // folder or a pipe. Data stays null for an empty file, because mmap refuses a length of zero.
    explicit TMappedFile(const std::string& FileName)
    {
        Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st { };
        if (Fd < 0 || ::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode))
            return;
        Size = static_cast<size_t>(st.st_size);
        if (Size == 0) {
            Ok = true;
            return;
        }
        // With PROT_READ and MAP_PRIVATE the bytes are read in place, so a large installer is
        // never copied into memory.
        void* p = ::mmap(nullptr, Size, PROT_READ, MAP_PRIVATE, Fd, 0);
        if (p == MAP_FAILED)
            return;
        Data = static_cast<const uint8_t*>(p);
        Ok = true;
    }
    // The mapping is released before the descriptor is closed. Each release is guarded, so an
    // object whose open or mmap failed can still be destroyed.
    ~TMappedFile()
    {
        if (Data)
            ::munmap(const_cast<uint8_t*>(Data), Size);
        if (Fd >= 0)
            ::close(Fd);
    }
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    bool Ok = false;
    const uint8_t* Data = nullptr;
    size_t Size = 0;

private:
    int Fd = -1;
};

} // namespace

// sodium_init runs on every call, and libsodium accepts repeated calls. A signature of the wrong
// length is refused before the file is even opened.
bool VerifyInstallerSignature(
    const std::string& FileName, std::span<const uint8_t> Signature, const TPublicKey& Key)
{
    if (sodium_init() < 0) {
        Log("Update: the signature library could not start");
        return false;
    }
    if (Signature.size() != crypto_sign_BYTES) {
        LogFmt("Update: the installer's signature has %d bytes instead of %d",
            static_cast<int>(Signature.size()), static_cast<int>(crypto_sign_BYTES));
        return false;
    }
    TMappedFile file(FileName);
    if (!file.Ok) {
        Log("Update: the downloaded installer cannot be read");
        return false;
    }
    // An empty file has no mapping, so a one-byte dummy gives the library a non-null pointer. With
    // a length of 0 the library reads nothing from it.
    static const uint8_t Nothing = 0;
    const bool valid = crypto_sign_verify_detached(
                           Signature.data(), file.Data ? file.Data : &Nothing, file.Size, Key.data())
        == 0;
    if (!valid)
        Log("Update: the installer's signature does not match the public key");
    return valid;
}

std::optional<TInstallerSignature> SignInstaller(
    const std::string& FileName, std::span<const uint8_t, 64> SecretKey)
{
    static_assert(crypto_sign_SECRETKEYBYTES == 64);
    if (sodium_init() < 0)
        return std::nullopt;
    TMappedFile file(FileName);
    if (!file.Ok)
        return std::nullopt;
    static const uint8_t Nothing = 0;
    TInstallerSignature signature {};
    // The output length pointer is nullptr because the signature is always crypto_sign_BYTES long.
    // Its 64 bytes fill the array.
    crypto_sign_detached(
        signature.data(), nullptr, file.Data ? file.Data : &Nothing, file.Size, SecretKey.data());
    return signature;
}

} // namespace velotone
