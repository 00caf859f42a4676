// The tab's destructive actions with real widgets: disconnection and removal with their events
// and the registry's fallback, and the erasure of one account's local data over real state files
// with its two dialogs, its summary and a failing file replacement.
#include "tab_fixture.h"
#include "test_support.h"

#include "foundation/mail_secrets_store.h"
#include "foundation/zorva_json_text.h"
#include "mail/accounts/mail_account_local_data_service.h"
#include "mail/widgets/account_removal.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>

#include <stdexcept>

using namespace mail_accounts_settings_ui;
using namespace tab_fixture;
namespace local_data = mail_account_local_data_service;
namespace registry = mail_accounts_registry;

namespace {

// The IMAP account's entries in both scope forms, another account's, and entries that cannot
// be attributed to any account.
const char* const PENDING = R"({
  "version": 1,
  "items": {
    "p1": {"account_scope": "imap|avocat@example.test", "status": "pending", "filename": "Procès-verbal.pdf"},
    "p2": {"source": {"account_scope": "imap:avocat@example.test"}, "status": "error"},
    "p3": {"account_scope": "gmail:associe@example.test", "status": "pending"},
    "p4": {"provider": "IMAP", "mailbox": "avocat@example.test"},
    "p5": {"account_scope": "imap|imap", "status": "pending"}
  }
})";
// The scope forms are swapped against PENDING: here the IMAP account has the colon form and the
// other account the bar form, so both spellings are met for both accounts.
const char* const FILED = R"({"version": 1, "items": {
    "r1": {"account_scope": "imap:avocat@example.test", "target": "Clients/Durand"},
    "r2": {"account_scope": "gmail|associe@example.test", "target": "Clients/Martin"}}})";
const char* const IGNORED = R"({"version": 1, "items": {
    "i1": {"account_scope": "gmail|associe@example.test"},
    "i2": {"account_scope": "imap|avocat@example.test"}}})";

// Parses and writes the text again, so a state file starts in the layout of
// zorva_json_text::dumps. without_items ends with the same call, which lets the tests compare
// whole files byte for byte.
QByteArray managed_text(const char* json) { return zorva_json_text::dumps(boost::json::parse(json)); }

// A file that cannot be opened gives a marker instead of empty bytes, so a missing file is not
// mistaken for an empty one in a comparison.
QByteArray read_file(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Builds the expected content of a state file after an erasure: the same document with the named
// items left out and the others in their order. FILED without "r1" keeps "version" and "r2".
QByteArray without_items(const char* json, std::initializer_list<std::string_view> keys) {
  boost::json::value document = boost::json::parse(json);
  boost::json::object kept;
  for (const auto& item : document.at("items").as_object())
    if (std::find(keys.begin(), keys.end(), item.key()) == keys.end()) kept.emplace(item.key(), item.value());
  // Replaced after the loop, which still reads the old object. The key exists already, so "items"
  // keeps its place among the document's keys and the bytes stay comparable.
  document.as_object()["items"] = std::move(kept);
  return zorva_json_text::dumps(document);
}

}  // namespace

// Each test builds a panel on a fresh registry, clicks a real button of a card, then compares
// three traces: the boxes shown, the events recorded, and what is left in the registry, the
// password store or the state files. The members are shared by the tests and put back to their
// start in init.
class TestAccountsTabRemoval : public QObject {
  Q_OBJECT

  std::unique_ptr<mail_secrets_store::InMemoryMailSecretsStore> store_;
  // Holds a plain pointer to store_, which init renews. Tests work on copies of it, so a replaced
  // function does not reach the next test.
  MailSettingsServices services_;
  Recorder recorder_;
  Boxes boxes_;
  // Computed once, when the test object is created. The tests therefore share the same three
  // files, and init has to delete them.
  const local_data::LocalDataPaths paths_ = local_data::default_local_data_paths();

  // Prepares a panel on a copy of services_. `adjust` runs after the boxes are installed, so it
  // can replace whatever they or services_ have set. The tests choose their answers in boxes_
  // before they call this.
  std::unique_ptr<MailAccountsSettingsPanel> panel(std::function<void(MailSettingsServices&)> adjust = {}) {
    MailSettingsServices services = services_;
    boxes_.install(services);
    if (adjust) adjust(services);
    return show_panel(recorder_, services);
  }

