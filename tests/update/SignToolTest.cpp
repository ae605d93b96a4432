// velotone-sign, as a release maintainer runs it: a key, a signature the program accepts, a check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "support/TestSupport.h"
#include "update/InstallerSignature.h"
#include "update/VersionOffer.h"

namespace velotone {
namespace {

// Holds the result of one tool run: its exit status, and everything it wrote to standard output.
// Exit is -1 when popen failed or the tool did not end normally.
struct TRun {
    int Exit;
    std::string Out;
};

// Runs the tool with arguments that are plain file names of the test's own folder (no quoting needed).
TRun RunTool(const std::string& Args)
{
    // The command goes through popen's shell, so arguments split on spaces. Standard error is
    // dropped, so Out holds only what the tests compare byte for byte.
    const std::string command = std::string(VELOTONE_SIGN_TOOL) + " " + Args + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return { -1, {} };
    std::string out;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    // pclose gives the shell's wait status. WIFEXITED and WEXITSTATUS turn it into the tool's exit
    // code, and a run ended by a signal becomes -1.
    const int status = ::pclose(pipe);
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, out };
}

// Returns the whole file, or an empty string when it cannot be opened, so a missing .sig file
// reads as empty.
std::string ReadFile(const std::filesystem::path& Path)
{
    std::string text;
    if (FILE* f = std::fopen(Path.c_str(), "rb")) {
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, f))
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

TEST(SignTool, SignsInstallersThatTheProgramAccepts)
{
    test::TTempDir dir;
    const std::string secret = (dir / "release.key").string();
    const std::string installer = (dir / "VelotoneSetup.run").string();
    std::ofstream(installer) << "#!/bin/sh\necho install\n";

    const TRun keygen = RunTool("keygen " + secret);
    ASSERT_EQ(keygen.Exit, 0);
    // keygen prints the public key as hex on its first line. Only that line is kept, and
    // ParsePublicKeyHex must accept it for the later checks to use it.
    const std::string publicHex = keygen.Out.substr(0, keygen.Out.find('\n'));
    const auto key = ParsePublicKeyHex(publicHex);
    ASSERT_TRUE(key) << keygen.Out;
    struct stat st { };
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    // The secret key file may be read and written by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string secretText = ReadFile(secret);

    // An existing key is never replaced.
    EXPECT_EQ(RunTool("keygen " + secret).Exit, 1);
    // Comparing with the copy read before shows that the refused second keygen left the secret
    // unchanged.
    EXPECT_EQ(ReadFile(secret), secretText);

    const TRun sign = RunTool("sign " + secret + " " + installer);
    ASSERT_EQ(sign.Exit, 0);
    // sign prints the public key that belongs to the secret it used, with nothing else on its
    // output.
    EXPECT_EQ(sign.Out, publicHex + "\n");
    const std::string sig = ReadFile(installer + ".sig");
    // The .sig file is a bare detached signature of exactly InstallerSignatureSize bytes, and the
    // program's own check accepts it under the printed key.
    ASSERT_EQ(sig.size(), InstallerSignatureSize);
    EXPECT_TRUE(VerifyInstallerSignature(
        installer, std::span(reinterpret_cast<const uint8_t*>(sig.data()), sig.size()), *key));

    EXPECT_EQ(RunTool("verify " + publicHex + " " + installer).Out, "valid\n");
    // Appending one line makes the earlier signature no longer match, so verify reports INVALID
    // and exits with 1.
    std::ofstream(installer, std::ios::app) << "# changed\n";
    const TRun tampered = RunTool("verify " + publicHex + " " + installer);
    EXPECT_EQ(tampered.Exit, 1);
    EXPECT_EQ(tampered.Out, "INVALID\n");
}

// "release" writes what the update server serves: the installer's signature, and the version file
// naming the version and the installer's digest with its own signature, all under one key.
TEST(SignTool, WritesTheSignedOfferOfARelease)
{
    test::TTempDir dir;
    std::filesystem::create_directories(dir / "site");
    const std::string secret = (dir / "release.key").string();
    const std::string installer = (dir / "site" / "VelotoneSetup.run").string();
    std::ofstream(installer) << "#!/bin/sh\necho install\n";
    const TRun keygen = RunTool("keygen " + secret);
    ASSERT_EQ(keygen.Exit, 0);
    const auto key = ParsePublicKeyHex(keygen.Out.substr(0, keygen.Out.find('\n')));
    ASSERT_TRUE(key);

    const TRun release = RunTool("release " + secret + " " + installer + " 1.031");
    ASSERT_EQ(release.Exit, 0);
    // release prints the same public key line as keygen, so the offer and the installer are signed
    // under the key that was generated.
    EXPECT_EQ(release.Out, keygen.Out);
    const std::string text = ReadFile(dir / "site" / "VelotoneVersion.txt");
    const std::string textSig = ReadFile(dir / "site" / "VelotoneVersion.txt.sig");
    // The version file and its signature are read back the way the program reads them.
    // ReadSignedOffer succeeds only when the signature fits the text under this key.
    const auto offer = ReadSignedOffer(
        text, std::span(reinterpret_cast<const uint8_t*>(textSig.data()), textSig.size()), *key);
    ASSERT_TRUE(offer) << (offer ? "" : offer.Text());
    EXPECT_EQ(offer->Version, "1.031");
    const std::string installerSig = ReadFile(installer + ".sig");
    const TResult<TInstallerFile> file = TInstallerFile::Open(installer);
    // The installer must match both its own signature and the digest named inside the signed
    // version file.
    EXPECT_TRUE(VerifyInstaller(file,
        std::span(reinterpret_cast<const uint8_t*>(installerSig.data()), installerSig.size()), *key,
        offer->InstallerSha256));

    // Versions not in the form of digits, a point and digits are usage errors with exit 2, and an
    // empty one is too. The single quotes keep an empty version as one argument through the shell.
    for (const char* version : { "1", "soon", "" }) {
        SCOPED_TRACE(version);
        EXPECT_EQ(RunTool("release " + secret + " " + installer + " '" + version + "'").Exit, 2);
    }
    // A refused release leaves the version file written earlier as it was.
    EXPECT_EQ(ReadFile(dir / "site" / "VelotoneVersion.txt"), text);
}

TEST(SignTool, RefusesBadInput)
{
    test::TTempDir dir;
    const std::string notAKey = (dir / "not-a-key").string();
    std::ofstream(notAKey) << "hello\n";
    std::ofstream(dir / "file") << "x";
    // Exit 2 is for an unusable command line or key text. Exit 1 is for a key file that cannot be
    // written or read, or a well-formed key that does not verify the file.
    struct Case {
        std::string Args;
        int Exit;
    } cases[] = {
        { "", 2 },
        { "sign", 2 },
        { "keygen " + (dir / "missing" / "k").string(), 1 },
        { "sign " + notAKey + " " + (dir / "file").string(), 1 },
        { "verify xyz " + (dir / "file").string(), 2 },
        { "verify " + std::string(64, '0') + " " + (dir / "file").string(), 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args);
        EXPECT_EQ(RunTool(c.Args).Exit, c.Exit);
    }
    // None of the failed runs may leave a signature file next to the input.
    EXPECT_FALSE(std::filesystem::exists(dir / "file.sig"));
}

} // namespace
} // namespace velotone
