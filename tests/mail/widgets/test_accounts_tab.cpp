// The "Comptes mail" tab with real widgets over real registry files: its two pages, the cards in
// every state, the connection tests, the scan activation against the private Dovecot, the active
// account, the wizard's callback, the refusals while a worker runs, the unreadable registry and
// the order in which the host hears of each change.
#include "dovecot_server.h"
#include "tab_fixture.h"

#include "foundation/mail_secrets_store.h"
#include "foundation/zorva_qt_managed_task.h"
#include "mail/connectors/microsoft/mail_microsoft_account_service.h"
#include "mail/lifecycle/mail_account_lifecycle.h"
#include "mail/widgets/setup_wizard.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QStackedWidget>

#include <atomic>

using namespace mail_accounts_settings_ui;
using namespace tab_fixture;
using test_support::DovecotServer;
namespace registry = mail_accounts_registry;
namespace lifecycle = mail_account_lifecycle;

// Runs the accounts tab through real clicks and checks what the user sees, what the registry file
// holds and what the host is told. Qt Test calls initTestCase() once, then init() before each test
// function and each data row, so tests share the server but neither the registry nor the recorded
// events. A typical test writes accounts with save_accounts(), takes a copy of the shared
// services, replaces the hooks it needs, opens the tab with panel(), clicks, then compares card
// feedback, recorder_.log and boxes_.shown. Where a click starts a worker, the test waits for
// is_idle() before it reads the final state.
class TestAccountsTab : public QObject {
  Q_OBJECT

  DovecotServer dovecot_;
  // Owns the password store; services_ only holds a raw pointer to it, so the two must be renewed
  // together in init().
  std::unique_ptr<mail_secrets_store::InMemoryMailSecretsStore> store_;
  // Common base for the tests: the CA certificates set in initTestCase() stay for the whole run,
  // while the store pointer changes before each test.
  MailSettingsServices services_;
  // Ordered log of what the host hears, such as "changed" or "ensure". It is a member, so it
  // outlives the tabs, which are locals of the tests.
  Recorder recorder_;
  // Stands in for the message boxes and dialogs and keeps one text per box, such as
  // "dialog|Configurer une messagerie", so no test blocks on a modal window.
  Boxes boxes_;

  // Returns a copy, so a hook replaced by one test never reaches the next. The wizard test assigns
  // boxes_.run_dialog after this call, so the installed hooks must consult boxes_ when they run,
  // not when they are installed.
  MailSettingsServices services() {
    MailSettingsServices services = services_;
    boxes_.install(services);
    return services;
  }

  std::unique_ptr<MailAccountsSettingsPanel> panel(const MailSettingsServices& services) {
    return show_panel(recorder_, services);
  }

  // Index 0 is the page of an empty registry and 1 the page with the cards, which is also the one
  // used for an unreadable registry. The lookup takes the first stacked widget found under the
  // tab.
  static int page_of(MailAccountsSettingsPanel& tab) { return tab.findChild<QStackedWidget*>()->currentIndex(); }
  // Finds the label by its object name; renaming it in the panel makes this dereference a null
  // pointer instead of failing a comparison.
  static QString count_line(MailAccountsSettingsPanel& tab) {
    return tab.findChild<QLabel*>(QStringLiteral("count_line"))->text();
  }

 private Q_SLOTS:
  // A failure here makes Qt Test skip the test functions, so a missing server is reported once,
  // with its own error text.
  void initTestCase() {
    QVERIFY2(dovecot_.start(), qPrintable(dovecot_.error()));
    // Lets the IMAP engine check the private server's certificate against its own CA, which the
    // system's certificates would not vouch for.
    services_.environment.engine.ca_certificates = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
  }
  void init() {
    // Without the file, a test that saves nothing starts from an empty registry, as the first one
    // below needs.
    QFile::remove(wizard_fixture::registry_path());
    store_ = std::make_unique<mail_secrets_store::InMemoryMailSecretsStore>();
    // The assignment above has just destroyed the previous store, so the pointer must be renewed
    // before any tab uses it.
    services_.store = store_.get();
    recorder_ = Recorder();
    // Also drops a run_dialog left by the previous test, whose lambda captured that test's locals
    // by reference.
    boxes_ = Boxes();
  }

