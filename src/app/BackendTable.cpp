// Devices over a table of back ends: the combined lists and the devices that open the row an
// index names.
#include "app/BackendTable.h"

#include "app/CallbackDriverList.h"

#include <algorithm>

namespace velotone {

namespace {

using TRows = std::shared_ptr<const TBackendTable>;

// Where an index of the combined list of Kind lies: the row and the index within it.
struct RPlace {
    // A default RPlace, with a null Row, means that no row holds the index.
    const RBackend* Row = nullptr;
    int Index = -1;
    std::string Name;
};

// Appends each list of the rows of Kind in table order, skipping rows without a list. For example,
// rows holding 2 and then 3 inputs give 5 names, the first row's names first.
std::vector<std::string> CombinedNames(const TBackendTable& Rows, TBackendKind Kind)
{
    std::vector<std::string> names;
    for (const RBackend& row : Rows)
        if (row.Kind == Kind && row.Devices)
            for (std::string& name : row.Devices())
                names.push_back(std::move(name));
    return names;
}

// Walks the rows in the same order as CombinedNames, so an index of that list maps back to its
// row. With row counts 2 and 3, index 3 passes the first row (first becomes 2) and lands on the
// second row at index 1. A negative index or one past the end gives the empty place.
RPlace Locate(const TBackendTable& Rows, TBackendKind Kind, int Index)
{
    if (Index < 0)
        return {};
    int first = 0;
    for (const RBackend& row : Rows) {
        if (row.Kind != Kind || !row.Devices)
            continue;
        // The list is asked for again on each call, so the place follows the devices present now,
        // not those listed when the index was chosen.
        const std::vector<std::string> names = row.Devices();
        const int count = static_cast<int>(names.size());
        if (Index < first + count)
            return { &row, Index - first, names[static_cast<size_t>(Index - first)] };
        first += count;
    }
    return {};
}

// A MIDI input of the combined list: Open finds the row of its index and opens that row's device.
class TTableMidiIn final : public TMidiInputDevice {
public:
    explicit TTableMidiIn(TRows Table)
        : Rows(std::move(Table))
    {
    }

    // Only one inner device exists at a time; a failed make or open drops it, so a later Open can
    // try again.
    TStatus Open(int Device, TMidiInProc Callback, void* Instance) override
    {
        if (Inner)
            return Fail(TErrorCode::Busy, "a MIDI input is open already");
        const RPlace place = Locate(*Rows, TBackendKind::MidiInput, Device);
        if (!place.Row || !place.Row->CreateMidiIn)
            return Fail(TErrorCode::NotFound, "no MIDI input " + std::to_string(Device));
        Inner = place.Row->CreateMidiIn();
        if (!Inner)
            return Fail(TErrorCode::Failed, place.Name + " cannot be made");
        // Passed on before the inner Open, the only point where this wrapper hands the setting
        // down.
        Inner->AutoConnect = AutoConnect;
        TStatus result = Inner->Open(place.Index, Callback, Instance);
        if (!result)
            Inner.reset();
        return result;
    }
    // Without an open device these report NotOpen instead of doing nothing.
    TStatus Start() override { return Inner ? Inner->Start() : NotOpen(); }
    TStatus Stop() override { return Inner ? Inner->Stop() : NotOpen(); }
    void Close() override
    {
        if (Inner)
            Inner->Close();
        Inner.reset();
    }
    // Nothing open counts as not lost.
    bool Lost() const override { return Inner && Inner->Lost(); }
    std::string Address() const override { return Inner ? Inner->Address() : std::string(); }

private:
    static TError NotOpen() { return Fail(TErrorCode::NotOpen, "no MIDI input is open"); }

    TRows Rows;
    std::unique_ptr<TMidiInputDevice> Inner;
};

// A wave output of the combined list. Each Open makes the device of the row its index names
// then; while it is lost, it is available again only when the same entry is back at its index
// (a restarted PulseAudio, not some other system that took its place meanwhile).
class TTableWaveOut final : public TWaveOutDevice {
public:
    // DeviceIndex is fixed for the life of the object: each Open looks up whatever row that index
    // names at the time of the call.
    TTableWaveOut(TRows Table, int DeviceIndex)
        : Rows(std::move(Table))
        , Device(DeviceIndex)
    {
    }

