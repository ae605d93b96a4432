#pragma once
// Settings values shared by the shell, the dialogs and the engine (the program's "Common"
// globals), in three parts:
//  - TEngineSettings: what the engine takes when it starts (devices, block length, note rules,
//    the default SoundFont); the main thread changes them only while the engine is stopped,
//    except the few atomics noted;
//  - TLiveControls: what the window changes while the engine plays (volumes, reverb,
//    polyphony, latency); atomics the render cycle reads at its own pace (relaxed order is
//    enough, each value is written whole);
//  - TWindowState: the window's and the program's own state, which the engine never reads.
// The settings file fills all three at start and writes them back; TSettings holds them as one
// object. The engine is given its two parts only.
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

// What the engine takes at start. [main]
struct TEngineSettings {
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
    int SmallBufferIndex = 2; // index into SmallBufferMs ("cbSmallBuf"), 15 ms by default
    uint8_t BankSelectCC = 0; // 0: bank select by controller 0, 1: by controller 32
    bool TurnOffOverlapping = true; // "Turn off overlapping notes"
    std::string MaxNoteLength = "50"; // seconds: "5", "50" or "500"
    TPriorityLevel Priority = TPriorityLevel::High; // "Thread priority level"
    int RenderThreads = 1; // "Render threads": 2 renders the voices on a second thread too
    bool JackAutoConnect = true; // "JACK auto connect": JACK outputs to the playback ports at open
    bool MidiAutoConnect = true; // "Auto connect MIDI": hardware MIDI sources to our input
    std::string DefaultSoundFont = "GMSTOCK.SF2";

    // Block length in ms for wave output (the "cbSmallBuf" text as a number).
    int BlockMs() const;
    // Maximum note length in seconds (5, 50 or 500).
    int MaxNoteLengthSeconds() const;
};

// What the window changes while the engine plays. [main] writes, [render] reads.
struct TLiveControls {
    std::atomic<uint16_t> LVolLevel { 100 }; // playback volume in percent, 0..300
    std::atomic<uint16_t> RVolLevel { 100 };
    std::atomic<float> LGain { 1.0f }; // LVolLevel * OutputVolumeFactor / 100
    std::atomic<float> RGain { 1.0f };
    std::atomic<uint16_t> MaxPolyphony { 120 }; // "Max polpyphony", at most 200
    std::atomic<uint16_t> NumBuffers { 6 }; // wave-output blocks queued ahead, 1..18
    // Reverb controls of the main window ("Reveeerb").
    std::atomic<int> RoomSize { 3 }; // 0..5
    std::atomic<int> RoomWidth { 80 }; // 0..100
    std::atomic<int> ReverbAmount { 50 }; // 0..100
    std::atomic<bool> ReverbOn { true };
    std::atomic<bool> ShowActivity { false }; // the engine may hand figures to the window

    // LGain/RGain from the volume levels and the output volume factor.
    void UpdateGains(float OutputVolumeFactor);
};

// The window's and the program's own state. [main]
struct TWindowState {
    bool AutoStart = false; // "Start up"
    int FormLeft = -1;
    int FormTop = -1;
    bool FirstRun = false;
    bool NoSaveOnExit = false;
    std::string IniFileName;
    std::string ProgramDir;
    std::string UserDataDir;
    std::string ProgramVersion = ProgramVersionText(); // "1.030"
};

struct TSettings : TEngineSettings, TLiveControls, TWindowState {
    // LGain/RGain from the volume levels and OutputVolumeFactor.
    void UpdateGains() { TLiveControls::UpdateGains(OutputVolumeFactor); }
};

// 1.122018454^dB, that is 10^(dB/20), as a Single.
float DbToFactor(int Db);

TSettings& AppSettings();

} // namespace velotone
