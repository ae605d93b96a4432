// The connector of hardware MIDI sources on the ALSA sequencer: our port's address, the
// announcements and the subscriptions.
#include "midi/rtmidi/AlsaMidiConnector.h"

#include <cstring>
#include <vector>

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "common/Log.h"
#include "common/ThreadSetup.h"
#include "midi/rtmidi/AlsaSourceChoice.h"

namespace velotone {

namespace {

// The sequencer's view of the port at Address; false when it has gone.
bool Describe(snd_seq_t* Seq, const snd_seq_addr_t& Address, RAlsaPortInfo& Info)
{
    // Both info objects are allocated on the stack and freed on return. If either the client or
    // the port lookup fails, the address no longer resolves, and the caller skips it.
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    if (snd_seq_get_any_client_info(Seq, Address.client, client) < 0
        || snd_seq_get_any_port_info(Seq, Address.client, Address.port, port) < 0)
        return false;
    Info.Client = Address.client;
    Info.Port = Address.port;
    // Only the kernel/user split is kept from the client's type, because IsHardwareMidiSource
    // accepts kernel clients only.
    Info.Kind = snd_seq_client_info_get_type(client) == SND_SEQ_KERNEL_CLIENT ? TAlsaClientKind::Kernel
                                                                              : TAlsaClientKind::User;
    Info.Capability = snd_seq_port_info_get_capability(port);
    Info.Type = snd_seq_port_info_get_type(port);
    return true;
}

// Every port's address.
std::vector<snd_seq_addr_t> AllPorts(snd_seq_t* Seq)
{
    std::vector<snd_seq_addr_t> ports;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // A client number of -1 makes the first query_next return the lowest client. The port number
    // is reset to -1 for each client, because the port info still holds the previous client's last
    // port.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(Seq, client) >= 0) {
        // The port query is keyed by client, so the current client's number is copied into the
        // port info before its ports are scanned.
        snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(Seq, port) >= 0)
            ports.push_back(*snd_seq_port_info_get_addr(port));
    }
    return ports;
}

// Our input: the port PortName of this process's client ClientName; client -1 when not found.
snd_seq_addr_t FindOwnPort(snd_seq_t* Seq, const std::string& ClientName, const std::string& PortName)
{
    // The not-found result has client 0, the system client; Run tests for exactly that value.
    snd_seq_addr_t own { static_cast<unsigned char>(0), 0 };
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(Seq, client) >= 0) {
        // Kernels before 4.15 tell no process (-1): the name alone decides there.
        const int pid = snd_seq_client_info_get_pid(client);
        // A client is skipped when it belongs to another process or has another name. So a second
        // instance's client of the same name is passed over on kernels that report the pid.
        if ((pid != ::getpid() && pid != -1) || ClientName != snd_seq_client_info_get_name(client))
            continue;
        snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
        snd_seq_port_info_set_port(port, -1);
        // The first port of the matching client whose name equals PortName is returned; later
        // ports with the same name are never seen.
        while (snd_seq_query_next_port(Seq, port) >= 0)
            if (PortName == snd_seq_port_info_get_name(port))
                return *snd_seq_port_info_get_addr(port);
    }
    return own; // client 0 is the system's: never ours
}

// Subscribes From to To only when From is a hardware MIDI source outside To's own client. A
// subscription that already exists is left alone and logs nothing, so a port seen both in the
// start-up sweep and in an announcement is connected once.
void ConnectIfSource(snd_seq_t* Seq, const snd_seq_addr_t& From, const snd_seq_addr_t& To)
{
    RAlsaPortInfo info;
    if (!Describe(Seq, From, info) || !IsHardwareMidiSource(info, To.client))
        return;
    snd_seq_port_subscribe_t* subscription = nullptr;
    snd_seq_port_subscribe_alloca(&subscription);
    snd_seq_port_subscribe_set_sender(subscription, &From);
    snd_seq_port_subscribe_set_dest(subscription, &To);
    // A return of 0 means the sequencer already has this sender/destination pair subscribed.
    if (snd_seq_get_port_subscription(Seq, subscription) == 0)
        return; // connected already
    // A refused subscription is logged and not retried; the port is tried again only if it is
    // announced again.
    const int result = snd_seq_subscribe_port(Seq, subscription);
    if (result < 0)
        LogFmt("MIDI input: ALSA port %d:%d could not be connected to %d:%d: %s", From.client, From.port,
            To.client, To.port, snd_strerror(result));
    else
        LogFmt("MIDI input: connected ALSA port %d:%d to %d:%d", From.client, From.port, To.client, To.port);
}

} // namespace