  // QVERIFY leaves this helper alone when it fails: the failure is recorded, but the calling test
  // goes on to its next line.
  void write_state_files() {
    QVERIFY(test_support::write_file(paths_.pending, managed_text(PENDING)));
    QVERIFY(test_support::write_file(paths_.ranged, managed_text(FILED)));
    QVERIFY(test_support::write_file(paths_.ignored, managed_text(IGNORED)));
  }

  // The dialogs answered: the review continued, the confirmation word typed and erased.
  void confirm_erasure() {
    // One handler answers both dialogs. The review has no "confirm_word" field and is accepted at
    // once; the confirmation has one and takes the longer path.
    boxes_.run_dialog = [](QDialog& dialog) {
      if (auto* word = dialog.findChild<QLineEdit*>(QStringLiteral("confirm_word"))) {
        // Key events instead of setText, so the field receives the word as it would from a user.
        QTest::keyClicks(word, QStringLiteral("EFFACER"));
        // Accepting from code would bypass a disabled button. Rejecting here makes the erasure
        // tests fail if the typed word does not enable it.
        if (!dialog.findChild<QPushButton*>(QStringLiteral("destructive_button"))->isEnabled()) return int(QDialog::Rejected);
      }
      return int(QDialog::Accepted);
    };
  }

 private Q_SLOTS:
  // Qt Test calls this before each test function, and before each row of a data-driven one. The
  // registry file is deleted first and written last, with IMAP_ID as the active account.
  void init() {
    QFile::remove(wizard_fixture::registry_path());
    for (const QString& path : {paths_.pending, paths_.ranged, paths_.ignored}) QFile::remove(path);
    // The assignment destroys the former store, so services_.store must be set again right after
    // it; otherwise it would point to a destroyed object.
    store_ = std::make_unique<mail_secrets_store::InMemoryMailSecretsStore>();
    services_.store = store_.get();
    recorder_ = Recorder();
    boxes_ = Boxes();
    save_accounts(six_accounts(), IMAP_ID);
  }

  // ----- disconnection and removal

  void disconnecting_the_active_account_sends_the_fallback() {
    // Stored beforehand so that the check at the end proves a deletion and not a password that was
    // never there.
    store_->set_mail_password(IMAP_ID, QStringLiteral("secret"));
    auto tab = panel();
    QTest::mouseClick(button(tab->card_for(IMAP_ID), "Déconnecter"), Qt::LeftButton);
    // A question is recorded as title, text and button label joined by bars. Comparing the whole
    // list also proves that no second box appeared.
    QCOMPARE(boxes_.shown,
             QStringList{"Déconnecter ce compte|Déconnecter ce compte supprimera ses identifiants de cet ordinateur. "
                         "Les pièces, l'Historique et les données locales seront conservés. Vous pourrez utiliser "
                         "Reconnecter ultérieurement.|Déconnecter"});
    // The order counts: the lifecycle event comes before the general change notice.
    QCOMPARE(recorder_.log, (QStringList{"lifecycle disconnect " + IMAP_ID, "changed"}));
    QCOMPARE(recorder_.lifecycle_events.size(), size_t(1));
    const AccountLifecycleEvent& event = recorder_.lifecycle_events.front();
    QVERIFY(event.was_active);
    const auto active = registry::get_active_account();
    // The event must name the account the registry has really made active. If there were none,
    // both sides would be empty and equal, which the next check refuses.
    QCOMPARE(event.fallback_account_id, active ? wizard_fixture::text_of(*active, "account_id") : QString());
    QVERIFY(!event.fallback_account_id.isEmpty());
    QVERIFY(!store_->has_mail_password(IMAP_ID));
    // Disconnecting takes the password but keeps the entry, unlike a removal.
    QVERIFY(registry::account_exists(IMAP_ID));
  }

