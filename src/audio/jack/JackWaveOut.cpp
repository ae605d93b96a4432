// Wave output over our JACK client: the queue of blocks, the pump and the ports.
#include "audio/jack/JackWaveOut.h"

#include "common/Log.h"

namespace velotone {

// Lists one device only while JackServerAnswers() reports a server, so the list is empty when none
// answers.
std::vector<std::string> JackWaveOutputNames()
{
    if (JackServerAnswers())
        return { TJackWaveOut::DeviceName };
    return {};
}

TJackWaveOut::TJackWaveOut()
    : Chunk(size_t(ChunkFrames) * 2)
{
    // Adapts the pump's buffer-switch signature to the queue; the channel count is ignored because
    // the wave output is always stereo.
    Take = [this](float* const* Out, int, uint32_t Frames) { TakeFromQueue(Out, Frames); };
}

TJackWaveOut::~TJackWaveOut()
{
    Close();
}

TStatus TJackWaveOut::Open(uint32_t SampleRate)
{
    if (Client)
        return Fail(TErrorCode::Busy, "the JACK output is open already");
    if (SampleRate != 44100)
        return Fail(TErrorCode::Unsupported, "the JACK output plays 44100 Hz only");
    Client = TJackClient::Acquire();
    if (!Client)
        return Fail(TErrorCode::NoDevice, "no JACK server answers");
    Ports[0] = Client->RegisterPort("out_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    Ports[1] = Client->RegisterPort("out_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    // Both ports must exist before the pump is set up with the client's rate and period;
    // ChunkFrames is the engine block length the pump asks Take for.
    if (!Ports[0] || !Ports[1]
        || !Pump.Setup(SampleRate, Client->SampleRate(), ChunkFrames, Client->PeriodFrames(), &Take)) {
        // Undoes the partial setup and drops the client so that Client stays null and a later Open
        // can try again.
        for (jack_port_t*& port : Ports) {
            Client->UnregisterPort(port);
            port = nullptr;
        }
        Client.reset();
        return Fail(TErrorCode::Failed, "the JACK output ports cannot be registered");
    }
    // Baseline so that Xruns() counts only the xruns since this open.
    XrunsAtOpen = Client->Xruns();
    // Attached only after the ports and pump are ready, because Process uses both.
    Client->Attach(TJackPartSlot::Audio, this);
    if (AutoConnect) {
        const std::vector<std::string> playback = Client->PhysicalPlaybackPorts();
        const std::vector<std::string> ours = OwnPorts();
        // The server may go between the two lists: ours can come back shorter.
        for (size_t i = 0; i < playback.size() && i < ours.size() && i < 2; ++i)
            Client->Connect(ours[i], playback[i]);
    }
    LogFmt("wave output: JACK at %u Hz (engine 44100 Hz)", Client->SampleRate());
    return {};
}

void TJackWaveOut::Close()
{
    if (Client) {
        // Detached before the ports go, so Process never touches an unregistered port.
        Client->Detach(TJackPartSlot::Audio);
        for (jack_port_t*& port : Ports) {
            Client->UnregisterPort(port);
            port = nullptr;
        }
        Client.reset();
    }
    // Nothing plays any more: no block may be left waiting for its done flag.
    Queue.ReturnAll();
}

bool TJackWaveOut::Lost() const
{
    // A closed output is never reported lost; only an open one whose client died.
    return Client && !Client->Alive();
}

uint64_t TJackWaveOut::Xruns() const
{
    // Counts relative to the baseline, so it is 0 while closed.
    return Client ? Client->Xruns() - XrunsAtOpen : 0;
}

std::vector<std::string> TJackWaveOut::OwnPorts() const
{
    std::vector<std::string> names;
    if (!Client || !Client->Alive())
        return names; // the ports went with the client
    for (jack_port_t* port : Ports)
        if (port)
            names.emplace_back(jack_port_name(port));
    return names;
}

void TJackWaveOut::Process(jack_nframes_t Frames) noexcept
{
    auto* left = static_cast<float*>(jack_port_get_buffer(Ports[0], Frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(Ports[1], Frames));
    // The pump fills Frames at the server's rate, calling Take for engine chunks and converting
    // when the rates differ.
    Pump.Fill(left, right, Frames);
}

void TJackWaveOut::TakeFromQueue(float* const* Out, uint32_t Frames) noexcept
{
    // Fills Chunk with Frames interleaved stereo frames taken from the queued blocks.
    Queue.Pull(Chunk.data(), Frames);
    for (uint32_t i = 0; i < Frames; ++i) {
        // Divides by 32768, so -32768 maps to exactly -1.0 and 16384 maps to 0.5.
        Out[0][i] = static_cast<float>(Chunk[2 * i]) / 32768.0f;
        Out[1][i] = static_cast<float>(Chunk[2 * i + 1]) / 32768.0f;
    }
}

} // namespace velotone
