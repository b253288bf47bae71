// Loopback TCP for the keysimd protocol.
#include "net.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <charconv>
#include <ctime>
#include <cstring>

#include "platform/os/cancel.h"

namespace keysim::net {

#ifdef _WIN32
native_socket invalid_socket() { return native_socket(INVALID_SOCKET); }
// Winsock is started once for the process and kept: a count of startups per socket would race
// between threads (Wine's count is not atomic), and the WSACleanup that takes it to zero closes
// every socket of the process, the other threads' connections included.
static bool wsa_start() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
static void close_native(native_socket s) { closesocket(SOCKET(s)); }
#else
native_socket invalid_socket() { return -1; }
static bool wsa_start() { return true; }
static void close_native(native_socket s) { ::close(s); }
#endif

Socket &Socket::operator=(Socket &&o) noexcept {
  if (this != &o) {
    close();
    s_ = o.s_;
    timeout_ms_ = o.timeout_ms_;
    o.s_ = invalid_socket();
  }
  return *this;
}

// Not a cancellation point: it runs in destructors, also on a cancelled thread's way out.
void Socket::close() {
  const os::NoCancel hold;
  if (valid()) close_native(s_);
  s_ = invalid_socket();
}

bool split_address(std::string_view addr, std::string &host, uint16_t &port) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == addr.size()) return false;
  std::string_view p = addr.substr(colon + 1);
  unsigned v = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  if (ec != std::errc() || end != p.data() + p.size() || v == 0 || v > 65535) return false;
  host.assign(addr.substr(0, colon));
  port = uint16_t(v);
  return true;
}

// A socket, Winsock started.
static Socket make_socket(int family, int type, int protocol) {
  if (!wsa_start()) return Socket();
  native_socket s = native_socket(::socket(family, type, protocol));
  if (s == invalid_socket()) return Socket();
  return Socket(s);
}

void set_nodelay(const Socket &s) {
  int one = 1;
  setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
}

static void set_recv_timeout(const Socket &s, int timeout_ms) {
#ifdef _WIN32
  DWORD t = DWORD(timeout_ms);
  setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&t), sizeof t);
#else
  timeval t{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
#endif
}

Socket connect_to(std::string_view addr, int timeout_ms) {
  std::string host;
  uint16_t port = 0;
  if (!split_address(addr, host, port)) return Socket();
  if (!wsa_start()) return Socket();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || !found) return Socket();
  Socket s;
  for (addrinfo *a = found; a; a = a->ai_next) {
    Socket c = make_socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (!c.valid()) continue;
    if (::connect(c.get(), a->ai_addr, int(a->ai_addrlen)) == 0) {
      s = std::move(c);
      break;
    }
  }
  freeaddrinfo(found);
  if (!s.valid()) return s;
  set_nodelay(s);
  if (timeout_ms > 0) {
    set_recv_timeout(s, timeout_ms);
    s.set_timeout_ms(timeout_ms);
  }
  return s;
}

std::string peer_address(const Socket &s) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(s.get(), reinterpret_cast<sockaddr *>(&peer), &length) != 0) return {};
  char host[NI_MAXHOST] = {}, port[NI_MAXSERV] = {};
  if (getnameinfo(reinterpret_cast<sockaddr *>(&peer), length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return {};
  }
  return std::string(host) + ":" + port;
}

Socket listen_loopback(uint16_t port, uint16_t *bound_port) {
  Socket s = make_socket(AF_INET, SOCK_STREAM, 0);
  if (!s.valid()) return s;
  int one = 1;
  setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&one), sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      ::listen(s.get(), 64) != 0)
    return Socket();
  socklen_t len = sizeof a;
  if (getsockname(s.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0) return Socket();
  if (bound_port) *bound_port = ntohs(a.sin_port);
  return s;
}

Socket accept_from(const Socket &listener) {
  if (!wsa_start()) return Socket();
  native_socket fd = native_socket(::accept(listener.get(), nullptr, nullptr));
  if (fd == invalid_socket()) return Socket();
  Socket s(fd);
  set_nodelay(s);
  return s;
}

// Monotonic microseconds. (<chrono> does not compile with the Windows build's GBK
// execution character set.)
static int64_t now_us() {
#ifdef _WIN32
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return int64_t(c.QuadPart / f.QuadPart * 1000000 +
                 c.QuadPart % f.QuadPart * 1000000 / f.QuadPart);
#else
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
#endif
}

// The end of a send or receive that starts now (0: no limit).
static int64_t deadline_of(const Socket &s) {
  return s.timeout_ms() > 0 ? now_us() + int64_t(s.timeout_ms()) * 1000 : 0;
}