  // Removing an account that is not active leaves the choice alone: the event's fallback is the
  // account that was already active, and the registry still gives the same one afterwards.
  void removing_an_inactive_account_keeps_the_active_one() {
    auto tab = panel();
    QTest::mouseClick(button(tab->card_for(PROTON_ID), "Retirer"), Qt::LeftButton);
    QCOMPARE(recorder_.lifecycle_events.size(), size_t(1));
    QCOMPARE(recorder_.lifecycle_events.front().action, QStringLiteral("remove"));
    QVERIFY(!recorder_.lifecycle_events.front().was_active);
    QCOMPARE(recorder_.lifecycle_events.front().fallback_account_id, IMAP_ID);
    QVERIFY(!registry::account_exists(PROTON_ID));
    // The card has gone too, so the tab has followed the registry without being built again by the
    // test.
    QVERIFY(!tab->card_for(PROTON_ID));
    QCOMPARE(wizard_fixture::text_of(*registry::get_active_account(), "account_id"), IMAP_ID);
  }

  void declined_question_changes_nothing() {
    boxes_.accept_questions = false;
    // Taken as raw bytes, so even a rewrite that left the accounts alike but changed the file's
    // text would be noticed.
    const QByteArray before = wizard_fixture::registry_bytes();
    auto tab = panel();
    QTest::mouseClick(button(tab->card_for(IMAP_ID), "Retirer"), Qt::LeftButton);
    QCOMPARE(boxes_.shown.size(), 1);
    QCOMPARE(wizard_fixture::registry_bytes(), before);
    QVERIFY(recorder_.log.isEmpty());
  }

  // The password rule of the IMAP account also holds for YAHOO_ID. The account is not the active
  // one here, yet the same two notices are logged.
  void guided_account_disconnection_deletes_its_password() {
    store_->set_mail_password(YAHOO_ID, QStringLiteral("mot-de-passe-application"));
    auto tab = panel();
    QTest::mouseClick(button(tab->card_for(YAHOO_ID), "Déconnecter"), Qt::LeftButton);
    QVERIFY(!store_->has_mail_password(YAHOO_ID));
    QCOMPARE(recorder_.log, (QStringList{"lifecycle disconnect " + YAHOO_ID, "changed"}));
  }

  void account_gone_meanwhile_shows_the_refusal_on_the_card() {
    auto tab = panel();
    // Fetched before the registry changes, because the click must come from a card whose account
    // has since disappeared.
    MailAccountCardV0* card = tab->card_for(PROTON_ID);
    boost::json::array accounts = six_accounts();
    // Position 3 has to be PROTON_ID in the order of six_accounts(). If the fixture's order
    // changes, this index must follow, or another account is taken out and the removal succeeds.
    accounts.erase(accounts.begin() + 3);
    save_accounts(accounts, IMAP_ID);
    QTest::mouseClick(button(card, "Retirer"), Qt::LeftButton);
    QVERIFY(!card->feedback().isEmpty());
    QVERIFY(recorder_.log.isEmpty());
  }

  // ----- erasure

  void nothing_to_erase_gives_the_box_and_no_dialog() {
    // init has deleted the three state files and this test writes none, so the count is zero. The
    // list then holds a plain box with no "dialog|" entry.
    auto tab = panel();
    QTest::mouseClick(button(tab->card_for(IMAP_ID), "Effacer les données locales…"), Qt::LeftButton);
    QCOMPARE(boxes_.shown, QStringList{"Effacer les données locales|Aucune donnée locale à effacer pour ce compte."});
    QVERIFY(recorder_.log.isEmpty());
  }

