// Devices over a table of back ends: the lists the user chooses from are the rows' lists in
// table order, an index opens the row and entry it names at the time of opening, and a lost
// wave output is available again only when the same entry is back at its index.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/BackendTable.h"

using namespace velotone;

namespace {

using TNames = std::vector<std::string>;

// The code of a call that failed; empty when it worked.
std::optional<TErrorCode> FailureOf(const TStatus& Status)
{
    return Status ? std::nullopt : std::optional<TErrorCode>(Status.Code());
}

// What the devices of the table saw: "<row>:<index>" per open.
struct TJournal {
    std::vector<std::string> Opens;
};

class TRowMidiIn final : public TMidiInputDevice {
public:
    TRowMidiIn(std::string Row, TJournal& Journal)
        : Row(std::move(Row))
        , Journal(Journal)
    {
    }
    TStatus Open(int Device, TMidiInProc, void*) override
    {
        Journal.Opens.push_back(Row + ":" + std::to_string(Device));
        return {};
    }
    TStatus Start() override { return {}; }
    TStatus Stop() override { return {}; }
    void Close() override { }
    bool Lost() const override { return LostFlag; }
    bool LostFlag = false;

private:
    std::string Row;
    TJournal& Journal;
};

class TRowWaveOut final : public TWaveOutDevice {
public:
    TRowWaveOut(std::string Row, int Index, TJournal& Journal, bool& LostFlag)
        : Row(std::move(Row))
        , Index(Index)
        , Journal(Journal)
        , LostFlag(LostFlag)
    {
    }
    TStatus Open(uint32_t) override
    {
        Journal.Opens.push_back(Row + ":" + std::to_string(Index) + (AutoConnect ? "" : " (not connected)"));
        return {};
    }
    void Write(RFrameBlock&) override { }
    void Reset() override { }
    void Close() override { }
    std::string Name() const override { return Row + " device " + std::to_string(Index); }
    bool Lost() const override { return LostFlag; }

private:
    std::string Row;
    int Index;
    TJournal& Journal;
    bool& LostFlag;
};

class BackendTable : public testing::Test {
protected:
    BackendTable()
    {
        TBackendTable table;
        table.push_back(MidiInputBackend(
            "first midi", [this] { return FirstMidi; },
            [this]() -> std::unique_ptr<TMidiInputDevice> {
                return std::make_unique<TRowMidiIn>("first", Journal);
            }));
        table.push_back(WaveOutputBackend(
            "system", [this] { return SystemOutputs; },
            [this](int I) -> std::unique_ptr<TWaveOutDevice> {
                return std::make_unique<TRowWaveOut>("system", I, Journal, WaveLost);
            }));
        table.push_back(MidiInputBackend(
            "second midi", [this] { return SecondMidi; },
            [this]() -> std::unique_ptr<TMidiInputDevice> {
                return std::make_unique<TRowMidiIn>("second", Journal);
            }));
        table.push_back(WaveOutputBackend(
            "server", [this] { return ServerOutputs; },
            [this](int I) -> std::unique_ptr<TWaveOutDevice> {
                return std::make_unique<TRowWaveOut>("server", I, Journal, WaveLost);
            }));
        Backends = BackendsFromTable(std::move(table));
    }

    TNames FirstMidi { "a", "b" };
    TNames SecondMidi { "c" };
    TNames SystemOutputs { "Default output (system)", "card" };
    TNames ServerOutputs { "server" };
    bool WaveLost = false;
    TJournal Journal;
    TAppBackends Backends;
};

} // namespace

TEST_F(BackendTable, ListsAreTheRowsListsInTableOrder)
{
    EXPECT_EQ(Backends.MidiInputNames(), (TNames { "a", "b", "c" }));
    EXPECT_EQ(Backends.WaveOutputNames(), (TNames { "Default output (system)", "card", "server" }));
    ASSERT_TRUE(Backends.CreateCallbackHost == nullptr) << "the table has no callback output";
    // Without the system's outputs the server's becomes the default, entry 0.
    SystemOutputs.clear();
    EXPECT_EQ(Backends.WaveOutputNames(), (TNames { "server" }));
}

TEST_F(BackendTable, AnIndexOpensTheRowAndEntryItNamesWhenOpened)
{
    const struct {
        int Index;
        std::optional<TErrorCode> Failure; // empty: it opens
        const char* Opened; // nullptr: nothing opened
    } cases[] = {
        { 0, {}, "first:0" },
        { 1, {}, "first:1" },
        { 2, {}, "second:0" },
        { 3, TErrorCode::NotFound, nullptr },
        { -1, TErrorCode::NotFound, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Index);
        Journal.Opens.clear();
        auto in = Backends.CreateMidiIn();
        EXPECT_EQ(FailureOf(in->Open(c.Index, nullptr, nullptr)), c.Failure);
        EXPECT_EQ(Journal.Opens, c.Opened ? TNames { c.Opened } : TNames {});
        if (!c.Failure) {
            EXPECT_EQ(FailureOf(in->Open(c.Index, nullptr, nullptr)), TErrorCode::Busy);
        }
        in->Close();
    }
    // The lists are asked again at each open: an entry that moved is found where it is now.
    FirstMidi = { "a" };
    Journal.Opens.clear();
    auto in = Backends.CreateMidiIn();
    EXPECT_TRUE(in->Open(1, nullptr, nullptr).Ok());
    EXPECT_EQ(Journal.Opens, TNames { "second:0" });
}

TEST_F(BackendTable, ALostWaveOutputIsAvailableOnlyWhenItsEntryIsBack)
{
    auto out = Backends.CreateWaveOut(0);
    out->AutoConnect = false;
    ASSERT_TRUE(out->Open(44100).Ok());
    EXPECT_EQ(Journal.Opens, TNames { "system:0 (not connected)" });
    EXPECT_EQ(out->Name(), "system device 0");
    WaveLost = true;
    EXPECT_TRUE(out->Lost());
    out->Close();

    SystemOutputs.clear(); // the system's server is away: the other server is entry 0 now
    EXPECT_FALSE(out->Available());
    SystemOutputs = { "Default output (system)", "card" };
    EXPECT_TRUE(out->Available());

    auto third = Backends.CreateWaveOut(2);
    Journal.Opens.clear();
    ASSERT_TRUE(third->Open(44100).Ok());
    EXPECT_EQ(Journal.Opens, TNames { "server:0" });
    EXPECT_EQ(FailureOf(Backends.CreateWaveOut(3)->Open(44100)), TErrorCode::NoDevice);
}
