/*
 * Receives OSC over UDP, parses it with liblo and turns each message of at most one argument into
 * a control queue entry. StartOsc resolves and binds the address, records the port actually bound,
 * and starts Receive, which polls in 100 ms steps so StopOsc's flag is seen before it joins and
 * closes the socket. Each packet passes through HandleOscPacket, which callers may also feed
 * directly, into HandlePacket, which unpacks bundles recursively down to HandleMessage. A packet
 * or element that is dropped raises the Refused counter.
 */
#include "platform/osc.h"

#include <lo/lo.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/control_queue.h"
#include "platform/sys.h"

namespace {

// socket is -1 while not listening; port is the one getsockname reported.
struct OscState {
  int socket = -1;
  int port = 0;
  std::thread receiver;
  std::atomic<bool> stopping{false};
};

OscState Osc;
// Raised on the receiver thread, read and reset from others.
std::atomic<int> Refused{0};

// Bytes 00 00 00 14 give 20.
uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void HandleMessage(const unsigned char* data, int size, int64_t arrivalUs) {
  int result = 0;
  // liblo reads through a non-const pointer but does not write.
  lo_message message = lo_message_deserialise(const_cast<unsigned char*>(data), (size_t)size, &result);
  if (!message) {
    ++Refused;
    return;
  }
  ControlMessage m;
  m.kind = ControlOsc;
  m.arrivalUs = arrivalUs;
  bool ok = true;
  const char* path = lo_get_path(const_cast<unsigned char*>(data), size);
  // An address of OscAddressBytes characters or more is refused rather than cut short.
  if (!path || std::strlen(path) >= (size_t)OscAddressBytes) ok = false;
  else std::snprintf(m.address, sizeof m.address, "%s", path);
  const char* types = lo_message_get_types(message);
  lo_arg** argv = lo_message_get_argv(message);
  const int argc = lo_message_get_argc(message);
  // Without arguments the message keeps m's default argument; two or more are refused.
  if (ok && argc == 1 && types) {
    switch (types[0]) {
      case LO_INT32: m.argument = OscInt; m.intValue = argv[0]->i; break;
      case LO_INT64:
        // 64-bit values outside the int32 range are refused, not truncated.
        if (argv[0]->h < INT32_MIN || argv[0]->h > INT32_MAX) ok = false;
        m.argument = OscInt;
        m.intValue = (int32_t)argv[0]->h;
        break;
      case LO_FLOAT: m.argument = OscFloat; m.floatValue = argv[0]->f; break;
      case LO_DOUBLE: m.argument = OscFloat; m.floatValue = argv[0]->d; break;
      case LO_TRUE: m.argument = OscInt; m.intValue = 1; break;
      case LO_FALSE: m.argument = OscInt; m.intValue = 0; break;
      default: ok = false;
    }
  } else if (argc > 1) {
    ok = false;
  }
  lo_message_free(message);
  // A nonzero result from PushControlMessage also counts as refused.
  if (!ok || PushControlMessage(m) != 0) ++Refused;
}

// A bundle's elements, each a message or a bundle again, to a small depth.
void HandlePacket(const unsigned char* data, int size, int64_t arrivalUs, int depth) {
  // "#bundle" with its NUL is 8 bytes, then an 8-byte time tag, so elements start at 16.
  if (size >= 16 && std::memcmp(data, "#bundle", 8) == 0) {
    // Depth starts at 0, so four levels of bundle are unpacked and a fifth is refused.
    if (depth >= 4) {
      ++Refused;
      return;
    }
    int at = 16;  // after the name and the time tag
    while (at < size) {
      if (size - at < 4) {
        ++Refused;
        return;
      }
      uint32_t length = BigEndian32(data + at);
      at += 4;
      // With size 36: length 16 is read at 16, the element spans 20 to 35 and at reaches 36. A bad
      // length drops the rest of the bundle; earlier elements are already queued.
      if (length == 0 || length % 4 != 0 || length > (uint32_t)(size - at)) {
        ++Refused;
        return;
      }
      HandlePacket(data + at, (int)length, arrivalUs, depth + 1);
      at += (int)length;
    }
    return;
  }
  HandleMessage(data, size, arrivalUs);
}

void Receive() {
  // One byte more than a packet may have: a larger one shows as truncated.
  static unsigned char buffer[OscMaxPacketBytes + 1];
  while (!Osc.stopping) {
    pollfd p{Osc.socket, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    // MSG_TRUNC makes recv return the datagram's full length even past the buffer, which is how
    // oversized packets are caught.
    ssize_t got = recv(Osc.socket, buffer, sizeof buffer, MSG_TRUNC);
    if (got <= 0) continue;
    // Every element of a bundle shares this one arrival time.
    const int64_t now = GetSteadyUs();
    if (got > OscMaxPacketBytes) {
      ++Refused;
      continue;
    }
    HandleOscPacket(buffer, (int)got, now);
  }
}

}  // namespace

void HandleOscPacket(const void* data, int size, int64_t arrivalUs) {
  if (!data || size <= 0 || size > OscMaxPacketBytes) {
    ++Refused;
    return;
  }
  HandlePacket(static_cast<const unsigned char*>(data), size, arrivalUs, 0);
}

int StartOsc(const char* address, int port) {
  StopOsc();
  if (!address || !*address) address = "127.0.0.1";
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  // Port 0 lets the kernel choose; the port read back below reports the choice.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  char service[16];
  std::snprintf(service, sizeof service, "%d", port);
  addrinfo* found = nullptr;
  int error = getaddrinfo(address, service, &hints, &found);
  if (error != 0) {
    std::fprintf(stderr, "vj-vorel: cannot listen for OSC on '%s': %s\n", address, gai_strerror(error));
    return -1;
  }
  int fd = -1;
  int lastErrno = 0;
  // The first result that binds wins; lastErrno keeps the last bind failure for the message.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
      lastErrno = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    std::fprintf(stderr, "vj-vorel: cannot listen for OSC on %s port %d: %s\n", address, port,
                 std::strerror(lastErrno));
    return -1;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  Osc.port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  Osc.socket = fd;
  Osc.stopping = false;
  Osc.receiver = std::thread(Receive);
  return 0;
}

void StopOsc() {
  if (Osc.socket < 0) return;
  // The receiver sees the flag within one poll timeout; the socket is closed only after the join,
  // so Receive never polls a closed descriptor.
  Osc.stopping = true;
  if (Osc.receiver.joinable()) Osc.receiver.join();
  close(Osc.socket);
  Osc.socket = -1;
  Osc.port = 0;
}

int OscPort() { return Osc.socket >= 0 ? Osc.port : 0; }

int RefusedOscMessages() { return Refused.load(); }

void ResetOscModule() { Refused = 0; }
