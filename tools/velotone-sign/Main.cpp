// velotone-sign: the release side of the update check. Makes a signing key, signs an installer
// (INSTALLER.sig, the 64 raw bytes the program fetches beside it), writes the signed offer of a
// release and checks a signature.
//
//   velotone-sign keygen SECRET_KEY_FILE          new key; prints the public key (64 hex digits)
//   velotone-sign sign SECRET_KEY_FILE INSTALLER  writes INSTALLER.sig; prints the public key
//   velotone-sign release SECRET_KEY_FILE INSTALLER VERSION
//                                                 writes INSTALLER.sig, and beside the installer
//                                                 VelotoneVersion.txt (VERSION, then "sha256=" and
//                                                 the installer's digest) with VelotoneVersion.txt.sig;
//                                                 prints the public key
//   velotone-sign verify PUBLIC_KEY INSTALLER [SIGNATURE]
//   velotone-sign --help | --version
//
// The secret key file holds 128 hex digits and is created readable by its owner only; keep it off
// the project's repository. Exit codes: 0 done (valid), 1 failed (invalid), 2 usage.

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/ProgramVersion.h"
#include "update/InstallerSignature.h"
#include "update/UpdateSettings.h"
#include "update/VersionNumbers.h"
#include "update/VersionOffer.h"

namespace {

using namespace velotone;

// Exit codes follow the help text: 0 when a command finished or a signature checked valid, 1 when
// a file could not be read or written or a signature is invalid, 2 for wrong arguments, a
// malformed public key or a rejected version.
constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

constexpr const char* UsageLines = "Usage: velotone-sign keygen SECRET_KEY_FILE\n"
                                   "   or: velotone-sign sign SECRET_KEY_FILE INSTALLER\n"
                                   "   or: velotone-sign release SECRET_KEY_FILE INSTALLER VERSION\n"
                                   "   or: velotone-sign verify PUBLIC_KEY INSTALLER [SIGNATURE]\n"
                                   "   or: velotone-sign --help | --version\n";

// Begins with an empty line so that, printed right after UsageLines by --help, a blank line
// separates the usage lines from the description.
constexpr const char* HelpText
    = "\n"
      "The release side of the update check: makes an Ed25519 signing key, signs installers and\n"
      "the offers of releases, and checks signatures. The program offers a release only when\n"
      "VelotoneVersion.txt.sig holds, and starts the installer only when it matches the signed\n"
      "SHA-256 and INSTALLER.sig matches the release public key.\n"
      "\n"
      "  keygen SECRET_KEY_FILE     make a new key into SECRET_KEY_FILE (128 hexadecimal digits,\n"
      "                             readable by its owner only; an existing file is never\n"
      "                             overwritten) and print the public key (64 hexadecimal digits)\n"
      "  sign SECRET_KEY_FILE INSTALLER\n"
      "                             write INSTALLER.sig (64 bytes) and print the public key\n"
      "  release SECRET_KEY_FILE INSTALLER VERSION\n"
      "                             sign INSTALLER as above and write the release's signed offer\n"
      "                             beside it: VelotoneVersion.txt (VERSION, then \"sha256=\" and\n"
      "                             the installer's SHA-256) and VelotoneVersion.txt.sig\n"
      "  verify PUBLIC_KEY INSTALLER [SIGNATURE]\n"
      "                             check INSTALLER against SIGNATURE (default INSTALLER.sig);\n"
      "                             print \"valid\" or \"INVALID\"\n"
      "  -h, --help                 print this text and exit\n"
      "  --version                  print the version and exit\n"
      "\n"
      "Keep the secret key file off the project's repository.\n"
      "\n"
      "Exit codes:\n"
      "  0   done; the signature is valid\n"
      "  1   failed; the signature is invalid\n"
      "  2   unknown option or command, wrong arguments, or a malformed public key\n";

// Reason on standard error, then the usage lines.
int Usage(const std::string& Reason)
{
    // UsageLines already ends in a newline, so the format adds none after it.
    std::fprintf(stderr, "velotone-sign: %s\n%s", Reason.c_str(), UsageLines);
    return ExitUsage;
}

// sodium_bin2hex writes two digits per byte plus a terminating NUL, so the buffer is one longer
// than the text and pop_back drops that NUL; for example, a 32-byte public key gives a
// 65-character buffer and 64 digits.
std::string Hex(const uint8_t* Data, size_t Size)
{
    std::string text(Size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), Data, Size);
    text.pop_back();
    return text;
}

