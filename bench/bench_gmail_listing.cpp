// Listing 200 Gmail messages with attachments through the per-account listing, against the
// tests' Google stand-in holding every request 20 ms (a distant service's round trip), with an
// expired access token (one refresh). Prints the requests, the connections opened, the time, the
// messages per second and the ratio to the floor of four fetches in flight.

#include "mail/connectors/gmail/mail_gmail_account_service.h"

#include "google_stand_in.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Shared by the messages served, the number asked for and the floor, so a complete listing returns
// exactly this many.
constexpr int MESSAGES = 200;
constexpr int ROUND_TRIP_MS = 20;
const QString EMAIL = QStringLiteral("avocat@example.test");
const QString ACCOUNT = QStringLiteral("gmail:avocat@example.test");

// Set by main before the benchmarks run and pointing to a local of main, because a registered
// benchmark receives nothing but its State.
test_support::GoogleStandIn* google = nullptr;

// The index fills every %1: message 7 has the subject "Dossier 7", the file acte-7.pdf and the
// attachment ATT-7. The PDF part carries an id and a size but no data.
QByteArray payload(int index) {
  return QStringLiteral(
             R"({"mimeType":"multipart/mixed","headers":[{"name":"Subject","value":"Dossier %1"},)"
             R"({"name":"From","value":"Client <client@example.test>"}],"parts":[)"
             R"({"mimeType":"text/plain","filename":"","body":{"size":7,"data":"Qm9uam91cg"}},)"
             R"({"mimeType":"application/pdf","filename":"acte-%1.pdf","body":{"attachmentId":"ATT-%1","size":120000}}]})")
      .arg(index)
      .toUtf8();
}

// Stores under ACCOUNT a token that ended a minute ago. Called before each listing, so that each
// one starts expired whatever the one before left stored.
void write_expired_token() {
  mail_gmail_account_service::GoogleCredentials credentials;
  credentials.token = QStringLiteral("ya29.EXPIRED");
  credentials.refresh_token = google->issue_refresh_token(EMAIL);
  credentials.client_id = google->client_id;
  credentials.client_secret = google->client_secret;
  credentials.scopes = mail_gmail_account_service::GMAIL_READONLY_SCOPES;
  credentials.expiry = QDateTime::currentDateTimeUtc().addSecs(-60);
  mail_gmail_account_service::write_gmail_credentials_atomically(ACCOUNT, credentials);
}

void BM_GmailListing(benchmark::State& state) {
  const mail_gmail_account_service::GoogleEndpoints endpoints{.authorization = google->authorization_url(),
                                                              .token = google->token_url(),
                                                              .gmail_api = google->base_url(),
                                                              .ca_certificates = google->ca_certificates()};
  for (auto _ : state) {
    state.PauseTiming();
    write_expired_token();
    // The counts restart while the timer is paused, so the figures printed below belong to one
    // listing alone.
    google->server().reset_counts();
    state.ResumeTiming();
    // A clock per listing: the library reports an average over the iterations, while each printed
    // line needs its own time.
    QElapsedTimer clock;
    clock.start();
    const auto page = mail_gmail_account_service::get_last_emails_for_account(ACCOUNT, MESSAGES, {}, endpoints);
    const double seconds = clock.nsecsElapsed() / 1e9;
    state.PauseTiming();
    if (page.messages.size() != MESSAGES) state.SkipWithError("incomplete listing");
    // Each connection is kept once, so the size of the set against the 200 fetches shows how far
    // connections are reused.
    QSet<int> detail_connections;
    for (const auto& request : google->gmail_requests(QStringLiteral("/gmail/v1/users/me/messages/"))) {
      detail_connections.insert(request.connection);
    }
    const int requests = google->server().requests().size();
    // Every request, the list and the token ones included, waits one round trip; four in flight.
    const double floor = (MESSAGES / 4.0 + 2) * ROUND_TRIP_MS / 1000.0;
    // With these constants the floor is (200 / 4 + 2) * 20 ms = 1.04 s; a listing of 1.3 s prints
    // ratio=1.25.
    std::printf("requests=%d connections=%d detail_connections=%d max_in_flight=%d time=%.3f s "
                "messages_per_s=%.0f floor=%.3f s ratio=%.2f\n",
                requests, google->server().connection_count(), static_cast<int>(detail_connections.size()),
                google->server().max_in_flight(), seconds, MESSAGES / seconds, floor, seconds / floor);
    state.ResumeTiming();
  }
}
// The fixed count keeps the library from searching for one of its own: five listings, five printed
// lines.
BENCHMARK(BM_GmailListing)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
  test_support::GoogleStandIn stand_in;
  if (!stand_in.valid()) return 1;
  google = &stand_in;
  const QString client = home.filePath(QStringLiteral("client.json"));
  stand_in.write_client_file(client);
  qputenv("GMAIL_CREDENTIALS_PATH", client.toUtf8());
  QList<test_support::StandInMessage> messages;
  for (int index = 0; index < MESSAGES; ++index) {
    messages << test_support::StandInMessage{.id = QStringLiteral("m%1").arg(index), .payload = payload(index)};
  }
  stand_in.set_round_trip_ms(ROUND_TRIP_MS);
  stand_in.set_messages(messages);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
