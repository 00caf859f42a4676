// How long the GUI thread stalls while the add-account wizard works: a 10 ms timer records the
// longest gap of the event loop during an IMAP test against a server answering after 2 s, a
// successful test against the private Dovecot with its registration (in-memory store), a Proton
// Mail Bridge test, and the Gmail and Microsoft sign-ins with browsers answering after 2 s.
// Prints the longest stall of each phase (goal: under 100 ms).

#include "mail/settings_ui/setup_wizard.h"

#include "bench_home.h"
#include "dovecot_server.h"
#include "google_stand_in.h"
#include "microsoft_stand_in.h"
#include "scripted_imap_server.h"
#include "wizard_fixture.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

using mail_accounts_settings_ui::MailAccountSetupWizard;
using mail_accounts_settings_ui::MailSettingsServices;
using test_support::DovecotServer;
using wizard_fixture::Driver;

test_support::DovecotServer* dovecot = nullptr;
test_support::GoogleStandIn* google = nullptr;
microsoft_stand_in::MicrosoftSignInStandIn* microsoft = nullptr;

// The longest gap between two ticks of a 10 ms timer while `until` is false, in ms.
double longest_stall(const std::function<bool()>& until) {
  QTimer ticker;
  QElapsedTimer clock;
  double longest = 0;
  qint64 last = 0;
  clock.start();
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, static_cast<double>(now - last));
    last = now;
  });
  ticker.start(10);
  while (!until() && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  QCoreApplication::processEvents();
  return longest;
}

MailSettingsServices services(mail_secrets_store::MailSecretsStore& store) {
  MailSettingsServices services;
  services.store = &store;
  services.environment.engine.ca_certificates = QSslCertificate::fromPath(dovecot->ca_certificate_path());
  services.environment.google = {.authorization = google->authorization_url(),
                                 .token = google->token_url(),
                                 .gmail_api = google->base_url(),
                                 .ca_certificates = google->ca_certificates()};
  microsoft->new_callback_port();
  services.environment.microsoft = microsoft->endpoints(*dovecot);
  services.open_microsoft_browser = microsoft->browser(microsoft_stand_in::Consent::given, 2000);
  return services;
}

// One phase: a fresh registry, the wizard led to `provider`'s page by `prepare`, then the next
// button pressed and the stall measured until the wizard is idle again.
void run_phase(benchmark::State& state, const QString& provider, const std::function<void(Driver&)>& prepare,
               const std::function<void(MailSettingsServices&)>& adjust = {}) {
  for (auto _ : state) {
    BenchHome home;
    mail_secrets_store::InMemoryMailSecretsStore store;
    MailSettingsServices phase_services = services(store);
    if (adjust) adjust(phase_services);
    MailAccountSetupWizard wizard(nullptr, {}, {}, phase_services);
    wizard.show();
    Driver driver(wizard);
    driver.choose(provider);
    prepare(driver);
    driver.click_next();
    const double stall = longest_stall([&] { return !wizard.is_busy(); });
    state.SetIterationTime(stall / 1000.0);
    state.counters["longest_stall_ms"] = stall;
    state.counters["ended_on_page"] = wizard.current_page();
    std::printf("%s: longest stall %.1f ms\n", qPrintable(provider), stall);
    microsoft->join();
  }
}

void server_page(Driver& driver, const QString& host, quint16 port, bool tls, const QString& password) {
  driver.type("imap_email", QString::fromLatin1(DovecotServer::USER));
  driver.type("imap_host", host);
  driver.child<QSpinBox>("imap_port")->setValue(port);
  driver.child<QCheckBox>("imap_ssl")->setChecked(tls);
  driver.click_next();
  driver.type("password", password);
  driver.click_next();
}

void BM_imap_test_slow_server(benchmark::State& state) {
  test_support::ScriptedImapServer slow([](test_support::ScriptedImapSession& session, int) {
    QThread::msleep(2000);
    session.send("* BYE occupé\r\n");
  });
  run_phase(state, QStringLiteral("Autre compte IMAP"), [&](Driver& driver) {
    server_page(driver, QStringLiteral("127.0.0.1"), slow.port(), false, QStringLiteral("secret"));
  });
}

void BM_imap_test_and_registration(benchmark::State& state) {
  run_phase(state, QStringLiteral("Autre compte IMAP"), [](Driver& driver) {
    server_page(driver, QString::fromLatin1(DovecotServer::HOST), dovecot->tls_port(), true,
                QString::fromUtf8(DovecotServer::PASSWORD));
  });
}

void BM_proton_test(benchmark::State& state) {
  run_phase(state, QStringLiteral("Proton Mail"), [](Driver& driver) {
    server_page(driver, QString::fromLatin1(DovecotServer::HOST), dovecot->plain_port(), true,
                QString::fromUtf8(DovecotServer::PASSWORD));
  });
}

void BM_gmail_sign_in(benchmark::State& state) {
  test_support::BrowserStandIn browser(
      *google, {{.kind = test_support::BrowserStep::Kind::consent,
                 .email = QString::fromLatin1(DovecotServer::USER),
                 .delay_ms = 2000}});
  run_phase(
      state, QStringLiteral("Gmail / Google Workspace"), [](Driver&) {},
      [&browser](MailSettingsServices& services) {
        services.open_authorization_url = [&browser](const QString& url) {
          browser.callback()(url);
          return std::pair<bool, QString>{true, QString()};
        };
      });
}

void BM_microsoft_sign_in(benchmark::State& state) {
  run_phase(state, QStringLiteral("Microsoft / Outlook / Office 365"), [](Driver&) {});
}

}  // namespace

BENCHMARK(BM_imap_test_slow_server)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_imap_test_and_registration)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_proton_test)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gmail_sign_in)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_microsoft_sign_in)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  BenchHome home;
  DovecotServer server;
  if (!server.start({.message_count = 8})) {
    std::fprintf(stderr, "Dovecot: %s\n", qPrintable(server.error()));
    return 1;
  }
  test_support::GoogleStandIn google_stand_in;
  QTemporaryDir client_folder;
  const QString client_file = client_folder.filePath(QStringLiteral("client.json"));
  if (!google_stand_in.valid() || !google_stand_in.write_client_file(client_file)) {
    std::fprintf(stderr, "Google stand-in unavailable\n");
    return 1;
  }
  qputenv("GMAIL_CREDENTIALS_PATH", client_file.toUtf8());
  microsoft_stand_in::MicrosoftSignInStandIn microsoft_stand_in;
  dovecot = &server;
  google = &google_stand_in;
  microsoft = &microsoft_stand_in;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