  void erasure_removes_only_the_account_entries() {
    write_state_files();
    confirm_erasure();
    auto tab = panel();
    MailAccountCardV0* card = tab->card_for(IMAP_ID);
    QTest::mouseClick(button(card, "Effacer les données locales…"), Qt::LeftButton);
    QCOMPARE(boxes_.shown,
             (QStringList{"dialog|Effacer les données locales", "dialog|Confirmer l'effacement"}));
    // p1 goes by its bar form, p2 by the scope inside "source", p4 by its provider and mailbox
    // despite the capitals in "IMAP". p3 belongs to another account, and p5, whose scope names no
    // address, is kept.
    QCOMPARE(read_file(paths_.pending), without_items(PENDING, {"p1", "p2", "p4"}));
    QCOMPARE(read_file(paths_.ranged), without_items(FILED, {"r1"}));
    QCOMPARE(read_file(paths_.ignored), without_items(IGNORED, {"i2"}));
    // The cards are not rebuilt: the same card keeps its feedback.
    QCOMPARE(tab->card_for(IMAP_ID), card);
    QCOMPARE(card->feedback(), QStringLiteral("Les données locales de ce compte ont été effacées. Elles pourront être "
                                              "détectées à nouveau lors d'une prochaine actualisation."));
    // A single entry: when the erasure has its own callback, the general "changed" is not sent as
    // well.
    QCOMPARE(recorder_.log, QStringList{"erased " + IMAP_ID});
    QVERIFY(recorder_.erased_events.front().was_active);
    QCOMPARE(recorder_.erased_events.front().action, QStringLiteral("erase_local_data"));
  }

  void erasure_without_its_callback_reports_a_registry_change() {
    write_state_files();
    confirm_erasure();
    // Built by hand because panel() gives no way to alter the callbacks.
    MailSettingsServices services = services_;
    boxes_.install(services);
    MailAccountsSettingsCallbacks callbacks = recorder_.callbacks();
    // With this callback empty, the panel falls back on the general change notice, so an owner
    // that does not know the erasure event still hears of it.
    callbacks.on_local_data_erased_v0 = {};
    MailAccountsSettingsPanel tab(ColorPalette{}, callbacks, &recorder_, nullptr, services);
    // The account needs at least one entry in the state files. Without one the click would end in
    // the box that says there is nothing to erase.
    QTest::mouseClick(button(tab.card_for(GMAIL_ID), "Effacer les données locales…"), Qt::LeftButton);
    QCOMPARE(recorder_.log, QStringList{"changed"});
  }

  void failing_replacement_keeps_the_three_files() {
    write_state_files();
    confirm_erasure();
    // Throws at the replacement step, after both dialogs were accepted, as a full disk might do.
    auto tab = panel([](MailSettingsServices& services) {
      services.replace_state_file = [](const QString&, const QString&) { throw std::runtime_error("disque plein"); };
    });
    // Read after the files are written and before the click, so the comparison is with the very
    // bytes the erasure found.
    const QByteArray pending = read_file(paths_.pending), ranged = read_file(paths_.ranged),
                     ignored = read_file(paths_.ignored);
    QTest::mouseClick(button(tab->card_for(IMAP_ID), "Effacer les données locales…"), Qt::LeftButton);
    // The error box comes last, after the two dialogs. The next check asks for some text behind
    // the title without fixing its words.
    QVERIFY2(boxes_.shown.last().startsWith("Effacement impossible|"), qPrintable(boxes_.shown.join('\n')));
    QVERIFY(boxes_.shown.last().size() > QStringLiteral("Effacement impossible|").size());
    QCOMPARE(read_file(paths_.pending), pending);
    QCOMPARE(read_file(paths_.ranged), ranged);
    QCOMPARE(read_file(paths_.ignored), ignored);
    QVERIFY(recorder_.log.isEmpty());
  }

  void cancelled_confirmation_erases_nothing() {
    write_state_files();
    // The presence of a text field tells the dialogs apart: the review is accepted and the
    // confirmation refused, so the flow stops at its last step before the erasure.
    boxes_.run_dialog = [](QDialog& dialog) {
      return dialog.findChild<QLineEdit*>() ? int(QDialog::Rejected) : int(QDialog::Accepted);
    };
    auto tab = panel();
    QTest::mouseClick(button(tab->card_for(IMAP_ID), "Effacer les données locales…"), Qt::LeftButton);
    QCOMPARE(read_file(paths_.pending), managed_text(PENDING));
    QVERIFY(recorder_.log.isEmpty());
  }

