/*
 * Checks ParseRenderOptions, which turns a list of argument strings into options or returns
 * nothing and fills error; both flags are required, in either order, and anything missing,
 * malformed, out of range or left over is refused.
 */
#include <gtest/gtest.h>

#include "RenderOptions.h"

namespace velotone {
namespace {

TEST(RenderOptions, AcceptsSecondsAndOutputInAnyOrder)
{
    std::string error;
    // "-o" and "--output" both name the output file, and the seconds value may be fractional.
    auto options = ParseRenderOptions({ "-o", "x.wav", "--seconds", "2.5" }, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->Seconds, 2.5);
    EXPECT_EQ(options->OutputFile, "x.wav");
    options = ParseRenderOptions({ "--seconds", "1", "--output", "y.wav" }, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->OutputFile, "y.wav");
}

TEST(RenderOptions, RejectsMissingBadOrUnknownArguments)
{
    // Each list must fail on its own: empty, one flag missing, a flag without its value,
    // non-numeric or suffixed seconds, zero, negative, nan, a value too large, and a trailing
    // extra argument.
    const std::vector<std::vector<std::string>> bad = {
        {},
        { "--seconds", "3" },
        { "-o", "x.wav" },
        { "--seconds" },
        { "--seconds", "abc", "-o", "x.wav" },
        { "--seconds", "3s", "-o", "x.wav" },
        { "--seconds", "0", "-o", "x.wav" },
        { "--seconds", "-1", "-o", "x.wav" },
        { "--seconds", "nan", "-o", "x.wav" },
        { "--seconds", "1e9", "-o", "x.wav" },
        { "--seconds", "1", "-o", "x.wav", "extra" },
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::string error;
        EXPECT_FALSE(ParseRenderOptions(args, error));
        // A refusal must always come with a message.
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
} // namespace velotone
