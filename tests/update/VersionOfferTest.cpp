// The signed offer of the update server: nothing is offered unless the release key signed the whole
// version file and its second line names the installer's SHA-256.
#include <gtest/gtest.h>
#include <sodium.h>

#include "update/VersionOffer.h"

namespace velotone {
namespace {

// Each instance makes a fresh libsodium signing key pair, so two instances stand for two unrelated
// release keys.
struct TKeys {
    TPublicKey Public {};
    uint8_t Secret[crypto_sign_SECRETKEYBYTES] {};
    TKeys()
    {
        // sodium_init returns 0 or 1 when the library is ready and -1 when it cannot start.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(Public.data(), Secret);
    }
    // Gives the detached signature of exactly Text's bytes, crypto_sign_BYTES long.
    std::string Sign(const std::string& Text) const
    {
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<uint8_t*>(sig.data()), nullptr,
            reinterpret_cast<const uint8_t*>(Text.data()), Text.size(), Secret);
        return sig;
    }
};

// A view of the string's bytes, valid only while S lives and is unchanged.
std::span<const uint8_t> Bytes(const std::string& S)
{
    return { reinterpret_cast<const uint8_t*>(S.data()), S.size() };
}

TEST(VersionOffer, OnlyAWholeSignedTwoLineFileIsAnOffer)
{
    const TKeys keys;
    const TKeys other;
    TSha256 digest {};
    // Byte i is i * 7, so every byte is different and a digest read back in the wrong order fails
    // the comparison.
    for (size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<uint8_t>(i * 7);
    const std::string hex = Sha256Hex(digest);
    ASSERT_EQ(hex.size(), 64u);
    const std::string text = OfferText("1.031", digest);
    // Pins the written format: the version line, then "sha256=" with the 64 hex digits, each line
    // ending in LF.
    EXPECT_EQ(text, "1.031\nsha256=" + hex + "\n");

    struct TCase {
        const char* Name;
        std::string Text;
        std::string Signature;
        bool Offered;
    };
    std::string upper = hex;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The signature covers every byte of the text, so one added space or a changed digit is
    // refused. Line ends and the case of the hex digits are free only when the signature was made
    // over that exact text.
    const TCase cases[] = {
        { "as written", text, keys.Sign(text), true },
        { "CR LF, no final line end", "1.031\r\nsha256=" + hex, keys.Sign("1.031\r\nsha256=" + hex), true },
        { "upper-case digits", "1.031\nsha256=" + upper, keys.Sign("1.031\nsha256=" + upper), true },
        { "text changed after signing", "1.032" + text.substr(5), keys.Sign(text), false },
        { "a byte added after signing", text + " ", keys.Sign(text), false },
        { "another key", text, other.Sign(text), false },
        { "signature cut short", text, keys.Sign(text).substr(0, 63), false },
        { "no signature", text, "", false },
        { "one line", "1.031\n", keys.Sign("1.031\n"), false },
        { "digest too short", "1.031\nsha256=" + hex.substr(2), keys.Sign("1.031\nsha256=" + hex.substr(2)),
            false },
        { "not hexadecimal", "1.031\nsha256=" + std::string(64, 'g'),
            keys.Sign("1.031\nsha256=" + std::string(64, 'g')), false },
        { "another digest name", "1.031\nmd5=" + hex, keys.Sign("1.031\nmd5=" + hex), false },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case is checked against the first key's public half, so the case signed with the
        // other key must fail.
        const auto offer = ReadSignedOffer(c.Text, Bytes(c.Signature), keys.Public);
        EXPECT_EQ(offer.Ok(), c.Offered);
        // A success must give back the version and digest that were signed; a refusal must explain
        // itself in a non-empty text.
        if (offer) {
            EXPECT_EQ(offer->Version, "1.031");
            EXPECT_EQ(offer->InstallerSha256, digest);
        } else {
            EXPECT_FALSE(offer.Text().empty());
        }
    }
}

} // namespace
} // namespace velotone