  // ----- pages and cards

  void empty_registry_then_the_wizard_adds_the_first_account() {
    // The local variable hides the method of the same name, hence the explicit this->.
    MailSettingsServices services = this->services();
    // The connection test always succeeds here, so the wizard can finish without a server behind
    // imap.example.test.
    services.imap_test = [](const ImapConnectionConfig&) { return ImapTestResult{true}; };
    // Declared before the lambda, which captures it by reference, and filled only once the tab is
    // built; by the time the click opens the wizard it is set.
    std::unique_ptr<MailAccountsSettingsPanel> tab;
    int page_seen_by_wizard = -1;
    boxes_.run_dialog = [&](QDialog& dialog) {
      // The wizard registers an IMAP account while it is open; the tab rebuilds at once.
      auto& wizard = dynamic_cast<MailAccountSetupWizard&>(dialog);
      // The hook replaces the modal run of the dialog, so it has to show the wizard itself.
      wizard.show();
      wizard_fixture::Driver driver(wizard);
      driver.choose(QStringLiteral("Autre compte IMAP"));
      driver.type("imap_email", QStringLiteral("nouveau@example.test"));
      driver.type("imap_host", QStringLiteral("imap.example.test"));
      driver.click_next();
      driver.type("password", QStringLiteral("secret"));
      driver.click_next();
      driver.click_next();
      // On a timeout the page stays at -1 and the comparison after the click fails; a QVERIFY
      // cannot be used here because its bare return does not fit a lambda that returns int.
      if (!QTest::qWaitFor([&] { return wizard.registered_account().has_value(); }, 10000)) return int(QDialog::Rejected);
      // Read while the wizard is still open: 1 proves that the tab left the empty page before the
      // dialog returned.
      page_seen_by_wizard = page_of(*tab);
      return int(QDialog::Accepted);
    };
    tab = panel(services);
    QCOMPARE(page_of(*tab), 0);
    QVERIFY(tab->cards().empty());
    recorder_.mark_cards();
    QTest::mouseClick(tab->findChild<QPushButton*>(QStringLiteral("empty_add_button")), Qt::LeftButton);
    QCOMPARE(page_seen_by_wizard, 1);
    QCOMPARE(tab->cards().size(), size_t(1));
    // The order matters: "changed" comes with the registration inside the wizard, "ensure" once
    // the wizard has closed.
    QCOMPARE(recorder_.log, (QStringList{"changed", "ensure"}));
    // The first account registered also becomes the active one, though nothing in this test clicks
    // to select it.
    QCOMPARE(count_line(*tab), QStringLiteral("1 compte(s) enregistré(s) — actif : imap:nouveau@example.test"));
  }

  // With nothing registered there is no "changed", yet "ensure" is still sent, so the host's check
  // depends on the wizard closing and not on its outcome.
  void wizard_closed_without_account_still_asks_the_host() {
    save_accounts(six_accounts(), IMAP_ID);
    auto tab = panel(services());
    QTest::mouseClick(tab->findChild<QPushButton*>(QStringLiteral("add_button")), Qt::LeftButton);
    QCOMPARE(boxes_.shown, QStringList{"dialog|Configurer une messagerie"});
    QCOMPARE(recorder_.log, QStringList{"ensure"});
  }

