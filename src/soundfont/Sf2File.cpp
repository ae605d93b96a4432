// TSf2Riff opening a file: the kept descriptor, the parse of the RIFF chunks and the tables built from them.
#include "soundfont/Sf2File.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FileNames.h"
#include "soundfont/Sf2Stream.h"

namespace velotone {

// Shared by every TSf2Riff: fetch_add hands each construction its own value, even when fonts are
// built on different threads.
std::atomic<uint8_t> TSf2Riff::NextSfId { 0 };

// A file whose format is unknown still yields a font: Load reports it and returns success, so the
// caller gets a font without built presets rather than an error.
TResult<std::unique_ptr<TSf2Riff>> TSf2Riff::Open(const std::string& FileName, bool RomAlarm, bool PreloadSf2)
{
    // Not make_unique: the constructor is private.
    std::unique_ptr<TSf2Riff> font(new TSf2Riff(FileName, RomAlarm, PreloadSf2));
    std::string openName = FileName;
    if (LowerFileExt(FileName).empty())
        openName += ".sf2"; // "piano" is looked up as "piano.sf2"
    if (TStatus loaded = font->Load(openName); !loaded)
        return loaded.Error();
    return font;
}

// The ".sf2" rule here matches the one in Open, so Reopen later loads the same name; ParseFile may
// still replace FileName with the absolute path.
TSf2Riff::TSf2Riff(const std::string& aFileName, bool aRomAlarm, bool aPreloadSf2)
    : FileName(aFileName)
    , RomAlarm(aRomAlarm)
    , SFID(NextSfId.fetch_add(1, std::memory_order_relaxed)) // a byte: wraps from 255 to 0
    , PreloadSf2(aPreloadSf2)
{
    if (LowerFileExt(aFileName).empty())
        FileName += ".sf2";
}

TSf2Riff::~TSf2Riff()
{
    CloseDescriptor();
}

// Takes ownership of Fd, closing any earlier descriptor first. Size and modification time are
// taken when the file is opened; a modification time of 5 s plus 250 ns gives 5000000250. A
// negative Fd or a failing fstat leaves both at zero.
void TSf2Riff::KeepDescriptor(int Fd)
{
    CloseDescriptor();
    SampleFd = Fd;
    struct stat st { };
    if (Fd >= 0 && fstat(Fd, &st) == 0) {
        OpenedSize = static_cast<uint64_t>(st.st_size);
        OpenedMtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
}

// Leaves -1 and zeros behind, so a second call (for example ResetContent followed by the
// destructor) closes nothing twice.
void TSf2Riff::CloseDescriptor() noexcept
{
    if (SampleFd >= 0)
        close(SampleFd);
    SampleFd = -1;
    OpenedSize = 0;
    OpenedMtimeNs = 0;
}

// Parses OpenName and builds the tables; refuses every extension but ".sf2".
TStatus TSf2Riff::Load(const std::string& OpenName)
{
    if (LowerFileExt(OpenName) == ".sf2") {
        if (TStatus parsed = ParseFile(OpenName); !parsed)
            return parsed;
    } else {
        FileType = 255;
    }
    // FileType is 255 either from the extension check or from ParseFile; the raw tables are
    // dropped, but the call still returns success.
    if (FileType == 255) {
        Report(TMsgKind::Error, "Unknown file format: " + FileName);
        FreeRawTables();
        return {};
    }
    // BuildPresets frees the raw tables, so a font's records can only be built once per load.
    BuildPresets();
    struct stat st { };
    // -1 marks a file that stat could not reach.
    FileAge0 = stat(FileName.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
    return {};
}

TStatus TSf2Riff::Reopen()
{
    ResetContent();
    TStatus loaded = Load(FileName);
    if (!loaded) {
        // ResetContent clears Diagnostics, so the messages of the failed load are moved aside and
        // put back after the partial content is dropped.
        std::vector<TDiagnostic> found = std::move(Diagnostics);
        ResetContent();
        Diagnostics = std::move(found);
    }
    return loaded;
}

// Back to the state before any file was read (SFID, FileName and the options stay).
void TSf2Riff::ResetContent()
{
    ISNG.clear(), INAM.clear(), IPRD.clear(), ISFT.clear(), ICOP.clear();
    IROM.clear(), ICRD.clear(), ICMT.clear(), IENG.clear(), IKEY.clear();
    FileAge0 = -1;
    Diagnostics.clear();
    ifil = {};
    iver = {};
    numPresets = 0;
    numInsts = 0;
    Presets.clear();
    INSTEX.clear();
    InstRecords.clear();
    FreeRawTables();
    // Swapping with an empty vector releases the capacity as well as the elements.
    std::vector<RSampleData>().swap(AllSamples);
    Store.Clear();
    FileType = 0;
    SampleChunkSize = 0;
    SampleFPos = 0;
    RomWarned = false;
    IgenWarned = false;
    CloseDescriptor();
    OpenWarned = false;
    ChangedWarned = false;
}

TStatus TSf2Riff::ParseFile(const std::string& Name)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // A missing file returns success with FileType still 0, so Load goes on to build from empty
    // tables.
    if (!fs::exists(Name, ec))
        return {};
    // The full path, kept whole however long: override lookups compare it and messages show it.
    fs::path full = fs::absolute(Name, ec);
    FileName = ec ? Name : full.lexically_normal().string();

    TSf2Stream s(FileName);
    if (s.NotRegularFile())
        return Fail(TErrorCode::Unsupported,
            "\"" + FileName + "\" is not a regular file (a pipe, a folder or a device): it is not read");
    if (!s.IsOpen())
        return Fail(TErrorCode::Io, "cannot open SoundFont file for reading: " + FileName);

    if (s.ReadId() != "RIFF") {
        FileType = 255;
        return {};
    }
    uint32_t riffSize = 0;
    s.ReadCardinal(riffSize);
    if (s.ReadId() != "sfbk" || s.ReadId() != "LIST")
        return {};
    uint32_t listSize = 0;
    s.ReadCardinal(listSize);
    if (s.ReadId() != "INFO")
        return {};
    // The list size counts the "INFO" identifier already read, hence the 4 subtracted; the same
    // holds for "pdta" below.
    ReadInfoList(s, static_cast<int64_t>(listSize) - 4);
    FileType = 1;
    // Sample frames come later from this very file, whatever happens to its name meanwhile.
    KeepDescriptor(s.DuplicateDescriptor());

    ReadSampleChunks(s);

    if (s.ReadId() != "LIST") {
        Report(TMsgKind::Error, "Error in file " + FileName);
        // FileType 255 makes Load report the file and free the tables parsed so far.
        FileType = 255;
        return {};
    }
    uint32_t pdtaSize = 0;
    s.ReadCardinal(pdtaSize);
    if (s.ReadId() != "pdta")
        return {};
    ReadPdtaList(s, static_cast<int64_t>(pdtaSize) - 4);
    return {};
}

void TSf2Riff::BuildPresets()
{
    // The sample list must exist before instruments are built, because building with PreloadSf2
    // asks for sample frames.
    BuildSampleList();
    Presets = std::vector<RPresetData>(static_cast<size_t>(numPresets));
    // The budget caps zones, generators and modulators at each table's record count across all
    // instruments and presets together.
    Budget = TZoneBudget::For(*this);
    // Instruments come first so that preset layers find them already built and only add to their
    // Usage.
    for (int32_t i = 0; i < numInsts; ++i)
        GetRInstData(static_cast<uint16_t>(i), PreloadSf2);
    for (int32_t p = 0; p < numPresets; ++p)
        BuildPreset(p, Presets[static_cast<size_t>(p)]);
    FreeRawTables();
}

void TSf2Riff::FreeRawTables()
{
    SHDR = {};
    PHDR = {};
    IGEN = {};
    PGEN = {};
    PBAG = {};
    PMOD = {};
    IBAG = {};
    IMOD = {};
}

void TSf2Riff::BuildSampleList()
{
    if (SHDR.empty())
        return;
    // The last SHDR record closes the table and becomes no sample.
    AllSamples = std::vector<RSampleData>(SHDR.size() - 1);
    for (size_t i = 0; i + 1 < SHDR.size(); ++i) {
        const sfSample& h = SHDR[i];
        RSampleData& s = AllSamples[i];
        s.Indx = static_cast<uint16_t>(i);
        s.SampleType = h.sfSampleType;
        s.NumSamples = h.dwEnd - h.dwStart; // wraps when the end lies before the start
        if (h.sfSampleType <= 200) {
            s.Name = NameField(h.achSampleName);
            s.FileOfs = h.dwStart;
            // Loop points are made relative to the sample start: with a start of 1000 and a loop
            // start of 1200, Startloop is 200. A loop start before the sample start becomes 0.
            s.Startloop = h.dwStartloop < h.dwStart ? 0 : h.dwStartloop - h.dwStart;
            s.Endloop = h.dwEndloop - h.dwStart;
            s.SampleRate = h.dwSampleRate;
            s.OriginalKey = h.byOriginalKey;
            s.Correction = h.shCorrection;
            s.SampleLink = h.sfSampleType > 1 ? h.wSampleLink : 0xFFFF;
        } else {
            // A ROM sample: its frames live in a sound chip's memory, not in this file.
            if (RomAlarm && !RomWarned) {
                RomWarned = true;
                Report(TMsgKind::Warning,
                    "The SoundFont " + FileName + " contains ROM samples and will not perform as expected");
            }
            std::string name = NameField(h.achSampleName);
            // The prefix is added only when the name does not already contain it.
            s.Name = name.find("!ROM: ") == std::string::npos ? "!ROM: " + name : name;
        }
    }
    SHDR = {};
}

} // namespace velotone
