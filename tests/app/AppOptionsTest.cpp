// The command line: options, values in both spellings, and the errors that end the program.

#include <gtest/gtest.h>

#include "app/AppOptions.h"
#include "app/ExitCodes.h"

using namespace velotone;

namespace {

// Turns the parse result into an optional, copying the refusal text into ErrorOut when one is
// given.
std::optional<TAppOptions> Parse(std::vector<std::string> Args, std::string* ErrorOut = nullptr)
{
    auto options = ParseAppOptions(Args);
    if (!options) {
        if (ErrorOut)
            *ErrorOut = options.Text();
        return std::nullopt;
    }
    return *options;
}

} // namespace

TEST(AppOptions, EveryOptionIsRecognised)
{
    // The spaced spelling: each value is the next argument, so a path with a blank stays one
    // value.
    auto o = Parse({ "--headless", "--midi-port", "3", "--soundfont", "/x/a b.sf2", "--jack" });
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->Headless);
    EXPECT_TRUE(o->Jack);
    EXPECT_FALSE(o->ListPorts);
    EXPECT_FALSE(o->Help);
    EXPECT_EQ(o->MidiPort, 3);
    EXPECT_EQ(o->SoundFont, "/x/a b.sf2");

    // The "=" spelling. A port of 0 is accepted as a value and is not taken as absent.
    auto eq = Parse({ "--midi-port=0", "--soundfont=g.sf2", "--list-ports", "--help" });
    ASSERT_TRUE(eq);
    EXPECT_EQ(eq->MidiPort, 0);
    EXPECT_EQ(eq->SoundFont, "g.sf2");
    EXPECT_TRUE(eq->ListPorts);
    EXPECT_TRUE(eq->Help);

    // Without arguments every flag is false and both valued options stay unset rather than
    // defaulted.
    auto none = Parse({});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->Headless);
    EXPECT_FALSE(none->MidiPort);
    EXPECT_FALSE(none->SoundFont);
}

TEST(AppOptions, BadCommandLinesAreRefusedWithAReason)
{
    struct TCase {
        std::vector<std::string> Args;
        const char* InError;
    };
    // Each line pairs a refused command line with text its error must contain: a missing or empty
    // value, a negative number, trailing letters ("1x"), a number too large for an int, a value
    // given to a flag, and a bare word, which is reported as an unknown option.
    const TCase cases[] = {
        { { "--midi-port" }, "--midi-port" },
        { { "--midi-port", "-1" }, "--midi-port" },
        { { "--midi-port", "two" }, "--midi-port" },
        { { "--midi-port", "1x" }, "--midi-port" },
        { { "--midi-port=" }, "--midi-port" },
        { { "--midi-port", "99999999999" }, "--midi-port" },
        { { "--soundfont" }, "--soundfont" },
        { { "--soundfont=" }, "--soundfont" },
        { { "--headless=1" }, "takes no value" },
        { { "--jackk" }, "unknown option: --jackk" },
        { { "song.mid" }, "unknown option: song.mid" },
    };
    for (const TCase& c : cases) {
        // Names the case by its first one or two arguments, so a failure shows which command line
        // it was.
        SCOPED_TRACE(c.Args.front() + (c.Args.size() > 1 ? " " + c.Args[1] : ""));
        std::string error;
        EXPECT_FALSE(Parse(c.Args, &error));
        EXPECT_NE(error.find(c.InError), std::string::npos) << error;
    }
}

TEST(AppOptions, RunOptionsOverrideTheSettingsRead)
{
    TSettings s;
    s.MidiInputPort = 4;
    TAppOptions none;
    // Options that are not given leave the values read from the settings untouched.
    ApplyRunOptions(none, s);
    EXPECT_EQ(s.MidiInputPort, 4);
    EXPECT_FALSE(s.UseCallbackOutput.load());

    TAppOptions o;
    o.MidiPort = 1;
    o.Jack = true;
    // --jack turns on the callback output and also resets ASIOOutputPort to 0.
    ApplyRunOptions(o, s);
    EXPECT_EQ(s.MidiInputPort, 1);
    EXPECT_TRUE(s.UseCallbackOutput.load());
    EXPECT_EQ(s.ASIOOutputPort, 0);
}

TEST(AppOptions, UsageNamesEveryOptionAndExitCode)
{
    // The usage text must name every option and the meaning of every entry of ExitCodeTable, so a
    // new exit code needs a line in the usage as well.
    const std::string usage = AppUsage();
    for (const char* option : { "--headless", "--midi-port N", "--soundfont FILE", "--jack", "--list-ports",
             "--help", "--version", "opens its window and tray icon" })
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    for (const RExitCodeEntry& e : ExitCodeTable())
        EXPECT_NE(usage.find(e.Meaning), std::string::npos) << e.Meaning;
}
