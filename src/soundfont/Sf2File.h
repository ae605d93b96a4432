#pragma once
// TSf2Riff: one SoundFont 2 file in memory. Opening walks the RIFF chunks once, keeps the INFO
// texts, notes where the sample data lies and turns the pdta records into ready preset and
// instrument records; sample frames are read per sample when first needed.
//
// Opening fails only when the file exists but cannot be read; otherwise the object always ends
// usable, and FileType tells what was read (0 = no SoundFont data, 1 = SoundFont 2 read, 255 =
// unusable file). The reader shows nothing itself: what it found wrong is kept in Diagnostics for
// the program to show. Whatever a file holds, the reader stays within the
// file and its own tables, and allocates no more than the bytes present in the file justify.
//
// Threads (tags in common/ThreadContracts.h): an object is built by one thread before any other
// sees it. Afterwards lookups run from any thread at once; sample loads read the file and run
// only where blocking is allowed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Result.h"
#include "common/ThreadContracts.h"
#include "common/UserMessages.h"
#include "soundfont/Sf2Presets.h"
#include "soundfont/Sf2Records.h"
#include "soundfont/Sf2SampleData.h"
#include "soundfont/Sf2SampleStore.h"

namespace velotone {

class TSf2Stream;

using RPresetDataPtr = RPresetData*;
using RInstDataPtr = RInstData*;
using RSampleDataPtr = RSampleData*;

class TSf2Riff {
public:
    // [main] [midi] [render] Opens and loads FileName. A name without extension gets ".sf2"; an
    // extension other than ".sf2" (any case) is refused with "Unknown file format: ". RomAlarm
    // warns once when the file holds ROM samples; PreloadSf2 loads the sample frames of every
    // instrument split at once. Fails when the file exists but cannot be read: Io when it cannot
    // be opened ("cannot open SoundFont file for reading: NAME"), Unsupported when it is no
    // regular file (the text is for the user). Every other problem leaves a status (FileType,
    // empty tables) and its messages in Diagnostics.
    static TResult<std::unique_ptr<TSf2Riff>> Open(
        const std::string& FileName, bool RomAlarm, bool PreloadSf2 = false);
    virtual ~TSf2Riff();
    TSf2Riff(const TSf2Riff&) = delete;
    TSf2Riff& operator=(const TSf2Riff&) = delete;

    // [stopped] Reads FileName again and rebuilds every table; loaded frames are dropped and every
    // pointer handed out before is invalid. Fails as Open does (the object is then left without
    // presets); Diagnostics holds what this read found.
    TStatus Reopen();

    // --- Presets and instruments ---

    // [any] The preset for Bank:Preset, else 128:x tries 128:0 then 0:0 (x > 128 tries x:0,
    // 128:0, 0:0), and a melodic bank tries 0 only with BankOptional. A file with one preset
    // answers everything with it. With Update or GetSampleData the layers' instrument pointers are
    // fetched again; GetSampleData also loads the frames of their splits (file access).
    bool GetRPresetData(uint16_t Bank, uint16_t Preset, bool GetSampleData, bool Update, RPresetDataPtr& PD,
        bool BankOptional);
    // [any] The instrument record, nullptr outside 0 .. numInsts - 1. Counts the request;
    // GetSampleData loads the frames of its splits.
    RInstDataPtr GetRInstData(uint16_t InstIndex, bool GetSampleData);
    // [any] The record if it was built, else nullptr; loads and counts nothing.
    RInstDataPtr GetRInstDataPtr(uint16_t InstIndex) const;
    // [any] A copy of the inst record, or an empty record outside 0 .. numInsts - 1.
    sfInstEX GetINSTEX(uint16_t InstIndex) const;

    // --- Sample data ---
    // Frames are read with pread from the descriptor kept since the file was opened, so a file
    // deleted or renamed over meanwhile still gives its own frames; a file rewritten in place
    // (another size or modification time) gives silence for what was not loaded yet, with one
    // warning. Loads of one file are serialised; each sample is read at most once.

