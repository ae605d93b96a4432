// The exit status of each way a run ends: scripts depend on these numbers.

#include <gtest/gtest.h>

#include "app/ExitCodes.h"

using namespace velotone;

TEST(ExitCodes, EachReasonHasItsCode)
{
    struct TCase {
        TExitReason Reason;
        int Code;
    };
    // Several startup failures share status 2, a bad command line gets 64 and a missing display
    // gets 3.
    const TCase cases[] = {
        { TExitReason::CleanStop, 0 },
        { TExitReason::AlreadyRunning, 1 },
        { TExitReason::SettingsFileUnusable, 2 },
        { TExitReason::NoMidiInput, 2 },
        { TExitReason::NoMidiPort, 2 },
        { TExitReason::NoDefaultSoundFont, 2 },
        { TExitReason::NoAudioOutput, 2 },
        { TExitReason::BadCommandLine, 64 },
        { TExitReason::NoDisplay, 3 },
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ExitCodeFor(c.Reason), c.Code) << static_cast<int>(c.Reason);
}

TEST(ExitCodes, TableHasOneEntryPerReasonInOrder)
{
    const auto table = ExitCodeTable();
    // The expected size assumes NoDisplay is the last reason and that reasons count up from 0
    // without gaps.
    ASSERT_EQ(table.size(), static_cast<size_t>(TExitReason::NoDisplay) + 1);
    for (size_t i = 0; i < table.size(); ++i) {
        // Each row sits at the position equal to its reason's numeric value, so row 0 holds the
        // reason whose value is 0.
        EXPECT_EQ(static_cast<size_t>(table[i].Reason), i);
        // Every reason must carry a non-empty meaning.
        EXPECT_NE(std::string(table[i].Meaning), "");
    }
}