int KeyGen(const std::string& SecretFile)
{
    uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    uint8_t sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    // The 64-byte secret key becomes 128 hex digits plus a newline, the form ReadSecretKey
    // accepts.
    std::string text = Hex(sk, sizeof sk) + "\n";
    // The raw key is wiped as soon as its hex copy exists; the hex copy is wiped after the write,
    // on the failure path as well as on success.
    sodium_memzero(sk, sizeof sk);
    // Never over an existing key; owner-only from the start.
    const int fd = ::open(SecretFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // A short write counts as a failure; when open failed, nothing is written and both flags stay
    // false.
    const bool written
        = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = fd >= 0 && ::close(fd) == 0;
    sodium_memzero(text.data(), text.size());
    // Only a file this call created (fd >= 0) is unlinked, so a partial key is not left behind,
    // while a file that already existed, which makes O_EXCL fail, is left untouched.
    if (!written || !closed) {
        std::fprintf(stderr, "velotone-sign: cannot create %s (it must not exist yet)\n", SecretFile.c_str());
        if (fd >= 0)
            ::unlink(SecretFile.c_str());
        return ExitFailed;
    }
    std::printf("%s\n", Hex(pk, sizeof pk).c_str());
    return ExitDone;
}

// A small file's bytes (at most Limit), or nothing.
std::optional<std::string> ReadSmallFile(const std::string& Name, size_t Limit)
{
    FILE* f = std::fopen(Name.c_str(), "rb");
    if (!f)
        return std::nullopt;
    // One byte more than Limit is read so an oversized file can be told apart and rejected rather
    // than silently cut; with Limit 1024, a 2000-byte file reads 1025 bytes and yields nothing,
    // while an empty file yields an empty string.
    std::string text(Limit + 1, '\0');
    const size_t n = std::fread(text.data(), 1, text.size(), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || n > Limit)
        return std::nullopt;
    text.resize(n);
    return text;
}

bool ReadSecretKey(const std::string& SecretFile, uint8_t (&Sk)[crypto_sign_SECRETKEYBYTES])
{
    // A missing, unreadable or oversized file becomes an empty string and fails the parse;
    // sodium_hex2bin skips spaces, CR and LF, so KeyGen's trailing newline is accepted, and the
    // length check demands exactly 64 decoded bytes.
    std::string text = ReadSmallFile(SecretFile, 1024).value_or("");
    size_t length = 0;
    const bool parsed = !text.empty()
        && sodium_hex2bin(Sk, sizeof Sk, text.data(), text.size(), " \r\n", &length, nullptr) == 0
        && length == sizeof Sk;
    // The hex text is wiped whether or not parsing succeeded.
    sodium_memzero(text.data(), text.size());
    return parsed;
}

bool WriteFile(const std::string& Name, const void* Data, size_t Size)
{
    // Any existing file is truncated; closing before the check flushes the stream, so the final
    // state reflects write and flush errors as well as a failed open.
    std::ofstream out(Name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    out.close();
    if (!out)
        std::fprintf(stderr, "velotone-sign: cannot write %s\n", Name.c_str());
    return static_cast<bool>(out);
}

std::string FolderOf(const std::string& FileName)
{
    // The trailing slash is kept so the result can be prefixed directly to a file name:
    // "dist/Setup.exe" gives "dist/", and a bare "Setup.exe" gives an empty string, meaning the
    // current directory.
    const auto slash = FileName.rfind('/');
    return slash == std::string::npos ? std::string() : FileName.substr(0, slash + 1);
}

// Signs the installer and, when Version is given, writes the signed offer of the release beside it.
int Sign(
    const std::string& SecretFile, const std::string& Installer, const std::optional<std::string>& Version)
{
    // The version is checked before the key is read; a CR or LF would break the offer's layout of
    // the version on its own line followed by the sha256 line.
    if (Version
        && (OfferedVersionNumber(*Version) <= 0 || Version->find_first_of("\r\n") != std::string::npos)) {
        std::fprintf(stderr, "velotone-sign: the version must be a number with one point, such as 1.031\n");
        return ExitUsage;
    }
    uint8_t sk[crypto_sign_SECRETKEYBYTES];
    if (!ReadSecretKey(SecretFile, sk)) {
        std::fprintf(stderr, "velotone-sign: %s is not a secret key file\n", SecretFile.c_str());
        return ExitFailed;
    }
    // In release mode the offer is signed while the secret key is still loaded, using the
    // installer digest returned here, so the offer names exactly the bytes just signed.
    const auto signedInstaller = SignInstaller(Installer, sk);
    std::string offer;
    uint8_t offerSignature[crypto_sign_BYTES];
    if (signedInstaller && Version) {
        offer = OfferText(*Version, signedInstaller->Sha256);
        crypto_sign_detached(
            offerSignature, nullptr, reinterpret_cast<const uint8_t*>(offer.data()), offer.size(), sk);
    }
    uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    // A libsodium Ed25519 secret key carries its public half, so the public key is recovered
    // without a separate file.
    crypto_sign_ed25519_sk_to_pk(pk, sk);
    // The key is wiped before the installer-read check, so that error path also leaves no key in
    // memory.
    sodium_memzero(sk, sizeof sk);
    if (!signedInstaller) {
        std::fprintf(stderr, "velotone-sign: cannot read %s\n", Installer.c_str());
        return ExitFailed;
    }
    const auto& signature = signedInstaller->Signature;
    // INSTALLER.sig is written first; if writing the offer then fails, the installer signature
    // stays in place and the exit code is 1.
    if (!WriteFile(Installer + ".sig", signature.data(), signature.size()))
        return ExitFailed;
    if (Version) {
        // The offer lands in the installer's folder, not the working directory.
        const std::string versionFile = FolderOf(Installer) + "VelotoneVersion.txt";
        if (!WriteFile(versionFile, offer.data(), offer.size())
            || !WriteFile(versionFile + ".sig", offerSignature, sizeof offerSignature))
            return ExitFailed;
    }
    // The public key is printed only after every file was written.
    std::printf("%s\n", Hex(pk, sizeof pk).c_str());
    return ExitDone;
}

int Verify(const std::string& PublicKey, const std::string& Installer, const std::string& SigFile)
{
    // A malformed key is a usage error (exit 2), unlike a bad signature (exit 1).
    const auto key = ParsePublicKeyHex(PublicKey);
    if (!key) {
        std::fputs("velotone-sign: the public key must be 64 hexadecimal digits\n", stderr);
        return ExitUsage;
    }
    // A missing or oversized signature file becomes an empty span that is still passed to
    // VerifyInstallerSignature rather than ending the check here.
    const std::string signature = ReadSmallFile(SigFile, 1024).value_or("");
    const bool valid = VerifyInstallerSignature(
        Installer, std::span(reinterpret_cast<const uint8_t*>(signature.data()), signature.size()), *key);
    std::puts(valid ? "valid" : "INVALID");
    return valid ? ExitDone : ExitFailed;
}

} // namespace

int main(int argc, char** argv)
{
    // argv[0], the program name, is skipped.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::printf("%s%s", UsageLines, HelpText);
        return ExitDone;
    }
    if (!args.empty() && args[0] == "--version") {
        std::printf("velotone-sign %s\n", ProgramVersionText().c_str());
        return ExitDone;
    }
    // --help, -h and --version count only as the first argument; any other argument that starts
    // with a dash and is longer than one character is rejected wherever it appears, while a lone
    // "-" passes through as a name.
    for (const std::string& arg : args)
        if (arg.size() > 1 && arg[0] == '-')
            return Usage("unknown option " + arg);
    // libsodium is started only after help, version and option checks, since only the commands use
    // it.
    if (sodium_init() < 0) {
        std::fputs("velotone-sign: libsodium could not start\n", stderr);
        return ExitFailed;
    }
    if (args.size() == 2 && args[0] == "keygen")
        return KeyGen(args[1]);
    if (args.size() == 3 && args[0] == "sign")
        return Sign(args[1], args[2], std::nullopt);
    if (args.size() == 4 && args[0] == "release")
        return Sign(args[1], args[2], args[3]);
    if ((args.size() == 3 || args.size() == 4) && args[0] == "verify")
        return Verify(args[1], args[2], args.size() == 4 ? args[3] : args[2] + ".sig");
    // Every command test needs at least two arguments, so an empty list falls through to here.
    if (args.empty())
        return Usage("a command is required");
    return Usage("unknown command or wrong number of arguments: " + args[0]);
}