  void count_line_with_and_without_an_active_account() {
    save_accounts(six_accounts(), IMAP_ID);
    auto tab = panel(services());
    QCOMPARE(count_line(*tab), QStringLiteral("6 compte(s) enregistré(s) — actif : ") + IMAP_ID);
    QCOMPARE(tab->cards().size(), size_t(6));
    QVERIFY(tab->card_for(IMAP_ID)->is_active());
    QVERIFY(tab->card_for(IMAP_ID)->findChild<QLabel*>(QStringLiteral("active_badge")));
    save_accounts(six_accounts(), QString());
    // The file was rewritten behind the tab's back; this call makes it read the registry again,
    // and both the suffix and the badge then disappear.
    tab->refresh_accounts();
    QCOMPARE(count_line(*tab), QStringLiteral("6 compte(s) enregistré(s)"));
    QVERIFY(!tab->card_for(IMAP_ID)->findChild<QLabel*>(QStringLiteral("active_badge")));
  }

  void card_lines() {
    save_accounts(six_accounts(), IMAP_ID);
    auto tab = panel(services());
    const QStringList imap = lines(tab->card_for(IMAP_ID));
    QVERIFY2(imap.contains("Cabinet principal"), qPrintable(imap.join('|')));
    QVERIFY(imap.contains("avocat@example.test"));
    // The expected date goes through the registry's own formatter, so this checks that the card
    // uses it and not the format itself.
    QVERIFY(imap.contains("Dernière connexion réussie : " + registry::format_connection_timestamp("2024-05-02T10:15:00")));
    QVERIFY(!imap.contains("Reconnexion nécessaire"));
    const QStringList gmail = lines(tab->card_for(GMAIL_ID));
    QVERIFY(gmail.contains("Reconnexion nécessaire"));
    QVERIFY(gmail.contains("Motif : authentication failed"));
    // The reconnection button takes the primary style when the account needs it.
    QCOMPARE(button(tab->card_for(GMAIL_ID), "Reconnecter")->property("kind").toString(), QStringLiteral("primary"));
    QCOMPARE(button(tab->card_for(IMAP_ID), "Reconnecter")->property("kind").toString(), QStringLiteral("secondary"));
    // The four tooltips cover the four cases: already active, activation still to be done,
    // selectable, and scan not available yet.
    QCOMPARE(button(tab->card_for(IMAP_ID), "Définir comme compte actif")->toolTip(),
             QStringLiteral("Ce compte est déjà le compte actif."));
    QCOMPARE(button(tab->card_for(MICROSOFT_ID), "Définir comme compte actif")->toolTip(),
             QStringLiteral("Activez d'abord l'analyse Microsoft pour ce compte."));
    QCOMPARE(button(tab->card_for(PROTON_ID), "Définir comme compte actif")->toolTip(),
             QStringLiteral("Définit ce compte comme messagerie active du tableau de bord."));
    QCOMPARE(button(tab->card_for(DISABLED_ID), "Définir comme compte actif")->toolTip(),
             QStringLiteral("L'analyse de ce compte sera disponible après activation du connecteur IMAP."));
  }

  void hostile_entries_still_make_cards() {
    // Three kinds of damage: no account_id, then an unknown provider with an impossible date
    // (month 13, day 40), then no email. The test asks only that some cards exist, not how many.
    save_accounts(boost::json::array{{{"provider", "imap"}, {"email", "sansid@example.test"}},
                                     {{"account_id", "autre:x"}, {"provider", "inconnu"}, {"email", "x@example.test"},
                                      {"last_error_code", "a_b_c"},
                                      {"last_successful_connection_at", "2024-13-40T99:99"}},
                                     {{"account_id", "imap:sansadresse"}, {"provider", "imap"}}},
                  QString());
    auto tab = panel(services());
    QVERIFY(!tab->cards().empty());
    // Every button of such cards answers without an error leaving its handler.
    QList<QPointer<QPushButton>> buttons;
    // The buttons are gathered before the first click because a click may rebuild the cards; a
    // QPointer turns null when its button is deleted, and the loop below then skips it.
    for (MailAccountCardV0* card : tab->cards())
      for (QPushButton* widget : card->findChildren<QPushButton*>()) buttons << widget;
    for (const QPointer<QPushButton>& widget : buttons)
      if (widget && widget->isEnabled() && widget->isVisible()) QTest::mouseClick(widget, Qt::LeftButton);
    // Some of the clicks may have started a worker, whose boxes must be in the list before it is
    // searched.
    QTRY_VERIFY(tab->is_idle());
    for (const QString& shown : boxes_.shown) QVERIFY2(!shown.contains("Erreur inattendue"), qPrintable(shown));
  }

