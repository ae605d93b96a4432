#pragma once
// A JACK client for the program's end-to-end tests: a keyboard and a pair of ears.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>

#include "support/JackPorts.h"
#include <jack/midiport.h>

namespace velotone::test {

// A keyboard and a pair of ears: one MIDI output, two audio inputs. The process callback sends a
// requested message and keeps the peak level heard before the first note-on and after it.
class TListener {
public:
    TListener()
    {
        jack_status_t status {};
        Client = jack_client_open("velotone-app-test", JackNoStartServer, &status);
        if (Client)
            jack_on_shutdown(
                Client, [](void* Self) { static_cast<TListener*>(Self)->Gone.store(true); }, this);
        if (!Client)
            return;
        MidiOut = jack_port_register(Client, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        In[0] = jack_port_register(Client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        In[1] = jack_port_register(Client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(Client, &Process, this);
        Active = MidiOut && In[0] && In[1] && jack_activate(Client) == 0;
    }
    ~TListener()
    {
        if (Client) {
            if (!Gone.load())
                jack_deactivate(Client);
            jack_client_close(Client);
        }
    }
    TListener(const TListener&) = delete;
    TListener& operator=(const TListener&) = delete;

    bool Ok() const { return Active; }

    std::vector<std::string> Ports(const char* Type, unsigned long Flags) const
    {
        return JackPortNames(Client, Type, Flags);
    }
    std::vector<std::string> ConnectionsOf(const std::string& Port) const
    {
        return JackConnectionsOf(Client, Port);
    }
    bool ConnectKeysTo(const std::string& Port)
    {
        return jack_connect(Client, jack_port_name(MidiOut), Port.c_str()) == 0;
    }
    bool ConnectToEar(const std::string& Port, int Ear)
    {
        return jack_connect(Client, Port.c_str(), jack_port_name(In[Ear])) == 0;
    }

    // Sends a three-byte message at the next period.
    void Send(uint8_t Status, uint8_t Data1, uint8_t Data2)
    {
        Message.store(uint32_t(Status) | uint32_t(Data1) << 8 | uint32_t(Data2) << 16 | 1u << 24);
    }
    bool Sent() const { return Message.load() == 0; }

    // Plays a note-on of Key until Heard() holds, and returns how many note-ons that took; 0 when
    // nothing was heard by Until. A connection just made may carry nothing for a while: PipeWire
    // makes a link live some time after jack_connect returns, later still on a loaded machine, so
    // a note-on nothing answered within Retry is ended and played again. The note is left on.
    template <typename THeard>
    int PlayUntilHeard(uint8_t Key, THeard Heard, std::chrono::steady_clock::time_point Until,
        std::chrono::milliseconds Retry = std::chrono::milliseconds(1000))
    {
        using clock = std::chrono::steady_clock;
        const auto sendAndWait = [&](uint8_t Status, uint8_t Velocity) {
            Send(Status, Key, Velocity);
            while (!Sent() && clock::now() < Until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        for (int tries = 1; clock::now() < Until; ++tries) {
            sendAndWait(0x90, 100);
            const auto retryAt = std::min(Until, clock::now() + Retry);
            while (clock::now() < retryAt) {
                if (Heard())
                    return tries;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (Heard())
                return tries;
            sendAndWait(0x80, 0);
        }
        return 0;
    }
    uint64_t Frames() const { return FrameCount.load(); }
    float PeakBefore() const { return Before.load(); }
    float PeakAfter(int Ear) const { return After[Ear].load(); }

    // What the listener did and what it is connected to, for a failure message.
    std::string Describe() const
    {
        const auto joined = [this](jack_port_t* Port) {
            std::string names;
            for (const std::string& name : JackConnectionsOf(Client, jack_port_name(Port)))
                names += (names.empty() ? "" : ", ") + name;
            return names.empty() ? std::string("nothing") : names;
        };
        if (!Client)
            return "listener: no JACK client";
        return "listener: " + std::to_string(FrameCount.load()) + " frames heard, note-on "
            + (NoteSent.load() ? "sent" : "not sent") + (Sent() ? "" : ", a message waits to be sent")
            + (Gone.load() ? ", shut down by the server" : "") + "; keys to " + joined(MidiOut)
            + "; left ear from " + joined(In[0]) + "; right ear from " + joined(In[1]);
    }

private:
    static int Process(jack_nframes_t Frames, void* Arg)
    {
        auto* self = static_cast<TListener*>(Arg);
        void* midi = jack_port_get_buffer(self->MidiOut, Frames);
        jack_midi_clear_buffer(midi);
        if (const uint32_t m = self->Message.load(); m != 0) {
            const jack_midi_data_t bytes[3]
                = { jack_midi_data_t(m), jack_midi_data_t(m >> 8), jack_midi_data_t(m >> 16) };
            jack_midi_event_write(midi, 0, bytes, 3);
            if ((m & 0xF0) == 0x90)
                self->NoteSent.store(true);
            self->Message.store(0);
        }
        for (int ear = 0; ear < 2; ++ear) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(self->In[ear], Frames));
            float peak = 0.0f;
            for (jack_nframes_t i = 0; i < Frames; ++i)
                peak = std::max(peak, std::abs(in[i]));
            // This period's input was rendered before our note-on can have reached the program.
            std::atomic<float>& slot = self->NoteSent.load() ? self->After[ear] : self->Before;
            if (peak > slot.load())
                slot.store(peak);
        }
        self->FrameCount.fetch_add(Frames);
        return 0;
    }

    jack_client_t* Client = nullptr;
    jack_port_t* MidiOut = nullptr;
    jack_port_t* In[2] = { nullptr, nullptr };
    bool Active = false;
    std::atomic<uint32_t> Message { 0 };
    std::atomic<bool> NoteSent { false };
    std::atomic<float> Before { 0.0f };
    std::atomic<float> After[2] = { 0.0f, 0.0f };
    std::atomic<uint64_t> FrameCount { 0 };
    std::atomic<bool> Gone { false }; // the server shut us down
};

} // namespace velotone::test
