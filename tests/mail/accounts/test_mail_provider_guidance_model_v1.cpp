// The provider catalogue: its rows and flags, the offered list and its order, the lookups,
// the choice records and the contextual authentication texts.

#include "mail/accounts/mail_provider_guidance_model_v1.h"

#include <QRegularExpression>
#include <QTest>

using namespace mail_provider_guidance_model_v1;

namespace {

// as_string() throws when the value holds another type, so a record member of the wrong type fails
// the test instead of reading as an empty text. The size is passed along, so the conversion does
// not depend on a terminator.
QString text(const boost::json::value& value) {
  const auto& string = value.as_string();
  return QString::fromUtf8(string.data(), static_cast<qsizetype>(string.size()));
}

// Gives the test functions a reference without a null check at each use. QCOMPARE and QVERIFY
// leave a function with a plain return, which does not fit one that returns a value, so a missing
// id ends the whole program through qFatal.
const GuidedMailProviderSpecV1& row(const QString& id) {
  const auto* spec = spec_by_choice_id(id);
  if (!spec) qFatal("no catalogue row %s", qPrintable(id));
  return *spec;
}

bool is_host_name(const QString& host) {
  static const QRegularExpression pattern(QStringLiteral("^([a-z0-9-]+\\.)+[a-z]{2,}$"));
  return pattern.match(host).hasMatch();
}

}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and the slot of the same name then runs once per table row, reading its columns with QFETCH;
// column names and types must therefore agree between the two.
class TestMailProviderGuidanceModel : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void offered_choices_in_section_then_table_order() {
    const boost::json::array choices = windows_ordered_commercial_choices_v1();
    // The order is part of the check, and sfr is absent because its row is not commercially
    // visible.
    const QStringList expected = {"gmail", "microsoft", "proton", "ionos", "yahoo", "orange", "free",
                                  "ovh", "icloud", "infomaniak", "laposte", "bbox", "gandi", "imap_generic"};
    QStringList ids;
    for (const auto& choice : choices) ids << text(choice.at("choice_id"));
    QCOMPARE(ids, expected);
    // Indexes 0 and 13 are the two ends of the 14 offered records, so these lines pin the first
    // and the last section.
    QCOMPARE(text(choices.at(0).at("catalog_section")), QStringLiteral("oauth_auto"));
    QCOMPARE(text(choices.at(13).at("catalog_section")), QStringLiteral("advanced"));
    // The list of specs is a separate function from the list of JSON records, and both must offer
    // the same number of providers.
    QCOMPARE(int(windows_commercial_connectable_specs_v1().size()), 14);
  }

  // The full list holds the 14 offered rows plus sfr. Index 8 is the ninth place, between free and
  // ovh, and the record itself carries the flag that tells a reader of this list not to offer it.
  void full_list_keeps_the_hidden_row_ninth() {
    const boost::json::array choices = catalog_choices_from_specs_v1();
    QCOMPARE(int(choices.size()), 15);
    QCOMPARE(text(choices.at(8).at("choice_id")), QStringLiteral("sfr"));
    QCOMPARE(choices.at(8).at("commercial_visible").as_bool(), false);
  }

  void section_titles() {
    // Comparing the sizes first keeps the loop inside both arrays, since a failed QCOMPARE leaves
    // the function. Titles are paired with sections by position, so a new section needs its title
    // at the same index.
    QCOMPARE(CATALOG_SECTION_ORDER_V1.size(), CATALOG_SECTION_TITLES_V1.size());
    for (std::size_t index = 0; index < CATALOG_SECTION_ORDER_V1.size(); ++index) {
      QCOMPARE(CATALOG_SECTION_TITLES_V1[index].first, CATALOG_SECTION_ORDER_V1[index]);
    }
    // data() is passed without a length, so this reading needs a title that ends in a null
    // character.
    QCOMPARE(QString::fromUtf8(CATALOG_SECTION_TITLES_V1[1].second.data()), QStringLiteral("Messageries guidées"));
  }

  void lookups_data() {
    QTest::addColumn<QString>("by");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("found");
    // Both lookups ignore surrounding blanks and case: " IONOS " finds ionos here, and " Orange "
    // finds orange by preset below.
    QTest::newRow("choice with blanks and capitals") << "choice" << " IONOS " << "ionos";
    QTest::newRow("choice absent") << "choice" << QString() << "";
    QTest::newRow("choice unknown") << "choice" << "aol" << "";
    // Hiding a row removes it from the offered list only; sfr can still be found by choice and by
    // preset.
    QTest::newRow("hidden row by choice") << "choice" << "SFR" << "sfr";
    // Some records, proton's for one, have an empty preset. An empty or blank argument must still
    // find nothing, rather than the first row without a preset.
    QTest::newRow("preset empty") << "preset" << "" << "";
    QTest::newRow("preset blanks") << "preset" << "   " << "";
    // The preset word need not be the choice id: "generic" leads to the row imap_generic.
    QTest::newRow("preset generic") << "preset" << "generic" << "imap_generic";
    QTest::newRow("hidden row by preset") << "preset" << "sfr" << "sfr";
    QTest::newRow("preset capitals") << "preset" << " Orange " << "orange";
    QTest::newRow("row without preset") << "preset" << "gmail" << "";
  }
  void lookups() {
    QFETCH(QString, by);
    QFETCH(QString, argument);
    QFETCH(QString, found);
    // Any word other than "choice" in the column selects the preset lookup.
    const GuidedMailProviderSpecV1* spec = by == "choice" ? spec_by_choice_id(argument) : spec_by_preset(argument);
    // A null result is turned into an empty string, which is how the table writes "not found".
    // Comparing provider_id is enough to identify the row, because row_flags() checks that it
    // equals choice_id.
    QCOMPARE(spec ? spec->provider_id : QString(), found);
  }

  void imap_defaults_of_rows() {
    const boost::json::object gmail = row("gmail").imap_defaults();
    // A row without a server leaves the key out instead of writing an empty host, while the port
    // and the SSL flag are still given. Callers must test for the key before reading it.
    QVERIFY(!gmail.contains("imap_host"));
    QCOMPARE(gmail.at("imap_port").as_int64(), 993);
    QCOMPARE(gmail.at("imap_ssl").as_bool(), true);
    // Proton is reached through a loopback address on this machine, so its port and SSL flag
    // differ from the usual 993 with SSL.
    const boost::json::object proton = row("proton").imap_defaults();
    QCOMPARE(text(proton.at("imap_host")), QStringLiteral("127.0.0.1"));
    QCOMPARE(proton.at("imap_port").as_int64(), 1143);
    QCOMPARE(proton.at("imap_ssl").as_bool(), false);
    // A Boost.JSON object iterates in insertion order, so begin() shows that the host is written
    // first.
    QCOMPARE(proton.begin()->key(), std::string_view("imap_host"));
  }

  void choice_record_keys_and_resolved_values() {
    const boost::json::object choice = row("gmail").to_catalog_choice();
    QStringList keys;
    for (const auto& member : choice) keys << QString::fromUtf8(member.key().data(), qsizetype(member.key().size()));
    const QStringList expected = {"choice_id", "label", "subtitle", "catalog_section", "provider", "provider_preset",
                                  "auth_method", "auth_mode", "requires_email", "optional_email",
                                  "requires_app_password", "requires_device_password", "requires_dedicated_password",
                                  "allows_normal_password", "commercial_warning", "official_help_url",
                                  "password_field_label", "authentication_error_message", "status", "chain_ready",
                                  "commercial_visible", "allow_custom_domain", "requires_imap_activation",
                                  "common_domains", "help_title", "help_text", "help_steps"};
    // Comparing lists checks order as well as presence, so a key added to the record must be added
    // here at the same place. The list has no key for two-factor login, platform support or the
    // server, so those spec fields do not travel in the record.
    QCOMPARE(keys, expected);
    // The record's provider is not the row's provider_id: for ionos it is "imap", and the preset
    // tells which IMAP provider is meant.
    const boost::json::object ionos = row("ionos").to_catalog_choice();
    QCOMPARE(text(ionos.at("provider")), QStringLiteral("imap"));
    QCOMPARE(text(ionos.at("provider_preset")), QStringLiteral("ionos"));
    QCOMPARE(text(row("proton").to_catalog_choice().at("provider_preset")), QString());
  }

  void auth_methods_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("auth_method");
    QTest::addColumn<QString>("auth_mode");
    QTest::newRow("gmail") << "gmail" << "oauth_google" << "oauth_google";
    QTest::newRow("microsoft") << "microsoft" << "oauth_microsoft" << "oauth_microsoft";
    QTest::newRow("proton") << "proton" << "proton_bridge" << "proton_bridge";
    // Ionos and free have identical flags in row_flags_data() and the same auth_method, yet their
    // auth_mode differs. The mode therefore cannot be worked out from those flags alone.
    QTest::newRow("ionos") << "ionos" << "imap_keychain" << "imap_keychain";
    QTest::newRow("yahoo") << "yahoo" << "imap_app_password" << "imap_app_password";
    // The method and the mode part ways here: imap_keychain covers several modes, among them
    // manual entry, a dedicated password and the mailbox password.
    QTest::newRow("imap_generic") << "imap_generic" << "imap_keychain" << "imap_manual";
    QTest::newRow("orange") << "orange" << "imap_keychain" << "imap_dedicated_password";
    QTest::newRow("free") << "free" << "imap_keychain" << "imap_mailbox_password";
    QTest::newRow("icloud") << "icloud" << "imap_app_password" << "imap_app_password";
    QTest::newRow("infomaniak") << "infomaniak" << "imap_device_password" << "imap_device_password";
    QTest::newRow("gandi") << "gandi" << "imap_keychain" << "imap_mailbox_password";
  }
  void auth_methods() {
    QFETCH(QString, id);
    QFETCH(QString, auth_method);
    QFETCH(QString, auth_mode);
    const boost::json::object choice = row(id).to_catalog_choice();
    QCOMPARE(text(choice.at("auth_method")), auth_method);
    QCOMPARE(text(choice.at("auth_mode")), auth_mode);
  }

  // One row per provider: requires_email, optional_email, app, device, dedicated, normal
  // password, 2FA, custom domain, IMAP activation, visible, ready (T/F); the number of own
  // domains; whether it has a help page; its help step count and status.
  void row_flags_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<int>("domains");
    QTest::addColumn<bool>("help_page");
    QTest::addColumn<int>("steps");
    QTest::addColumn<QString>("status");
    const QString validated = "VALIDÉ RÉELLEMENT", to_test = "À TESTER RÉELLEMENT";
    // Read letter by letter, "FTFFFFFFFTT" means that the address is optional, the row is visible
    // and ready, and the other eight flags are off.
    QTest::newRow("gmail") << "gmail" << "FTFFFFFFFTT" << 2 << false << 0 << validated;
    QTest::newRow("microsoft") << "microsoft" << "FFFFFFFFFTT" << 4 << false << 0 << validated;
    QTest::newRow("proton") << "proton" << "TFFFFTFFFTT" << 0 << true << 0 << validated;
    QTest::newRow("ionos") << "ionos" << "TFFFFTFFFTT" << 0 << true << 0 << validated;
    QTest::newRow("yahoo") << "yahoo" << "TFTFFFFFFTT" << 4 << true << 7 << validated;
    QTest::newRow("imap_generic") << "imap_generic" << "TFFFFTFFFTT" << 0 << false << 0 << validated;
    QTest::newRow("orange") << "orange" << "TFFFTFFFTTT" << 2 << true << 5 << to_test;
    QTest::newRow("free") << "free" << "TFFFFTFFFTT" << 1 << true << 5 << to_test;
    // The last two letters are F: sfr is neither visible nor ready. It keeps its help page and its
    // four domains but has no help steps.
    QTest::newRow("sfr") << "sfr" << "TFFFFTFFFFF" << 4 << true << 0 << "NON INTÉGRABLE ACTUELLEMENT";
    // The eighth letter allows a custom domain, as it does for gandi; both rows list no domains of
    // their own.
    QTest::newRow("ovh") << "ovh" << "TFFFFTFTFTT" << 0 << true << 5 << to_test;
    // The seventh letter makes icloud the one row that requires two-factor login; yahoo also needs
    // an app password but leaves that flag off.
    QTest::newRow("icloud") << "icloud" << "TFTFFFTFFTT" << 3 << true << 7 << to_test;
    QTest::newRow("infomaniak") << "infomaniak" << "TFFTFFFFFTT" << 0 << true << 7 << to_test;
    QTest::newRow("laposte") << "laposte" << "TFFFFTFFFTT" << 1 << true << 5 << to_test;
    QTest::newRow("bbox") << "bbox" << "TFFFFTFFFTT" << 1 << true << 5 << to_test;
    QTest::newRow("gandi") << "gandi" << "TFFFFTFTFTT" << 0 << true << 5 << to_test;
  }
  void row_flags() {
    QFETCH(QString, id);
    QFETCH(QString, flags);
    QFETCH(int, domains);
    QFETCH(bool, help_page);
    QFETCH(int, steps);
    QFETCH(QString, status);
    const GuidedMailProviderSpecV1& spec = row(id);
    // The order of this list must match the order of the letters in the table, or each flag would
    // be compared with another one's letter.
    const QList<bool> actual = {spec.requires_email,         spec.optional_email,           spec.requires_app_password,
                                spec.requires_device_password, spec.requires_dedicated_password,
                                spec.allows_normal_password, spec.requires_2fa,             spec.allow_custom_domain,
                                spec.requires_imap_activation, spec.commercial_visible,     spec.chain_ready};
    QString actual_flags;
    // Joining the flags into one string lets a failure show the whole pattern at once instead of a
    // single true or false.
    for (bool flag : actual) actual_flags += flag ? 'T' : 'F';
    QCOMPARE(actual_flags, flags);
    QCOMPARE(int(spec.common_domains.size()), domains);
    QCOMPARE(!spec.official_help_url.isEmpty(), help_page);
    if (help_page) QVERIFY2(spec.official_help_url.startsWith("https://"), qPrintable(spec.official_help_url));
    QCOMPARE(int(spec.help_steps.size()), steps);
    // The guard keeps steps - 2 from becoming a negative index for rows without steps. With 5
    // steps, index 3 must send the user back to the application and index 4 must name the password
    // field as its label does.
    if (steps > 0) {
      QCOMPARE(spec.help_steps.at(steps - 2), QStringLiteral("Revenez dans Zorva."));
      QVERIFY(spec.help_steps.last().contains(spec.password_field_label));
    }
    QCOMPARE(spec.status, status);
    QCOMPARE(spec.choice_id, spec.provider_id);
    QVERIFY(spec.mac_supported && spec.windows_supported);
    for (const QString& domain : spec.common_domains) QVERIFY2(is_host_name(domain), qPrintable(domain));
  }

  // The servers left to the providers' documentation: present where the row has one, in
  // host-name form, and the same server wherever a text names it.
  void provider_servers_and_texts() {
    // Proton is in neither loop: its loopback address is not a host name for is_host_name().
    for (const QString id : {"ionos", "yahoo", "orange", "free", "sfr", "ovh", "icloud", "infomaniak", "laposte",
                             "bbox", "gandi"}) {
      QVERIFY2(is_host_name(row(id).imap_host), qPrintable(id));
      QCOMPARE(row(id).imap_port, 993);
      QVERIFY(row(id).use_ssl);
    }
    for (const QString id : {"gmail", "microsoft", "imap_generic"}) QVERIFY(row(id).imap_host.isEmpty());
    // The row, the help text and the two functions must agree on the server. The expected text is
    // built from the functions, so a server changed in one place alone fails here.
    QCOMPARE(row("ovh").imap_host, ovh_mx_plan_imap_host());
    QCOMPARE(ovh_mx_plan_imap_host(), "imap." + ovh_mail_host_suffix());
    QCOMPARE(row("ovh").help_text, QStringLiteral("Ce parcours concerne uniquement l'offre MX Plan (%1). Email Pro "
                                                  "(pro*.%2) et Exchange ne sont pas pris en charge ici.")
                                       .arg(ovh_mx_plan_imap_host(), ovh_mail_host_suffix()));
    QVERIFY(row("sfr").help_text.contains(row("sfr").imap_host + " sur le port 993"));
    QCOMPARE(row("laposte").commercial_warning,
             QStringLiteral("Les protocoles non chiffrés sont refusés. Zorva utilise %1 en SSL/TLS et lit uniquement "
                            "en lecture seule.")
                 .arg(row("laposte").imap_host));
    // first() needs a non-empty list; row_flags_data() expects exactly one domain for laposte.
    QVERIFY(row("laposte").help_text.endsWith("messagerie @" + row("laposte").common_domains.first() + "."));
    const QString bbox_server = "Bouygues Telecom documente " + row("bbox").imap_host + ":993 en SSL/TLS";
    QVERIFY(row("bbox").commercial_warning.startsWith(bbox_server));
    const QString naming_step = "Donnez-lui le nom « Zorva Juvane ».";
    // contains() on a string list needs a whole step equal to the text, whereas the joined steps
    // below may hold the menu path anywhere inside a step.
    QVERIFY(row("yahoo").help_steps.contains(naming_step));
    QVERIFY(row("orange").help_steps.join(' ').contains("Paramètres → Sécurité → Protocoles POP ou IMAP"));
    QVERIFY(row("icloud").help_steps.join(' ').contains("Connexion et sécurité → Mots de passe pour applications"));
    // section() gives what follows the first at sign, or an empty text when there is none, which
    // the host check refuses.
    QVERIFY(is_host_name(setup_example_email().section('@', 1)));
  }

  void contextual_auth_errors_data() {
    QTest::addColumn<QString>("choice_id");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    const QString ionos_text =
        "Authentification IONOS refusée. Vérifiez l'adresse complète et le mot de passe de la boîte mail.";
    const QString fallback = "Authentification refusée. Vérifiez le mot de passe.";
    // A code that is not recognised gives the row's own message, exactly as auth_failed and an
    // empty code do.
    QTest::newRow("unknown code gives the row text") << "ionos" << "server_refused" << ionos_text;
    QTest::newRow("auth_failed") << "ionos" << "auth_failed" << ionos_text;
    QTest::newRow("empty code") << "ionos" << "" << ionos_text;
    // Codes are matched without regard to case, and the next row adds surrounding blanks.
    QTest::newRow("code in capitals") << "ionos" << "SSL_ERROR" << "Connexion sécurisée impossible (SSL/TLS).";
    QTest::newRow("network") << "yahoo" << " network_unreachable "
                             << "Impossible de joindre le serveur. Vérifiez votre connexion Internet.";
    QTest::newRow("timeout") << "free" << "connection_timeout" << "Délai dépassé lors de la connexion au serveur.";
    QTest::newRow("row with the default text") << "gmail" << "" << fallback;
    QTest::newRow("unknown choice") << "aol" << "authentication_failed" << fallback;
    // An unknown choice outweighs the code: the network message shown for yahoo is not given here,
    // only the general fallback.
    QTest::newRow("unknown choice, network code") << "aol" << "network_unreachable" << fallback;
  }
  void contextual_auth_errors() {
    QFETCH(QString, choice_id);
    QFETCH(QString, code);
    QFETCH(QString, expected);
    QCOMPARE(contextual_auth_error_v1(choice_id, code), expected);
  }

  void default_code_is_authentication_failed() {
    // Leaving out the code must give the row's own message, not the general fallback.
    QCOMPARE(contextual_auth_error_v1("orange"), row("orange").authentication_error_message);
  }
};

QTEST_GUILESS_MAIN(TestMailProviderGuidanceModel)
#include "test_mail_provider_guidance_model_v1.moc"