    // The sample's record (nullptr outside AllSamples), its frames loaded first when GetWaveData
    // is set; check Wave for whether loading succeeded. [any] without GetWaveData, else
    // [main loader blocking].
    RSampleDataPtr GetRSampleDataPtr(int Index, bool GetWaveData);
    // [main loader blocking] Loads the frames of one sample unless loaded; true when Wave holds
    // them afterwards.
    bool GetRSampleDataWav(uint16_t Index);
    // [main loader blocking] Loads every sample.
    void GetAllRSampleDataWav();
    // [stopped] Drops every loaded frame array; later requests read the file again.
    void FreeAllSampleData();
    // [main loader blocking] Bytes of sample frames in memory. Samples that read the same data
    // share it, and frames a header claims beyond the data the file holds take none, so this
    // stays below about twice the size of the file's sample data.
    size_t SampleBytesHeld();

    // Releasing the frames of a sample nothing plays: the owner withdraws them from new readers
    // (WithdrawSample, on the thread that starts voices, between two of its uses), makes sure
    // no reader still holds them, then frees them or gives them back (FreeWithdrawn). A load
    // asked for meanwhile gives the withdrawn frames back without reading the file.

    // [any] Whether sample Index holds frames in memory that a release would free.
    bool HoldsFrames(size_t Index) const noexcept;
    // [render] Readers asking from now on find sample Index not loaded.
    void WithdrawSample(size_t Index) noexcept;
    // [main loader blocking] Ends a withdrawal: the frames are freed (true), or given back when
    // InUse says a reader still holds them. False also when they were given back already.
    bool FreeWithdrawn(size_t Index, const std::function<bool(const int16_t* Frames)>& InUse);
    // [main loader blocking] Ends a withdrawal by giving the frames back.
    void RestoreWithdrawn(size_t Index);

    // [any] Where sample Index stands (Unplayable outside AllSamples); no file access.
    ESampleState SampleState(size_t Index) const noexcept;
    // [any] Marks a sample that is not loaded as queued for the loader thread; false when it is
    // loaded, queued already or unplayable (nothing to ask for then).
    bool MarkQueued(size_t Index) noexcept;
    // [any] Ends the queued mark (the request was taken back, or the loader is done with it).
    void UnmarkQueued(size_t Index) noexcept;

    // --- Catalogue ---

    // [any] Name of the preset at exactly B:P (a file with one preset always answers it), else "".
    std::string GetPresetName(uint16_t B, uint16_t P) const;
    // [any] Whether a preset at exactly B:P exists.
    bool PresetExists(uint16_t B, uint16_t P) const;
    // [any] Clears List and adds one "%.3d:%.3d = name" line per preset in table order; with
    // DrumsOnly only bank 128 (unless the file has no bank-128 preset or only one preset).
    // Returns the number of lines.
    int GetPresetNames(std::vector<std::string>& List, bool DrumsOnly) const;
    // [any] Clears List and adds the eleven information lines.
    void GetInfo(std::vector<std::string>& List) const;

    // --- INFO texts ---
    std::string ISNG, INAM, IPRD, ISFT, ICOP, IROM, ICRD, ICMT, IENG, IKEY;
    int64_t FileAge0 = -1; // modification time (seconds since the epoch) at load; -1 when missing
    sfVersion ifil;
    sfVersion iver;

    int32_t numPresets = 0; // phdr records - 1 (never below 0)
    int32_t numInsts = 0; // inst records - 1 (never below 0)
    std::vector<RPresetData> Presets;
    std::vector<sfInstEX> INSTEX; // every inst record, terminal one included

    // Raw tables: they hold data only between the parse and the end of BuildPresets (SHDR only
    // until BuildSampleList).
    std::vector<sfSample> SHDR;
    std::vector<sfPresetHeader> PHDR;
    std::vector<sfInstGenList> IGEN;
    std::vector<sfGenList> PGEN;
    std::vector<sfPresetBag> PBAG;
    std::vector<sfModList> PMOD;
    std::vector<sfInstBag> IBAG;
    std::vector<sfInstModList> IMOD;

