// Section "Update" of the settings file, the server's addresses and the installer's signature.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include "settings/IniFile.h"
#include "support/TestSupport.h"
#include "update/InstallerSignature.h"
#include "update/UpdateSettings.h"

namespace velotone {
namespace {

// Writes Text exactly as given, in binary mode, replacing any earlier contents.
void WriteFile(const std::filesystem::path& Path, std::string_view Text)
{
    std::ofstream out(Path, std::ios::binary);
    out << Text;
}

TEST(UpdateSettings, AbsentSectionGivesTheDefaultsAndTheReleaseKey)
{
    test::TTempDir dir;
    // The file has settings, but no Update section at all.
    WriteFile(dir / "Velotone.ini", "[Options]\nRunning=1\n");
    const TIniFile ini((dir / "Velotone.ini").string());
    const TUpdateSettings s = ReadUpdateSettings(&ini);
    EXPECT_EQ(s.Server, "http://velotone.invalid");
    EXPECT_EQ(s.WebSite, DefaultWebSite);
    EXPECT_EQ(s.EMail, DefaultEMail);
    EXPECT_EQ(PublicKeyHex(s.PublicKey), ReleasePublicKeyHex);
    // With no settings file at all, passed as a null pointer, the key is still the release key.
    EXPECT_EQ(PublicKeyHex(ReadUpdateSettings(nullptr).PublicKey), ReleasePublicKeyHex);
}

TEST(UpdateSettings, KeysOverrideTheDefaults)
{
    test::TTempDir dir;
    const std::string key(64, 'A');
    // The section name and "server" differ in case from "Update" and "Server", and the key value
    // has spaces around it. All of it must still be read, with the spaces dropped.
    WriteFile(dir / "Velotone.ini",
        "[update]\nserver=http://mirror.example:8080/velotone/\nWeb site=https://example.org\n"
        "E-mail=me@example.org\nPublic key= "
            + key + " \n");
    const TIniFile ini((dir / "Velotone.ini").string());
    const TUpdateSettings s = ReadUpdateSettings(&ini);
    EXPECT_EQ(s.Server, "http://mirror.example:8080/velotone/");
    EXPECT_EQ(s.WebSite, "https://example.org");
    EXPECT_EQ(s.EMail, "me@example.org");
    // 64 upper-case digits come back from PublicKeyHex in lower case, so the case of the setting
    // is not kept.
    EXPECT_EQ(PublicKeyHex(s.PublicKey), std::string(64, 'a'));
}

TEST(UpdateSettings, UnusablePublicKeyIsLoggedAndTheReleaseKeyStays)
{
    // Each value breaks the rule of 64 hexadecimal digits in its own way. Each must be logged, and
    // each must leave the release key in place.
    for (const char* bad : { "abc", "b3be17d8d08e39db8d4b412923175a8315651b234a2e4603f24be10100a7265",
             "g3be17d8d08e39db8d4b412923175a8315651b234a2e4603f24be10100a72656" }) {
        SCOPED_TRACE(bad);
        test::TTempDir dir;
        WriteFile(dir / "Velotone.ini", std::string("[Update]\nPublic key=") + bad + "\n");
        // The capture begins before the file is read, so the message logged while reading is
        // caught.
        test::TLogCapture log;
        const TIniFile ini((dir / "Velotone.ini").string());
        EXPECT_EQ(PublicKeyHex(ReadUpdateSettings(&ini).PublicKey), ReleasePublicKeyHex);
        EXPECT_TRUE(log.Contains("\"Public key\" is not 64 hexadecimal digits"));
    }
}

TEST(UpdateSettings, UpdateUrlJoinsTheServerAndThePath)
{
    // Each server setting is paired with the URL expected for the path. An empty expected URL
    // means the setting is refused.
    struct Case {
        const char* Server;
        const char* Url;
    } cases[] = {
        { "http://velotone.invalid", "http://velotone.invalid/VelotoneVersion.txt" },
        { "http://127.0.0.1:8080/", "http://127.0.0.1:8080/VelotoneVersion.txt" },
        { "HTTPS://mirror.example/velotone//", "HTTPS://mirror.example/velotone/VelotoneVersion.txt" },
        { " http://a.example ", "http://a.example/VelotoneVersion.txt" },
        // Only web addresses: no files, no other protocols, no query that would swallow the path.
        { "file:///etc", "" },
        { "ftp://a.example", "" },
        { "velotone.example", "" },
        { "http://", "" },
        { "http:///x", "" },
        { "http://a.example/?q=", "" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Server);
        // Trailing slashes on the server are dropped before the path is joined, so "velotone//"
        // gives a single slash. Surrounding spaces are trimmed, and the scheme keeps the case it
        // was written in.
        EXPECT_EQ(UpdateUrl(c.Server, "/VelotoneVersion.txt"), c.Url);
    }
}

// For each test, SetUp makes a fresh key pair, an installer of about 5 KB and a detached signature
// over its exact bytes.
class InstallerSignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // sodium_init returns 0 on its first call and 1 when libsodium is already initialised, so
        // >= 0 accepts both.
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(Key.data(), SecretKey);
        Installer = Dir / "VelotoneSetup.run";
        WriteFile(Installer, Content);
        crypto_sign_detached(Signature, nullptr, reinterpret_cast<const unsigned char*>(Content.data()),
            Content.size(), SecretKey);
    }
    // The secret key is wiped after every test.
    void TearDown() override { sodium_memzero(SecretKey, sizeof SecretKey); }

