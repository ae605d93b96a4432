#pragma once
// A small JACK client for tests: an audio input port that records what it receives and, on
// request, a MIDI output port that sends a list of messages spaced by a number of periods.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <jack/jack.h>

#include "support/JackPorts.h"
#include <jack/midiport.h>

#include "audio/SoundServers.h"

namespace velotone::test {

inline bool JackServerAnswers()
{
    jack_set_error_function([](const char*) {});
    jack_status_t status {};
    jack_client_t* client = jack_client_open("velotone-test-probe", JackNoStartServer, &status);
    if (!client)
        return false;
    jack_client_close(client);
    return true;
}

class TJackTestClient {
public:
    explicit TJackTestClient(const char* Name)
    {
        jack_status_t status {};
        Client = jack_client_open(Name, JackNoStartServer, &status);
    }
    ~TJackTestClient()
    {
        if (Client) {
            jack_deactivate(Client);
            jack_client_close(Client);
        }
    }
    TJackTestClient(const TJackTestClient&) = delete;
    TJackTestClient& operator=(const TJackTestClient&) = delete;

    bool Ok() const { return Client != nullptr; }
    jack_client_t* Handle() const { return Client; }
    uint32_t Rate() const { return jack_get_sample_rate(Client); }

    // Records up to Seconds of one audio channel once activated.
    bool AddRecorder(double Seconds)
    {
        Recorded.assign(size_t(Seconds * Rate()), 0.0f);
        AudioIn = jack_port_register(Client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        return AudioIn != nullptr;
    }
    // Sends Messages (each 1..6 bytes), one every Spacing periods, starting after Spacing periods.
    bool AddSender(std::vector<std::vector<uint8_t>> Messages, int Spacing)
    {
        ToSend = std::move(Messages);
        SpacingPeriods = Spacing;
        MidiOut = jack_port_register(Client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        return MidiOut != nullptr;
    }
    bool Activate()
    {
        jack_set_process_callback(Client, &Process, this);
        return jack_activate(Client) == 0;
    }
    std::string PortName(bool Audio) const { return jack_port_name(Audio ? AudioIn : MidiOut); }

    size_t RecordedFrames() const { return RecordedCount.load(std::memory_order_acquire); }
    // Valid after Stop.
    const std::vector<float>& Recording() const { return Recorded; }
    size_t Sent() const { return SentCount.load(std::memory_order_acquire); }
    void Stop() { jack_deactivate(Client); }

    // Full names of the ports of the given type and direction, as the server lists them.
    std::vector<std::string> Ports(const char* Type, unsigned long Flags) const
    {
        return JackPortNames(Client, Type, Flags);
    }
    std::vector<std::string> ConnectionsOf(const std::string& Port) const
    {
        return JackConnectionsOf(Client, Port);
    }

private:
    static int Process(jack_nframes_t Frames, void* Arg)
    {
        auto* self = static_cast<TJackTestClient*>(Arg);
        if (self->AudioIn) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(self->AudioIn, Frames));
            size_t at = self->RecordedCount.load(std::memory_order_relaxed);
            const size_t n = std::min<size_t>(Frames, self->Recorded.size() - at);
            std::memcpy(self->Recorded.data() + at, in, n * sizeof(float));
            self->RecordedCount.store(at + n, std::memory_order_release);
        }
        if (self->MidiOut) {
            void* out = jack_port_get_buffer(self->MidiOut, Frames);
            jack_midi_clear_buffer(out);
            const size_t next = self->SentCount.load(std::memory_order_relaxed);
            // Nothing goes out before the port is connected: a message sent between Activate and
            // the test's jack_connect would be lost on a busy machine.
            const bool connected = jack_port_connected(self->MidiOut) > 0;
            if (connected && ++self->Periods % self->SpacingPeriods == 0 && next < self->ToSend.size()) {
                const auto& m = self->ToSend[next];
                jack_midi_event_write(out, 0, m.data(), m.size());
                self->SentCount.store(next + 1, std::memory_order_release);
            }
        }
        return 0;
    }

    jack_client_t* Client = nullptr;
    jack_port_t* AudioIn = nullptr;
    jack_port_t* MidiOut = nullptr;
    std::vector<float> Recorded;
    std::atomic<size_t> RecordedCount { 0 };
    std::vector<std::vector<uint8_t>> ToSend;
    int SpacingPeriods = 1;
    long Periods = 0;
    std::atomic<size_t> SentCount { 0 };
};

} // namespace velotone::test

// libjack stops a client's real-time thread with an asynchronous pthread_cancel (at deactivation
// and close). Under ThreadSanitizer a thread cancelled inside the sanitizer's runtime can leave
// one of its internal locks taken and hang the whole test process; so the tests whose own
// process holds JACK clients do not run there. The program's end-to-end tests, where our JACK
// code runs in a process of its own, cover it under ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
#define VELOTONE_SKIP_JACK_UNDER_TSAN()                                                                      \
    GTEST_SKIP() << "JACK clients in the test process hang ThreadSanitizer (libjack cancels its threads)"
#else
#define VELOTONE_SKIP_JACK_UNDER_TSAN()                                                                      \
    do {                                                                                                     \
    } while (0)
#endif

#define VELOTONE_REQUIRE_JACK()                                                                              \
    do {                                                                                                     \
        VELOTONE_SKIP_JACK_UNDER_TSAN();                                                                     \
        if (!::velotone::test::JackServerAnswers()) {                                                        \
            if (::velotone::test::ServerExpected("VELOTONE_EXPECT_JACK"))                                    \
                FAIL() << "JACK server not reachable although scripts/audio-servers.sh started it";          \
            GTEST_SKIP() << "no JACK server running (scripts/audio-servers.sh starts one with the dummy "    \
                            "driver)";                                                                       \
        }                                                                                                    \
    } while (0)