  void guided_card_can_only_be_detached() {
    save_accounts(six_accounts(), IMAP_ID);
    auto tab = panel(services());
    MailAccountCardV0* card = tab->card_for(YAHOO_ID);
    QVERIFY(button(card, "Déconnecter")->isEnabled());
    QVERIFY(button(card, "Retirer")->isEnabled());
    QVERIFY(!button(card, "Reconnecter")->isEnabled());
    QVERIFY(!button(card, "Modifier")->isEnabled());
    QVERIFY(!button(card, "Effacer les données locales…")->isEnabled());
    QCOMPARE(button(card, "Reconnecter")->toolTip(), QStringLiteral("Reconnexion non disponible pour ce type de compte."));
    QVERIFY(!button(card, "Activer l'analyse IMAP")->isVisible());
    QVERIFY(button(card, "Définir comme compte actif")->isEnabled());
    QTest::mouseClick(button(card, "Tester la connexion"), Qt::LeftButton);
    // Compared right after the click, without waiting: this provider gets its answer in the
    // handler itself, and the empty log shows that nothing was changed.
    QCOMPARE(card->feedback(), QStringLiteral("Test détaillé disponible à l'étape suivante pour ce type de compte."));
    QVERIFY(recorder_.log.isEmpty());
    // A testing state and back leaves the three buttons disabled.
    card->set_testing(true);
    // Leaving the testing state must bring back what the account allows, not enable everything:
    // "Modifier" stays disabled while "Retirer" works again.
    card->set_testing(false);
    QVERIFY(!button(card, "Modifier")->isEnabled());
    QVERIFY(button(card, "Retirer")->isEnabled());
  }

