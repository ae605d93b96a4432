// The callback output on PipeWire: connection, stream, format, process callback and loss.
#include "audio/pipewire/PipeWireCallbackHost.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>

#include "common/Log.h"

namespace velotone {

namespace {

void InitPipeWire()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The rate asked of the stream: the graph's, converted here by the block pump (libsoxr, minimum
// phase), which kept a note-on within one quantum and 3 ms at 256 frames in every run measured
// (bench/README.md). VELOTONE_PIPEWIRE_RATE=44100 asks for a 44100 Hz stream and leaves the
// conversion to PipeWire: a little quicker at small quanta, a whole period late now and then.
uint32_t RateFromEnvironment()
{
    const char* text = std::getenv("VELOTONE_PIPEWIRE_RATE");
    return text && std::string(text) == "44100" ? TPipeWireCallbackHost::EngineRate : 0;
}

std::atomic<bool> LastConnectFailed { false };

// Limits of the start: a stream that is not running by then is given up (logged).
constexpr auto StartLimit = std::chrono::seconds(5);
constexpr auto UnlinkedLimit = std::chrono::seconds(1);

} // namespace

// The listener records PipeWire calls back through; they live as long as the connection.
struct TPipeWireCallbackHost::TListeners {
    spa_hook CoreHook {};
    spa_hook StreamHook {};
    pw_core_events CoreEvents {};
    pw_stream_events StreamEvents {};
};

bool PipeWireAnswers()
{
    InitPipeWire();
    pw_loop* loop = pw_loop_new(nullptr);
    if (!loop)
        return false;
    bool answers = false;
    if (pw_context* context = pw_context_new(loop, nullptr, 0)) {
        if (pw_core* core = pw_context_connect(context, nullptr, 0)) {
            answers = true;
            pw_core_disconnect(core);
        }
        pw_context_destroy(context);
    }
    pw_loop_destroy(loop);
    return answers;
}

TPipeWireCallbackHost::TPipeWireCallbackHost()
    : WantedRate(RateFromEnvironment())
{
}

TPipeWireCallbackHost::~TPipeWireCallbackHost()
{
    SetActive(false);
    Disconnect();
}

std::vector<std::string> TPipeWireCallbackHost::DriverList()
{
    if ((Index >= 0 && !Gone.load()) || PipeWireAnswers())
        return { "PipeWire" };
    return {};
}

std::vector<std::string> TPipeWireCallbackHost::OutputChannelNames()
{
    if (Index < 0)
        return {};
    return { std::string(NodeName) + ":output_FL", std::string(NodeName) + ":output_FR" };
}

RCallbackHostDetails TPipeWireCallbackHost::Details()
{
    return { "PipeWire", StreamRate, Quantum, OutputChannelNames() };
}

bool TPipeWireCallbackHost::Connect()
{
    InitPipeWire();
    Hooks = new TListeners();
    Loop = pw_thread_loop_new("velotone-pw", nullptr);
    if (!Loop || pw_thread_loop_start(Loop) != 0) {
        Log("PipeWire: the thread loop could not be started");
        return false;
    }
    pw_thread_loop_lock(Loop);
    Context = pw_context_new(pw_thread_loop_get_loop(Loop), nullptr, 0);
    Core = Context ? pw_context_connect(Context, nullptr, 0) : nullptr;
    if (!Core) {
        const int error = errno;
        pw_thread_loop_unlock(Loop);
        // Said once for a series of failed attempts (the watchdog retries every second).
        if (!LastConnectFailed.exchange(true))
            LogFmt("PipeWire: no daemon answers (%s)", std::strerror(error));
        return false;
    }
    LastConnectFailed = false;
    Hooks->CoreEvents.version = PW_VERSION_CORE_EVENTS;
    Hooks->CoreEvents.error = [](void* Self, uint32_t Id, int Seq, int Res, const char* Message) {
        OnCoreError(Self, Id, Seq, Res, Message);
    };
    pw_core_add_listener(Core, &Hooks->CoreHook, &Hooks->CoreEvents, this);

    // The quantum asked for: the settings' block length, at the engine's rate.
    const uint32_t ms = WantedBlockMs ? WantedBlockMs : DefaultBlockMs;
    const std::string latency = std::to_string(ms * EngineRate / 1000) + "/" + std::to_string(EngineRate);
    pw_properties* props
        = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
            "Music", PW_KEY_MEDIA_NAME, StreamName, PW_KEY_APP_NAME, "Velotone", PW_KEY_NODE_NAME, NodeName,
            PW_KEY_NODE_DESCRIPTION, NodeDescription, PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
    Stream = pw_stream_new(Core, StreamName, props);
    if (!Stream) {
        pw_thread_loop_unlock(Loop);
        Log("PipeWire: the stream could not be created");
        return false;
    }
    Hooks->StreamEvents.version = PW_VERSION_STREAM_EVENTS;
    Hooks->StreamEvents.state_changed = [](void* Self, pw_stream_state Old, pw_stream_state State,
                                            const char* Error) { OnStateChanged(Self, Old, State, Error); };
    Hooks->StreamEvents.param_changed
        = [](void* Self, uint32_t Id, const spa_pod* Param) { OnParamChanged(Self, Id, Param); };
    Hooks->StreamEvents.io_changed
        = [](void* Self, uint32_t Id, void* Area, uint32_t Size) { OnIoChanged(Self, Id, Area, Size); };
    Hooks->StreamEvents.process = &OnProcess;
    pw_stream_add_listener(Stream, &Hooks->StreamHook, &Hooks->StreamEvents, this);

    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info {};
    info.format = SPA_AUDIO_FORMAT_F32P;
    info.channels = 2;
    // A stream left for the user to link learns the graph's rate only once linked, and does not
    // run before: it asks for 44100 Hz and PipeWire converts.
    const uint32_t rate = AutoConnect ? WantedRate : EngineRate;
    info.rate = rate; // 0 leaves the rate to the graph
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = { spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info) };
    auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS
        | (AutoConnect ? PW_STREAM_FLAG_AUTOCONNECT : PW_STREAM_FLAG_NONE));
    const int result = pw_stream_connect(Stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
    pw_thread_loop_unlock(Loop);
    if (result < 0) {
        LogFmt("PipeWire: the stream could not be connected (%s)", std::strerror(-result));
        return false;
    }

    // The first cycles tell the negotiated rate and the graph's quantum. A stream left for the
    // user to link (AutoConnect off) does not run before it is linked: a 44100 Hz stream then
    // starts with the quantum it asked for.
    const auto until = std::chrono::steady_clock::now() + (AutoConnect ? StartLimit : UnlinkedLimit);
    while (!Streaming.load() || SeenQuantum.load() == 0 || NegotiatedRate.load() == 0) {
        if (Gone.load()) {
            Log("PipeWire: the stream failed while starting");
            return false;
        }
        if (std::chrono::steady_clock::now() > until) {
            if (!AutoConnect) {
                Log("PipeWire: the stream waits to be linked");
                NegotiatedRate = rate;
                SeenQuantum = ms * rate / 1000;
                return true;
            }
            Log("PipeWire: the stream did not start within 5 s");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void TPipeWireCallbackHost::Disconnect()
{
    if (Loop) {
        pw_thread_loop_lock(Loop);
        if (Stream) {
            spa_hook_remove(&Hooks->StreamHook);
            pw_stream_destroy(Stream); // the process callback is not called any more
        }
        if (Core) {
            spa_hook_remove(&Hooks->CoreHook);
            pw_core_disconnect(Core);
        }
        pw_thread_loop_unlock(Loop);
        pw_thread_loop_stop(Loop);
    }
    if (Context)
        pw_context_destroy(Context);
    if (Loop)
        pw_thread_loop_destroy(Loop);
    delete Hooks;
    Hooks = nullptr;
    Stream = nullptr;
    Core = nullptr;
    Context = nullptr;
    Loop = nullptr;
    Position.store(nullptr);
    Streaming = false;
    Gone = false;
    NegotiatedRate = 0;
    SeenQuantum = 0;
    HavePosition = false;
    Index = -1;
    StreamRate = Quantum = 0;
    EngineBlock.store(0, std::memory_order_relaxed);
}

bool TPipeWireCallbackHost::SetDriverIndex(int NewIndex)
{
    if (NewIndex == Index && (NewIndex < 0 || !Gone.load()))
        return true;
    SetActive(false);
    Disconnect();
    if (NewIndex < 0)
        return true;
    if (NewIndex != 0) {
        LogFmt("PipeWire output: no driver %d", NewIndex);
        return false;
    }
    XrunCount = 0;
    if (!Connect()) {
        Disconnect();
        return false;
    }
    StreamRate = NegotiatedRate.load();
    Quantum = SeenQuantum.load();
    EngineBlock.store(EngineBlockFrames(Quantum, StreamRate, EngineRate), std::memory_order_relaxed);
    Index = 0;
    LogFmt("PipeWire output: stream \"%s\" at %u Hz (%s), %u frames per quantum, %u engine frames per "
           "buffer switch",
        StreamName, StreamRate, StreamRate == EngineRate ? "no conversion" : "converted here", Quantum,
        EngineBlock.load(std::memory_order_relaxed));
    return true;
}

void TPipeWireCallbackHost::SetActive(bool On)
{
    if (On == Running.load(std::memory_order_acquire))
        return;
    if (!On) {
        // Paired with Process: either it sees no pump, or we see it inside and wait.
        LivePump.store(nullptr, std::memory_order_seq_cst);
        while (InCallback.load(std::memory_order_seq_cst))
            std::this_thread::yield();
        Running.store(false, std::memory_order_release);
        return;
    }
    if (Index != 0) {
        Log("PipeWire output: no stream connected");
        return;
    }
    // Larger cycles than the one at open are served in several passes.
    if (!Pump.Setup(EngineRate, StreamRate, BufferSize(), std::max<uint32_t>(Quantum, 1), &OnBufferSwitch32))
        return;
    LivePump.store(&Pump, std::memory_order_seq_cst);
    Running.store(true, std::memory_order_release);
}

void TPipeWireCallbackHost::OnCoreError(void* Self, uint32_t Id, int, int Res, const char* Message) noexcept
{
    auto* self = static_cast<TPipeWireCallbackHost*>(Self);
    if (Id == PW_ID_CORE && Res == -EPIPE && !self->Gone.exchange(true))
        LogRtFmt("PipeWire: the daemon went away (%s)", Message ? Message : "no reason given");
}

void TPipeWireCallbackHost::OnStateChanged(void* Self, int, int State, const char* Error) noexcept
{
    auto* self = static_cast<TPipeWireCallbackHost*>(Self);
    if (State == PW_STREAM_STATE_STREAMING) {
        self->Streaming = true;
    } else if (State == PW_STREAM_STATE_ERROR
        || (State == PW_STREAM_STATE_UNCONNECTED && self->Streaming.load())) {
        if (!self->Gone.exchange(true))
            LogRtFmt("PipeWire: the stream stopped (%s)", Error ? Error : "unconnected");
    }
}

void TPipeWireCallbackHost::OnParamChanged(void* Self, uint32_t Id, const spa_pod* Param) noexcept
{
    if (Id != SPA_PARAM_Format || !Param)
        return;
    spa_audio_info_raw info {};
    if (spa_format_audio_raw_parse(Param, &info) >= 0 && info.rate > 0)
        static_cast<TPipeWireCallbackHost*>(Self)->NegotiatedRate = info.rate;
}

void TPipeWireCallbackHost::OnIoChanged(void* Self, uint32_t Id, void* Area, uint32_t) noexcept
{
    if (Id == SPA_IO_Position)
        static_cast<TPipeWireCallbackHost*>(Self)->Position.store(static_cast<spa_io_position*>(Area));
}

void TPipeWireCallbackHost::OnProcess(void* Self) noexcept
{
    static_cast<TPipeWireCallbackHost*>(Self)->Process();
}

void TPipeWireCallbackHost::Process() noexcept
{
    uint32_t quantum = 0;
    if (const spa_io_position* position = Position.load(std::memory_order_relaxed)) {
        quantum = static_cast<uint32_t>(position->clock.duration);
        // The graph clock moves by one quantum per cycle; more means cycles went by without us.
        const uint64_t now = position->clock.position;
        if (HavePosition && now > LastPosition + quantum)
            XrunCount.fetch_add(1, std::memory_order_relaxed);
        LastPosition = now;
        HavePosition = true;
    }
    pw_buffer* b = pw_stream_dequeue_buffer(Stream);
    if (!b) {
        XrunCount.fetch_add(1, std::memory_order_relaxed); // no buffer to fill: the stream runs late
        return;
    }
    spa_buffer* buffer = b->buffer;
    if (buffer->n_datas < 2 || !buffer->datas[0].data || !buffer->datas[1].data) {
        pw_stream_queue_buffer(Stream, b);
        return;
    }
    const uint32_t room = std::min(buffer->datas[0].maxsize, buffer->datas[1].maxsize) / sizeof(float);
    uint32_t frames = b->requested ? static_cast<uint32_t>(b->requested) : quantum;
    frames = std::min(frames ? frames : room, room);
    if (SeenQuantum.load(std::memory_order_relaxed) == 0)
        SeenQuantum.store(frames, std::memory_order_relaxed);
    auto* left = static_cast<float*>(buffer->datas[0].data);
    auto* right = static_cast<float*>(buffer->datas[1].data);
    InCallback.store(true, std::memory_order_seq_cst);
    if (TEngineBlockPump* pump = LivePump.load(std::memory_order_seq_cst)) {
        pump->Fill(left, right, frames);
    } else {
        std::memset(left, 0, sizeof(float) * frames);
        std::memset(right, 0, sizeof(float) * frames);
    }
    InCallback.store(false, std::memory_order_release);
    for (uint32_t c = 0; c < 2; ++c) {
        buffer->datas[c].chunk->offset = 0;
        buffer->datas[c].chunk->stride = sizeof(float);
        buffer->datas[c].chunk->size = frames * sizeof(float);
    }
    b->size = frames;
    pw_stream_queue_buffer(Stream, b);
}

} // namespace velotone
