/*
 * Message helpers are checked against a recording sink: each kind carries fixed buttons, Confirm
 * turns the sink's answer into a bool, an answer outside explicit buttons becomes the first of
 * them, and the recorder puts the previous sink back when it ends.
 */
#include "common/UserMessages.h"
#include "support/TestSupport.h"

using namespace velotone;

TEST(UserMessages, EachKindHasItsFixedButtonsAndTheSinkAnswers)
{
    test::TRecordingMessageSink sink;
    ShowError("Unknown file format: x");
    ShowWarning("w");
    ShowInformation("i");
    ShowPlain("SF2: Aargghhh!!!");
    sink.Answer = TMsgButton::No;
    EXPECT_FALSE(Confirm("Do you want to start the engine now and switch on autostart?"));
    sink.Answer = TMsgButton::Yes;
    EXPECT_TRUE(Confirm("again"));

    auto shown = sink.Messages();
    // Four plain shows and two confirmations make six records, kept in call order.
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[0].Kind, TMsgKind::Error);
    EXPECT_EQ(shown[0].Buttons, unsigned(MbOk));
    EXPECT_EQ(shown[3].Kind, TMsgKind::Plain);
    EXPECT_EQ(shown[4].Buttons, unsigned(MbYes | MbNo));
}

TEST(UserMessages, ExplicitButtonsAreOfferedAndAnAnswerOutsideThemFallsBackToTheFirst)
{
    test::TRecordingMessageSink sink;
    sink.Answer = TMsgButton::Retry;
    EXPECT_EQ(ShowUserMessage(TMsgKind::Error, "Please select", MbAbort | MbRetry), TMsgButton::Retry);
    sink.Answer = TMsgButton::Yes;
    // Yes is not among Abort and Retry, so the result is Abort.
    EXPECT_EQ(ShowUserMessage(TMsgKind::Error, "Please select", MbAbort | MbRetry), TMsgButton::Abort);
}

TEST(UserMessages, SinkIsRestoredWhenTheRecorderEnds)
{
    // Swapping in null and straight back reads the current sink without changing it.
    TUserMessageSink* before = SetUserMessageSink(nullptr);
    SetUserMessageSink(before);
    {
        test::TRecordingMessageSink sink;
        EXPECT_NE(SetUserMessageSink(&sink), before);
    }
    EXPECT_EQ(SetUserMessageSink(before), before);
}