    // What the last open or Reopen found wrong, in order, for the program to show. Filled while
    // the object is built; read it once Open or Reopen has returned.
    std::vector<TDiagnostic> Diagnostics;

    std::vector<RSampleData> AllSamples; // one per sample header except the terminal one
    std::string FileName; // full path once the file was found, else the name passed in
    bool RomAlarm = false;
    uint8_t SFID = 0; // serial number of this object; voices carry it
    uint8_t FileType = 0; // 0 = no SoundFont data read, 1 = SoundFont 2 read, 255 = unusable
    uint32_t SampleChunkSize = 0; // declared size in bytes of the smpl sub-chunk
    uint64_t SampleFPos = 0; // file position of the first byte of smpl data

    // Serial number for the next object; wraps from 255 to 0.
    static std::atomic<uint8_t> NextSfId;

private:
    TSf2Riff(const std::string& FileName, bool RomAlarm, bool PreloadSf2);
    TStatus Load(const std::string& OpenName);
    void ResetContent();
    TStatus ParseFile(const std::string& Name);
    void Report(TMsgKind Kind, std::string Text) { Diagnostics.push_back({ Kind, std::move(Text) }); }
    void BuildPresets();
    void BuildSampleList();
    void FreeRawTables();

    // Parse steps (Sf2File.cpp / Sf2Chunks.cpp).
    void ReadInfoList(TSf2Stream& S, int64_t Remaining);
    void ReadSampleChunks(TSf2Stream& S);
    void ReadPdtaList(TSf2Stream& S, int64_t Remaining);
    bool ReadPdtaChunk(TSf2Stream& S, const std::string& Id, uint64_t Size);

    // Building (Sf2Build.cpp).
    RInstDataPtr BuildInstrument(uint16_t InstIndex, bool GetSampleData);
    void BuildPreset(int32_t PresetIndex, RPresetData& PD);
    void LoadSplitSamples(const RInstData& Inst);

    // Loads the frames of AllSamples[Index] unless loaded (Sf2SampleLoad.cpp).
    bool LoadWave(size_t Index);

    // The preset matching exactly Bank:Preset, first in table order.
    const RPresetData* FindPreset(uint16_t Bank, uint16_t Preset) const;

    // Zones, generators and modulators the builder may still use. A well-formed file uses each
    // bag, generator and modulator record once; overlapping or backward index ranges in a broken
    // file would otherwise multiply a few kilobytes of indices into gigabytes of records.
    struct TZoneBudget {
        size_t PresetZones = 0, PresetGens = 0, PresetMods = 0;
        size_t InstZones = 0, InstGens = 0, InstMods = 0;
        static TZoneBudget For(const TSf2Riff& F);
    };
    TZoneBudget Budget;

    // Reads Bytes at Offset of the kept descriptor into Dst; the bytes that arrived. False also
    // when the file was changed in place since it was opened (nothing is read then).
    bool ReadSampleBytes(void* Dst, size_t Bytes, uint64_t Offset, size_t& Arrived);
    // Reads Count frames from frame First of the smpl data, in the machine's byte order; false
    // when they did not all arrive or the file was changed in place.
    bool ReadFrames(int16_t* Dst, uint64_t First, uint64_t Count);
    // Frames of the smpl data present in the file as it was opened.
    uint64_t PresentFrames() const noexcept;
    void KeepDescriptor(int Fd);
    void CloseDescriptor() noexcept;

    bool PreloadSf2 = false;
    bool RomWarned = false;
    int SampleFd = -1; // the file as opened, kept for sample loads; -1 = none
    uint64_t OpenedSize = 0; // its size and modification time (ns) when opened
    int64_t OpenedMtimeNs = 0;
    std::atomic<bool> OpenWarned { false }; // "Could not open the file" shown
    std::atomic<bool> ChangedWarned { false }; // "changed on disk" shown
    std::atomic<bool> IgenWarned { false };
    std::mutex LoadMutex; // taken only by sample loaders
    TSf2SampleStore Store; // the loaded frames; under LoadMutex
    std::vector<std::unique_ptr<RInstData>> InstRecords; // owns what INSTEX[i].InstDat points to
};

} // namespace velotone