    TStatus Open(uint32_t SampleRate) override
    {
        if (Inner)
            return Fail(TErrorCode::Busy, Inner->Name() + " is open already");
        const RPlace place = Locate(*Rows, TBackendKind::WaveOutput, Device);
        if (!place.Row || !place.Row->CreateWaveOut)
            return Fail(TErrorCode::NoDevice, "no wave output " + std::to_string(Device));
        Inner = place.Row->CreateWaveOut(place.Index);
        if (!Inner)
            return Fail(TErrorCode::NoDevice, place.Name + " cannot be made");
        Inner->AutoConnect = AutoConnect;
        TStatus result = Inner->Open(SampleRate);
        if (!result) {
            Inner.reset();
            return result;
        }
        // Set only after a successful open; Name reports it after Close, and Available compares
        // against it.
        Entry = place.Name;
        return result;
    }
    void Write(RFrameBlock& Block) override
    {
        if (Inner)
            Inner->Write(Block);
    }
    void Reset() override
    {
        if (Inner)
            Inner->Reset();
    }
    void Close() override
    {
        if (Inner)
            Inner->Close();
        Inner.reset();
    }
    // Empty before the first successful Open.
    std::string Name() const override { return Inner ? Inner->Name() : Entry; }
    bool Lost() const override { return Inner && Inner->Lost(); }
    // Before any successful open, any entry at the index counts as available. After one, the entry
    // must be the same: if Entry is "Pulse" and the index now names another entry, the result is
    // false.
    bool Available() override
    {
        const RPlace place = Locate(*Rows, TBackendKind::WaveOutput, Device);
        return place.Row && (Entry.empty() || place.Name == Entry);
    }
    uint64_t Xruns() const override { return Inner ? Inner->Xruns() : 0; }

private:
    TRows Rows;
    int Device;
    std::unique_ptr<TWaveOutDevice> Inner;
    std::string Entry; // the list entry opened last
};

} // namespace

// Each builder fills only the fields its kind uses; the other callbacks stay unset.
RBackend MidiInputBackend(std::string Name, std::function<std::vector<std::string>()> Devices,
    std::function<std::unique_ptr<TMidiInputDevice>()> Create, std::string OwnDevice, std::string OwnAddress)
{
    RBackend row;
    row.Name = std::move(Name);
    row.Kind = TBackendKind::MidiInput;
    row.Devices = std::move(Devices);
    row.CreateMidiIn = std::move(Create);
    row.OwnDevice = std::move(OwnDevice);
    row.OwnAddress = std::move(OwnAddress);
    return row;
}

RBackend WaveOutputBackend(std::string Name, std::function<std::vector<std::string>()> Devices,
    std::function<std::unique_ptr<TWaveOutDevice>(int Index)> Create)
{
    RBackend row;
    row.Name = std::move(Name);
    row.Kind = TBackendKind::WaveOutput;
    row.Devices = std::move(Devices);
    row.CreateWaveOut = std::move(Create);
    return row;
}

// DriverIndex is the position this driver takes in the host's driver list, not a place in the
// table.
RBackend CallbackOutputBackend(
    std::string Name, int DriverIndex, std::function<std::unique_ptr<TCallbackHost>()> Create)
{
    RBackend row;
    row.Name = std::move(Name);
    row.Kind = TBackendKind::CallbackOutput;
    row.CreateCallbackHost = std::move(Create);
    row.DriverIndex = DriverIndex;
    return row;
}

TAppBackends BackendsFromTable(TBackendTable Table)
{
    // The table is moved into one shared, read-only copy; every callback below and every device
    // they make holds a reference to it, so the rows outlive this function and the TAppBackends
    // value.
    auto rows = std::make_shared<const TBackendTable>(std::move(Table));
    TAppBackends b;
    b.MidiInputNames = [rows] { return CombinedNames(*rows, TBackendKind::MidiInput); };
    b.WaveOutputNames = [rows] { return CombinedNames(*rows, TBackendKind::WaveOutput); };
    b.CreateMidiIn
        = [rows]() -> std::unique_ptr<TMidiInputDevice> { return std::make_unique<TTableMidiIn>(rows); };
    b.CreateWaveOut = [rows](int Device) -> std::unique_ptr<TWaveOutDevice> {
        return std::make_unique<TTableWaveOut>(rows, Device);
    };
    // An empty name never matches, so a row with an empty OwnDevice owns no input.
    b.IsOwnMidiInput = [rows](const std::string& Name) {
        return !Name.empty() && std::any_of(rows->begin(), rows->end(), [&Name](const RBackend& Row) {
            return Row.Kind == TBackendKind::MidiInput && Row.OwnDevice == Name;
        });
    };
    // Returns the address of the first matching row, or an empty string when no row matches.
    b.OwnMidiInputAddress = [rows](const std::string& Name) {
        for (const RBackend& row : *rows)
            if (row.Kind == TBackendKind::MidiInput && !Name.empty() && row.OwnDevice == Name)
                return row.OwnAddress;
        return std::string();
    };
    // The callback drivers, each at its fixed index, behind one host.
    std::vector<RCallbackDriver> drivers;
    for (const RBackend& row : *rows) {
        // Rows with a negative index or without a maker take no slot.
        if (row.Kind != TBackendKind::CallbackOutput || !row.CreateCallbackHost || row.DriverIndex < 0)
            continue;
        // The list grows to the highest index seen; for example, indexes 0 and 2 give three slots,
        // with slot 1 left default. A later row with the same index replaces the earlier one.
        if (drivers.size() <= static_cast<size_t>(row.DriverIndex))
            drivers.resize(static_cast<size_t>(row.DriverIndex) + 1);
        drivers[static_cast<size_t>(row.DriverIndex)] = { row.Name, row.CreateCallbackHost };
    }
    // Without callback rows the maker stays unset; each call otherwise builds a new host over its
    // own copy of the driver list.
    if (!drivers.empty())
        b.CreateCallbackHost = [drivers]() -> std::unique_ptr<TCallbackHost> {
            return std::make_unique<TCallbackDriverList>(drivers);
        };
    return b;
}

} // namespace velotone
