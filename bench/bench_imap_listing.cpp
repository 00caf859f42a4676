// Listing 200 messages of a private Dovecot over TLS with the generic IMAP engine, beside the
// same batched FETCH sequence done by Python's imaplib (bench/imap_listing_imaplib.py), and
// with the Microsoft engine over XOAUTH2, its token read from its encrypted file.
// Prints the time, messages per second, the round trips of one listing and the ratio.

#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/imap_generic.h"
#include "mail/connectors/mail_microsoft_scan_service.h"

#include "bench_home.h"
#include "bench_listing_support.h"
#include "dovecot_server.h"
#include "test_support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int MESSAGES = 200;
constexpr int ITERATIONS = 20;

test_support::DovecotServer* dovecot = nullptr;
// Read once, as the comparator builds its TLS context once.
QList<QSslCertificate> dovecot_ca;
std::vector<double> engine_seconds;
std::vector<double> fetch_phase_seconds;
std::vector<double> xoauth2_seconds;
std::vector<double> token_step_seconds;

const QString MICROSOFT_ID = QStringLiteral("microsoft:avocat@example.test");
mail_secrets_store::InMemoryMailSecretsStore token_key_store;

mail_microsoft_scan_service::MailboxCallOptions microsoft_options(quint16 port) {
  return {.environment = {.store = &token_key_store,
                          .endpoints = {.imap_host = QString::fromLatin1(test_support::DovecotServer::HOST),
                                        .imap_port = port,
                                        .ca_certificates = dovecot_ca}}};
}

// A registered Microsoft account of the test user with a valid access token in its file.
void register_microsoft_account() {
  boost::json::array accounts;
  accounts.push_back({{"provider", "microsoft"}, {"email", test_support::DovecotServer::USER}});
  mail_accounts_registry::save_registry(boost::json::object{{"version", 1}, {"active_account_id", ""}, {"accounts", accounts}});
  mail_microsoft_account_service::save_account_tokens(
      MICROSOFT_ID, {{"access_token", test_support::DovecotServer::GOOD_TOKEN}, {"_expires_at", 4102444800}},
      &token_key_store);
}

imap_generic::ImapAccountSettings account(quint16 port) {
  return {.imap_host = QString::fromLatin1(test_support::DovecotServer::HOST),
          .imap_port = port,
          .imap_ssl = true,
          .imap_user = QString::fromLatin1(test_support::DovecotServer::USER),
          .password = QString::fromUtf8(test_support::DovecotServer::PASSWORD)};
}

imap_generic::EngineOptions options() {
  return {.ca_certificates = dovecot_ca};
}

// One listing through a relay that counts its round trips.
int count_round_trips_of_one_listing(const std::function<void(quint16 port)>& listing) {
  return bench_listing::count_round_trips(test_support::DovecotServer::HOST, dovecot->tls_port(), listing);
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

// The Microsoft listing outside a refresh: the token step (file read and decrypted, checked,
// written back), the XOAUTH2 sign-in, then the same batches.
void BM_microsoft_listing_over_xoauth2(benchmark::State& state) {
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const auto page = mail_microsoft_scan_service::get_last_emails_for_account(MICROSOFT_ID, MESSAGES, std::nullopt,
                                                                               microsoft_options(dovecot->tls_port()));
    xoauth2_seconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    if (page.messages.size() != MESSAGES) state.SkipWithError("listing incomplete");
  }
}
BENCHMARK(BM_microsoft_listing_over_xoauth2)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond)->UseRealTime();

// The token step alone, as a listing outside a refresh runs it.
void BM_microsoft_token_step(benchmark::State& state) {
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const auto tokens = mail_microsoft_account_service::load_account_tokens(MICROSOFT_ID, &token_key_store);
    const bool valid = tokens && microsoft_oauth::token_is_valid(*tokens);
    mail_microsoft_account_service::save_account_tokens(MICROSOFT_ID, *tokens, &token_key_store);
    token_step_seconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    if (!valid) state.SkipWithError("token not valid");
  }
}
BENCHMARK(BM_microsoft_token_step)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Spread {
  double min = 0;
  double median = 0;
};

