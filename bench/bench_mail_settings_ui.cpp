// How long the GUI thread stalls while the add-account wizard and the account cards work: a 10 ms
// timer records the longest gap of the event loop during an IMAP test against a server answering
// after 2 s, a successful test against the private Dovecot with its registration (in-memory
// store), a Proton Mail Bridge test, the Gmail and Microsoft sign-ins with browsers answering
// after 2 s, and a card's Microsoft test, Gmail test and IMAP activation answering after 2 s.
// Prints the longest stall of each phase (goal: under 100 ms), and the time of a rebuild of 20
// account cards (goal: under 150 ms).

#include "mail/widgets/setup_wizard.h"

#include "bench_home.h"
#include "dovecot_server.h"
#include "google_stand_in.h"
#include "microsoft_stand_in.h"
#include "scripted_imap_server.h"
#include "tab_fixture.h"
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

using mail_accounts_settings_ui::ColorPalette;
using mail_accounts_settings_ui::MailAccountSetupWizard;
using mail_accounts_settings_ui::MailAccountsSettingsPanel;
using mail_accounts_settings_ui::MailSettingsServices;
using test_support::DovecotServer;
using wizard_fixture::Driver;

// These point at objects on main's stack. main sets them once the servers are ready and before the
// benchmarks run, because services() dereferences them without a check.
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
  // While the event loop is blocked no tick arrives, so the next one shows the whole gap: ticks at
  // 10, 20 and 180 ms give 160. The first gap counts from the clock's start. A loop that is never
  // blocked still reads about 10 ms, the timer's period, and not 0.
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, static_cast<double>(now - last));
    last = now;
  });
  // After 60 s the wait ends even if `until` is still false, and the longest gap so far is
  // returned, so a phase that never finishes cannot hang the run.
  ticker.start(10);
  while (!until() && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  // One more pass delivers a tick that is already due. Without it, a block ending in the same
  // event that made `until` true would go uncounted.
  QCoreApplication::processEvents();
  return longest;
}

// Only the address of the store is kept, so the store must outlive the returned services and the
// widget that uses them.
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
    // Declared in this order so that the wizard is destroyed before the store and the data folder
    // it works with. Making them anew on each pass keeps an account registered by one pass out of
    // the next.
    BenchHome home;
    mail_secrets_store::InMemoryMailSecretsStore store;
    MailSettingsServices phase_services = services(store);
    // Runs after services(), so it can replace the defaults. The test is needed because calling an
    // empty std::function throws.
    if (adjust) adjust(phase_services);
    MailAccountSetupWizard wizard(nullptr, {}, {}, phase_services);
    wizard.show();
    Driver driver(wizard);
    driver.choose(provider);
    prepare(driver);
    driver.click_next();
    const double stall = longest_stall([&] { return !wizard.is_busy(); });
    // The library expects seconds: a stall of 42 ms is passed as 0.042. The reported time is thus
    // the stall, not the length of the phase.
    state.SetIterationTime(stall / 1000.0);
    state.counters["longest_stall_ms"] = stall;
    // Tells a phase that moved on to another page from one that stayed where it was. Counters keep
    // the value of the last pass, while the printed line appears for each one.
    state.counters["ended_on_page"] = wizard.current_page();
    std::printf("%s: longest stall %.1f ms\n", qPrintable(provider), stall);
    microsoft->join();
  }
}

// Goes through the server page and the password page, and stops one click short of the test: the
// next click belongs to run_phase, just before the measurement starts.
void server_page(Driver& driver, const QString& host, quint16 port, bool tls, const QString& password) {
  driver.type("imap_email", QString::fromLatin1(DovecotServer::USER));
  driver.type("imap_host", host);
  driver.child<QSpinBox>("imap_port")->setValue(port);
  driver.child<QCheckBox>("imap_ssl")->setChecked(tls);
  driver.click_next();
  driver.type("password", password);
  driver.click_next();
}

// The server stays silent for 2 s, then sends BYE where an IMAP greeting belongs, which refuses
// the connection. The phase therefore measures the wait and the handling of a failure, with no
// login.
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

