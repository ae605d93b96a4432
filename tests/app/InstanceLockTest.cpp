// One instance per settings file, whatever the spelling of its path.

#include <gtest/gtest.h>

#include "app/InstanceLock.h"
#include "support/TestSupport.h"

using namespace velotone;

TEST(InstanceLock, TheSameFileGivesTheSameNameHoweverItIsSpelled)
{
    test::TTempDir dir;
    std::filesystem::create_directories(dir / "a");
    const std::string plain = (dir / "Velotone.ini").string();
    const std::string roundabout = (dir / "a" / ".." / "." / "Velotone.ini").string();
    EXPECT_EQ(TInstanceLock::NameFor(plain), TInstanceLock::NameFor(roundabout));
    EXPECT_NE(TInstanceLock::NameFor(plain), TInstanceLock::NameFor((dir / "a" / "Velotone.ini").string()));
    EXPECT_EQ(TInstanceLock::NameFor(plain).rfind("Velotone-", 0), 0u);
}

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstReleases)
{
    test::TTempDir dir;
    const std::string ini = (dir / "Velotone.ini").string();
    TInstanceLock first;
    ASSERT_TRUE(first.Acquire(ini));
    EXPECT_TRUE(first.Held());

    TInstanceLock second;
    EXPECT_FALSE(second.Acquire(ini));
    EXPECT_FALSE(second.Held());
    // Another settings file is another instance.
    TInstanceLock other;
    EXPECT_TRUE(other.Acquire((dir / "other.ini").string()));

    first.Release();
    EXPECT_TRUE(second.Acquire(ini));
}
