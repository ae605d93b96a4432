#include "settings/SettingsWrite.h"

#include "settings/SettingsKeys.h"

namespace velotone {

namespace k = inikeys;

bool WriteAtExit(const TIniFile& Ini, const TSettings& Settings)
{
    if (Settings.NoSaveOnExit)
        return false;
    return Ini.Update([&](TIniDocument& Doc) {
        Doc.WriteInteger(k::Options, k::FormLeft, Settings.FormLeft);
        Doc.WriteInteger(k::Options, k::FormTop, Settings.FormTop);
        Doc.WriteBool(k::Reverb, k::State, Settings.ReverbOn.load());
        Doc.WriteInteger(k::Reverb, k::RoomSize, Settings.RoomSize.load());
        Doc.WriteInteger(k::Reverb, k::RoomWidth, Settings.RoomWidth.load());
        Doc.WriteInteger(k::Reverb, k::Amount, Settings.ReverbAmount.load());
        Doc.WriteInteger(k::Options, k::LVolLevel, Settings.LVolLevel.load());
        Doc.WriteInteger(k::Options, k::RVolLevel, Settings.RVolLevel.load());
        Doc.WriteInteger(k::Options, k::NumBuffers, Settings.NumBuffers.load());
    });
}

bool WriteSetupOk(const TIniFile& Ini, const TSettings& Settings)
{
    return Ini.Update([&](TIniDocument& Doc) {
        Doc.WriteInteger(k::Options, k::AudioOutputPort, Settings.AudioOutputPort);
        Doc.WriteInteger(k::Options, k::OutputVolume, Settings.OutputVolumeDb);
        Doc.WriteInteger(k::Options, k::ASIOOutputPort, Settings.ASIOOutputPort);
        Doc.WriteBool(
            k::Options, k::UseASIO, Settings.UseCallbackOutput.load() && Settings.ASIOOutputPort >= 0);
        Doc.WriteBool(k::Options, k::StartUp, Settings.AutoStart);
        Doc.WriteInteger(k::Options, k::MidiInputPort, Settings.MidiInputPort);
        Doc.WriteInteger(k::Options, k::SmallBufferSize, Settings.SmallBufferIndex);
        Doc.WriteBool(k::Options, k::PreloadSf2, Settings.PreloadSf2);
        Doc.WriteInteger(k::Options, k::MaxPolyphony, Settings.MaxPolyphony.load());
        Doc.WriteInteger(k::Options, k::NumBuffers, Settings.NumBuffers.load());
        Doc.WriteInteger(k::Options, k::BankSelector, Settings.BankSelectCC);
        Doc.WriteBool(k::Options, k::TurnOffOverlapping, Settings.TurnOffOverlapping);
        Doc.WriteString(k::Options, k::MaxNoteLength, Settings.MaxNoteLength);
        Doc.WriteInteger(k::Options, k::ThreadPriority, static_cast<int>(Settings.Priority));
        Doc.WriteBool(k::Options, k::JackAutoConnect, Settings.JackAutoConnect);
    });
}

bool WriteAutoStart(const TIniFile& Ini, bool AutoStart)
{
    return Ini.WriteBool(k::Options, k::StartUp, AutoStart);
}

bool WriteCurrentVersion(const TIniFile& Ini, const std::string& Version)
{
    return Ini.WriteString(k::Files, k::CurrentVersion, Version);
}

bool WriteLastVersionCheck(const TIniFile& Ini, std::chrono::year_month_day Day)
{
    return Ini.WriteDate(k::Files, k::LastVersionCheck, Day);
}

bool WriteDefaultSoundFont(const TIniFile& Ini, const std::string& Path)
{
    return Ini.WriteString(k::Files, k::DefaultSoundFont, Path);
}

std::optional<std::chrono::year_month_day> ReadLastVersionCheck(const TIniFile& Ini)
{
    return Ini.ReadDate(k::Files, k::LastVersionCheck);
}

std::string ReadCurrentVersion(const TIniFile& Ini)
{
    return Ini.ReadString(k::Files, k::CurrentVersion, "");
}

} // namespace velotone
