/*
 * The JACK output host. SetDriverIndex(0) probes the server, opens an RtAudio stream on the client
 * that owns the physical playback ports, and works out the engine block from the JACK period.
 * SetActive(true) then sets up the pump and publishes it to Process, which fills both channels
 * from it or writes silence. CloseStream resets every per-stream field and is the common path out
 * of each failure. SetActive(false) returns only once no callback can still be using the pump.
 */
#include "audio/rtaudio/JackCallbackHost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <RtAudio.h>

#include "audio/rtaudio/JackServer.h"
#include "common/Log.h"

namespace velotone {

namespace {
// RtAudio may report from its own threads: the real-time log is safe everywhere.
void OnRtAudioError(RtAudioError::Type, const std::string& Text)
{
    LogRtFmt("RtAudio: %s", Text.c_str());
}

// True only when libjack is built in and RtAudio also lists its JACK API.
bool JackApiCompiled()
{
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    return JackCompiledIn() && std::find(apis.begin(), apis.end(), RtAudio::UNIX_JACK) != apis.end();
}

// For example, "system:playback_1" gives "system"; a name without ':' comes back whole.
std::string ClientOf(const std::string& Port)
{
    return Port.substr(0, Port.find(':'));
}
} // namespace

TJackCallbackHost::TJackCallbackHost() = default;

TJackCallbackHost::~TJackCallbackHost()
{
    SetActive(false);
    CloseStream();
}

std::vector<std::string> TJackCallbackHost::DriverList()
{
    // An open stream means a server answered, so the probe is skipped then.
    if (JackApiCompiled() && (Audio || ProbeJackServer().Running))
        return { "JACK" };
    return {};
}

void TJackCallbackHost::CloseStream()
{
    if (Audio) {
        // Closing deactivates the JACK client: no process callback after this.
        try {
            if (Audio->isStreamOpen())
                Audio->closeStream();
        } catch (const RtAudioError& e) {
            LogFmt("JACK output: closing failed: %s", e.what());
        }
        Audio.reset();
    }
    // These resets run even when Audio was null, so every failure path leaves Index at -1 and the
    // sizes at zero.
    Index = -1;
    ServerRate = PeriodFrames = 0;
    EngineBlock.store(0, std::memory_order_relaxed);
    Channels.clear();
}

bool TJackCallbackHost::SetDriverIndex(int NewIndex)
{
    // Asking for the current index does nothing only when closing or when the stream still exists;
    // asking for 0 with no stream opens it again.
    if (NewIndex == Index && (NewIndex < 0 || Audio))
        return true;
    SetActive(false);
    CloseStream();
    if (NewIndex < 0)
        return true;
    if (NewIndex != 0 || !JackApiCompiled()) {
        LogFmt("JACK output: no driver %d", NewIndex);
        return false;
    }
    const RJackServerInfo server = ProbeJackServer();
    if (!server.Running) {
        Log("JACK output: no JACK server running");
        return false;
    }
    // Our outputs follow RtAudio's device of the client that owns the physical playback ports.
    const std::string target = server.PlaybackPorts.empty() ? "system" : ClientOf(server.PlaybackPorts[0]);
    try {
        Audio = std::make_unique<RtAudio>(RtAudio::UNIX_JACK);
        Audio->showWarnings(false);
        const unsigned count = Audio->getDeviceCount();
        int device = -1;
        // The loop stops at the first probed device with the target's name and at least two
        // outputs.
        for (unsigned i = 0; i < count && device < 0; ++i) {
            const RtAudio::DeviceInfo d = Audio->getDeviceInfo(i);
            if (d.probed && d.name == target && d.outputChannels >= 2)
                device = int(i);
        }
        if (device < 0) {
            LogFmt("JACK output: no client '%s' with two playback ports", target.c_str());
            CloseStream();
            return false;
        }
        RtAudio::StreamParameters out;
        out.deviceId = unsigned(device);
        out.nChannels = 2;
        out.firstChannel = 0;
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_NONINTERLEAVED;
        options.streamName = "Velotone";
        // RtAudio writes the period it actually uses back into frames.
        unsigned frames = 0; // JACK decides: its period
        Audio->openStream(&out, nullptr, RTAUDIO_FLOAT32, server.SampleRate, &frames, &Process, this,
            &options, &OnRtAudioError);
        if (!Audio->isStreamOpen()) {
            Log("JACK output: the stream did not open");
            CloseStream();
            return false;
        }
        ServerRate = Audio->getStreamSampleRate();
        PeriodFrames = frames;
    } catch (const RtAudioError& e) {
        LogFmt("JACK output: %s", e.what());
        CloseStream();
        return false;
    }
    // Rounded up: a 256-frame period at 48000 Hz gives (256*44100 + 47999) / 48000 = 236 engine
    // frames. The max below keeps the block at one frame or more.
    const uint64_t block = (uint64_t(PeriodFrames) * EngineRate + ServerRate - 1) / ServerRate;
    EngineBlock.store(static_cast<uint32_t>(std::max<uint64_t>(block, 1)), std::memory_order_relaxed);
    // Channels holds at most two ports, or fewer if the server lists fewer.
    for (size_t i = 0; i < server.PlaybackPorts.size() && i < 2; ++i)
        Channels.push_back(server.PlaybackPorts[i]);
    Index = 0;
    LogFmt("JACK output: %u Hz, %u frames per period, %u engine frames per buffer switch", ServerRate,
        PeriodFrames, EngineBlock.load(std::memory_order_relaxed));
    return true;
}

void TJackCallbackHost::SetActive(bool On)
{
    if (On == Running.load(std::memory_order_acquire))
        return;
    if (!On) {
        // The JACK client stays active and plays silence (its connections stay as the user
        // made them) until the driver is closed. RtAudio's own stop is not used: in RtAudio
        // 5.2 it waits on a condition without holding its mutex.
        LivePump.store(nullptr, std::memory_order_seq_cst);
        // A callback that loaded the old pointer before it was cleared may still be filling;
        // yielding until it leaves means the pump is idle once this returns.
        while (InCallback.load(std::memory_order_seq_cst))
            std::this_thread::yield();
        Running.store(false, std::memory_order_release);
        return;
    }
    if (!Audio || !Audio->isStreamOpen()) {
        Log("JACK output: no driver open");
        return;
    }
    // If setup fails, Running stays false and nothing is published.
    if (!Pump.Setup(EngineRate, ServerRate, BufferSize(), PeriodFrames, &OnBufferSwitch32))
        return;
    // The stream may already be running from an earlier activation, because deactivating never
    // stops it.
    if (!Audio->isStreamRunning()) {
        try {
            Audio->startStream();
        } catch (const RtAudioError& e) {
            LogFmt("JACK output: starting failed: %s", e.what());
        }
        if (!Audio->isStreamRunning())
            return;
    }
    // The pump is published only after it is set up and the stream runs.
    LivePump.store(&Pump, std::memory_order_seq_cst);
    Running.store(true, std::memory_order_release);
}

RCallbackHostDetails TJackCallbackHost::Details()
{
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    // An empty JACK_DEFAULT_SERVER counts as unset.
    return { server && *server ? server : "default", ServerRate, PeriodFrames, Channels };
}

int TJackCallbackHost::Process(void* Out, void*, unsigned Frames, double, unsigned, void* Self)
{
    auto* host = static_cast<TJackCallbackHost*>(Self);
    auto* left = static_cast<float*>(Out); // non-interleaved: left channel, then right
    // Non-interleaved output: the right channel's Frames floats follow the left's in the same
    // buffer.
    float* right = left + Frames;
    // Paired with SetActive(false): either it sees this flag and waits, or we see no pump.
    host->InCallback.store(true, std::memory_order_seq_cst);
    if (TEngineBlockPump* pump = host->LivePump.load(std::memory_order_seq_cst))
        pump->Fill(left, right, Frames);
    else
        std::memset(Out, 0, sizeof(float) * 2 * Frames);
    host->InCallback.store(false, std::memory_order_release);
    return 0;
}

} // namespace velotone