#ifdef _WIN32
constexpr int kSendFlags = 0;
constexpr int kDontWait = 0;
// Winsock's blocking calls end for good: the receive at the socket's timeout.
static bool resume(const Socket &, bool, int64_t) { return false; }
#else
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif
constexpr int kDontWait = MSG_DONTWAIT;

// The longest single wait in poll: a cancellation asked for meanwhile is acted on after it.
constexpr int kPollSliceMs = 50;

// After a send or receive that moved nothing: whether to try again, having waited until the
// socket is ready or the deadline (0: none) has passed. A call that a signal interrupted (also
// a stop and continue) or that found nothing to move yet is resumed; the wait is resumed after
// signals with what is left of the time. Data already there when the time is up is still taken.
// The wait is a cancellation point between its slices (a cancellation inside poll itself leaves
// ThreadSanitizer's view of the thread's locks behind).
static bool resume(const Socket &s, bool sending, int64_t deadline) {
  if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
  for (;;) {
    os::CancellationPoint();
    int wait_ms = kPollSliceMs;
    if (deadline != 0) {
      const int64_t left = deadline - now_us();
      wait_ms = left > 0 ? int((left + 999) / 1000) : 0;
      if (wait_ms > kPollSliceMs) wait_ms = kPollSliceMs;
    }
    pollfd p{s.get(), short(sending ? POLLOUT : POLLIN), 0};
    int ready = 0;
    int error = 0;
    {
      const os::NoCancel hold;
      ready = ::poll(&p, 1, wait_ms);
      error = errno;
    }
    if (ready > 0) return true;
    if (ready == 0 && deadline != 0 && now_us() >= deadline) return false;
    if (ready < 0 && error != EINTR) return false;
  }
}
#endif

// The calls never block: each waits in resume, within the deadline (Windows: blocking calls).
static bool send_until(const Socket &s, const uint8_t *p, size_t n, int64_t deadline) {
  while (n > 0) {
    int chunk = n > 1u << 20 ? 1 << 20 : int(n);
    auto sent = ::send(s.get(), reinterpret_cast<const char *>(p), chunk, kSendFlags | kDontWait);
    if (sent > 0) {
      p += sent;
      n -= size_t(sent);
    } else if (sent == 0 || !resume(s, true, deadline)) {
      return false;
    }
  }
  return true;
}

static bool recv_until(const Socket &s, uint8_t *p, size_t n, int64_t deadline) {
  while (n > 0) {
    int chunk = n > 1u << 20 ? 1 << 20 : int(n);
    auto got = ::recv(s.get(), reinterpret_cast<char *>(p), chunk, kDontWait);
    if (got > 0) {
      p += got;
      n -= size_t(got);
    } else if (got == 0 || !resume(s, false, deadline)) {
      return false;  // closed by the peer, failed, or out of time
    }
  }
  return true;
}

bool send_all(const Socket &s, const uint8_t *p, size_t n) {
  return send_until(s, p, n, deadline_of(s));
}

bool recv_all(const Socket &s, uint8_t *p, size_t n) { return recv_until(s, p, n, deadline_of(s)); }

bool send_frame(const Socket &s, const proto::Bytes &body) {
  if (body.empty() || body.size() > proto::kMaxBody) return false;
  // Header and body in one send, so a small frame leaves in one segment.
  proto::Bytes frame(4 + body.size());
  proto::put_be32(frame.data(), uint32_t(body.size()));
  std::memcpy(frame.data() + 4, body.data(), body.size());
  return send_all(s, frame.data(), frame.size());
}

// Bytes waiting to be read, without blocking.
static size_t available(const Socket &s) {
#ifdef _WIN32
  u_long n = 0;
  return ioctlsocket(SOCKET(s.get()), FIONREAD, &n) == 0 ? n : 0;
#else
  int n = 0;
  return ioctl(s.get(), FIONREAD, &n) == 0 && n > 0 ? size_t(n) : 0;
#endif
}

void spin_until_readable(const Socket &s, int spin_us) {
  if (spin_us <= 0 || available(s)) return;
  int64_t end = now_us() + spin_us;
  while (!available(s) && now_us() < end) {
  }
}

bool recv_frame(const Socket &s, proto::Bytes &body, size_t max_body) {
  const int64_t deadline = deadline_of(s);
  uint8_t head[4];
  if (!recv_until(s, head, 4, deadline)) return false;
  uint32_t n = proto::get_be32(head);
  if (n == 0 || n > max_body) return false;
  body.resize(n);
  return recv_until(s, body.data(), n, deadline);
}

bool call(const Socket &s, const proto::Bytes &request, proto::Bytes &reply, int spin_us) {
  if (!send_frame(s, request)) return false;
  spin_until_readable(s, spin_us);
  return recv_frame(s, reply);
}

}  // namespace keysim::net
