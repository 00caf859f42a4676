// Listing 200 messages of a private Dovecot over TLS with the generic IMAP engine, beside the
// same batched FETCH sequence done by Python's imaplib (bench/imap_listing_imaplib.py), and
// with the Microsoft engine over XOAUTH2, its token read from its encrypted file.
// The two sides take turns, a few listings each per round, so a change of the machine's load
// reaches both; printed: wall and CPU time of both sides (min and median), messages per second,
// the round trips of one listing and the ratios.

#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/imap/imap_engine.h"
#include "mail/connectors/microsoft/mail_microsoft_scan_service.h"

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
#include <ctime>
#include <functional>
#include <string>
#include <utility>

namespace {

constexpr int MESSAGES = 200;
constexpr int ITERATIONS = 20;
constexpr int ROUNDS = 5;  // ITERATIONS / ROUNDS listings of each side per round

test_support::DovecotServer* dovecot = nullptr;
// Read once, as the comparator builds its TLS context once.
QList<QSslCertificate> dovecot_ca;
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

// Wall and CPU seconds of each measured call.
struct Timings {
  std::vector<double> wall;
  std::vector<double> cpu;
};

double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs `call` and adds its wall and CPU seconds; false when it did not list every message.
bool timed(Timings& timings, const std::function<qsizetype()>& call) {
  QElapsedTimer timer;
  const double cpu_start = process_cpu_seconds();
  timer.start();
  const qsizetype messages = call();
  timings.wall.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  timings.cpu.push_back(process_cpu_seconds() - cpu_start);
  return messages == MESSAGES;
}

bool engine_listings(Timings& timings, int count) {
  bool complete = true;
  for (int run = 0; run < count; ++run) {
    complete &= timed(timings, [] {
      return imap_generic::get_last_emails_with_credentials(account(dovecot->tls_port()), MESSAGES, std::nullopt,
                                                            options())
          .messages.size();
    });
  }
  return complete;
}

// The FETCH phase alone (search and the batches with their analysis) on an open session:
// what the engine itself costs, without the server's connection and sign-in time.
bool engine_fetch_phases(Timings& timings, int count) {
  auto connection = imap_generic::connect_imap_with_password(account(dovecot->tls_port()), options());
  connection->examine(QStringLiteral("INBOX"));
  bool complete = true;
  for (int run = 0; run < count; ++run) {
    complete &= timed(timings, [&connection] {
      QList<qint64> uids = connection->uid_search("ALL");
      std::sort(uids.begin(), uids.end(), std::greater<>());
      return imap_generic::fetch_lightweight_page(*connection, uids.mid(0, MESSAGES)).size();
    });
  }
  imap_generic::logout_imap_safe(connection.get());
  return complete;
}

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

void print_side_by_side(const char* what, const Timings& engine, const Timings& python) {
  print_side_by_side((std::string(what) + ", wall").c_str(), spread(engine.wall), spread(python.wall));
  print_side_by_side((std::string(what) + ", CPU").c_str(), spread(engine.cpu), spread(python.cpu));
}

// One run of the comparator for `count` listings and FETCH phases, its timings added.
bool imaplib_round(Timings& listings, Timings& fetches, int count) {
  QByteArray output;
  const int exit_code = test_support::run_program(
      QStringLiteral("python3"),
      {test_support::source_dir() + QStringLiteral("/bench/imap_listing_imaplib.py"),
       QString::fromLatin1(test_support::DovecotServer::HOST), QString::number(dovecot->tls_port()),
       dovecot->ca_certificate_path(), QString::fromLatin1(test_support::DovecotServer::USER),
       QString::fromUtf8(test_support::DovecotServer::PASSWORD), QString::number(MESSAGES), QString::number(count)},
      &output, nullptr, 300000);
  const QList<QByteArray> lines = output.trimmed().split('\n');
  if (exit_code != 0 || lines.size() != 4) return false;
  const std::pair<int, std::vector<double>*> columns[] = {
      {0, &listings.wall}, {1, &fetches.wall}, {2, &listings.cpu}, {3, &fetches.cpu}};
  for (const auto& [line, values] : columns) {
    const std::vector<double> seconds = seconds_of(lines[line]);
    values->insert(values->end(), seconds.begin(), seconds.end());
  }
  return true;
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

  Timings engine_listing;
  Timings engine_fetch;
  Timings python_listing;
  Timings python_fetch;
  bool complete = true;
  bool comparator_ran = true;
  for (int round = 0; round < ROUNDS; ++round) {
    complete &= engine_listings(engine_listing, ITERATIONS / ROUNDS);
    complete &= engine_fetch_phases(engine_fetch, ITERATIONS / ROUNDS);
    comparator_ran &= imaplib_round(python_listing, python_fetch, ITERATIONS / ROUNDS);
  }
  const int round_trips = count_round_trips_of_one_listing([](quint16 port) {
    imap_generic::get_last_emails_with_credentials(account(port), MESSAGES, std::nullopt, options());
  });
  const int xoauth2_round_trips = count_round_trips_of_one_listing([](quint16 port) {
    mail_microsoft_scan_service::get_last_emails_for_account(MICROSOFT_ID, MESSAGES, std::nullopt, microsoft_options(port));
  });
  const double engine_median = spread(engine_listing.wall).median;
  std::printf("engine: %.1f ms (median) per listing of %d messages, %.0f messages/s%s\n", engine_median * 1000,
              MESSAGES, MESSAGES / engine_median, complete ? "" : " (some listings incomplete)");
  if (comparator_ran) {
    std::printf("%d rounds, each %d listings and %d FETCH phases of the engine, then as many of imaplib\n", ROUNDS,
                ITERATIONS / ROUNDS, ITERATIONS / ROUNDS);
    print_side_by_side("whole listing", engine_listing, python_listing);
    print_side_by_side("FETCH phase on an open session (imaplib without any analysis)", engine_fetch, python_fetch);
  } else {
    std::printf("imaplib comparator failed\n");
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
