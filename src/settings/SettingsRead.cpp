#include "settings/SettingsRead.h"

#include <algorithm>
#include <filesystem>

#include "common/Log.h"
#include "settings/SettingsKeys.h"

namespace velotone {

namespace {

namespace k = inikeys;

constexpr int MaxPolyphonyLimit = 200;

bool FileExists(const std::string& Path)
{
    std::error_code ec;
    return !Path.empty() && std::filesystem::exists(Path, ec);
}

uint16_t ClampedWord(
    const TIniDocument& Doc, std::string_view Section, std::string_view Key, int Default, int Low, int High)
{
    return static_cast<uint16_t>(std::clamp(Doc.ReadInteger(Section, Key, Default), Low, High));
}

} // namespace

std::string DefaultSoundFontFallback(const std::string& SystemSoundFont)
{
    return FileExists(SystemSoundFont) ? SystemSoundFont : FallbackSoundFont;
}

void SetOutputVolumeDb(TSettings& Settings, int Db)
{
    Settings.OutputVolumeDb = std::clamp(Db, -12, 12);
    Settings.OutputVolumeFactor = DbToFactor(Settings.OutputVolumeDb);
    Settings.UpdateGains();
}

void ReadSetupData(const TIniFile& Ini, TSettings& Settings, const TSetupDataHooks& Hooks)
{
    if (Settings.NoSaveOnExit)
        return;
    Log(">> ReadSetupData");
    if (Hooks.ShowLoading)
        Hooks.ShowLoading();
    const TIniDocument doc = Ini.Load();

    Settings.DefaultSoundFont
        = doc.ReadString(k::Files, k::DefaultSoundFont, DefaultSoundFontFallback(Hooks.SystemSoundFont));
    Settings.PreloadSf2 = doc.ReadBool(k::Options, k::PreloadSf2, false);
    if (FileExists(Settings.DefaultSoundFont) && Hooks.OpenDefaultSoundFont)
        Hooks.OpenDefaultSoundFont(Settings.DefaultSoundFont);

    Settings.ASIOOutputPort = doc.ReadInteger(k::Options, k::ASIOOutputPort, -1);
    const bool useCallback = doc.ReadBool(k::Options, k::UseASIO, Settings.ASIOOutputPort >= 0);
    Settings.UseCallbackOutput = useCallback && Settings.ASIOOutputPort >= 0;
    Settings.MidiInputPort = doc.ReadInteger(k::Options, k::MidiInputPort, -1);

    // The volume track bar allows -12..12 dB; the gains follow from the levels below.
    Settings.OutputVolumeDb = std::clamp(doc.ReadInteger(k::Options, k::OutputVolume, 0), -12, 12);
    Settings.OutputVolumeFactor = DbToFactor(Settings.OutputVolumeDb);
    Settings.LVolLevel = ClampedWord(doc, k::Options, k::LVolLevel, 100, 0, 300);
    Settings.RVolLevel = ClampedWord(doc, k::Options, k::RVolLevel, 100, 0, 300);
    Settings.UpdateGains();
    Settings.AutoStart = doc.ReadBool(k::Options, k::StartUp, false);

    Settings.RoomSize = std::clamp(doc.ReadInteger(k::Reverb, k::RoomSize, 3), 0, 5);
    Settings.RoomWidth = std::clamp(doc.ReadInteger(k::Reverb, k::RoomWidth, 80), 0, 100);
    Settings.ReverbAmount = std::clamp(doc.ReadInteger(k::Reverb, k::Amount, 50), 0, 100);
    Settings.ReverbOn = doc.ReadBool(k::Reverb, k::State, true);

    Settings.FormLeft = doc.ReadInteger(k::Options, k::FormLeft, -1);
    Settings.FormTop = doc.ReadInteger(k::Options, k::FormTop, -1);

    // At most 200 voices; a negative count is no polyphony at all and takes the default.
    int polyphony = doc.ReadInteger(k::Options, k::MaxPolyphony, 120);
    Settings.MaxPolyphony
        = static_cast<uint16_t>(polyphony < 0 ? 120 : std::min(polyphony, MaxPolyphonyLimit));

    // Replaced by ReadSetupDialogValues (default 6) before the engine can start.
    Settings.NumBuffers = ClampedWord(doc, k::Options, k::NumBuffers, 20, 1, 18);
    Log("<< ReadSetupData");
}

void ReadSetupDialogValues(const TIniFile& Ini, TSettings& Settings)
{
    const TIniDocument doc = Ini.Load();
    SetOutputVolumeDb(Settings, doc.ReadInteger(k::Options, k::OutputVolume, 0));

    int smallBuffer = doc.ReadInteger(k::Options, k::SmallBufferSize, 2);
    Settings.SmallBufferIndex = (smallBuffer >= 0 && smallBuffer <= 4) ? smallBuffer : 2;
    Settings.NumBuffers = ClampedWord(doc, k::Options, k::NumBuffers, 6, 1, 18);

    // Stored as a byte: 0 selects banks by controller 0, 1 by controller 32; anything else is 0.
    auto bankSelector = static_cast<uint8_t>(doc.ReadInteger(k::Options, k::BankSelector, 0));
    Settings.BankSelectCC = bankSelector <= 1 ? bankSelector : 0;

    Settings.TurnOffOverlapping = doc.ReadBool(k::Options, k::TurnOffOverlapping, true);

    std::string noteLength = doc.ReadString(k::Options, k::MaxNoteLength, "");
    // Only the list's entries are taken; anything else keeps the list's "50".
    bool listed = noteLength == "5" || noteLength == "50" || noteLength == "500";
    Settings.MaxNoteLength = listed ? noteLength : "50";

    // 0 = Realtime, 1 = High, 2 = Normal; anything else keeps the dialog's "High".
    int priority = doc.ReadInteger(k::Options, k::ThreadPriority, 1);
    Settings.Priority
        = (priority >= 0 && priority <= 2) ? static_cast<TPriorityLevel>(priority) : TPriorityLevel::High;

    Settings.JackAutoConnect = doc.ReadBool(k::Options, k::JackAutoConnect, true);
}

void ApplyCallbackDriverCount(TSettings& Settings, int DriverCount)
{
    if (DriverCount <= 0) {
        Settings.UseCallbackOutput = false;
        return;
    }
    if (Settings.ASIOOutputPort >= DriverCount)
        Settings.ASIOOutputPort = 0;
    if (Settings.ASIOOutputPort < 0)
        Settings.UseCallbackOutput = false;
}

} // namespace velotone