Spread spread(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return {values.front(), values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2};
}

// The seconds of one line of the comparator's output.
std::vector<double> seconds_of(const QByteArray& line) {
  std::vector<double> values;
  for (const QByteArray& word : line.simplified().split(' ')) {
    bool ok = false;
    const double value = word.toDouble(&ok);
    if (ok) values.push_back(value);
  }
  return values;
}

// "min X ms, median Y ms" for one side, then the ratio of the other side to this one.
void print_side_by_side(const char* what, const Spread& engine, const Spread& python) {
  std::printf("%s: engine min %.1f ms, median %.1f ms; imaplib min %.1f ms, median %.1f ms; "
              "imaplib time / engine time: min %.2f, median %.2f\n",
              what, engine.min * 1000, engine.median * 1000, python.min * 1000, python.median * 1000,
              python.min / engine.min, python.median / engine.median);
}

}  // namespace

using bench_listing::mean;

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const BenchHome home;
  if (!home.valid()) return 1;
  test_support::DovecotServer server;
  if (!server.start({.message_count = MESSAGES})) {
    std::fprintf(stderr, "dovecot: %s\n", qPrintable(server.error()));
    return 1;
  }
  dovecot = &server;
  dovecot_ca = QSslCertificate::fromPath(server.ca_certificate_path());
  // One listing first, as the comparator does: Dovecot builds its caches on the first read.
  imap_generic::get_last_emails_with_credentials(account(server.tls_port()), MESSAGES, std::nullopt, options());
  register_microsoft_account();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  QByteArray python_output;
  const int exit_code = test_support::run_program(
      QStringLiteral("python3"),
      {test_support::source_dir() + QStringLiteral("/bench/imap_listing_imaplib.py"),
       QString::fromLatin1(test_support::DovecotServer::HOST), QString::number(server.tls_port()),
       server.ca_certificate_path(), QString::fromLatin1(test_support::DovecotServer::USER),
       QString::fromUtf8(test_support::DovecotServer::PASSWORD), QString::number(MESSAGES), QString::number(ITERATIONS)},
      &python_output, nullptr, 300000);
  const QList<QByteArray> python_lines = python_output.trimmed().split('\n');
  const Spread python_listing = spread(seconds_of(python_lines.value(0)));
  const Spread python_fetch = spread(seconds_of(python_lines.value(1)));
  const int round_trips = count_round_trips_of_one_listing([](quint16 port) {
    imap_generic::get_last_emails_with_credentials(account(port), MESSAGES, std::nullopt, options());
  });
  const int xoauth2_round_trips = count_round_trips_of_one_listing([](quint16 port) {
    mail_microsoft_scan_service::get_last_emails_for_account(MICROSOFT_ID, MESSAGES, std::nullopt, microsoft_options(port));
  });
  const Spread engine_listing = spread(engine_seconds);
  std::printf("engine: %.1f ms (median) per listing of %d messages, %.0f messages/s\n", engine_listing.median * 1000,
              MESSAGES, MESSAGES / engine_listing.median);
  if (exit_code == 0 && python_listing.min > 0 && python_fetch.min > 0) {
    print_side_by_side("whole listing", engine_listing, python_listing);
    print_side_by_side("FETCH phase on an open session (imaplib without any analysis)", spread(fetch_phase_seconds),
                       python_fetch);
  } else {
    std::printf("imaplib comparator failed (exit %d)\n", exit_code);
  }
  std::printf("round trips of one engine listing (client turns, TLS handshake included): %d; "
              "%d UID FETCH commands, pipelined %d at a time\n", round_trips,
              MESSAGES / imap_generic::IMAP_LIGHTWEIGHT_BATCH_SIZE, imap_generic::IMAP_PIPELINE_WINDOW);
  std::printf("Microsoft listing over XOAUTH2: %.1f ms per listing, %.0f messages/s, %d round trips "
              "(password listing %d); token step %.1f ms\n",
              mean(xoauth2_seconds) * 1000, MESSAGES / mean(xoauth2_seconds), xoauth2_round_trips, round_trips,
              mean(token_step_seconds) * 1000);
  server.stop();
  return 0;
}