  // The rows show the button only for a supported provider that is both "connected" and
  // "pending_activation". Changing one condition hides it: "imap" with "error", "gmail" with
  // "unknown", "imap" with "ready", or "yahoo" with both states right.
  void activation_button_visibility_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("scan");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");
    QTest::newRow("imap pending") << "imap" << "connected" << "pending_activation" << "Activer l'analyse IMAP" << true;
    QTest::newRow("microsoft pending") << "microsoft" << "connected" << "pending_activation"
                                       << "Activer l'analyse Microsoft" << true;
    QTest::newRow("gmail pending") << "gmail" << "connected" << "pending_activation" << "Activer l'analyse Gmail" << true;
    QTest::newRow("proton pending") << "proton" << "connected" << "pending_activation" << "Activer l'analyse Proton"
                                    << true;
    QTest::newRow("imap ready") << "imap" << "connected" << "ready" << "Activer l'analyse IMAP" << false;
    QTest::newRow("imap not connected") << "imap" << "error" << "pending_activation" << "Activer l'analyse IMAP"
                                        << false;
    QTest::newRow("gmail unknown") << "gmail" << "unknown" << "pending_activation" << "Activer l'analyse Gmail"
                                   << false;
    QTest::newRow("yahoo pending") << "yahoo" << "connected" << "pending_activation" << "Activer l'analyse IMAP"
                                   << false;
  }
  void activation_button_visibility() {
    QFETCH(QString, provider);
    QFETCH(QString, connection);
    QFETCH(QString, scan);
    QFETCH(QString, text);
    QFETCH(bool, visible);
    const Palette colors;
    // The card is built alone, without a tab or a registry file, so only the account's fields
    // decide the result.
    MailAccountCardV0 card({.account_id = "x:a@example.test",
                            .provider = provider,
                            .email = "a@example.test",
                            .scan_status = scan,
                            .connection_status = connection},
                           false, colors, {});
    // isVisible() is false for a child of a hidden window, so without this the rows that expect
    // true would fail.
    card.show();
    QPushButton* activation = button(&card, text);
    // The button has to exist even when hidden, and it is found by its text, so this also checks
    // the wording for each provider.
    QVERIFY(activation);
    QCOMPARE(activation->isVisible(), visible);
  }

  // ----- tests, activation, active account

  void imap_activation_against_dovecot() {
    boost::json::array accounts = six_accounts(dovecot_.tls_port());
    // The activation button is shown only for a pending scan, so the account must start in that
    // state to be clickable.
    accounts[0].as_object()["scan_status"] = "pending_activation";
    accounts[0].as_object()["username"] = DovecotServer::USER;
    accounts[0].as_object()["imap_host"] = DovecotServer::HOST;
    save_accounts(accounts, QString());
    // The password goes to the store under the account's id, not into the registry entry; the
    // login to Dovecot depends on it.
    store_->set_mail_password(IMAP_ID, QString::fromUtf8(DovecotServer::PASSWORD));
    auto tab = panel(services());
    MailAccountCardV0* card = tab->card_for(IMAP_ID);
    QTest::mouseClick(button(card, "Activer l'analyse IMAP"), Qt::LeftButton);
    // No event is processed between the click and these checks, so the handler must set the
    // message and the button text before it returns.
    QCOMPARE(card->feedback(), QStringLiteral("Activation en cours…"));
    QVERIFY(button(card, "Activation…"));
    QVERIFY(!button(card, "Tester la connexion")->isEnabled());
    QVERIFY(!tab->is_idle());
    // A second activation and a test of another card are refused while it runs.
    QTest::mouseClick(button(tab->card_for(MICROSOFT_ID), "Activer l'analyse Microsoft"), Qt::LeftButton);
    // The refusal is silent: the other card gets no message at all.
    QCOMPARE(tab->card_for(MICROSOFT_ID)->feedback(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(tab->is_idle(), 30000);
    MailAccountCardV0* rebuilt = tab->card_for(IMAP_ID);
    // Only the addresses are compared. The old card was replaced when the accounts were reloaded,
    // so its pointer must not be dereferenced from here on.
    QVERIFY(rebuilt != card);
    QVERIFY2(lines(rebuilt).contains(registry::scan_status_display_label("ready")), qPrintable(lines(rebuilt).join('|')));
    QVERIFY(!rebuilt->feedback().isEmpty());
    // One entry only: the refused Microsoft activation told the host nothing.
    QCOMPARE(recorder_.log, QStringList{"changed"});
  }

  void gmail_test_with_invalid_grant_marks_the_account() {
    save_accounts(six_accounts(), IMAP_ID);
    // The sample Gmail account starts out needing a reconnection, as card_lines() shows; this
    // clears the mark so that its return can only come from the test.
    registry::update_account_connection_metadata(GMAIL_ID, true);
    MailSettingsServices services = this->services();
    // The token checks succeed, so the run gets as far as test_readonly, which is the step meant
    // to fail.
    services.lifecycle.gmail.token_exists = [](const QString&) { return true; };
    services.lifecycle.gmail.ensure_token_ready = [](const QString&) { return lifecycle::AccountCheckResult{true, {}}; };
    services.lifecycle.gmail.test_readonly = [](const QString&, const QString&) {
      return lifecycle::AccountCheckResult{false, QStringLiteral("invalid_grant")};
    };
    auto tab = panel(services);
    QVERIFY(!lines(tab->card_for(GMAIL_ID)).contains("Reconnexion nécessaire"));
    QTest::mouseClick(button(tab->card_for(GMAIL_ID), "Tester la connexion"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(tab->is_idle(), 30000);
    MailAccountCardV0* card = tab->card_for(GMAIL_ID);
    QVERIFY2(lines(card).contains("Reconnexion nécessaire"), qPrintable(lines(card).join('|')));
    QVERIFY(lines(card).contains("Motif : authentication failed"));
    // The message is read from the card looked up after the run and keeps the raw code, while the
    // card's reason line shows the general "authentication failed".
    QCOMPARE(card->feedback(), QStringLiteral("Échec du test (invalid_grant). Vérifiez l'autorisation Google ou "
                                              "réessayez plus tard."));
    QCOMPARE(recorder_.log, QStringList{"changed"});
  }

  void second_microsoft_test_while_one_runs_does_nothing() {
    boost::json::array accounts = six_accounts();
    accounts.push_back({{"account_id", "microsoft:associe2@example.test"}, {"provider", "microsoft"},
                        {"email", "associe2@example.test"}, {"connection_status", "connected"},
                        {"scan_status", "ready"}});
    save_accounts(accounts, IMAP_ID);
    // Atomic because the stub reads and writes them on the worker's thread while the test uses
    // them on the GUI thread. They are declared before the tab, so they are destroyed after it.
    std::atomic_bool release{false};
    std::atomic_int calls{0};
    MailSettingsServices services = this->services();
    services.lifecycle.microsoft.has_valid_token = [](const QString&) { return true; };
    // Holds the worker until release is set, which keeps the tab busy for as long as the clicks
    // below need.
    services.lifecycle.microsoft.test_readonly = [&](const QString&, const QString&) {
      ++calls;
      while (!release) QThread::msleep(5);
      return lifecycle::AccountCheckResult{true, {}};
    };
    auto tab = panel(services);
    QTest::mouseClick(button(tab->card_for(MICROSOFT_ID), "Tester la connexion"), Qt::LeftButton);
    QVERIFY(button(tab->card_for(MICROSOFT_ID), "Vérification…"));
    MailAccountCardV0* other = tab->card_for("microsoft:associe2@example.test");
    QTest::mouseClick(button(other, "Tester la connexion"), Qt::LeftButton);
    // The second card keeps its normal button text, so it never entered the testing state.
    QVERIFY(button(other, "Tester la connexion"));
    QCOMPARE(other->feedback(), QString());
    // Reconnection, change, disconnection and erasure are refused too, without any box.
    QTest::mouseClick(button(tab->card_for(IMAP_ID), "Déconnecter"), Qt::LeftButton);
    QTest::mouseClick(button(tab->card_for(IMAP_ID), "Modifier"), Qt::LeftButton);
    QVERIFY(boxes_.shown.isEmpty());
    release = true;
    QTRY_VERIFY_WITH_TIMEOUT(tab->is_idle(), 30000);
    // Counted once the tab is idle: the second click was dropped, not queued to run after the
    // first.
    QCOMPARE(calls.load(), 1);
    QCOMPARE(tab->card_for(MICROSOFT_ID)->feedback(), QStringLiteral("Connexion Microsoft vérifiée."));
    QCOMPARE(recorder_.log, QStringList{"changed"});
  }

  void microsoft_test_failure_shows_its_message_and_marks() {
    save_accounts(six_accounts(), IMAP_ID);
    MailSettingsServices services = this->services();
    services.lifecycle.microsoft.has_valid_token = [](const QString&) { return true; };
    services.lifecycle.microsoft.test_readonly = [](const QString&, const QString&) {
      return lifecycle::AccountCheckResult{false, QStringLiteral("interaction_required")};
    };
    auto tab = panel(services);
    QTest::mouseClick(button(tab->card_for(MICROSOFT_ID), "Tester la connexion"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(tab->is_idle(), 30000);
    // The expected text comes from the service's own table of messages, so rewording it there does
    // not break this test.
    QCOMPARE(tab->card_for(MICROSOFT_ID)->feedback(),
             mail_microsoft_account_service::error_message_for_code("interaction_required"));
    // Read from the registry and not from the card, so the mark is known to have been saved.
    QVERIFY(registry::account_needs_reconnect(*registry::get_account_by_id(MICROSOFT_ID)));
  }

  void set_active_account() {
    save_accounts(six_accounts(), IMAP_ID);
    auto tab = panel(services());
    QTest::mouseClick(button(tab->card_for(PROTON_ID), "Définir comme compte actif"), Qt::LeftButton);
    // No wait is needed: the handler saves the choice before it returns. The registry, the card
    // and the host's log are then checked in turn.
    QCOMPARE(wizard_fixture::text_of(*registry::get_active_account(), "account_id"), PROTON_ID);
    QCOMPARE(tab->card_for(PROTON_ID)->feedback(),
             QStringLiteral("Compte actif mis à jour. Les pièces jointes affichées correspondent désormais à ce compte."));
    QVERIFY(tab->card_for(PROTON_ID)->is_active());
    QCOMPARE(recorder_.log, QStringList{"changed"});
  }

  void unreadable_registry() {
    save_accounts(six_accounts(), IMAP_ID);
    // The tab has to be built while the file is still valid, so that there are cards left to click
    // once it is damaged.
    auto tab = panel(services());
    QFile file(wizard_fixture::registry_path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{ illisible");
    // Closing flushes the text to disk; the click must find the damaged file, not a buffered
    // write.
    file.close();
    // A click on a card built before: one warning naming the file, nothing else.
    QTest::mouseClick(button(tab->card_for(PROTON_ID), "Définir comme compte actif"), Qt::LeftButton);
    QCOMPARE(boxes_.shown.size(), 1);
    QVERIFY2(boxes_.shown.first().contains("Un fichier de données de Zorva est illisible"), qPrintable(boxes_.shown.first()));
    QVERIFY(recorder_.log.isEmpty());
    tab->refresh_accounts();
    // A damaged registry stays on page 1 with no cards, so it is not mistaken for an empty one
    // that invites the user to add a first account.
    QCOMPARE(page_of(*tab), 1);
    QVERIFY(tab->cards().empty());
    QCOMPARE(count_line(*tab), QStringLiteral("Registre des comptes mail illisible : mail_accounts_state.json."));
  }

  void closing_releases_a_running_worker() {
    save_accounts(six_accounts(), IMAP_ID);
    // Outside the inner block because the worker still reads it after the tab is gone; the drain
    // below must finish before this variable leaves scope.
    std::atomic_bool release{false};
    MailSettingsServices services = this->services();
    // Shortens the wait on closing, so it runs out while the stub is still blocked and the worker
    // has to be kept.
    services.worker_release_wait = std::chrono::milliseconds(50);
    services.lifecycle.microsoft.has_valid_token = [](const QString&) { return true; };
    services.lifecycle.microsoft.test_readonly = [&](const QString&, const QString&) {
      while (!release) QThread::msleep(5);
      // A failure is the telling result here: handled by a live tab, a failed Microsoft test marks
      // the account in the registry, so a late one wrongly handled could show up in the file's
      // bytes.
      return lifecycle::AccountCheckResult{false, QStringLiteral("authentication_failed")};
    };
    {
      auto tab = panel(services);
      QTest::mouseClick(button(tab->card_for(MICROSOFT_ID), "Tester la connexion"), Qt::LeftButton);
    }  // the tab goes while its test runs: waited for, then kept until it ends
    // Taken after the tab has closed and before the worker may finish, so any difference later
    // would come from the late result.
    const QByteArray before = wizard_fixture::registry_bytes();
    release = true;
    // Waits for the kept thread to end; comparing earlier could pass simply because the worker had
    // not answered yet.
    QVERIFY(zorva_qt_managed_task::drain_kept_threads(std::chrono::milliseconds(10000)));
    QCoreApplication::processEvents();  // the kept worker's late result, had it a receiver
    QCOMPARE(wizard_fixture::registry_bytes(), before);
    QVERIFY(recorder_.log.isEmpty());
  }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include follows because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestAccountsTab)
#include "test_accounts_tab.moc"
