// TResult: values and errors travel unchanged, and a void result reads as success by default.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/Result.h"

namespace velotone {
namespace {

TResult<std::unique_ptr<int>> MakeNumber(bool Good)
{
    if (!Good)
        return Fail(TErrorCode::NotFound, "no number");
    return std::make_unique<int>(7);
}

TEST(ResultTest, CarriesMoveOnlyValuesAndErrors)
{
    auto Good = MakeNumber(true);
    ASSERT_TRUE(Good);
    std::unique_ptr<int> Taken = std::move(Good).Value();
    EXPECT_EQ(*Taken, 7);

    auto Bad = MakeNumber(false);
    ASSERT_FALSE(Bad);
    EXPECT_EQ(Bad.Code(), TErrorCode::NotFound);
    EXPECT_EQ(Bad.Text(), "no number");
    EXPECT_EQ(Describe(Bad.Error()), "no number (error 2)");
}

TEST(ResultTest, StatusIsSuccessUntilGivenAnError)
{
    TStatus Done;
    EXPECT_TRUE(Done.Ok());
    TStatus Failed = Fail(TErrorCode::Io, "disk full");
    EXPECT_FALSE(Failed);
    EXPECT_EQ(Failed.Text(), "disk full");
    EXPECT_EQ(TResult<int>(3).ValueOr(9), 3);
    EXPECT_EQ(TResult<int>(Fail(TErrorCode::Failed, "x")).ValueOr(9), 9);
}

// A caller's own error type: the value of a failed step is that type, whole.
enum class TStopReason { Finished, NoInput };
// Code() and Text() describe a TError; another error type has neither.
template <class R> constexpr bool HasCode = requires(const R& Result)
{
    Result.Code();
};
static_assert(HasCode<TStatus> && HasCode<TResult<int>>);
static_assert(!HasCode<TResult<void, TStopReason>> && !HasCode<TResult<int, TStopReason>>);

TEST(ResultTest, CarriesACallersOwnErrorType)
{
    TResult<void, TStopReason> Going;
    EXPECT_TRUE(Going);
    TResult<void, TStopReason> Stopped = TStopReason::Finished;
    ASSERT_FALSE(Stopped);
    EXPECT_EQ(Stopped.Error(), TStopReason::Finished); // the first enumerator is still a failure

    TResult<std::string, TStopReason> Named = std::string("port");
    ASSERT_TRUE(Named);
    EXPECT_EQ(Named.Value(), "port");
    TResult<std::string, TStopReason> Missing = TStopReason::NoInput;
    ASSERT_FALSE(Missing);
    EXPECT_EQ(Missing.Error(), TStopReason::NoInput);
    EXPECT_EQ(Missing.ValueOr("none"), "none");
}

} // namespace
} // namespace velotone
