#pragma once
// What the listing benchmarks share: the round trips of one client session, and the mean of
// measured times.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <QtGlobal>

namespace bench_listing {

inline int listen_socket(const char* host, quint16& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, host, &address.sin_addr);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 1);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Runs `session` against a relay on a free port of `host` that passes one connection to the
// server at (host, server_port), and returns the client's turns: each time the client sends
// after the server spoke (or first) is one round trip, TLS handshakes included.
inline int count_round_trips(const char* host, quint16 server_port, const std::function<void(quint16 port)>& session) {
  quint16 port = 0;
  const int listener = listen_socket(host, port);
  std::atomic<int> turns = 0;
  std::thread relay([&]() {
    const int client = ::accept(listener, nullptr, nullptr);
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_port);
    ::inet_pton(AF_INET, host, &address.sin_addr);
    ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
    bool client_spoke_last = false;
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[65536];
    while (::poll(fds, 2, 5000) > 0) {
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t size = ::read(client, buffer, sizeof buffer);
        if (size <= 0) break;
        if (!client_spoke_last) ++turns;
        client_spoke_last = true;
        ::write(server, buffer, static_cast<size_t>(size));
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        const ssize_t size = ::read(server, buffer, sizeof buffer);
        if (size <= 0) break;
        client_spoke_last = false;
        ::write(client, buffer, static_cast<size_t>(size));
      }
    }
    ::close(client);
    ::close(server);
  });
  session(port);
  relay.join();
  ::close(listener);
  return turns;
}

inline double mean(const std::vector<double>& values) {
  double total = 0;
  for (const double value : values) total += value;
  return values.empty() ? 0 : total / static_cast<double>(values.size());
}

}  // namespace bench_listing
