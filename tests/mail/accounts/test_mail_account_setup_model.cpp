// The account setup model: presets and defaults, connection paths, drafts, texts, the checks
// of what the user typed, password normalisation and the per-provider error texts.

#include "account_entries.h"
#include "mail/accounts/mail_account_setup_model.h"
#include "mail/accounts/mail_provider_guidance_model_v1.h"

#include <QTest>

#include <boost/json/parse.hpp>

using namespace mail_account_setup_model;
namespace catalogue = mail_provider_guidance_model_v1;

namespace {

// A missing key comes back as the visible marker "<absent>", so it can't be mistaken for a key
// that holds an empty string, and a failed comparison shows which case occurred. A value that is
// present but not a string makes as_string() throw.
QString text(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (!value) return QStringLiteral("<absent>");
  const auto& string = value->as_string();
  return QString::fromUtf8(string.data(), static_cast<qsizetype>(string.size()));
}

// Searches the catalogue's choices by choice_id and returns a copy, so the result doesn't depend
// on the list walked here. An unknown id ends the whole test program through qFatal, which is why
// nothing is returned after the loop.
boost::json::value choice_of(const QString& choice_id) {
  for (const auto& choice : catalogue::catalog_choices_from_specs_v1()) {
    if (text(choice.as_object(), "choice_id") == choice_id) return choice;
  }
  qFatal("no choice %s", qPrintable(choice_id));
}

// Dereferences the looked-up pointer without a check, so the id must be one that has a catalogue
// row. Use it only with ids written in the tests, not with made-up ones such as "acme".
const catalogue::GuidedMailProviderSpecV1& row(const QString& id) { return *catalogue::spec_by_choice_id(id); }

// Takes the wording for the system the tests run on, so the expected texts built with it hold on
// each platform. The literal words per system are pinned separately in password_store_wordings().
QString store() { return password_store_wording(current_host_system()).store; }

}  // namespace

