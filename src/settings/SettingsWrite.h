#pragma once
// Writing settings back: at exit, on the setup dialog's OK, and the single keys written at
// other moments. Each function opens the file once and replaces it atomically; true means
// the file was written. Thread: [main].

#include <chrono>
#include <optional>
#include <string>

#include "common/Settings.h"
#include "settings/IniFile.h"

namespace velotone {

// Window position, reverb controls, volume levels and buffer count, in that order. Skipped
// (false) when NoSaveOnExit is set; callers ignore a failure, the program still ends normally.
bool WriteAtExit(const TIniFile& Ini, const TSettings& Settings);

// The setup dialog's values after OK, in the dialog's order. "Use ASIO" is written on only
// when a driver is chosen (ASIOOutputPort >= 0).
bool WriteSetupOk(const TIniFile& Ini, const TSettings& Settings);

// The callback driver a first start chose ("ASIOOutputPort", "Use ASIO").
bool WriteCallbackChoice(const TIniFile& Ini, const TSettings& Settings);

// Single writes: the autostart answer, the program version, the day of the last version
// check and a newly chosen default SoundFont.
bool WriteAutoStart(const TIniFile& Ini, bool AutoStart);
bool WriteCurrentVersion(const TIniFile& Ini, const std::string& Version);
bool WriteLastVersionCheck(const TIniFile& Ini, std::chrono::year_month_day Day);
bool WriteDefaultSoundFont(const TIniFile& Ini, const std::string& Path);

// Read by the start-up sequence: nothing when no check happened yet (or the date is unreadable).
std::optional<std::chrono::year_month_day> ReadLastVersionCheck(const TIniFile& Ini);
std::string ReadCurrentVersion(const TIniFile& Ini);

} // namespace velotone
