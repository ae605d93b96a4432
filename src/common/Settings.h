#pragma once
// Settings values shared by the shell, the dialogs and the engine (the program's "Common"
// globals). The settings file fills them at start and writes them back; the engine only
// reads them, except where noted. Values that another thread reads while the main thread
// may change them are atomics (written whole, relaxed order is enough); the rest belong to
// the main thread and are read by the engine only while it is stopped (at Start).
//
// One TSettings object exists per program run (AppSettings()); tests build their own.

#include <atomic>
#include <cstdint>
#include <string>

#include "common/ProgramVersion.h"

namespace velotone {

// Block lengths offered for wave output, in milliseconds ("Small Buffer Size" indexes this).
inline constexpr int SmallBufferMs[5] = { 10, 12, 15, 20, 30 };

enum class TPriorityLevel : int { Realtime = 0, High = 1, Normal = 2 };

struct TSettings {
    // --- Options ---
    int MidiInputPort = -1; // MIDI input device index; -1 = none
    int ASIOOutputPort = -1; // callback-mode driver index; -1 = none
    // "Use ASIO": callback (low-latency) output instead of queued blocks
    std::atomic<bool> UseCallbackOutput { false };
    int AudioOutputPort = 0; // wave-output device chosen in the setup dialog
    // Load all sample data when a SoundFont is opened; the setup dialog writes it while the
    // loader thread may read it.
    std::atomic<bool> PreloadSf2 { false };
    int OutputVolumeDb = 0; // "Output volume adjustment", -12..12
    float OutputVolumeFactor = 1.0f; // 10^(dB/20)
    std::atomic<uint16_t> LVolLevel { 100 }; // playback volume in percent, 0..300
    std::atomic<uint16_t> RVolLevel { 100 };
    std::atomic<float> LGain { 1.0f }; // LVolLevel * OutputVolumeFactor / 100
    std::atomic<float> RGain { 1.0f };
    bool AutoStart = false; // "Start up"
    int FormLeft = -1;
    int FormTop = -1;
    std::atomic<uint16_t> MaxPolyphony { 120 }; // "Max polpyphony", at most 200
    std::atomic<uint16_t> NumBuffers { 6 }; // wave-output blocks queued ahead, 1..18
    int SmallBufferIndex = 2; // index into SmallBufferMs ("cbSmallBuf"), 15 ms by default
    uint8_t BankSelectCC = 0; // 0: bank select by controller 0, 1: by controller 32
    bool TurnOffOverlapping = true; // "Turn off overlapping notes"
    std::string MaxNoteLength = "50"; // seconds: "5", "50" or "500"
    TPriorityLevel Priority = TPriorityLevel::High; // "Thread priority level"
    int RenderThreads = 1; // "Render threads": 2 renders the voices on a second thread too
    bool JackAutoConnect = true; // "JACK auto connect": JACK outputs to the playback ports at open
    bool MidiAutoConnect = true; // "Auto connect MIDI": hardware MIDI sources to our input

    // --- Files ---
    std::string DefaultSoundFont = "GMSTOCK.SF2";

    // --- Reverb controls of the main window ("Reveeerb") ---
    std::atomic<int> RoomSize { 3 }; // 0..5
    std::atomic<int> RoomWidth { 80 }; // 0..100
    std::atomic<int> ReverbAmount { 50 }; // 0..100
    std::atomic<bool> ReverbOn { true };

    // --- Run state ---
    bool FirstRun = false;
    bool NoSaveOnExit = false;
    std::atomic<bool> ShowActivity { false }; // the engine may hand figures to the window
    std::string IniFileName;
    std::string ProgramDir;
    std::string UserDataDir;
    std::string ProgramVersion = ProgramVersionText(); // "1.030"

    // Block length in ms for wave output (the "cbSmallBuf" text as a number).
    int BlockMs() const;
    // Maximum note length in seconds (5, 50 or 500).
    int MaxNoteLengthSeconds() const;
    // LGain/RGain from the volume levels and OutputVolumeFactor.
    void UpdateGains();
};

// 1.122018454^dB, that is 10^(dB/20), as a Single.
float DbToFactor(int Db);

TSettings& AppSettings();

} // namespace velotone