// Differs from the phase above in using the server's plain port while the SSL box stays ticked.
void BM_proton_test(benchmark::State& state) {
  run_phase(state, QStringLiteral("Proton Mail"), [](Driver& driver) {
    server_page(driver, QString::fromLatin1(DovecotServer::HOST), dovecot->plain_port(), true,
                QString::fromUtf8(DovecotServer::PASSWORD));
  });
}

// The browser holds a single consent step, which matches the single iteration registered below. It
// is captured by reference and lives until run_phase returns.
void BM_gmail_sign_in(benchmark::State& state) {
  test_support::BrowserStandIn browser(
      *google, {{.kind = test_support::BrowserStep::Kind::consent,
                 .email = QString::fromLatin1(DovecotServer::USER),
                 .delay_ms = 2000}});
  // No page needs filling here: once the provider is chosen, the next button starts the sign-in.
  run_phase(
      state, QStringLiteral("Gmail / Google Workspace"), [](Driver&) {},
      [&browser](MailSettingsServices& services) {
        services.open_authorization_url = [&browser](const QString& url) {
          browser.callback()(url);
          return std::pair<bool, QString>{true, QString()};
        };
      });
}

// Needs no adjustment, since services() already installs a Microsoft browser that consents after 2
// s.
void BM_microsoft_sign_in(benchmark::State& state) {
  run_phase(state, QStringLiteral("Microsoft / Outlook / Office 365"), [](Driver&) {});
}


// ----- account cards of the settings tab

// A fresh registry holding `accounts`, the tab shown, `press` clicking one card button, then the
// stall measured until the tab is idle again.
void run_card_phase(benchmark::State& state, const char* name, const boost::json::array& accounts,
                    const std::function<void(MailSettingsServices&)>& adjust,
                    const std::function<void(MailAccountsSettingsPanel&)>& press) {
  for (auto _ : state) {
    BenchHome home;
    mail_secrets_store::InMemoryMailSecretsStore store;
    MailSettingsServices phase_services = services(store);
    // Called without a test for emptiness, unlike in run_phase, so each caller passes a callable,
    // even one that does nothing.
    adjust(phase_services);
    // The accounts and the password are saved before the panel is built, so they are in place when
    // it reads them and when `press` looks for a card.
    tab_fixture::save_accounts(accounts, QString());
    store.set_mail_password(tab_fixture::IMAP_ID, QStringLiteral("secret"));
    MailAccountsSettingsPanel tab(ColorPalette{}, {}, nullptr, nullptr, phase_services);
    tab.resize(900, 900);
    tab.show();
    // Handles the events of the first display now, so they do not count in the stall.
    QCoreApplication::processEvents();
    press(tab);
    const double stall = longest_stall([&] { return tab.is_idle(); });
    state.SetIterationTime(stall / 1000.0);
    state.counters["longest_stall_ms"] = stall;
    std::printf("%s: longest stall %.1f ms\n", name, stall);
  }
}

// The text has to match a button of that card: when none is found nothing is clicked, and the
// phase measures an idle tab.
void click_card_button(MailAccountsSettingsPanel& tab, const QString& account_id, const QString& text) {
  if (QPushButton* button = tab_fixture::button(tab.card_for(account_id), text))
    QTest::mouseClick(button, Qt::LeftButton);
}

// A check answering after 2 s.
mail_account_lifecycle::AccountCheckResult slow_check(const QString&, const QString&) {
  // Blocks whichever thread calls it, so a panel running the check on the GUI thread would show a
  // stall of about 2000 ms.
  QThread::msleep(2000);
  return {true, {}};
}

void BM_card_microsoft_test(benchmark::State& state) {
  run_card_phase(
      state, "card Microsoft test", tab_fixture::six_accounts(),
      [](MailSettingsServices& services) {
        // Reports a valid token although none was saved, so that the test can go on to the slow
        // check.
        services.lifecycle.microsoft.has_valid_token = [](const QString&) { return true; };
        services.lifecycle.microsoft.test_readonly = slow_check;
      },
      [](MailAccountsSettingsPanel& tab) {
        click_card_button(tab, tab_fixture::MICROSOFT_ID, QStringLiteral("Tester la connexion"));
      });
}