  // The word must match exactly. The rows show that case is not folded, spaces are not trimmed,
  // and Cyrillic letters do not pass for Latin ones.
  void confirmation_word_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("exact") << "EFFACER" << true;
    QTest::newRow("lower case") << "effacer" << false;
    QTest::newRow("space before") << " EFFACER" << false;
    QTest::newRow("space after") << "EFFACER " << false;
    QTest::newRow("cyrillic") << QString::fromUtf8("ЕФФАСЕР") << false;
    QTest::newRow("empty") << "" << false;
  }
  void confirmation_word() {
    QFETCH(QString, typed);
    QFETCH(bool, enabled);
    const Palette colors;
    LocalDataEraseConfirmDialog dialog(registry::get_account_by_id(IMAP_ID).value(), colors);
    auto* erase = dialog.findChild<QPushButton*>(QStringLiteral("destructive_button"));
    QCOMPARE(erase->text(), QStringLiteral("Effacer les données locales"));
    // Checked before any text is set. The "empty" row depends on it, since setting an unchanged
    // text emits no textChanged and the button keeps its first state.
    QVERIFY(!erase->isEnabled());
    // Enter activates the default button, so pressing it by habit cancels instead of erasing.
    QVERIFY(dialog.findChild<QPushButton*>(QStringLiteral("cancel_button"))->isDefault());
    dialog.findChild<QLineEdit*>()->setText(typed);
    QCOMPARE(erase->isEnabled(), enabled);
  }

  void confirmation_line_in_the_body_size_of_the_account_dialogs() {
    LocalDataEraseConfirmDialog dialog(registry::get_account_by_id(IMAP_ID).value(), Palette{});
    // Stays null if no label begins with the sentence. The check after the loop then stops the
    // test before the pointer is used.
    QLabel* line = nullptr;
    for (QLabel* label : dialog.findChildren<QLabel*>())
      if (label->text().startsWith(QStringLiteral("Pour confirmer l'effacement définitif"))) line = label;
    QVERIFY(line);
    QCOMPARE(line->font().pointSize(), 11);
  }

  void confirmation_word_with_a_new_line_stays_refused() {
    // Asks the token check directly, without a dialog. A trailing line break counts as part of the
    // word, as the spaces do in the rows above.
    QVERIFY(!local_data::local_data_erase_confirm_token_valid(QStringLiteral("EFFACER\n")));
  }

  void review_summary() {
    const mail_accounts_registry::MailAccount entry = registry::get_account_by_id(IMAP_ID).value();
    const QString expected = QStringLiteral(
        "Compte :\n"
        "  Cabinet principal\n"
        "  avocat@example.test\n"
        "  %1\n"
        "\n"
        "Enregistrements locaux concernés :\n"
        "  • Pièces à ranger : 1\n"
        "  • Pièces déjà rangées (index local) : 2\n"
        "  • Pièces ignorées : 3\n"
        "  • Erreurs ou autres états locaux : 4\n"
        "  • Total : 10\n"
        "\n"
        "  (5 entrée(s) ambiguë(s) seront conservées)\n"
        "\n"
        "Cette action effacera uniquement les données locales de suivi de ce compte. Elle ne supprimera aucun mail, "
        "aucune pièce jointe de la boîte, aucun document déjà rangé et aucun identifiant de connexion.\n"
        "\n"
        "Les pièces encore présentes dans la boîte mail pourront être détectées à nouveau lors d'une prochaine "
        "actualisation.")
                                 .arg(registry::provider_display_name("imap", "generic"));
    // Different values, so that two swapped fields would show. The total is 1 + 2 + 3 + 4 = 10;
    // the 5 ambiguous entries are outside it because they are kept.
    LocalDataCounts counts{.pending = 1, .pending_errors = 4, .ranged = 2, .ignored = 3, .ambiguous_kept = 5};
    QCOMPARE(format_local_data_erase_summary_v0(entry, counts), expected);
    // With no ambiguous entry, the line about them disappears instead of announcing zero.
    counts.ambiguous_kept = 0;
    QVERIFY(!format_local_data_erase_summary_v0(entry, counts).contains("ambiguë"));
  }
};

QTEST_MAIN(TestAccountsTabRemoval)
#include "test_accounts_tab_removal.moc"
