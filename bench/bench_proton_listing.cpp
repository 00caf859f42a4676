// Listing 200 messages of a local Bridge stand-in, each with a 100 KB attachment, over
// STARTTLS with the Bridge engine (every message downloaded whole), beside the generic IMAP
// engine listing the same mailbox (structure only). Prints the time, messages per second,
// the round trips of one listing and the peak resident memory.

#include "mail/connectors/imap/imap_engine.h"
#include "mail/connectors/proton/proton_imap.h"

#include "bench_home.h"
#include "bench_listing_support.h"
#include "dovecot_server.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <vector>

namespace {

constexpr int MESSAGES = 200;
// Size before encoding. Base64 turns the 102400 bytes into 136536 characters, so a message on the
// wire is about a third larger than its attachment.
constexpr int ATTACHMENT_BYTES = 100 * 1024;
constexpr int ITERATIONS = 5;
constexpr const char* HOST = "127.0.0.1";

// Benchmark functions receive only their state, so they reach the server through this pointer.
// main sets it before any listing; the server is a local of main and outlives the runs.
test_support::DovecotServer* dovecot = nullptr;
// One store serves all the Bridge listings, the untimed ones included. It stands at namespace
// scope because the options hold only its address.
proton_imap::InMemoryBridgeCertificateStore certificates;
// Seconds of each single listing, added by the benchmarks and averaged in main once they have all
// run.
std::vector<double> bridge_seconds;
std::vector<double> generic_seconds;

QByteArray message_with_attachment(int number) {
  QByteArray content(ATTACHMENT_BYTES, '\0');
  // The number shifts the pattern, so attachments differ between messages: message 1 starts with
  // bytes 1, 32, 63 and message 2 with 2, 33, 64. Numbers 1 to 200 stay below 251, so no two
  // messages get the same content.
  for (int index = 0; index < ATTACHMENT_BYTES; ++index) content[index] = static_cast<char>((index * 31 + number) % 251);
  QByteArray base64;
  const QByteArray encoded = content.toBase64();
  // MIME limits base64 lines to 76 characters. mid returns what is left for the shorter last line,
  // and its line end puts the closing boundary at the start of a line.
  for (qsizetype start = 0; start < encoded.size(); start += 76) base64 += encoded.mid(start, 76) + "\r\n";
  // The one-letter boundary is enough: base64 has no hyphen, so no line of the attachment can be
  // taken for --b.
  return "From: Greffe <greffe@example.test>\r\nTo: avocat@example.test\r\nSubject: Envoi " + QByteArray::number(number) +
         "\r\nDate: Tue, 08 Dec 2026 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "Voir la pièce.\r\n--b\r\nContent-Type: application/pdf; name=\"piece-" + QByteArray::number(number) +
         ".pdf\"\r\nContent-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64 + "--b--\r\n";
}

proton_imap::BridgeAccount bridge_account(quint16 port) {
  return {.username = QString::fromLatin1(test_support::DovecotServer::USER),
          .password = QString::fromUtf8(test_support::DovecotServer::PASSWORD),
          .host = QString::fromLatin1(HOST),
          .port = port,
          .use_starttls = true};
}

proton_imap::BridgeOptions bridge_options() { return {.trust = {.certificates = &certificates}}; }

// The plain port goes with imap_ssl = false: the connection opens in clear text and does not begin
// with TLS.
imap_generic::ImapAccountSettings generic_account(quint16 port) {
  return {.imap_host = QString::fromLatin1(HOST),
          .imap_port = port,
          .imap_ssl = false,
          .imap_user = QString::fromLatin1(test_support::DovecotServer::USER),
          .password = QString::fromUtf8(test_support::DovecotServer::PASSWORD)};
}

imap_generic::EngineOptions generic_options() {
  // Reads the server's CA file through the pointer, so dovecot must be set before the call. The
  // generic benchmark calls this within its timed part.
  return {.ca_certificates = QSslCertificate::fromPath(dovecot->ca_certificate_path())};
}

// Sets the peak resident memory back to the present one (Linux).
void reset_peak_resident() {
  // If this file cannot be opened, nothing is reset and the peak still includes all that ran
  // before.
  QFile clear_refs(QStringLiteral("/proc/self/clear_refs"));
  if (clear_refs.open(QIODevice::WriteOnly)) clear_refs.write("5");
}

// The process's peak resident memory (VmHWM), in bytes.
qint64 peak_resident_bytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // The kernel gives the value in KiB: a line with 123456 kB yields 123456 * 1024 = 126418944
    // bytes. Zero means the file or the line was not found.
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
  }
  return 0;
}

qint64 attachment_bytes(const mail_message_summary::ListingPage& page) {
  qint64 total = 0;
  for (const auto& message : page.messages) {
    for (const auto& attachment : message.attachments) total += attachment.data.size();
  }
  return total;
}

