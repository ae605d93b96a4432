// Group files count as complete only with every melodic program and the standard kit.

#include <fstream>

#include <gtest/gtest.h>

#include "settings/GroupFile.h"
#include "support/TestSupport.h"

namespace velotone {
namespace {

// Checks GroupFileComplete against generated group texts. GroupText builds a bank 0 section with
// programs 0 to 127, and can drop one program, leave one value empty or leave out the bank 128 kit
// line. Each case is written to the same temporary file and then checked. A file that does not
// exist also counts as incomplete.
std::string GroupText(int SkipProgram, bool WithKit, const std::string& EmptyValueFor = "")
{
    std::string text = "[Bank 0]\n";
    for (int program = 0; program <= 127; ++program) {
        if (program == SkipProgram)
            continue;
        std::string key = std::to_string(program);
        text += key + "=" + (key == EmptyValueFor ? "" : "piano.sf2|000:" + key) + "\n";
    }
    // The kit header is written in lowercase and the complete case still passes, so section names
    // match without regard to case.
    if (WithKit)
        text += "[bank 128]\n0=drums.sf2|128:000\n";
    return text;
}

TEST(GroupFile, CompleteOnlyWithAllProgramsAndTheStandardKit)
{
    struct Case {
        const char* Name;
        std::string Text;
        bool Complete;
    };
    const Case cases[] = {
        { "complete", GroupText(-1, true), true },
        { "program 64 missing", GroupText(64, true), false },
        { "program 127 empty", GroupText(-1, true, "127"), false },
        { "no standard kit", GroupText(-1, false), false },
        { "not a settings file", "RIFF\0\0\0\0sfbk", false },
    };
    test::TTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto path = dir / "group.sfgrp";
        // The temporary stream closes at the end of this statement, so each case's text is
        // truncated, written and flushed before it is checked.
        std::ofstream(path, std::ios::binary) << c.Text;
        EXPECT_EQ(GroupFileComplete(path.string()), c.Complete);
    }
    EXPECT_FALSE(GroupFileComplete((dir / "missing.sfgrp").string()));
}

} // namespace
} // namespace velotone
