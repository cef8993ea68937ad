// The relay server: while a stream is captured, players connect to a local
// TCP port, get an ICY-style response header and then every block of audio
// the capture receives. The rip manager binds the port (relaylib_find_port),
// starts the accept thread, stores the header, feeds each block from its
// data callback (relaylib_send, rip thread) and shuts the relay down when the
// capture stops. One relay per loaded engine module.
//
// Sends never block the capture: each client has its own queue of bytes that
// did not fit its socket yet, and a client whose queue grows past
// kRelayClientBacklogBytes (it stopped reading) is dropped. The relay as a
// whole is bounded too: at most so many listeners (later ones are answered
// with a refusal and closed), and at most so many bytes queued for all of
// them (the slowest go first).
#pragma once

#include "engine/icy_client.h"

#include <cstddef>
#include <cstdint>

namespace orvane::engine {

inline constexpr size_t kRelayHeaderSize = 8192;
// The most clients the list can hold, whatever the settings say.
inline constexpr size_t kRelayMaxClients = 65536;
// Listeners served at once unless the settings say otherwise.
inline constexpr size_t kRelayDefaultListeners = 64;
// Bytes queued for all clients together.
inline constexpr size_t kRelayMaxQueuedBytes = 64 * 1024 * 1024;
// What a listener beyond the limit gets before it is closed.
inline constexpr const char* kRelayRefusal =
    "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/plain\r\n\r\nThe relay serves no more listeners.\r\n";
// Bytes queued for one client before it counts as stalled and is dropped.
inline constexpr size_t kRelayClientBacklogBytes = 1024 * 1024;
// How long a new client may take to send its request.
inline constexpr int kRelayRequestTimeoutMs = 30000;
// The address bound unless the user's settings name another.
inline constexpr const char* kRelayDefaultAddress = "127.0.0.1";

// The address the next relaylib_find_port binds: an IPv4 address such as
// "0.0.0.0" (every interface) or a local interface's address; nullptr or ""
// restores 127.0.0.1. INVALID_PARAM for an address that does not parse.
[[nodiscard]] int relaylib_set_bind_address(const char* address);

// Binds firstPort, and with search set each following port up to lastPort;
// writes the bound port to portOut. When no port is free portOut gets
// firstPort and the result is CANT_BIND_ON_PORT. While the relay runs
// already, reports the port it listens on.
[[nodiscard]] int relaylib_find_port(int search, int firstPort, int lastPort, int* portOut);
[[nodiscard]] int relaylib_bind(int port);
// Stores the response header sent to each new client (INVALID_PARAM when
// missing). Any thread.
[[nodiscard]] int relaylib_set_header(const char* text);
// The relay header for a source: its header with the name "[relay stream]
// NAME" and no metadata interval.
[[nodiscard]] int relaylib_build_header(const StreamHeader* source, char* output, size_t size);
bool relaylib_running();
// How many listeners are served at once (1 to kRelayMaxClients) and how many
// bytes may be queued for all of them. Any thread; applies to what follows.
void relaylib_set_limits(size_t maxListeners, size_t maxQueuedBytes = kRelayMaxQueuedBytes);
// Bytes queued for all clients now. Any thread.
size_t relaylib_queued_bytes();
[[nodiscard]] int relaylib_start_accept();
// Sends a block to every client (rip thread). 0, or HOST_NOT_CONNECTED when
// no client is served.
int relaylib_send(const char* data, size_t length);
// Closes every client and the listener and joins the accept thread; returns
// whether the accept loop ran. Any thread but the accept thread.
bool relaylib_shutdown();
// Clients that received the header (or have it queued). Any thread.
size_t relaylib_client_count();

}  // namespace orvane::engine