class TestMailAccountSetupModel : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void offered_choices_are_the_catalogue_list() {
    QCOMPARE(MAIL_PROVIDER_CHOICES(), catalogue::windows_ordered_commercial_choices_v1());
    // The equality above would still hold if both lists gained or lost an entry together. The
    // fixed count makes such a change show up here, so this number has to be updated with the
    // catalogue.
    QCOMPARE(int(MAIL_PROVIDER_CHOICES().size()), 14);
  }

  // Every offered choice has a connection path, and exactly one of the IMAP-like ones, Microsoft or Gmail.
  void every_offered_choice_has_one_path() {
    for (const auto& choice : MAIL_PROVIDER_CHOICES()) {
      // Each predicate returns a bool that counts as 0 or 1. A sum of 0 means an offered choice
      // that no path accepts, and 2 or more means that two paths claim the same choice.
      const int paths = is_imap_account_connectable_v1(choice) + is_proton_account_connectable_v1(choice) +
                        is_yahoo_account_connectable_v1(choice) + is_icloud_account_connectable_v1(choice) +
                        is_infomaniak_account_connectable_v1(choice) +
                        is_mailbox_password_guided_connectable_v1(choice) + is_microsoft_account_connectable_v1(choice) +
                        is_gmail_account_connectable_v1(choice);
      QVERIFY2(paths == 1, qPrintable(text(choice.as_object(), "choice_id")));
    }
  }

  // Qt Test pairs this slot with connection_paths() through the _data suffix and runs that slot
  // once per row. The column names must match the QFETCH names there.
  void connection_paths_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("imap");
    QTest::addColumn<bool>("mailbox");
    QTest::newRow("hidden sfr row") << R"({"choice_id":"sfr","provider":"imap","provider_preset":"sfr"})" << false
                                    << false;
    // The id alone does not open the mailbox path: with provider "imap" the choice is refused,
    // while the next row, with the same id and provider "free", is accepted.
    QTest::newRow("free id with provider imap") << R"({"choice_id":"free","provider":"imap"})" << false << false;
    QTest::newRow("free") << R"({"choice_id":"free","provider":"free"})" << false << true;
    // Both the id and the provider are compared after trimming and without regard to case, so "
    // ORANGE " with "Orange" still matches.
    QTest::newRow("capitals and blanks") << R"({"choice_id":" ORANGE ","provider":"Orange"})" << false << true;
    // No choice_id is given here: the IMAP path is decided from the provider and its preset.
    QTest::newRow("ionos preset") << R"({"provider":" IMAP ","provider_preset":"IONOS"})" << true << false;
    QTest::newRow("generic preset") << R"({"provider":"imap","provider_preset":"generic"})" << true << false;
    // A preset that belongs to a mailbox provider doesn't make a plain IMAP choice connectable,
    // whereas "ionos" and "generic" do.
    QTest::newRow("other preset") << R"({"provider":"imap","provider_preset":"orange"})" << false << false;
    // JSON that is not an object, here an array and then null, must give false from the predicates
    // instead of an exception.
    QTest::newRow("not a map") << R"(["imap","ionos"])" << false << false;
    QTest::newRow("null") << "null" << false << false;
  }
  void connection_paths() {
    QFETCH(QString, choice);
    QFETCH(bool, imap);
    QFETCH(bool, mailbox);
    // The parser throws on malformed text, so each row has to be valid JSON even when it describes
    // a choice to refuse.
    const boost::json::value value = boost::json::parse(choice.toStdString());
    QCOMPARE(is_imap_account_connectable_v1(value), imap);
    QCOMPARE(is_mailbox_password_guided_connectable_v1(value), mailbox);
    // None of the rows is a Gmail choice, so this answer is the same for all of them and needs no
    // column.
    QCOMPARE(is_gmail_account_connectable_v1(value), false);
  }

  void preset_defaults() {
    // The preset is trimmed and lower-cased before the lookup, so " ORANGE " finds the "orange"
    // row.
    const boost::json::object orange = imap_preset_defaults(" ORANGE ");
    QCOMPARE(text(orange, "imap_host"), row("orange").imap_host);
    QCOMPARE(orange.at("imap_port").as_int64(), 993);
    QCOMPARE(orange.at("imap_ssl").as_bool(), true);
    // An empty preset, an unknown one and "microsoft" all fall back to the generic defaults
    // instead of failing.
    for (const QString preset : {"generic", "microsoft", "", "nothing"}) {
      QCOMPARE(imap_preset_defaults(preset), IMAP_GENERIC_DEFAULTS());
    }
    // The generic defaults leave the key out altogether instead of holding an empty host. Code
    // that reads them must allow for its absence; a draft made from them ends up with an empty
    // host.
    QVERIFY(!IMAP_GENERIC_DEFAULTS().contains("imap_host"));
    QCOMPARE(imap_preset_defaults("Yahoo"), yahoo_imap_defaults());
    // Hosts are compared with the catalogue row and not with a literal, so a changed server name
    // needs an edit in the catalogue only. What is checked is that the defaults follow that row.
    QCOMPARE(text(yahoo_imap_defaults(), "imap_host"), row("yahoo").imap_host);
    QCOMPARE(text(icloud_imap_defaults(), "imap_host"), row("icloud").imap_host);
    QCOMPARE(text(infomaniak_imap_defaults(), "imap_host"), row("infomaniak").imap_host);
    QCOMPARE(text(IONOS_IMAP_PRESET(), "imap_host"), row("ionos").imap_host);
    // The Bridge runs on the user's own machine, hence the loopback address, a port other than 993
    // and no SSL. Boost.JSON compares objects without regard to key order.
    QCOMPARE(proton_bridge_defaults(), boost::json::parse(R"({"imap_host":"127.0.0.1","imap_port":1143,"imap_ssl":false})"));
    QCOMPARE(mailbox_provider_imap_defaults_v1("gandi"), row("gandi").imap_defaults());
    QCOMPARE(mailbox_provider_imap_defaults_v1("acme"), IMAP_GENERIC_DEFAULTS());
    // "gmail" is a real catalogue choice, unlike "acme", yet it also gets the generic defaults
    // because it is not a mailbox password provider.
    QCOMPARE(mailbox_provider_imap_defaults_v1("gmail"), IMAP_GENERIC_DEFAULTS());
  }

  void preset_display_names_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("expected");
    // An empty preset gives "IMAP" even when a fallback is supplied. The fallback counts only for
    // a preset that is filled in but unknown.
    QTest::newRow("empty ignores the fallback") << "" << "Autre" << "IMAP";
    QTest::newRow("table, capitals and blanks") << " BBOX " << "" << "Bouygues / Bbox";
    QTest::newRow("generic") << "generic" << "Autre" << "IMAP";
    QTest::newRow("unknown without fallback") << "acme" << "" << "Acme";
    // Without a fallback the unknown preset itself becomes the name: the first letter is put in
    // capitals and the rest in lower case, so "ACME mail" gives "Acme mail" and not "Acme Mail".
    QTest::newRow("unknown in capitals") << "ACME mail" << "" << "Acme mail";
    QTest::newRow("unknown with fallback") << "acme" << "Autre" << "Autre";
  }
  void preset_display_names() {
    QFETCH(QString, preset);
    QFETCH(QString, fallback);
    QFETCH(QString, expected);
    QCOMPARE(preset_display_name(preset, fallback), expected);
  }

  void addresses_and_user_names() {
    // With the flag set, the user name follows the address, trimmed and lower-cased, and the flag
    // comes back true.
    QCOMPARE(sync_imap_username_from_email("  Jean.Dupont@Exemple.FR ", true),
             std::pair(QStringLiteral("jean.dupont@exemple.fr"), true));
    // With the flag off, the address is not copied: the result is an empty name together with
    // false, so a caller must look at the flag before it uses the name.
    QCOMPARE(sync_imap_username_from_email("Jean@Exemple.fr", false), std::pair(QString(), false));
    // iCloud logs in with the part before the at sign, in lower case. Text without an at sign is
    // kept whole, as the next check shows.
    QCOMPARE(icloud_imap_username_v1(" Marie.Curie@ICLOUD.com"), QStringLiteral("marie.curie"));
    QCOMPARE(icloud_imap_username_v1("Sans-Arobase"), QStringLiteral("sans-arobase"));
    QCOMPARE(normalize_setup_email(QString()), QString());
    const ReconnectAccountContext context{.account_id = "imap:a@b.fr", .account_scope = "imap:a@b.fr",
                                          .provider = "imap", .email = "a@b.fr"};
    // The typed address is normalised before the comparison, so blanks and capitals don't matter,
    // but another domain (b.com instead of b.fr) is a different account.
    QVERIFY(reconnect_email_matches_context(context, " A@B.FR "));
    QVERIFY(!reconnect_email_matches_context(context, "a@b.com"));
  }

  void reconnect_context_from_a_registry_entry() {
    // This entry has no account_id, scope, user name or SSL flag and an unreadable port, so the
    // checks below cover both the trimming of what is present and the value derived for each gap.
    const auto context = ReconnectAccountContext::from_account(account_entries::account_of(
        R"({"provider":" IMAP ","email":" Avocat@Cabinet.FR","imap_port":"abc","provider_preset":" IONOS ",
            "display_name":" Cabinet ","imap_host":" imap.exemple.fr "})"));
    // A failed QVERIFY leaves the slot at once, so the dereferences below are not reached with an
    // empty context.
    QVERIFY(context);
    QCOMPARE(context->account_id, QStringLiteral("imap:avocat@cabinet.fr"));
    QCOMPARE(context->account_scope, QStringLiteral("imap:avocat@cabinet.fr"));
    QCOMPARE(context->provider, QStringLiteral("imap"));
    QCOMPARE(context->email, QStringLiteral("avocat@cabinet.fr"));
    QCOMPARE(context->username, QStringLiteral("avocat@cabinet.fr"));
    QCOMPARE(context->provider_preset, QStringLiteral("ionos"));
    QCOMPARE(context->display_name, QStringLiteral("Cabinet"));
    QCOMPARE(context->imap_host, QStringLiteral("imap.exemple.fr"));
    // "abc" is not a number, so the standard IMAPS port 993 is used and the entry is still
    // accepted.
    QCOMPARE(context->imap_port, 993);
    QCOMPARE(context->imap_ssl, true);

    // The second entry carries its own values, which must win over the derived ones: the id and
    // login are only trimmed, and port 143 is kept.
    const auto stored = ReconnectAccountContext::from_account(account_entries::account_of(
        R"({"account_id":" imap:a@b.fr ","account_scope":"imap|a@b.fr","provider":"imap","email":"a@b.fr",
            "username":" login ","imap_port":143,"imap_ssl":null})"));
    QVERIFY(stored);
    QCOMPARE(stored->account_id, QStringLiteral("imap:a@b.fr"));
    QCOMPARE(stored->account_scope, QStringLiteral("imap:a@b.fr"));  // the scope is the id
    QCOMPARE(stored->username, QStringLiteral("login"));
    QCOMPARE(stored->imap_port, 143);
    // An explicit null reads as false, whereas the first entry, where the key is absent, gets
    // true. Null and absent are therefore not interchangeable in a stored entry.
    QCOMPARE(stored->imap_ssl, false);
    // Port 0 is numeric but unusable, so it is replaced by 993 just like text that cannot be read.
    QCOMPARE(ReconnectAccountContext::from_account(account_entries::account_of(R"({"provider":"imap","email":"a@b.fr","imap_port":0})"))
                 ->imap_port,
             993);

    // A context needs both a provider and an address with an at sign. If either is missing the
    // result is empty, and no partial context is returned.
    for (const char* refused : {R"({"provider":"imap"})", R"({"provider":"imap","email":"sans-arobase"})",
                                R"({"email":"a@b.fr"})"}) {
      QVERIFY2(!ReconnectAccountContext::from_account(account_entries::account_of(refused)), refused);
    }
  }

  void imap_draft_from_typed_fields() {
    const boost::json::value ionos = choice_of("ionos");
    // Only the address is usable here: the port "x" and the invalid QVariant for SSL count as not
    // given, and the host, port and SSL come from the preset. Designated initialisers must keep
    // the declaration order of the fields; those left out keep their defaults.
    const ImapAccountDraft draft = build_imap_account_draft(
        ionos, {.email = " Cabinet@Exemple.FR ", .imap_port = QStringLiteral("x"), .imap_ssl = QVariant()});
    QCOMPARE(draft.provider, QStringLiteral("imap"));
    QCOMPARE(draft.provider_preset, QStringLiteral("ionos"));
    QCOMPARE(draft.email, QStringLiteral("cabinet@exemple.fr"));
    QCOMPARE(draft.username, QStringLiteral("cabinet@exemple.fr"));
    QCOMPARE(draft.display_name, QStringLiteral("IONOS"));
    QCOMPARE(draft.imap_host, row("ionos").imap_host);
    QCOMPARE(draft.imap_port, 993);
    QCOMPARE(draft.imap_ssl, true);
    QCOMPARE(draft.auth_method, QStringLiteral("imap_password"));

    // Here the typed values win over the preset. The port arrives as text with blanks around it
    // and still reads as 143.
    const ImapAccountDraft typed = build_imap_account_draft(
        choice_of("imap_generic"), {.email = "a@b.fr", .username = "   ", .display_name = " Cabinet ",
                                    .imap_host = " mail.b.fr ", .imap_port = QStringLiteral(" 143 "), .imap_ssl = false});
    QCOMPARE(typed.username, QString());  // a field of blanks is not replaced by the address
    QCOMPARE(typed.display_name, QStringLiteral("Cabinet"));
    QCOMPARE(typed.imap_host, QStringLiteral("mail.b.fr"));
    QCOMPARE(typed.imap_port, 143);
    QCOMPARE(typed.imap_ssl, false);
    // The generic preset has no server of its own, so the host stays empty until the user types
    // one; validate_imap_server_settings() refuses an empty host.
    QCOMPARE(build_imap_account_draft(choice_of("imap_generic"), {.email = "a@b.fr"}).imap_host, QString());
    QCOMPARE(build_imap_account_draft(choice_of("imap_generic"), {}).display_name, QStringLiteral("IMAP"));
  }

  void proton_draft() {
    // With nothing typed, the draft is filled from the Bridge defaults. The preset stays empty,
    // unlike in the drafts for the providers with a fixed server, where it repeats the provider.
    const ImapAccountDraft empty = build_proton_account_draft(choice_of("proton"), {});
    QCOMPARE(empty.provider, QStringLiteral("proton"));
    QCOMPARE(empty.provider_preset, QString());
    QCOMPARE(empty.imap_host, QStringLiteral("127.0.0.1"));
    QCOMPARE(empty.imap_port, 1143);
    QCOMPARE(empty.imap_ssl, false);
    QCOMPARE(empty.display_name, QStringLiteral("Proton"));
    QCOMPARE(empty.auth_method, QStringLiteral("proton_bridge"));
    // An unreadable port falls back to the Bridge's 1143 and not to the usual 993, while a typed
    // SSL choice replaces the default of false.
    const ImapAccountDraft typed =
        build_proton_account_draft(choice_of("proton"), {.email = "a@proton.me", .imap_port = "abc", .imap_ssl = true});
    QCOMPARE(typed.imap_port, 1143);
    QCOMPARE(typed.imap_ssl, true);
    QCOMPARE(typed.username, QStringLiteral("a@proton.me"));
  }

  void fixed_server_drafts_data() {
    QTest::addColumn<QString>("builder");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("expected_username");
    QTest::addColumn<QString>("display_name");
    QTest::addColumn<QString>("auth_method");
    QTest::newRow("yahoo") << "yahoo" << "A@Yahoo.fr" << "" << "yahoo" << "a@yahoo.fr" << "Yahoo Mail"
                           << "imap_app_password";
    QTest::newRow("icloud local part") << "icloud" << "Marie@iCloud.com" << "  " << "icloud" << "marie"
                                       << "iCloud Mail" << "imap_app_password";
    // A name that was really typed is only trimmed. The full address is kept and not cut down to
    // its local part.
    QTest::newRow("icloud typed") << "icloud" << "marie@icloud.com" << " marie@icloud.com " << "icloud"
                                  << "marie@icloud.com" << "iCloud Mail" << "imap_app_password";
    QTest::newRow("infomaniak") << "infomaniak" << "a@ik.me" << "" << "infomaniak" << "a@ik.me" << "Infomaniak Mail"
                                << "imap_device_password";
    QTest::newRow("orange") << "orange" << "a@orange.fr" << "" << "orange" << "a@orange.fr" << "Orange Mail"
                            << "imap_dedicated_password";
    QTest::newRow("free") << "free" << "a@free.fr" << "" << "free" << "a@free.fr" << "Free Mail" << "imap_password";
  }
  void fixed_server_drafts() {
    QFETCH(QString, builder);
    QFETCH(QString, email);
    QFETCH(QString, username);
    QFETCH(QString, provider);
    QFETCH(QString, expected_username);
    QFETCH(QString, display_name);
    QFETCH(QString, auth_method);
    // The host, port and SSL values are wrong on purpose. These builders must take all three from
    // the provider's own defaults, so any that leaked through would fail the last three checks.
    const DraftFields fields{.email = email, .username = username, .imap_host = "ignored.example.com",
                             .imap_port = 143, .imap_ssl = false};
    const boost::json::value choice = choice_of(builder);
    // Builders without a function of their own, here orange and free, go through the shared
    // mailbox builder, which finds the provider in the choice.
    const ImapAccountDraft draft = builder == "yahoo"        ? build_yahoo_account_draft(choice, fields)
                                   : builder == "icloud"     ? build_icloud_account_draft(choice, fields)
                                   : builder == "infomaniak" ? build_infomaniak_account_draft(choice, fields)
                                                             : build_mailbox_provider_account_draft(choice, fields);
    QCOMPARE(draft.provider, provider);
    QCOMPARE(draft.provider_preset, provider);
    QCOMPARE(draft.username, expected_username);
    QCOMPARE(draft.display_name, display_name);
    QCOMPARE(draft.auth_method, auth_method);
    QCOMPARE(draft.imap_host, row(builder).imap_host);
    QCOMPARE(draft.imap_port, 993);
    QCOMPARE(draft.imap_ssl, true);
  }

  void mailbox_draft_without_catalogue_row() {
    const ImapAccountDraft draft =
        build_mailbox_provider_account_draft(boost::json::parse(R"({"provider":" ACME "})"), {.email = "a@acme.fr"});
    QCOMPARE(draft.provider, QStringLiteral("acme"));
    QCOMPARE(draft.display_name, QStringLiteral("Acme"));
    QCOMPARE(draft.imap_host, QString());
    QCOMPARE(draft.imap_port, 993);
    // nullptr becomes a JSON null choice. The builder must answer with an empty provider instead
    // of throwing.
    QCOMPARE(build_mailbox_provider_account_draft(nullptr, {}).provider, QString());
  }

  void setup_request() {
    const MailAccountSetupRequest request = build_setup_request(choice_of("ionos"), " X@Exemple.fr ");
    QCOMPARE(request.provider, QStringLiteral("imap"));
    QCOMPARE(request.provider_preset, QStringLiteral("ionos"));
    QCOMPARE(request.email, QStringLiteral("x@exemple.fr"));
    // The request says "imap_keychain" where the draft for the same choice says "imap_password".
    // The two values are not interchangeable, for example when a label is looked up by
    // auth_method_display().
    QCOMPARE(request.auth_method, QStringLiteral("imap_keychain"));
    QCOMPARE(request.display_name, QStringLiteral("IONOS"));
    QCOMPARE(build_setup_request(choice_of("gmail")).email, QString());
  }

  void auth_method_labels_data() {
    QTest::addColumn<QString>("auth_method");
    QTest::addColumn<QString>("expected");
    QTest::newRow("google, trimmed") << " oauth_google " << "Connexion sécurisée Google OAuth";
    // The method is trimmed but its case is not changed, so capitals miss the table and get the
    // general text. Most other lookups in this class ignore case.
    QTest::newRow("not lower-cased") << "OAUTH_GOOGLE" << "Connexion à configurer";
    QTest::newRow("microsoft") << "oauth_microsoft" << "Connexion sécurisée Microsoft OAuth";
    QTest::newRow("app password") << "imap_app_password" << "Connexion IMAP (mot de passe d'application)";
    QTest::newRow("bridge") << "proton_bridge" << "Proton Bridge installé localement";
    QTest::newRow("keychain") << "imap_keychain" << "Connexion IMAP sécurisée";
    // The Infomaniak draft uses this method, but the table has no label for it, so it gets the
    // same general text as an unknown value.
    QTest::newRow("device password") << "imap_device_password" << "Connexion à configurer";
  }
  void auth_method_labels() {
    QFETCH(QString, auth_method);
    QFETCH(QString, expected);
    QCOMPARE(auth_method_display(auth_method), expected);
  }

  void password_store_wordings() {
    // The system is passed as an argument, so the words for all three can be checked on any
    // machine. Only Windows has its own phrase for this computer; macOS and Linux share one.
    QCOMPARE(password_store_wording(HostSystem::windows).store, QStringLiteral("le Gestionnaire d'identification Windows"));
    QCOMPARE(password_store_wording(HostSystem::windows).this_computer, QStringLiteral("sur ce PC Windows"));
    QCOMPARE(password_store_wording(HostSystem::macos).store, QStringLiteral("le Trousseau macOS"));
    QCOMPARE(password_store_wording(HostSystem::macos).this_computer, QStringLiteral("sur cet ordinateur"));
    QCOMPARE(password_store_wording(HostSystem::linux_desktop).store, QStringLiteral("le trousseau de clés du système"));
    QCOMPARE(password_store_wording(HostSystem::linux_desktop).this_computer, QStringLiteral("sur cet ordinateur"));
  }

  void texts_name_this_system_password_store() {
    QCOMPARE(secret_storage_display(" oauth_pkce "),
             QStringLiteral("Aucun mot de passe enregistré dans les fichiers locaux de Zorva."));
    // The password store in the expected text comes from store(), because the function under test
    // picks the wording for the running system by itself.
    QCOMPARE(secret_storage_display("proton_bridge"),
             "Le mot de passe Bridge est enregistré dans " + store() + " ; jamais dans mail_accounts_state.json.");
    QCOMPARE(secret_storage_display("imap_keychain"),
             "Lors de la connexion IMAP, le mot de passe sera enregistré dans " + store() + ".");
    QCOMPARE(provider_step3_text(choice_of("gmail")),
             QStringLiteral("Connexion sécurisée avec Google OAuth.\nZorva ne vous demandera jamais votre mot de passe "
                            "Gmail."));
    // section('\n', 1) drops the first line and compares all that follows, so the heading of the
    // Proton text is not checked here.
    QCOMPARE(provider_step3_text(choice_of("proton")).section('\n', 1),
             "Zorva se connecte uniquement au Bridge installé " +
                 password_store_wording(current_host_system()).this_computer +
                 ". Elle ne se connecte pas directement aux serveurs Proton.");
    QCOMPARE(provider_step3_text(choice_of("orange")),
             "Connexion IMAP sécurisée.\nLe mot de passe sera stocké ultérieurement dans " + store() +
                 " et jamais dans mail_accounts_state.json.");
    // A null choice still gets a text, the general IMAP one. Only its heading is compared.
    QCOMPARE(provider_step3_text(nullptr).section('\n', 0, 0), QStringLiteral("Connexion IMAP sécurisée."));
  }

  void email_syntax_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "jean@exemple.fr" << true;
    QTest::newRow("blanks around and capitals") << "  Jean@Exemple.FR  " << true;
    QTest::newRow("blank inside") << "jean dupont@exemple.fr" << false;
    // Only the space character is refused inside an address; a tab passes. The row records the
    // present behaviour, so a stricter check would have to change it.
    QTest::newRow("tab inside passes") << "jean\tdupont@exemple.fr" << true;
    QTest::newRow("no dot after the at sign") << "jean@localhost" << false;
    // A second at sign is accepted as long as the domain has a dot. This is a light check of
    // typing, not a full parse of the address.
    QTest::newRow("two at signs, dot in the last part") << "jean@cabinet@exemple.fr" << true;
    QTest::newRow("no at sign") << "jean.exemple.fr" << false;
    QTest::newRow("empty local part") << "@exemple.fr" << false;
    QTest::newRow("empty domain") << "jean@" << false;
    QTest::newRow("empty") << "" << false;
  }
  void email_syntax() {
    QFETCH(QString, email);
    QFETCH(bool, valid);
    QCOMPARE(validate_email_syntax(email), valid);
  }

  void server_settings_checks_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QVariant>("port");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("require_password");
    QTest::addColumn<QString>("expected");
    // The example address comes from the catalogue, so the expected message follows it if it
    // changes.
    const QString address = "Saisissez une adresse mail valide (ex. " + catalogue::setup_example_email() + ").";
    const QString port = "Le port IMAP doit être un nombre entre 1 et 65535.";
    // Checks run in the order address, user name, server, port, password, and the first failure
    // gives the message. This row has a bad address and an empty server, and only the address is
    // reported.
    QTest::newRow("address before an empty server") << "pas-une-adresse" << "u" << "" << QVariant(993) << "" << false
                                                    << address;
    QTest::newRow("user name of blanks") << "a@b.fr" << "  " << "" << QVariant(993) << "" << false
                                         << "L'identifiant de connexion est requis.";
    // Both the server and the port are wrong here; the server is named because it is checked
    // first. A server of blanks counts as empty.
    QTest::newRow("server before port") << "a@b.fr" << "u" << " " << QVariant(0) << "" << false
                                        << "Le serveur IMAP est requis.";
    // The limits are inclusive: 1 and 65535 pass, while 0 and 65536 are refused.
    QTest::newRow("port 0") << "a@b.fr" << "u" << "h" << QVariant(0) << "" << false << port;
    QTest::newRow("port 1") << "a@b.fr" << "u" << "h" << QVariant(1) << "" << false << "";
    QTest::newRow("port 65535") << "a@b.fr" << "u" << "h" << QVariant(65535) << "" << false << "";
    QTest::newRow("port 65536") << "a@b.fr" << "u" << "h" << QVariant(65536) << "" << false << port;
    QTest::newRow("port as text") << "a@b.fr" << "u" << "h" << QVariant(" 993 ") << "" << false << "";
    QTest::newRow("port not a number") << "a@b.fr" << "u" << "h" << QVariant("abc") << "" << false << port;
    // An absent port is an error here, whereas the draft builders replace it with a default.
    // Validating the raw field and validating a finished draft can therefore give different
    // answers.
    QTest::newRow("port absent") << "a@b.fr" << "u" << "h" << QVariant() << "" << false << port;
    QTest::newRow("port before password") << "a@b.fr" << "u" << "h" << QVariant(-1) << "" << true << port;
    QTest::newRow("password required, empty") << "a@b.fr" << "u" << "h" << QVariant(993) << "" << true
                                              << "Le mot de passe est requis.";
    // The password is not trimmed before the test for emptiness, so a single blank counts as a
    // password, unlike the user name and the server.
    QTest::newRow("password of one blank") << "a@b.fr" << "u" << "h" << QVariant(993) << " " << true << "";
    QTest::newRow("password not required") << "a@b.fr" << "u" << "h" << QVariant(993) << "" << false << "";
  }
  void server_settings_checks() {
    QFETCH(QString, email);
    QFETCH(QString, username);
    QFETCH(QString, host);
    QFETCH(QVariant, port);
    QFETCH(QString, password);
    QFETCH(bool, require_password);
    QFETCH(QString, expected);
    const SetupCheckResult result = validate_imap_server_settings(
        email, username, host, port, {.password = password, .require_password = require_password});
    QCOMPARE(result.message, expected);
    // An empty message and ok must go together, so each row needs only the expected text.
    QCOMPARE(result.ok, expected.isEmpty());
  }

  void password_normalisation_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    // Blanks and hyphens are only separators in an iCloud app password: four groups of four
    // letters, however they are spaced, become 16 letters in a row.
    QTest::newRow("icloud groups") << "icloud" << "abcd-efgh ijkl - mnop" << "abcdefghijklmnop";
    // Blanks, the tab and the hyphen go, but the capital, the underscore, the digit and the
    // accented letter stay. A mistyped character is left in place for the server to refuse.
    QTest::newRow("icloud keeps other characters") << "icloud" << " Ab_1é-x\ty " << "Ab_1éxy";
    // Yahoo passwords lose white space of any kind, including the tab and the final line break,
    // but a hyphen is kept as part of the password.
    QTest::newRow("yahoo keeps hyphens") << "yahoo" << "abcd efgh-ijkl\tmnop\n" << "abcdefgh-ijklmnop";
    // Infomaniak and mailbox passwords may contain blanks of their own, so only the two ends are
    // trimmed. Removing inner blanks would change a valid password.
    QTest::newRow("infomaniak keeps inner blanks") << "infomaniak" << "  ab cd\t" << "ab cd";
    QTest::newRow("mailbox keeps inner blanks") << "mailbox" << " p@ss wo-rd \n" << "p@ss wo-rd";
    // A null QString must give an empty password; QCOMPARE treats null and empty strings as equal.
    QTest::newRow("absent") << "yahoo" << QString() << "";
  }
  void password_normalisation() {
    QFETCH(QString, provider);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    const QString normalized = provider == "icloud"       ? normalize_icloud_app_password(typed)
                               : provider == "yahoo"      ? normalize_yahoo_app_password(typed)
                               : provider == "infomaniak" ? normalize_infomaniak_device_password(typed)
                                                          : normalize_mailbox_provider_password_v1(typed);
    QCOMPARE(normalized, expected);
  }

  void icloud_addresses() {
    for (const QString& domain : row("icloud").common_domains) {
      QVERIFY(is_icloud_mail_address_v1(" Marie@" + domain.toUpper() + " "));
    }
    // The loop above would pass without checking anything if the domain list were empty. The fixed
    // count rules that out.
    QCOMPARE(int(row("icloud").common_domains.size()), 3);
    QVERIFY(!is_icloud_mail_address_v1("marie@exemple.fr"));
    // A bare domain has no at sign and no local part, so it is refused even though the domain
    // itself is on the list.
    QVERIFY(!is_icloud_mail_address_v1(row("icloud").common_domains.first()));
  }

  void mailbox_provider_addresses_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("allowed");
    // value(0) gives an empty string when the list is empty, where first() would not be valid. The
    // rows that expect true would then fail on an address without a domain.
    const QString free_domain = row("free").common_domains.value(0);
    // Gandi and OVH host mail for customers' own domains, so any address with valid syntax is
    // allowed. The other providers are held to their own list of domains.
    QTest::newRow("gandi, any domain") << "gandi" << "avocat@cabinet-martin.fr" << true;
    QTest::newRow("ovh, any domain") << " OVH " << "avocat@cabinet-martin.fr" << true;
    QTest::newRow("gandi, invalid address") << "gandi" << "avocat@cabinet" << false;
    QTest::newRow("free, own domain") << "free" << "Jean@" + free_domain.toUpper() << true;
    QTest::newRow("free, other domain") << "free" << "jean@cabinet-martin.fr" << false;
    // The domain is what follows the last at sign. Cutting at the first one would give "b@" plus
    // the domain, which is not on the list.
    QTest::newRow("free, own domain after a second at sign") << "free" << "a@b@" + free_domain << true;
    // One row per domain, with the domain in the row's name, so a failure shows which entry was
    // refused.
    for (const QString& domain : row("orange").common_domains) {
      QTest::addRow("orange %s", qPrintable(domain)) << "orange" << "jean@" + domain << true;
    }
    QTest::newRow("laposte, other provider's domain") << "laposte" << "jean@" + free_domain << false;
    QTest::newRow("bbox, own domain") << "bbox" << "jean@" + row("bbox").common_domains.value(0) << true;
    // SFR has a catalogue row with domains, yet even its own address is refused: a row in the
    // catalogue is not enough, the provider must be one of those this check supports.
    QTest::newRow("provider outside the six") << "sfr" << "jean@" + row("sfr").common_domains.value(0) << false;
    QTest::newRow("empty provider") << "" << "jean@exemple.fr" << false;
  }
  void mailbox_provider_addresses() {
    QFETCH(QString, provider);
    QFETCH(QString, email);
    QFETCH(bool, allowed);
    QCOMPARE(mailbox_provider_email_allowed_v1(provider, email), allowed);
  }

  void ovh_offer_hosts_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("unsupported");
    const QString suffix = catalogue::ovh_mail_host_suffix();
    const QString mx_plan = catalogue::ovh_mx_plan_imap_host();
    QTest::newRow("mx plan") << mx_plan << false;
    // The host is trimmed, compared without regard to case and stripped of all its trailing dots,
    // so this still reads as the supported MX Plan server.
    QTest::newRow("mx plan, capitals and trailing dots") << " " + mx_plan.toUpper() + ".. " << false;
    QTest::newRow("email pro") << "pro1." + suffix << true;
    QTest::newRow("email pro, trailing dot") << "PRO2." + suffix + "." << true;
    // The suffix without a label in front names no particular offer, so it is not flagged.
    QTest::newRow("suffix alone") << suffix << false;
    // An "exchange" label flags the host under any domain, while a "pro" label counts only under
    // the OVH suffix, as the row "pro elsewhere" shows.
    QTest::newRow("exchange anywhere") << "mail.exchange.exemple.fr" << true;
    QTest::newRow("ex label under the suffix") << "ex." + suffix << true;
    QTest::newRow("ex label under the suffix, deeper") << "mail.ex." + suffix << true;
    // "ex." at the very start is enough under any domain. Deeper in the name, the rows test it
    // only under the OVH suffix.
    QTest::newRow("beginning with ex.") << "ex.exemple.fr" << true;
    QTest::newRow("pro elsewhere") << "pro1.exemple.fr" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("other provider") << row("gandi").imap_host << false;
  }
  void ovh_offer_hosts() {
    QFETCH(QString, host);
    QFETCH(bool, unsupported);
    QCOMPARE(looks_like_ovh_unsupported_offer_host_v1(host), unsupported);
  }

  void ovh_offer_message() {
    QCOMPARE(ovh_unsupported_offer_message_v1(),
             "Ce parcours concerne uniquement OVHcloud MX Plan (" + catalogue::ovh_mx_plan_imap_host() +
                 "). Email Pro et Exchange OVHcloud ne sont pas pris en charge ici.");
  }

  void provider_error_texts_data() {
    // This column picks the function under test. The provider column is used only by the "mailbox"
    // table; the other three functions take just the code.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    // Yahoo has no text for "duplicate", so the code falls through to the general failure message.
    // The mailbox table does have one, as the Gandi row shows.
    QTest::newRow("yahoo has no duplicate") << "yahoo" << "" << "duplicate"
                                            << "La connexion Yahoo a échoué. Réessayez plus tard.";
    // Codes are trimmed and lower-cased before the lookup, so " SSL_ERROR " finds "ssl_error".
    QTest::newRow("yahoo, capitals") << "yahoo" << "" << " SSL_ERROR "
                                     << "La connexion sécurisée avec Yahoo n'a pas pu être établie.";
    QTest::newRow("icloud two factor") << "icloud" << "" << "two_factor_required"
                                       << "L'identification à deux facteurs doit être activée sur votre compte Apple "
                                          "pour créer un mot de passe pour applications.";
    QTest::newRow("icloud unknown") << "icloud" << "" << "nope" << "La connexion iCloud a échoué. Réessayez plus tard.";
    QTest::newRow("icloud keychain") << "icloud" << "" << "keychain_error"
                                     << "Impossible d'enregistrer le mot de passe d'application dans " + store() + ".";
    QTest::newRow("infomaniak dns") << "infomaniak" << "" << "dns_error"
                                    << "Le serveur Infomaniak est introuvable (DNS). Vérifiez votre connexion Internet.";
    // An empty code gets the same general text as an unknown one, so the user is never shown a
    // blank message.
    QTest::newRow("infomaniak empty code") << "infomaniak" << "" << ""
                                           << "La connexion Infomaniak a échoué. Réessayez plus tard.";
    QTest::newRow("orange network, capitals") << "mailbox" << "orange" << "NETWORK_UNREACHABLE"
                                              << "Impossible de joindre les serveurs Orange Mail. Vérifiez votre "
                                                 "connexion Internet.";
    // The refusal text comes from the provider's catalogue row. A provider without a row gets a
    // general sentence instead, as the "acme" row below shows.
    QTest::newRow("orange authentication") << "mailbox" << " Orange " << "authentication_failed"
                                           << row("orange").authentication_error_message;
    QTest::newRow("ovh offer") << "mailbox" << "ovh" << "unsupported_ovh_offer" << ovh_unsupported_offer_message_v1();
    QTest::newRow("gandi duplicate") << "mailbox" << "gandi" << "duplicate" << "Ce compte Gandi Mail est déjà configuré.";
    QTest::newRow("mailbox keychain") << "mailbox" << "free" << "keychain_error"
                                      << "Impossible d'enregistrer le mot de passe dans " + store() + ".";
    QTest::newRow("no catalogue row, authentication") << "mailbox" << "acme" << "authentication_failed"
                                                      << "Authentification refusée. Vérifiez le mot de passe de la "
                                                         "messagerie.";
    // Without a catalogue row the name in the message is made from the id, "ACME" giving "Acme",
    // as in the draft for an unknown provider.
    QTest::newRow("no catalogue row, unknown code") << "mailbox" << "ACME" << "weird"
                                                    << "La connexion Acme a échoué. Réessayez plus tard.";
    QTest::newRow("identity mismatch") << "mailbox" << "bbox" << "identity_mismatch"
                                       << "L'adresse saisie ne correspond pas au compte à reconnecter.";
  }
  void provider_error_texts() {
    QFETCH(QString, table);
    QFETCH(QString, provider);
    QFETCH(QString, code);
    QFETCH(QString, expected);
    // Any table name other than the first three ends up in the mailbox function, so a misspelt
    // name in a row would test the wrong table.
    const QString message = table == "yahoo"    ? yahoo_error_message_for_code(code)
                            : table == "icloud" ? icloud_error_message_for_code(code)
                            : table == "infomaniak" ? infomaniak_error_message_for_code(code)
                                                    : mailbox_provider_error_message_v1(provider, code);
    QCOMPARE(message, expected);
  }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. As the class
// with Q_OBJECT is defined in this .cpp, the moc output has to be included below, after the class.
QTEST_GUILESS_MAIN(TestMailAccountSetupModel)
#include "test_mail_account_setup_model.moc"
