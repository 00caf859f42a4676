// Account ids, both scope forms, scope comparison, the scan identity and the scan context
// of a registry entry, and the Bridge endpoint the Proton context resolves.

#include "mail/accounts/bridge_endpoint.h"
#include "account_entries.h"
#include "mail/accounts/mail_account_identity.h"
#include "mail/accounts/mail_accounts_registry.h"

#include <QTest>

#include <boost/json.hpp>

using namespace mail_account_identity;

namespace {

// boost::json::parse throws on malformed text, so a row must hold one complete JSON value: a text
// value carries its own quotes inside the C++ literal, and an absent value is written null.
boost::json::value json(const char* text) { return boost::json::parse(text); }

// The call is qualified because the plain name would find this wrapper again. toStdString converts
// the row's text to UTF-8.
MailAccount account_of(const QString& entry) { return account_entries::account_of(entry.toStdString()); }

// Comparing serialised text lets a failed QCOMPARE print both JSON values. The text follows the
// order in which the members were inserted, so two objects with equal members in another order
// would differ here.
QString q(const boost::json::value& value) { return QString::fromStdString(boost::json::serialize(value)); }

}  // namespace

// Qt Test runs the private slots in their declared order. A slot whose name ends in _data fills a
// table, and the slot of the same name without that ending then runs once per row, so the two
// names must change together. The tests move from plain text functions (ids, scopes, comparison)
// to the values built from a registry entry, then to the log suffix and the Bridge endpoint. They
// share no state, so a new slot can go anywhere in the class.
class AccountIdentityTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Both results come from the same cleaned parts and differ in the separator: a colon for the
  // account id, a bar for the older scope.
  void account_id_and_older_scope_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("account_id");
    QTest::addColumn<QString>("legacy_scope");
    QTest::newRow("capitals and spaces") << " GMail " << " Jean.Dupont@Cabinet.FR " << "gmail:jean.dupont@cabinet.fr"
                                         << "gmail|jean.dupont@cabinet.fr";
    // An unusable address or provider empties both results; a partial id such as imap:jean.dupont
    // must not come out.
    QTest::newRow("no at sign") << "imap" << "jean.dupont" << "" << "";
    QTest::newRow("empty provider") << "" << "jean@cabinet.fr" << "" << "";
    // Trimming touches the ends of the address, not a blank inside it.
    QTest::newRow("inner spaces kept") << "imap" << "jean dupont@cabinet.fr" << "imap:jean dupont@cabinet.fr"
                                       << "imap|jean dupont@cabinet.fr";
    QTest::newRow("guided word") << "Yahoo" << "a@yahoo.fr" << "yahoo:a@yahoo.fr" << "yahoo|a@yahoo.fr";
    // The address starts with the letters of the word secret. It must still come through whole,
    // changed in nothing but its case.
    QTest::newRow("marker-like shared mailbox") << "imap" << "Secretariat@Cabinet-Exemple.fr"
                                                << "imap:secretariat@cabinet-exemple.fr"
                                                << "imap|secretariat@cabinet-exemple.fr";
  }
  // QFETCH finds a column by the variable's name and type, so renaming a variable means renaming
  // its addColumn text too.
  void account_id_and_older_scope() {
    QFETCH(QString, provider);
    QFETCH(QString, email);
    QFETCH(QString, account_id);
    QFETCH(QString, legacy_scope);
    QCOMPARE(build_account_id(provider, email), account_id);
    QCOMPARE(legacy_account_scope(provider, email), legacy_scope);
  }

  // A mailbox is reliable when it can identify an account. The first row shows that outer blanks
  // and capitals do not spoil an address.
  void reliable_mailbox_data() {
    QTest::addColumn<QString>("mailbox");
    QTest::addColumn<bool>("reliable");
    QTest::newRow("address") << " A@B.fr " << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("no at sign") << "jean" << false;
    // The words are fed in capitals, DEMO for demo, so a generic word has to be refused whatever
    // its case. The row name keeps the lower-case form.
    for (const char* word : {"demo", "imap", "gmail", "proton", "unknown", "microsoft"})
      QTest::newRow(word) << QString::fromLatin1(word).toUpper() << false;
  }
  void reliable_mailbox() {
    QFETCH(QString, mailbox);
    QFETCH(bool, reliable);
    QCOMPARE(is_reliable_mailbox(mailbox), reliable);
  }

  // The split accepts both separators and returns the two parts already trimmed and lower-cased,
  // whichever form the scope came in.
  void split_scope_data() {
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("email");
    QTest::newRow("canonical") << " Gmail:A@B.fr " << "gmail" << "a@b.fr";
    QTest::newRow("older") << "imap|A@B.fr" << "imap" << "a@b.fr";
    QTest::newRow("bar wins over an earlier colon") << "imap:x|a@b.fr" << "imap:x" << "a@b.fr";
    // Without a separator both parts stay empty: the lone word is not taken for a provider.
    QTest::newRow("no separator") << "gmail" << "" << "";
    QTest::newRow("empty") << "   " << "" << "";
  }
  void split_scope() {
    QFETCH(QString, scope);
    QFETCH(QString, provider);
    QFETCH(QString, email);
    const auto parts = split_scope_parts(scope);
    QCOMPARE(parts.first, provider);
    QCOMPARE(parts.second, email);
  }

  // The canonical form can come from the scope text or from the hints passed beside it. These
  // checks fix the order of preference: account address, then mailbox, then the scope text.
  void canonical_form_for_compare() {
    QCOMPARE(canonical_account_scope_for_compare("gmail|A@B.fr"), QStringLiteral("gmail:a@b.fr"));
    // A generic mailbox hint gives nothing; the scope text then decides.
    QCOMPARE(canonical_account_scope_for_compare("imap|real@b.fr", {.provider = "imap", .mailbox = "gmail"}),
             QStringLiteral("imap:real@b.fr"));
    // The account address wins over the mailbox.
    QCOMPARE(canonical_account_scope_for_compare(
                 "", {.provider = "imap", .mailbox = "other@b.fr", .account_email = "Mine@B.fr"}),
             QStringLiteral("imap:mine@b.fr"));
    // Two ways to have no canonical form: a generic word in the place of the address, and an empty
    // provider. Both give an empty text, which therefore means "unknown" and not an identity.
    QCOMPARE(canonical_account_scope_for_compare("gmail|gmail"), QString());
    QCOMPARE(canonical_account_scope_for_compare("|a@b.fr"), QString());
  }

  // Equivalence cannot be a plain comparison of canonical forms, because two unknown scopes would
  // both be empty and so look equal. The last four rows cover that ground.
  void scope_equivalence_data() {
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("equivalent");
    QTest::newRow("older and canonical form") << "gmail|a@b.fr" << "GMAIL:A@B.fr" << true;
    // The provider is part of the identity, so one address reached through two providers counts as
    // two accounts.
    QTest::newRow("same address, two providers") << "gmail|a@b.fr" << "imap|a@b.fr" << false;
    // Neither side has a canonical form here, since the provider is empty, yet the same address
    // with the same empty provider still matches across the two separators.
    QTest::newRow("empty provider, both separators") << "|a@b.fr" << ":a@b.fr" << true;
    QTest::newRow("empty provider against a provider") << "|a@b.fr" << "imap|a@b.fr" << false;
    // Both sides reduce to the same generic word, which identifies nobody, so the match is
    // refused.
    QTest::newRow("generic mailboxes") << "|gmail" << ":gmail" << false;
    // Even identical texts are not equivalent when they hold no separator, as no address can be
    // split out of them.
    QTest::newRow("texts without separator") << "a@b.fr" << "a@b.fr" << false;
  }
  // The comparison is checked in both directions, so a rule that looks at one side alone shows up
  // as a failure.
  void scope_equivalence() {
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(bool, equivalent);
    QCOMPARE(scopes_equivalent(left, right), equivalent);
    QCOMPARE(scopes_equivalent(right, left), equivalent);
  }

  // QVERIFY2 prints the word that failed, which a loop without data rows would otherwise hide. The
  // blanks and capitals of " PROTON " show that the word is normalised before the lookup.
  void credential_store_providers() {
    for (const char* word : {"imap", "yahoo", "icloud", "infomaniak", "free", "laposte", "bbox", "gandi", "orange",
                             "ovh", "proton", " PROTON "})
      QVERIFY2(uses_imap_keychain_engine_v0(word), word);
    // ionos is refused as a provider word. In the scan context rows below it appears as a preset
    // of the imap provider instead.
    for (const char* word : {"gmail", "microsoft", "", "ionos"}) QVERIFY2(!uses_imap_keychain_engine_v0(word), word);
  }

  // An expected list holds the five identity fields in the order given beside the column; the test
  // builds its own list in that same order.
  void identity_from_entry_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("fields");  // provider, mailbox, account_id, account_scope, legacy_scope
    QTest::newRow("built from provider and address")
        << R"({"provider":" IMAP ","email":"A@B.fr"})"
        << QStringList{"imap", "a@b.fr", "imap:a@b.fr", "imap:a@b.fr", "imap|a@b.fr"};
    // The stored id is trimmed and then serves as the scope as well. The stored account_scope " s
    // " is ignored.
    QTest::newRow("stored id trimmed, the scope is the id")
        << R"({"provider":"gmail","email":"a@b.fr","account_id":" gmail:a@b.fr ","account_scope":" s "})"
        << QStringList{"gmail", "a@b.fr", "gmail:a@b.fr", "gmail:a@b.fr", "gmail|a@b.fr"};
    // With gmail as its address the entry has no usable mailbox, so no older scope can be built
    // and the stored id x fills all three id and scope fields.
    QTest::newRow("older scope falls back to the scope")
        << R"({"provider":"gmail","email":"gmail","account_id":"x"})" << QStringList{"gmail", "gmail", "x", "x", "x"};
  }
  void identity_from_entry() {
    QFETCH(QString, entry);
    QFETCH(QStringList, fields);
    const auto identity = resolve_scan_account_identity_from_account(account_of(entry));
    // The extra parentheses keep the commas of the braced list from being read as further
    // arguments of the QCOMPARE macro.
    QCOMPARE((QStringList{identity.provider, identity.mailbox, identity.account_id, identity.account_scope,
                          identity.legacy_scope}),
             fields);
  }

  // An account the registry handed out already holds its normalised identity: reading its
  // fields gives what resolving it from scratch gives.
  void registry_account_identity_data() {
    // These entries are raw on purpose, with blanks, capitals and a padded id, so that the
    // registry's own clean-up has something to normalise before the two identities are compared.
    QTest::addColumn<QString>("entry");
    QTest::newRow("provider and address to normalise") << R"({"provider":" IMAP ","email":" A@B.fr "})";
    QTest::newRow("stored id") << R"({"provider":"gmail","email":"a@b.fr","account_id":" gmail:a@b.fr "})";
    QTest::newRow("proton") << R"({"provider":"Proton","email":"Ab@proton.me","imap_port":1143})";
  }
  // The entry goes through sanitize_account_entry first, because the short way of reading the
  // identity relies on fields that are already normalised.
  void registry_account_identity() {
    QFETCH(QString, entry);
    const auto validated = mail_accounts_registry::sanitize_account_entry(json(entry.toUtf8().constData()));
    // This check has to come before the result is dereferenced: a refused entry leaves nothing to
    // read.
    QVERIFY(validated);
    const MailAccount account = account_entries::account_of(*validated);
    const auto fields = [](const ScanAccountIdentityV0& identity) {
      return QStringList{identity.provider, identity.mailbox, identity.account_id, identity.account_scope,
                         identity.legacy_scope};
    };
    QCOMPARE(fields(registry_account_scan_identity(account)), fields(resolve_scan_account_identity_from_account(account)));
    // Equal lists alone would also pass if both sides had fallen back to the account id. The bar
    // proves that the older scope was really built.
    QVERIFY(registry_account_scan_identity(account).legacy_scope.contains(u'|'));
  }

  // Each row pairs a stored entry with the full context expected from it, so a changed default
  // shows up in the rows that rely on it.
  void scan_context_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("expected");  // JSON of the context's fields, or null for none
    QTest::newRow("generic mailbox") << R"({"provider":"gmail","email":"gmail"})" << "null";
    QTest::newRow("imap without host") << R"({"provider":"imap","email":"a@b.fr"})" << "null";
    // Unlike imap, yahoo gets a context without a host. The host and auth method stay empty rather
    // than being filled in here, while port 993 and TLS are set.
    QTest::newRow("yahoo without host")
        << R"({"provider":"yahoo","email":"A@b.fr"})"
        << R"({"account_id":"yahoo:a@b.fr","account_scope":"yahoo:a@b.fr","provider":"yahoo","provider_preset":"","email":"a@b.fr","username":"a@b.fr","imap_host":"","imap_port":993,"imap_ssl":true,"auth_method":"","token_ref":"yahoo:a@b.fr"})";
    // The text abc cannot be read as a port, so 993 takes its place. The other texts are trimmed,
    // the preset is also lower-cased, and the auth method falls back to imap_password.
    QTest::newRow("imap with host, port abc")
        << R"({"provider":"imap","email":"a@b.fr","imap_host":" mail.b.fr ","imap_port":"abc","username":" login ","provider_preset":" IONOS ","token_ref":" t "})"
        << R"({"account_id":"imap:a@b.fr","account_scope":"imap:a@b.fr","provider":"imap","provider_preset":"ionos","email":"a@b.fr","username":"login","imap_host":"mail.b.fr","imap_port":993,"imap_ssl":true,"auth_method":"imap_password","token_ref":"t"})";
    // Port 0 is replaced by 993, but the stored false for TLS is respected: the default of true
    // applies when the member is absent.
    QTest::newRow("imap port zero, ssl false kept")
        << R"({"provider":"imap","email":"a@b.fr","imap_host":"h","imap_port":0,"imap_ssl":false,"auth_method":" imap_app_password "})"
        << R"({"account_id":"imap:a@b.fr","account_scope":"imap:a@b.fr","provider":"imap","provider_preset":"","email":"a@b.fr","username":"a@b.fr","imap_host":"h","imap_port":993,"imap_ssl":false,"auth_method":"imap_app_password","token_ref":"imap:a@b.fr"})";
    // 70000 lies above the highest port, 65535, so the Bridge default 1143 is used. An absent TLS
    // setting means false here, the opposite of the imap rows.
    QTest::newRow("proton defaults, TLS off when absent")
        << R"({"provider":"proton","email":"a@proton.me","imap_port":70000})"
        << R"({"account_id":"proton:a@proton.me","account_scope":"proton:a@proton.me","provider":"proton","provider_preset":"","email":"a@proton.me","username":"a@proton.me","imap_host":"127.0.0.1","imap_port":1143,"imap_ssl":false,"auth_method":"proton_bridge","token_ref":"proton:a@proton.me"})";
    // Valid stored values win over the Bridge defaults: the host is trimmed and the port text
    // "1144" becomes the number 1144.
    QTest::newRow("proton registered endpoint, TLS on")
        << R"({"provider":"proton","email":"a@proton.me","imap_host":" 127.0.0.2 ","imap_port":"1144","imap_ssl":true})"
        << R"({"account_id":"proton:a@proton.me","account_scope":"proton:a@proton.me","provider":"proton","provider_preset":"","email":"a@proton.me","username":"a@proton.me","imap_host":"127.0.0.2","imap_port":1144,"imap_ssl":true,"auth_method":"proton_bridge","token_ref":"proton:a@proton.me"})";
    QTest::newRow("marker-like address and host")
        << R"({"provider":"imap","email":"secretariat@cabinet-exemple.fr","imap_host":"mail.tokenbank.fr"})"
        << R"({"account_id":"imap:secretariat@cabinet-exemple.fr","account_scope":"imap:secretariat@cabinet-exemple.fr","provider":"imap","provider_preset":"","email":"secretariat@cabinet-exemple.fr","username":"secretariat@cabinet-exemple.fr","imap_host":"mail.tokenbank.fr","imap_port":993,"imap_ssl":true,"auth_method":"imap_password","token_ref":"imap:secretariat@cabinet-exemple.fr"})";
  }
  void scan_context() {
    QFETCH(QString, entry);
    QFETCH(QString, expected);
    const auto context = build_scan_context_from_account(account_of(entry));
    // The expected text null stands for no context at all. The early return keeps such a row away
    // from the dereferences below.
    if (expected == QLatin1String("null")) {
      QVERIFY(!context);
      return;
    }
    QVERIFY(context);
    auto text = [](const QString& value) { return boost::json::value(value.toStdString()); };
    // The members must stay in the order used by the rows, because serialised text is compared.
    // Port and TLS go in as a number and a boolean, so 993 would not match "993".
    const boost::json::object actual{
        {"account_id", text(context->account_id)}, {"account_scope", text(context->account_scope)},
        {"provider", text(context->provider)},     {"provider_preset", text(context->provider_preset)},
        {"email", text(context->email)},           {"username", text(context->username)},
        {"imap_host", text(context->imap_host)},   {"imap_port", context->imap_port},
        {"imap_ssl", context->imap_ssl},           {"auth_method", text(context->auth_method)},
        {"token_ref", text(context->token_ref)}};
    QCOMPARE(q(actual), q(json(expected.toUtf8().constData())));
  }

  // Unlike split_scope_parts, which returns empty parts, this function gives no identity at all
  // unless the provider and the address are both usable. Both separators are accepted.
  void identity_from_scope_text() {
    using Identity = std::pair<QString, QString>;
    QVERIFY(identity_from_legacy_scope(" IMAP|A@B.fr ") == Identity("imap", "a@b.fr"));
    QVERIFY(identity_from_legacy_scope("gmail:a@b.fr") == Identity("gmail", "a@b.fr"));
    QVERIFY(!identity_from_legacy_scope(""));
    QVERIFY(!identity_from_legacy_scope("gmail"));
    QVERIFY(!identity_from_legacy_scope("|a@b.fr"));
    QVERIFY(!identity_from_legacy_scope("gmail|nobody"));
  }

  // The suffix names the provider in clear but shows the account as ten hexadecimal digits, and
  // writes absent for a part that is missing. The anchored pattern fixes the whole text, so an
  // added field would fail it.
  void log_suffix() {
    QCOMPARE(identity_log_suffix({"", "", "", "", ""}), QStringLiteral("provider=absent account_hash=absent"));
    QCOMPARE(identity_log_suffix({"gmail", "", "", "", ""}), QStringLiteral("provider=gmail account_hash=absent"));
    const QString suffix = identity_log_suffix({"imap", "a@b.fr", "imap:a@b.fr", "imap:a@b.fr", "imap|a@b.fr"});
    QVERIFY2(QRegularExpression("^provider=imap account_hash=[0-9a-f]{10}$").match(suffix).hasMatch(),
             qPrintable(suffix));
    QVERIFY(!suffix.contains(u'@'));
  }

  // Host and port are written as JSON texts because a stored value may be null, a number, a text
  // or a boolean. A value that cannot be used gives the default for that part alone.
  void bridge_endpoint_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("expected_host");
    QTest::addColumn<int>("expected_port");
    QTest::newRow("absent") << "null" << "null" << "127.0.0.1" << 1143;
    QTest::newRow("port zero") << "null" << "0" << "127.0.0.1" << 1143;
    QTest::newRow("port 70000") << "null" << "70000" << "127.0.0.1" << 1143;
    QTest::newRow("empty text") << "\"\"" << "\"\"" << "127.0.0.1" << 1143;
    QTest::newRow("not a number") << "null" << "\"abc\"" << "127.0.0.1" << 1143;
    QTest::newRow("1144 as number") << "null" << "1144" << "127.0.0.1" << 1144;
    QTest::newRow("1144 as text, host trimmed") << "\" localhost \"" << "\"1144\"" << "localhost" << 1144;
    // A boolean is not a port: true must lead to 1143, not to port 1.
    QTest::newRow("boolean port") << "null" << "true" << "127.0.0.1" << 1143;
  }
  void bridge_endpoint() {
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, expected_host);
    QFETCH(int, expected_port);
    const auto endpoint = bridge_endpoint::resolve_bridge_endpoint(json(host.toUtf8().constData()),
                                                                   json(port.toUtf8().constData()));
    QCOMPARE(endpoint.host, expected_host);
    QCOMPARE(endpoint.port, expected_port);
    // The call without arguments has to agree with the "absent" row, where both values are null.
    const auto defaults = bridge_endpoint::resolve_bridge_endpoint();
    QCOMPARE(defaults.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(defaults.port, 1143);
  }
};

// A guiless main creates a QCoreApplication, so the test needs no display. The moc include below
// is required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(AccountIdentityTest)
#include "test_account_identity.moc"