TAlsaMidiConnector::TAlsaMidiConnector(std::string Client, std::string Port)
    : ClientName(std::move(Client))
    , PortName(std::move(Port))
{
    // The worker thread is started only when the eventfd exists. Without it the connector does
    // nothing and the destructor has nothing to stop.
    StopFd = ::eventfd(0, EFD_CLOEXEC);
    if (StopFd >= 0)
        Worker = std::thread([this] { Run(); });
}

TAlsaMidiConnector::~TAlsaMidiConnector()
{
    if (StopFd >= 0) {
        // An eventfd takes exactly 8 bytes per write. Any nonzero value makes it readable, which
        // wakes the worker's poll.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(StopFd, &one, sizeof one);
    }
    // The write must come before the join: the worker's poll has no timeout, so without the write
    // the join would wait forever.
    if (Worker.joinable())
        Worker.join();
    // The descriptor is closed only after the join, so the worker never polls a closed descriptor.
    if (StopFd >= 0)
        ::close(StopFd);
}

void TAlsaMidiConnector::Run()
{
    NameThisThread("velotone-aconn");
    UseNormalPriority(); // started from a main thread that may play at a raised priority
    snd_seq_t* seq = nullptr;
    // Non-blocking mode lets the drain loop below end when the queue is empty, instead of blocking
    // where the stop descriptor cannot wake it.
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        Log("MIDI input: the ALSA sequencer cannot be opened; keyboards are not connected automatically");
        return;
    }
    snd_seq_set_client_name(seq, "Velotone connector");
    // The listener port is writable and subscribable so the system announce port can send to it.
    // NO_EXPORT keeps it hidden from other clients.
    const int listener = snd_seq_create_simple_port(seq, "announcements",
        SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
        SND_SEQ_PORT_TYPE_APPLICATION);
    // Our input port is looked up by name from this separate client, since it belongs to the
    // RtMidi client of the same process.
    const snd_seq_addr_t own = FindOwnPort(seq, ClientName, PortName);
    // Any of three failures ends the thread: the listener port was not created, our port was not
    // found (client 0), or the subscription to system port 0:1 was refused.
    if (listener < 0 || own.client == SND_SEQ_CLIENT_SYSTEM
        || snd_seq_connect_from(seq, listener, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
        Log("MIDI input: our ALSA sequencer port was not found; keyboards are not connected automatically");
        snd_seq_close(seq);
        return;
    }
    // The sweep runs after the announce subscription exists, so a port that appears during the
    // sweep is still announced. Ports found twice are harmless, because ConnectIfSource skips
    // existing subscriptions.
    for (const snd_seq_addr_t& port : AllPorts(seq))
        ConnectIfSource(seq, port, own);

    const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
    // One extra slot follows the sequencer's descriptors; the stop eventfd always occupies that
    // last slot.
    std::vector<pollfd> fds(static_cast<size_t>(count) + 1);
    snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(count), POLLIN);
    fds.back() = { StopFd, POLLIN, 0 };
    for (;;) {
        // A poll interrupted by a signal is simply repeated; any other poll error ends the loop
        // and closes the sequencer.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            break;
        // The stop request is checked before the queue is drained, so no connection is made once
        // the destructor has written.
        if (fds.back().revents & POLLIN)
            break;
        snd_seq_event_t* event = nullptr;
        // The drain loop reads events until input returns an error, such as an empty queue in
        // non-blocking mode. Only PORT_START announcements lead to a connection attempt; every
        // other event is discarded.
        while (snd_seq_event_input(seq, &event) >= 0 && event) {
            if (event->type == SND_SEQ_EVENT_PORT_START)
                ConnectIfSource(seq, event->data.addr, own);
            // The pointer is reset so that a call that succeeds without producing an event ends
            // the loop instead of reusing the previous event.
            event = nullptr;
        }
    }
    snd_seq_close(seq);
}

} // namespace velotone
