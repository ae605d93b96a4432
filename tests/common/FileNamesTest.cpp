/*
 * Checks the path helpers against fixed inputs. LowerFileExt gives the lowercased extension of the
 * name part. XdgConfigHome chooses a configuration directory from XDG_CONFIG_HOME or HOME.
 * ExecutableDir and FileNamePart are checked for their trailing separator and name part.
 */
#include <cstdlib>

#include "common/FileNames.h"
#include "support/TestSupport.h"

using namespace velotone;

TEST(FileNames, LowerFileExtTakesTheLastPointOfTheNamePart)
{
    // Pairs each input path with its expected extension, including the leading point.
    struct Case {
        const char* Name;
        const char* Ext;
    } cases[] = {
        { "piano", "" },
        { "piano.SF2", ".sf2" },
        { "/a/b/Group.SfGrp", ".sfgrp" },
        { "x.tar.GZ", ".gz" },
        { "/dir.v2/piano", "" },
        { "trailing.", "." },
        { "", "" },
    };
    // "/dir.v2/piano" gives "" because a point in a directory is not an extension. "trailing."
    // keeps the lone point.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(LowerFileExt(c.Name), c.Ext);
    }
}

TEST(FileNames, ConfigHomeFollowsXdgThenHome)
{
    // The saved values are restored only when non-empty, since a getenv result of null is stored
    // as "".
    std::string oldXdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
    EXPECT_EQ(XdgConfigHome(), "/tmp/xdg/");
    // A relative XDG_CONFIG_HOME is ignored, so the result falls back to HOME with ".config/"
    // appended.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(XdgConfigHome(), "/home/someone/.config/");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_EQ(XdgConfigHome(), "");
    if (!oldXdg.empty())
        setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
    if (!oldHome.empty())
        setenv("HOME", oldHome.c_str(), 1);
}

TEST(FileNames, ExecutableDirEndsInSeparator)
{
    std::string dir = ExecutableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(FileNamePart("/a/b/c.sf2"), "c.sf2");
    EXPECT_EQ(FileNamePart("c.sf2"), "c.sf2");
}
