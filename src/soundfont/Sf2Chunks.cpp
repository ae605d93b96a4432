// The chunk walks of a SoundFont file: INFO texts, the sample-data chunk and the pdta records.

#include <algorithm>

#include "soundfont/Sf2File.h"
#include "soundfont/Sf2Stream.h"

namespace velotone {

namespace {

constexpr uint32_t MaxInfoText = 5001; // bytes kept of one INFO text

// A text sub-chunk of Size bytes: the bytes up to the first zero, at most MaxInfoText;
// the rest is skipped so that the walk stays in step with the file.
std::string ReadInfoText(TSf2Stream& S, uint32_t Size)
{
    char buf[MaxInfoText];
    uint32_t want = std::min(Size, MaxInfoText);
    size_t got = S.Read(buf, want);
    size_t len = std::find(buf, buf + got, '\0') - buf;
    if (Size > want)
        S.Skip(Size - want);
    return std::string(buf, len);
}

// Decodes Count records of RecordSize bytes from Bytes into a fresh table.
template <typename T, typename Decode>
std::vector<T> DecodeTable(const std::vector<uint8_t>& Bytes, size_t RecordSize, Decode D)
{
    std::vector<T> table;
    table.reserve(Bytes.size() / RecordSize);
    for (size_t at = 0; at + RecordSize <= Bytes.size(); at += RecordSize)
        table.push_back(D(Bytes.data() + at));
    return table;
}

size_t RecordSizeOf(const std::string& Id)
{
    if (Id == "phdr")
        return PhdrSize;
    if (Id == "pbag" || Id == "pgen" || Id == "ibag" || Id == "igen")
        return BagSize;
    if (Id == "pmod" || Id == "imod")
        return ModSize;
    if (Id == "inst")
        return InstSize;
    if (Id == "shdr")
        return ShdrSize;
    return 0;
}

} // namespace

void TSf2Riff::ReadInfoList(TSf2Stream& S, int64_t Remaining)
{
    do {
        std::string id = S.ReadId();
        Remaining -= 4;
        if (id == "ifil" || id == "iver") {
            uint32_t ignored = 0;
            S.ReadCardinal(ignored);
            sfVersion& v = id == "ifil" ? ifil : iver;
            S.ReadWord(v.wMajor);
            S.ReadWord(v.wMinor);
            Remaining -= 8;
            continue;
        }
        uint32_t size = 0;
        S.ReadCardinal(size);
        std::string text = ReadInfoText(S, size);
        Remaining -= static_cast<int64_t>(size) + 4;
        if (id == "isng")
            ISNG = std::move(text);
        else if (id == "INAM")
            INAM = std::move(text);
        else if (id == "IPRD")
            IPRD = std::move(text);
        else if (id == "ISFT")
            ISFT = std::move(text);
        else if (id == "ICOP")
            ICOP = std::move(text);
        else if (id == "irom")
            IROM = std::move(text);
        else if (id == "ICRD")
            ICRD = std::move(text);
        else if (id == "ICMT")
            ICMT = std::move(text);
        else if (id == "IENG")
            IENG = std::move(text);
        else if (id == "IKEY")
            IKEY = std::move(text);
        // The declared sizes are trusted; a file that ends early ends the walk.
    } while (Remaining > 0 && !S.Ended());
}

void TSf2Riff::ReadSampleChunks(TSf2Stream& S)
{
    if (S.ReadId() != "LIST")
        return;
    uint32_t listSize = 0;
    S.ReadCardinal(listSize);
    if (S.ReadId() != "sdta" || S.ReadId() != "smpl")
        return;
    uint32_t smplSize = 0;
    S.ReadCardinal(smplSize);
    SampleFPos = S.Pos();
    SampleChunkSize = smplSize;
    S.Skip(smplSize);
    if (ifil.wMajor != 2 || ifil.wMinor != 4)
        return;
    // Version 2.04 files carry the low bytes of 24-bit samples in sm24; this program plays
    // 16-bit data only, so the chunk is checked and skipped.
    uint64_t before = S.Pos();
    if (S.ReadId() == "sm24") {
        uint32_t size24 = 0;
        S.ReadCardinal(size24);
        if (size24 != smplSize / 2 && size24 != smplSize / 2 + 1)
            Report(TMsgKind::Plain, "SF2: Aargghhh!!!");
        S.Skip(size24);
    } else {
        Report(TMsgKind::Plain, "SF2: No sm24 sub-chunk!!!");
        S.SeekTo(before);
    }
}

void TSf2Riff::ReadPdtaList(TSf2Stream& S, int64_t Remaining)
{
    do {
        std::string id = S.ReadId();
        uint32_t declared = 0;
        S.ReadCardinal(declared);
        if (S.Ended())
            break; // no whole sub-chunk header left
        Remaining -= 8;
        int64_t size = declared;
        if (Remaining < size) {
            size = std::max<int64_t>(Remaining, 0); // a sub-chunk running past its list is cut there
            Remaining = 0;
        } else {
            Remaining -= size;
        }
        if (!ReadPdtaChunk(S, id, static_cast<uint64_t>(size)))
            break; // an unknown identifier ends the walk
    } while (Remaining > 0 && !S.Ended());
}

// Reads the whole records of one pdta sub-chunk of Size bytes into its table (replacing any
// earlier one) and skips the bytes left over. Returns false for an identifier it does not know.
bool TSf2Riff::ReadPdtaChunk(TSf2Stream& S, const std::string& Id, uint64_t Size)
{
    size_t recordSize = RecordSizeOf(Id);
    if (recordSize == 0)
        return false;
    // Only the bytes really present are read, whatever the header claims.
    uint64_t present = std::min<uint64_t>(Size, S.Size() - S.Pos());
    size_t count = static_cast<size_t>(present / recordSize);
    std::vector<uint8_t> bytes(count * recordSize);
    bytes.resize(S.Read(bytes.data(), bytes.size()));
    S.Skip(Size - bytes.size());

    if (Id == "phdr") {
        PHDR = DecodeTable<sfPresetHeader>(bytes, recordSize, DecodePresetHeader);
        numPresets = std::max<int32_t>(static_cast<int32_t>(PHDR.size()) - 1, 0);
    } else if (Id == "pbag") {
        PBAG = DecodeTable<sfPresetBag>(bytes, recordSize, DecodePresetBag);
    } else if (Id == "pmod") {
        PMOD = DecodeTable<sfModList>(bytes, recordSize, DecodeModList);
        if (PMOD.empty())
            PMOD.resize(1);
    } else if (Id == "pgen") {
        PGEN = DecodeTable<sfGenList>(bytes, recordSize, DecodeGenList);
    } else if (Id == "inst") {
        INSTEX = DecodeTable<sfInstEX>(bytes, recordSize, DecodeInst);
        numInsts = std::max<int32_t>(static_cast<int32_t>(INSTEX.size()) - 1, 0);
    } else if (Id == "ibag") {
        IBAG = DecodeTable<sfInstBag>(bytes, recordSize, DecodeInstBag);
    } else if (Id == "imod") {
        IMOD = DecodeTable<sfInstModList>(bytes, recordSize, DecodeModList);
        if (IMOD.empty())
            IMOD.resize(1);
    } else if (Id == "igen") {
        IGEN = DecodeTable<sfInstGenList>(bytes, recordSize, DecodeGenList);
    } else if (Id == "shdr") {
        SHDR = DecodeTable<sfSample>(bytes, recordSize, DecodeSample);
    }
    return true;
}

} // namespace velotone
