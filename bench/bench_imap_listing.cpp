// Listing 200 messages of a private Dovecot over TLS with the generic IMAP engine, beside the
// same batched FETCH sequence done by Python's imaplib (bench/imap_listing_imaplib.py).
// Prints the time, messages per second, the round trips of one listing and the ratio.

#include "mail/connectors/imap_generic.h"

#include "dovecot_server.h"
#include "test_support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

constexpr int MESSAGES = 200;
constexpr int ITERATIONS = 10;

test_support::DovecotServer* dovecot = nullptr;
std::vector<double> engine_seconds;
std::vector<double> fetch_phase_seconds;

imap_generic::ImapAccountSettings account(quint16 port) {
  return {.imap_host = QString::fromLatin1(test_support::DovecotServer::HOST),
          .imap_port = port,
          .imap_ssl = true,
          .imap_user = QString::fromLatin1(test_support::DovecotServer::USER),
          .password = QString::fromUtf8(test_support::DovecotServer::PASSWORD)};
}

imap_generic::EngineOptions options() {
  return {.ca_certificates = QSslCertificate::fromPath(dovecot->ca_certificate_path())};
}

int listen_socket(quint16& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, test_support::DovecotServer::HOST, &address.sin_addr);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 1);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Relays one connection to the server and counts the client's turns: each time the client
// sends after the server spoke (or first) is one round trip, TLS handshake included.
int count_round_trips_of_one_listing() {
  quint16 port = 0;
  const int listener = listen_socket(port);
  std::atomic<int> turns = 0;
  std::thread relay([&]() {
    const int client = ::accept(listener, nullptr, nullptr);
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(dovecot->tls_port());
    ::inet_pton(AF_INET, test_support::DovecotServer::HOST, &address.sin_addr);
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
  imap_generic::get_last_emails_with_credentials(account(port), MESSAGES, std::nullopt, options());
  relay.join();
  ::close(listener);
  return turns;
}

void BM_engine_listing_over_tls(benchmark::State& state) {
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const auto page = imap_generic::get_last_emails_with_credentials(account(dovecot->tls_port()), MESSAGES,
                                                                     std::nullopt, options());
    engine_seconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    if (page.messages.size() != MESSAGES) state.SkipWithError("listing incomplete");
    benchmark::DoNotOptimize(page);
  }
  state.counters["messages_per_second"] =
      benchmark::Counter(static_cast<double>(MESSAGES) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_engine_listing_over_tls)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond)->UseRealTime();

// The FETCH phase alone (search and the batches with their analysis) on an open session:
// what the engine itself costs, without the server's connection and sign-in time.
void BM_fetch_phase_on_open_session(benchmark::State& state) {
  auto connection = imap_generic::connect_imap_with_password(account(dovecot->tls_port()), options());
  connection->examine(QStringLiteral("INBOX"));
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    QList<qint64> uids = connection->uid_search("ALL");
    std::sort(uids.begin(), uids.end(), std::greater<>());
    const qsizetype messages = imap_generic::fetch_lightweight_page(*connection, uids.mid(0, MESSAGES)).size();
    fetch_phase_seconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    if (messages != MESSAGES) state.SkipWithError("listing incomplete");
  }
  imap_generic::logout_imap_safe(connection.get());
}
BENCHMARK(BM_fetch_phase_on_open_session)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond)->UseRealTime();

double mean(const std::vector<double>& values) {
  double total = 0;
  for (const double value : values) total += value;
  return values.empty() ? 0 : total / static_cast<double>(values.size());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  test_support::DovecotServer server;
  if (!server.start({.message_count = MESSAGES})) {
    std::fprintf(stderr, "dovecot: %s\n", qPrintable(server.error()));
    return 1;
  }
  dovecot = &server;
  // One listing first, as the comparator does: Dovecot builds its caches on the first read.
  imap_generic::get_last_emails_with_credentials(account(server.tls_port()), MESSAGES, std::nullopt, options());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double engine_mean = mean(engine_seconds);
  const double fetch_mean = mean(fetch_phase_seconds);
  QByteArray python_output;
  const int exit_code = test_support::run_program(
      QStringLiteral("python3"),
      {test_support::source_dir() + QStringLiteral("/bench/imap_listing_imaplib.py"),
       QString::fromLatin1(test_support::DovecotServer::HOST), QString::number(server.tls_port()),
       server.ca_certificate_path(), QString::fromLatin1(test_support::DovecotServer::USER),
       QString::fromUtf8(test_support::DovecotServer::PASSWORD), QString::number(MESSAGES), QString::number(ITERATIONS)},
      &python_output, nullptr, 300000);
  const QList<QByteArray> python_means = python_output.trimmed().split('\n');
  const double python_mean = python_means.value(0).toDouble();
  const double python_fetch_mean = python_means.value(1).toDouble();
  const int round_trips = count_round_trips_of_one_listing();
  std::printf("engine: %.1f ms per listing of %d messages, %.0f messages/s\n", engine_mean * 1000, MESSAGES,
              MESSAGES / engine_mean);
  if (exit_code == 0 && python_mean > 0) {
    std::printf("imaplib: %.1f ms per listing, %.0f messages/s; imaplib time / engine time = %.2f\n",
                python_mean * 1000, MESSAGES / python_mean, python_mean / engine_mean);
    std::printf("FETCH phase on an open session: engine %.1f ms, imaplib %.1f ms (without any analysis); "
                "ratio %.2f\n", fetch_mean * 1000, python_fetch_mean * 1000, python_fetch_mean / fetch_mean);
  } else {
    std::printf("imaplib comparator failed (exit %d)\n", exit_code);
  }
  std::printf("round trips of one engine listing (client turns, TLS handshake included): %d; "
              "%d UID FETCH commands, pipelined %d at a time\n", round_trips,
              MESSAGES / imap_generic::IMAP_LIGHTWEIGHT_BATCH_SIZE, imap_generic::IMAP_PIPELINE_WINDOW);
  server.stop();
  return 0;
}