    bool Verify(std::span<const uint8_t> Sig, const TPublicKey& K)
    {
        return VerifyInstallerSignature(Installer.string(), Sig, K);
    }

    test::TTempDir Dir;
    std::filesystem::path Installer;
    // The 5000 filler bytes put offset 4000, changed in a later test, well inside the file.
    std::string Content = "#!/bin/sh\necho installing\n" + std::string(5000, 'x');
    TPublicKey Key {};
    unsigned char SecretKey[crypto_sign_SECRETKEYBYTES] {};
    uint8_t Signature[crypto_sign_BYTES] {};
};

TEST_F(InstallerSignatureTest, ValidSignatureOfTheWholeFileIsAccepted)
{
    EXPECT_TRUE(Verify(Signature, Key));
}

TEST_F(InstallerSignatureTest, AnyChangeOrWrongSignatureIsRefused)
{
    test::TLogCapture log;
    std::string tampered = Content;
    // Flips one bit of the byte at offset 4000, inside the filler.
    tampered[4000] ^= 1;
    WriteFile(Installer, tampered);
    EXPECT_FALSE(Verify(Signature, Key)) << "one changed bit";
    WriteFile(Installer, Content + "\n");
    EXPECT_FALSE(Verify(Signature, Key)) << "a byte appended";
    WriteFile(Installer, Content);
    ASSERT_TRUE(Verify(Signature, Key));

    uint8_t wrong[crypto_sign_BYTES];
    std::copy(std::begin(Signature), std::end(Signature), wrong);
    wrong[10] ^= 0x80;
    EXPECT_FALSE(Verify(wrong, Key)) << "changed signature";
    // Passes only the first 63 of the 64 signature bytes.
    EXPECT_FALSE(Verify(std::span(Signature, 63), Key)) << "short signature";
    EXPECT_FALSE(Verify({}, Key)) << "no signature";

    TPublicKey other {};
    unsigned char otherSecret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(other.data(), otherSecret);
    EXPECT_FALSE(Verify(Signature, other)) << "another key";
    // The built-in release key is not the key that made this signature.
    EXPECT_FALSE(Verify(Signature, *ParsePublicKeyHex(ReleasePublicKeyHex))) << "the release key";

    EXPECT_FALSE(VerifyInstallerSignature((Dir / "missing").string(), Signature, Key)) << "no file";
    // A folder is refused where a file is expected.
    EXPECT_FALSE(VerifyInstallerSignature(Dir.Path().string(), Signature, Key)) << "a folder";
}

// The offer's digest must match as well as the signature; a file beyond the size limit, or one
// reached through a symbolic link, is refused without being read.
TEST_F(InstallerSignatureTest, DigestSizeAndLinkAreCheckedToo)
{
    // Computes the SHA-256 of the exact content, as a signed version file would name it.
    TSha256 digest {};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(Content.data()), Content.size());
    TSha256 otherDigest = digest;
    otherDigest[31] ^= 1;
    const TResult<TInstallerFile> file = TInstallerFile::Open(Installer.string());
    EXPECT_TRUE(VerifyInstaller(file, Signature, Key, digest));
    EXPECT_FALSE(VerifyInstaller(file, Signature, Key, otherDigest)) << "another digest";
    // The fifth argument is a size limit. A file of exactly the limit passes, and a file one byte
    // over it fails.
    EXPECT_TRUE(VerifyInstaller(file, Signature, Key, digest, static_cast<int64_t>(Content.size())));
    EXPECT_FALSE(VerifyInstaller(file, Signature, Key, digest, static_cast<int64_t>(Content.size()) - 1))
        << "one byte over the limit";
    std::filesystem::create_symlink(Installer, Dir / "link.run");
    // Open refuses the link, and VerifyInstaller gets that failed result and returns false.
    EXPECT_FALSE(VerifyInstaller(TInstallerFile::Open((Dir / "link.run").string()), Signature, Key, digest))
        << "a symbolic link";
}

TEST_F(InstallerSignatureTest, EmptyFileVerifiesOnlyWithItsOwnSignature)
{
    WriteFile(Installer, "");
    // The signature of the non-empty content does not fit an empty file.
    EXPECT_FALSE(Verify(Signature, Key));
    uint8_t empty[crypto_sign_BYTES];
    // Signing zero bytes from a null pointer gives the empty file's own signature, which must then
    // verify.
    crypto_sign_detached(empty, nullptr, nullptr, 0, SecretKey);
    EXPECT_TRUE(Verify(empty, Key));
}

} // namespace
} // namespace velotone