// Holds the total of the latest Bridge listing, not a sum over iterations; main prints it and
// derives the memory goal from it.
qint64 decoded_page_bytes = 0;

void BM_bridge_listing_over_starttls(benchmark::State& state) {
  for (auto _ : state) {
    // This separate timer gives main one duration per listing, beside the library's own
    // measurement.
    QElapsedTimer timer;
    timer.start();
    const auto page = proton_imap::get_last_emails(MESSAGES, std::nullopt, bridge_account(dovecot->plain_port()),
                                                   bridge_options());
    bridge_seconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    // Counted after the duration is stored, so this walk over the attachments does not enter
    // bridge_seconds.
    decoded_page_bytes = attachment_bytes(page);
    if (page.messages.size() != MESSAGES) state.SkipWithError("listing incomplete");
  }
  // kIsRate divides the total by the elapsed time: with 5 iterations of 200 messages, 1000
  // messages over the time of all five.
  state.counters["messages_per_second"] = benchmark::Counter(
      static_cast<double>(MESSAGES) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The fixed iteration count keeps the work bounded and puts five durations in the list.
BENCHMARK(BM_bridge_listing_over_starttls)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_generic_listing_over_starttls(benchmark::State& state) {
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    // Same port and same number of messages as the Bridge benchmark, so both engines list the same
    // mailbox.
    const auto page = imap_generic::get_last_emails_with_credentials(generic_account(dovecot->plain_port()), MESSAGES,
                                                                     std::nullopt, generic_options());
    generic_seconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    if (page.messages.size() != MESSAGES) state.SkipWithError("listing incomplete");
  }
}
BENCHMARK(BM_generic_listing_over_starttls)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

using bench_listing::mean;

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const BenchHome home;
  if (!home.valid()) return 1;
  QList<QByteArray> messages;
  for (int number = 1; number <= MESSAGES; ++number) messages.append(message_with_attachment(number));
  test_support::DovecotServer server;
  if (!server.start({.extra_messages = messages, .bridge_stand_in = true})) {
    std::fprintf(stderr, "dovecot: %s\n", qPrintable(server.error()));
    return 1;
  }
  dovecot = &server;
  // clear and squeeze drop this list's hold on about 28 MB of messages. They come before the reset
  // below, so that the generated mailbox does not weigh on the peak measured for the listings.
  messages.clear();
  messages.squeeze();
  reset_peak_resident();
  // Read right after the reset, the peak is close to the memory in use now and serves as the
  // starting level.
  const qint64 resident_before = peak_resident_bytes();
  // Dovecot builds its caches on the first read.
  proton_imap::get_last_emails(MESSAGES, std::nullopt, bridge_account(server.plain_port()), bridge_options());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Taken before the round trips are counted, so those extra listings stay out of it. The first
  // listing and the benchmarks of both engines are included.
  const qint64 resident_peak = peak_resident_bytes();

  // The listing must go through the port handed to the lambda, not the server's own, for its turns
  // to be counted. It is a single listing, outside the timings.
  const int round_trips = bench_listing::count_round_trips(HOST, server.plain_port(), [](quint16 port) {
    proton_imap::get_last_emails(MESSAGES, std::nullopt, bridge_account(port), bridge_options());
  });
  const int generic_round_trips = bench_listing::count_round_trips(HOST, server.plain_port(), [](quint16 port) {
    imap_generic::get_last_emails_with_credentials(generic_account(port), MESSAGES, std::nullopt, generic_options());
  });
  const double bridge_mean = mean(bridge_seconds);
  const double generic_mean = mean(generic_seconds);
  // The rate comes from the mean: at 0.5 s per listing, 200 messages give 400 messages/s.
  std::printf("Bridge engine: %.1f ms per listing of %d messages (%.1f MB of attachments decoded), %.0f messages/s\n",
              bridge_mean * 1000, MESSAGES, static_cast<double>(decoded_page_bytes) / 1e6, MESSAGES / bridge_mean);
  // The goal allows one round trip per message plus eight for the rest of the session, 208 for 200
  // messages. It is only printed and does not change the exit code.
  std::printf("Bridge engine round trips of one listing (client turns, TLS handshake included): %d; goal at most %d\n",
              round_trips, MESSAGES + 8);
  std::printf("generic engine (structure only): %.1f ms per listing, %.0f messages/s, %d round trips\n",
              generic_mean * 1000, MESSAGES / generic_mean, generic_round_trips);
  // The goal is the decoded attachments plus 64 MiB: with 200 full attachments, 20480000 +
  // 67108864 bytes, printed as 87.6 MB.
  std::printf("peak resident memory: %.1f MB (%.1f MB before the first listing); goal below %.1f MB\n",
              static_cast<double>(resident_peak) / 1e6, static_cast<double>(resident_before) / 1e6,
              static_cast<double>(decoded_page_bytes + 64 * 1024 * 1024) / 1e6);
  server.stop();
  return 0;
}
