// The test tone on its own: silent buffers first, then the rising tone in buffers of the block
// length, and the end after two seconds of the clock.

#include <cmath>
#include <vector>

#include <QTest>

#include "gui/dialogs/TestTone.h"

using namespace velotone;

namespace {

// What the device saw; it outlives the device, which the tone releases when it ends.
struct RRecord {
    TStatus OpenResult;
    std::vector<std::vector<int16_t>> Blocks;
    int Opens = 0, Closes = 0, Resets = 0;
};

// Plays every block at once and keeps a copy of it.
class TRecordingOutput final : public TWaveOutDevice {
public:
    explicit TRecordingOutput(RRecord& Into)
        : R(Into)
    {
    }

    TStatus Open(uint32_t Rate) override
    {
        ++R.Opens;
        return Rate == 44100 ? R.OpenResult : TStatus(Fail(TErrorCode::Unsupported, "44100 Hz only"));
    }
    void Write(RFrameBlock& H) override
    {
        const std::span<const int16_t> samples = H.Samples();
        R.Blocks.emplace_back(samples.begin(), samples.end());
        H.Done = true;
    }
    void Reset() override { ++R.Resets; }
    void Close() override { ++R.Closes; }
    std::string Name() const override { return "recorder"; }

private:
    RRecord& R;
};

} // namespace

class TestToneTest : public QObject {
    Q_OBJECT

private slots:
    void silenceThenARisingToneForTwoSeconds_data()
    {
        QTest::addColumn<int>("blockMs");
        QTest::addColumn<int>("latency");
        QTest::addColumn<int>("frames");
        QTest::newRow("15 ms, latency 6") << 15 << 6 << 661;
        QTest::newRow("10 ms, latency 18") << 10 << 18 << 441;
        QTest::newRow("30 ms, latency 1") << 30 << 1 << 1323;
        QTest::newRow("unreadable size plays 15 ms") << 0 << 3 << 661;
    }
    void silenceThenARisingToneForTwoSeconds()
    {
        QFETCH(int, blockMs);
        QFETCH(int, latency);
        QFETCH(int, frames);
        uint32_t now = 1000;
        // Each look at the clock is 15 ms later.
        TTestTone tone([&now] { return now += 15; });
        RRecord out;
        QCOMPARE(tone.Start(std::make_unique<TRecordingOutput>(out), blockMs, latency),
            TTestTone::TStart::Playing);
        QCOMPARE(out.Blocks.size(), size_t(latency));
        while (tone.Step()) { }

        // T0 was read once; every write after it reads the clock once, until more than 2000 ms passed.
        const size_t toneBlocks = 2000 / 15 + 1;
        QCOMPARE(out.Blocks.size(), size_t(latency) + toneBlocks);
        std::vector<int16_t> left;
        for (size_t b = 0; b < out.Blocks.size(); ++b) {
            QCOMPARE(out.Blocks[b].size(), size_t(2 * frames));
            for (size_t f = 0; f < size_t(frames); ++f) {
                QCOMPARE(out.Blocks[b][2 * f], out.Blocks[b][2 * f + 1]); // the same on both sides
                if (b < size_t(latency))
                    QCOMPARE(out.Blocks[b][2 * f], int16_t(0));
                else
                    left.push_back(out.Blocks[b][2 * f]);
            }
        }
        QCOMPARE(left[0], int16_t(0));
        QCOMPARE(left[1], int16_t(208)); // 5000 sin(1 / 23.99976)
        QCOMPARE(*std::max_element(left.begin(), left.end()), int16_t(5000));
        // About 292 Hz at the start, rising: count the upward zero crossings of the first and
        // the last 4410 samples (a tenth of a second each).
        auto cycles = [&](size_t From) {
            int n = 0;
            for (size_t i = From + 1; i < From + 4410; ++i)
                n += (left[i - 1] < 0 && left[i] >= 0) ? 1 : 0;
            return n;
        };
        QVERIFY(std::abs(cycles(0) - 29) <= 1);
        QVERIFY(cycles(left.size() - 4410) > cycles(0));
        QCOMPARE(tone.SamplesMade(), uint32_t(left.size()));
        QCOMPARE(out.Resets, 1);
        QCOMPARE(out.Closes, 1);
        QVERIFY(!tone.Playing());
    }

    void aDeviceThatDoesNotOpenGivesNoTone()
    {
        TTestTone tone;
        RRecord busy;
        busy.OpenResult = Fail(TErrorCode::Busy, "busy");
        QCOMPARE(tone.Start(std::make_unique<TRecordingOutput>(busy), 15, 6), TTestTone::TStart::OpenFailed);
        QCOMPARE(tone.Error(), int(TErrorCode::Busy));
        QVERIFY(!tone.Playing());
        QCOMPARE(tone.Start(nullptr, 15, 6), TTestTone::TStart::OpenFailed);
        QVERIFY(busy.Blocks.empty());
        QVERIFY(!tone.Step());
    }
};

int RunTestToneTests(int argc, char** argv)
{
    TestToneTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "TestToneTest.moc"
