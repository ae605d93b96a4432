// Reading and writing the signed offer of the update server.
#include "update/VersionOffer.h"

#include <sodium.h>

#include "update/VersionNumbers.h"

namespace velotone {
namespace {

// The same prefix is written by OfferText and expected by ParseDigest, so the writer and the
// reader cannot drift apart.
constexpr std::string_view DigestKey = "sha256=";

// The line after the first one, without its line end.
std::string_view SecondLine(std::string_view Text)
{
    const std::string_view first = FirstLine(Text);
    // What follows the first line starts with its line end, if there is one. Exactly one line end
    // is skipped: CR LF as a pair, otherwise a single LF or a lone CR.
    std::string_view rest = Text.substr(first.size());
    if (rest.starts_with("\r\n"))
        rest.remove_prefix(2);
    else if (!rest.empty())
        rest.remove_prefix(1);
    else
        return {};
    // For "1.031\nsha256=…\n" this yields "sha256=…". A text of one line without a line end gives
    // an empty view, which ParseDigest refuses.
    return FirstLine(rest);
}

std::optional<TSha256> ParseDigest(std::string_view Line)
{
    if (!Line.starts_with(DigestKey))
        return std::nullopt;
    Line.remove_prefix(DigestKey.size());
    TSha256 digest {};
    size_t length = 0;
    // The length check comes first, so trailing blanks or a 65th digit fail. Since sodium_hex2bin
    // stops at the first non-hex character without an ignore set, the decoded-length test then
    // proves that all 32 bytes were filled.
    if (Line.size() != digest.size() * 2
        || sodium_hex2bin(digest.data(), digest.size(), Line.data(), Line.size(), nullptr, &length, nullptr)
            != 0
        || length != digest.size())
        return std::nullopt;
    return digest;
}

} // namespace

std::string Sha256Hex(const TSha256& Digest)
{
    // sodium_bin2hex writes a terminating NUL, hence the extra byte that pop_back removes.
    std::string text(Digest.size() * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), Digest.data(), Digest.size());
    text.pop_back();
    return text;
}

TResult<TVersionOffer> ReadSignedOffer(
    std::string_view Text, std::span<const uint8_t> Signature, const TPublicKey& Key)
{
    // sodium_init may be called on every use; it returns 1 once libsodium is already set up, and
    // only a negative value means failure.
    if (sodium_init() < 0) {
        return Fail(TErrorCode::Failed, "the signature library could not start");
    }
    if (Signature.size() != crypto_sign_BYTES) {
        return Fail(TErrorCode::BadFormat,
            "the signature has " + std::to_string(Signature.size()) + " bytes instead of "
                + std::to_string(crypto_sign_BYTES));
    }
    // The data pointer of an empty view may be null, so a static byte gives the verify call a real
    // address with length 0.
    static const unsigned char Nothing = 0;
    const auto* data = Text.empty() ? &Nothing : reinterpret_cast<const unsigned char*>(Text.data());
    // The signature covers every byte of Text, line ends included, and it is checked before
    // anything is parsed, so no part of an unsigned text is read.
    if (crypto_sign_verify_detached(Signature.data(), data, Text.size(), Key.data()) != 0) {
        return Fail(TErrorCode::BadFormat, "the signature does not match the public key");
    }
    // Lines after the second are signed but ignored. The first line is returned as it stands, even
    // when empty or not a version number.
    const auto digest = ParseDigest(SecondLine(Text));
    if (!digest) {
        return Fail(TErrorCode::BadFormat, "the second line is not \"sha256=\" and 64 hexadecimal digits");
    }
    return TVersionOffer { std::string(FirstLine(Text)), *digest };
}

std::string OfferText(std::string_view Version, const TSha256& InstallerSha256)
{
    // Produces exactly what ReadSignedOffer accepts, e.g. "1.031\nsha256=<64 digits>\n". The final
    // "\n" belongs to the signed bytes, so the signature must be made over this text unchanged.
    return std::string(Version) + "\n" + std::string(DigestKey) + Sha256Hex(InstallerSha256) + "\n";
}

} // namespace velotone