void BM_card_gmail_test(benchmark::State& state) {
  run_card_phase(
      state, "card Gmail test", tab_fixture::six_accounts(),
      [](MailSettingsServices& services) {
        // Both token questions are answered at once, which leaves test_readonly as the only slow
        // step.
        services.lifecycle.gmail.token_exists = [](const QString&) { return true; };
        services.lifecycle.gmail.ensure_token_ready = [](const QString&) {
          return mail_account_lifecycle::AccountCheckResult{true, {}};
        };
        services.lifecycle.gmail.test_readonly = slow_check;
      },
      [](MailAccountsSettingsPanel& tab) {
        click_card_button(tab, tab_fixture::GMAIL_ID, QStringLiteral("Tester la connexion"));
      });
}

void BM_card_imap_activation(benchmark::State& state) {
  test_support::ScriptedImapServer slow([](test_support::ScriptedImapSession& session, int) {
    QThread::msleep(2000);
    session.send("* BYE occupé\r\n");
  });
  boost::json::array accounts = tab_fixture::six_accounts(slow.port());
  // Entry 0 must be the account behind IMAP_ID, whose card is clicked below. The status makes it
  // an account still waiting for activation, and SSL is turned off as for the same kind of
  // scripted server in the wizard phase.
  accounts[0].as_object()["scan_status"] = "pending_activation";
  accounts[0].as_object()["imap_ssl"] = false;
  run_card_phase(
      state, "card IMAP activation", accounts, [](MailSettingsServices&) {},
      [](MailAccountsSettingsPanel& tab) {
        click_card_button(tab, tab_fixture::IMAP_ID, QStringLiteral("Activer l'analyse IMAP"));
      });
}

// The rebuild of 20 cards, laid out: refresh_accounts and the events that follow it.
void BM_refresh_accounts_20(benchmark::State& state) {
  BenchHome home;
  boost::json::array accounts;
  for (int index = 0; index < 20; ++index) {
    boost::json::array six = tab_fixture::six_accounts();
    boost::json::object entry = six[static_cast<size_t>(index % 6)].as_object();
    const std::string email = "compte" + std::to_string(index) + "@example.test";
    entry["email"] = email;
    entry["account_id"] = std::string(entry.at("provider").as_string()) + ":" + email;
    accounts.push_back(entry);
  }
  tab_fixture::save_accounts(accounts, QString());
  MailAccountsSettingsPanel tab(ColorPalette{}, {}, nullptr);
  tab.resize(900, 900);
  tab.show();
  QCoreApplication::processEvents();
  double longest = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    tab.refresh_accounts();
    // processEvents does not deliver deferred deletions when called outside a running event loop.
    // Sending them explicitly counts the destruction of widgets released with deleteLater in the
    // rebuild, and keeps them from piling up over the passes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    longest = std::max(longest, elapsed);
    state.SetIterationTime(elapsed / 1000.0);
  }
  // The library reports the mean of the passes; this counter keeps the worst one, which the goal
  // is about.
  state.counters["longest_ms"] = longest;
  std::printf("refresh_accounts with 20 accounts: longest %.1f ms\n", longest);
}

}  // namespace

// UseManualTime makes the library use the times given to SetIterationTime. The fixed counts matter
// because it would otherwise repeat until those times add up to its minimum: with stalls of 10 ms,
// half a second takes 50 passes, each waiting 2 s here.
BENCHMARK(BM_imap_test_slow_server)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_imap_test_and_registration)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_proton_test)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gmail_sign_in)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_microsoft_sign_in)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_card_microsoft_test)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_card_gmail_test)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_card_imap_activation)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_refresh_accounts_20)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Must precede QApplication, which picks its platform plugin when constructed; offscreen needs
  // no display.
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
  // The folder holding this file is a local of main, so the path stays valid for the whole run.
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
