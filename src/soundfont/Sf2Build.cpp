// Turns the raw pdta tables into instrument and preset records.

#include <algorithm>

#include "soundfont/Sf2File.h"

namespace velotone {

namespace {

// Layer and split counts are 16-bit: one slot is kept for the added empty global zone.
constexpr int64_t MaxZones = 0xFFFE;

struct TSpan {
    size_t First = 0;
    size_t Count = 0;
};

// Count records from First of a table of TableSize records; empty when Count is not positive
// or First lies past the table, cut at the table's end, and charged to Budget (empty when the
// budget is spent).
TSpan ClampSpan(size_t First, int64_t Count, size_t TableSize, size_t& Budget)
{
    if (Count <= 0 || First >= TableSize)
        return {};
    size_t count = std::min<size_t>(static_cast<size_t>(Count), TableSize - First);
    if (count > Budget)
        return {};
    Budget -= count;
    return { First, count };
}

int64_t Diff(uint16_t First, uint16_t Next)
{
    return static_cast<int64_t>(Next) - First;
}

// Zone count of a header: the bag range up to the next header's, cut to the bags present
// (the zone after the last needs its closing bag) and to what the budget allows.
int64_t ZoneCount(uint16_t First, uint16_t Next, size_t BagCount, size_t& Budget)
{
    int64_t z = static_cast<int64_t>(Next) - First;
    int64_t available = static_cast<int64_t>(BagCount) - 1 - First;
    z = std::min({ z, available, MaxZones });
    if (z <= 0 || static_cast<size_t>(z) > Budget)
        return 0;
    Budget -= static_cast<size_t>(z);
    return z;
}

bool IsDefaultAmount(uint16_t Gen, genAmountType Amount)
{
    return Amount.wAmount == static_cast<uint16_t>(GenDefaults[Gen].Default);
}

} // namespace

TSf2Riff::TZoneBudget TSf2Riff::TZoneBudget::For(const TSf2Riff& F)
{
    TZoneBudget b;
    b.PresetZones = F.PBAG.size();
    b.PresetGens = F.PGEN.size();
    b.PresetMods = F.PMOD.size();
    b.InstZones = F.IBAG.size();
    b.InstGens = F.IGEN.size();
    b.InstMods = F.IMOD.size();
    return b;
}

RInstDataPtr TSf2Riff::GetRInstData(uint16_t InstIndex, bool GetSampleData)
{
    if (InstIndex >= numInsts)
        return nullptr;
    RInstData* inst = INSTEX[InstIndex].InstDat;
    if (!inst)
        return BuildInstrument(InstIndex, GetSampleData);
    inst->Usage.fetch_add(1, std::memory_order_relaxed);
    if (GetSampleData)
        LoadSplitSamples(*inst);
    return inst;
}

RInstDataPtr TSf2Riff::GetRInstDataPtr(uint16_t InstIndex) const
{
    return InstIndex < numInsts ? INSTEX[InstIndex].InstDat : nullptr;
}

sfInstEX TSf2Riff::GetINSTEX(uint16_t InstIndex) const
{
    return InstIndex < numInsts ? INSTEX[InstIndex] : sfInstEX {};
}

void TSf2Riff::LoadSplitSamples(const RInstData& Inst)
{
    for (const RInstGenList& split : Inst.SplitIGENs)
        if (split.Gens[GenSampleID].defined)
            GetRSampleDataPtr(split.Gens[GenSampleID].genAmount.wAmount, true);
}

// Builds instrument InstIndex from the raw tables; only possible while they exist (at load).
RInstDataPtr TSf2Riff::BuildInstrument(uint16_t InstIndex, bool GetSampleData)
{
    if (IGEN.empty()) {
        // Once per file: a file without instrument generators would otherwise raise one
        // message per instrument and per later lookup.
        if (!IgenWarned.exchange(true))
            Report(TMsgKind::Plain, "Error: IGEN=nil"); // only ever at open: BuildPresets asks first
        return nullptr;
    }
    auto record = std::make_unique<RInstData>();
    RInstData& inst = *record;
    inst.Usage.store(1, std::memory_order_relaxed);
    inst.Indx = InstIndex;
    inst.Name = NameField(INSTEX[InstIndex].achInstName);
    INSTEX[InstIndex].InstDat = record.get();
    InstRecords.push_back(std::move(record));

    const size_t b = INSTEX[InstIndex].wInstBagNdx;
    const int64_t zones = ZoneCount(
        INSTEX[InstIndex].wInstBagNdx, INSTEX[InstIndex + 1].wInstBagNdx, IBAG.size(), Budget.InstZones);

    std::vector<TSpan> gens(static_cast<size_t>(zones));
    for (size_t z = 0; z < gens.size(); ++z)
        gens[z] = ClampSpan(IBAG[b + z].wInstGenNdx,
            Diff(IBAG[b + z].wInstGenNdx, IBAG[b + z + 1].wInstGenNdx), IGEN.size(), Budget.InstGens);
    // The first zone is global when it has no generators or does not end with sampleID.
    const bool global = zones > 0
        && (gens[0].Count == 0 || IGEN[gens[0].First + gens[0].Count - 1].sfGenOper != GenSampleID);

    const size_t offset = global ? 0 : 1;
    inst.SplitIGENs.resize(gens.size() + offset);
    inst.numSplits = static_cast<uint16_t>(inst.SplitIGENs.size());
    for (size_t z = 0; z < gens.size(); ++z) {
        RInstGenList& split = inst.SplitIGENs[z + offset];
        int dropped = 0;
        for (size_t g = gens[z].First; g < gens[z].First + gens[z].Count; ++g) {
            const sfInstGenList& rec = IGEN[g];
            if (rec.sfGenOper >= NumGenerators
                || (rec.sfGenOper != GenSampleID && IsDefaultAmount(rec.sfGenOper, rec.genAmount))) {
                ++dropped;
                continue;
            }
            sfInstGenListX& slot = split.Gens[rec.sfGenOper];
            if (slot.defined)
                ++dropped; // a repeated generator replaces the value and counts once
            slot = { true, rec.genAmount };
        }
        split.numGens = static_cast<uint8_t>(gens[z].Count - dropped);

        // Split modulator counts are bytes: the count is taken modulo 256.
        const int64_t modDiff = Diff(IBAG[b + z].wInstModNdx, IBAG[b + z + 1].wInstModNdx);
        TSpan mods = ClampSpan(
            IBAG[b + z].wInstModNdx, modDiff > 0 ? (modDiff & 0xFF) : 0, IMOD.size(), Budget.InstMods);
        split.Mods.assign(IMOD.begin() + mods.First, IMOD.begin() + mods.First + mods.Count);
        split.numMods = static_cast<uint8_t>(split.Mods.size());

        if (GetSampleData && split.Gens[GenSampleID].defined)
            GetRSampleDataPtr(split.Gens[GenSampleID].genAmount.wAmount, true);
    }
    return &inst;
}

void TSf2Riff::BuildPreset(int32_t PresetIndex, RPresetData& PD)
{
    const sfPresetHeader& h = PHDR[static_cast<size_t>(PresetIndex)];
    PD.Sf2 = this;
    PD.Bank = h.wBank <= 255 ? static_cast<uint8_t>(h.wBank) : static_cast<uint8_t>((h.wBank >> 7) & 0xFF);
    PD.Preset = static_cast<uint8_t>(h.wPreset & 0xFF);
    PD.Name = NameField(h.achPresetName);
    PD.Volume = 1.0f;

    const size_t b = h.wPresetBagNdx;
    const int64_t zones = ZoneCount(h.wPresetBagNdx, PHDR[static_cast<size_t>(PresetIndex) + 1].wPresetBagNdx,
        PBAG.size(), Budget.PresetZones);

    std::vector<TSpan> gens(static_cast<size_t>(zones));
    for (size_t z = 0; z < gens.size(); ++z)
        gens[z] = ClampSpan(PBAG[b + z].wGenNdx, Diff(PBAG[b + z].wGenNdx, PBAG[b + z + 1].wGenNdx),
            PGEN.size(), Budget.PresetGens);
    // The first zone is global when none of its generators names an instrument. A preset without
    // zones gets only the empty global layer, so layer 0 exists for every preset.
    bool global = zones > 0;
    if (global)
        for (size_t g = gens[0].First; g < gens[0].First + gens[0].Count; ++g)
            if (PGEN[g].sfGenOper == GenInstrument)
                global = false;

    const size_t offset = global ? 0 : 1;
    PD.Layers.resize(gens.size() + offset);
    PD.numLayers = static_cast<uint16_t>(PD.Layers.size());
    PD.Layers[0].InstIndex = 0xFFFF;
    for (size_t z = 0; z < gens.size(); ++z) {
        RPresetLayersData& layer = PD.Layers[z + offset];
        layer.keyRange = { 0, 127 };
        layer.velRange = { 0, 127 };
        int dropped = 0;
        for (size_t g = gens[z].First; g < gens[z].First + gens[z].Count; ++g) {
            const sfGenList& rec = PGEN[g];
            if (rec.sfGenOper >= NumGenerators
                || (rec.sfGenOper != GenInstrument && IsDefaultAmount(rec.sfGenOper, rec.genAmount))) {
                ++dropped;
                continue;
            }
            layer.Gens[rec.sfGenOper] = { true, rec.genAmount }; // a repeat replaces and still counts
        }
        layer.numGens = static_cast<uint16_t>(gens[z].Count - dropped);

        TSpan mods = ClampSpan(PBAG[b + z].wModNdx, Diff(PBAG[b + z].wModNdx, PBAG[b + z + 1].wModNdx),
            PMOD.size(), Budget.PresetMods);
        layer.Mods.assign(PMOD.begin() + mods.First, PMOD.begin() + mods.First + mods.Count);
        layer.numMods = static_cast<uint16_t>(layer.Mods.size());

        if (layer.Gens[GenKeyRange].defined)
            layer.keyRange = layer.Gens[GenKeyRange].genAmount.ranges;
        if (layer.Gens[GenVelRange].defined)
            layer.velRange = layer.Gens[GenVelRange].genAmount.ranges;
        if (layer.Gens[GenInstrument].defined) {
            layer.InstIndex = layer.Gens[GenInstrument].genAmount.wAmount;
            layer.InstDat = GetRInstData(layer.InstIndex, false);
        } else {
            layer.InstIndex = 0xFFFF;
            layer.InstDat = nullptr;
        }
    }
}

const RPresetData* TSf2Riff::FindPreset(uint16_t Bank, uint16_t Preset) const
{
    // numPresets never exceeds the table; the table is what is searched.
    for (const RPresetData& p : Presets)
        if (p.Bank == Bank && p.Preset == Preset)
            return &p;
    return nullptr;
}

bool TSf2Riff::GetRPresetData(
    uint16_t Bank, uint16_t Preset, bool GetSampleData, bool Update, RPresetDataPtr& PD, bool BankOptional)
{
    PD = nullptr;
    if (Presets.empty())
        return false;
    if (Presets.size() == 1) {
        PD = &Presets[0]; // a file with one preset serves every bank and program
    } else {
        while (!(PD = const_cast<RPresetData*>(FindPreset(Bank, Preset)))) {
            if (Bank >= 128) {
                // Drums: 128:x falls back to 128:0, then 0:0; banks above 128 try 128 first.
                if (Preset != 0)
                    Preset = 0;
                else if (Bank > 128)
                    Bank = 128;
                else
                    Bank = 0;
            } else if (BankOptional && Bank != 0) {
                Bank = 0;
            } else {
                return false;
            }
        }
    }
    if (Update || GetSampleData)
        for (RPresetLayersData& layer : PD->Layers)
            layer.InstDat = GetRInstData(layer.InstIndex, GetSampleData);
    return true;
}

} // namespace velotone
