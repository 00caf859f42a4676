// Two processes registering one address at the same moment give one entry, one password (the
// winner's) and one "duplicate"; an invalid registry file stops every operation before any
// password or token is touched.

#include "file_password_store.h"
#include "lifecycle_fixture.h"
#include "test_support.h"

#include <QProcess>
#include <QTest>

#include <memory>

using namespace lifecycle_fixture;
using lifecycle::LifecycleOptions;

using Operation = std::function<void(const LifecycleOptions&)>;
// QTest::addColumn and QFETCH carry the operation in a QVariant, which needs the type declared to
// Qt's meta-type system.
Q_DECLARE_METATYPE(Operation)

class AccountLifecycleConcurrencyTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test calls this before each test function and each data row, so the broken registry written
  // by one row is gone before the next.
  void init() { reset_registry(); }

  // Both helpers are started and held at their blocking read of standard input before either is
  // released, so process start-up time does not decide the order. Either one may win; the checks
  // accept both outcomes.
  void two_processes_register_one_address() {
    QTemporaryDir store_folder;
    const QStringList passwords{QStringLiteral("Gagnant-ou-perdant-1"), QStringLiteral("Gagnant-ou-perdant-2")};
    std::vector<std::unique_ptr<QProcess>> helpers;
    for (const QString& password : passwords) {
      auto helper = std::make_unique<QProcess>();
      helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
      helper->start(test_support::helper_program(QStringLiteral("helper_lifecycle_register")),
                    {store_folder.path(), password});
      // "ready" is printed just before the helper waits for its input line. Reading it here also
      // takes it out of the output, leaving only the result code for the later readAll.
      QVERIFY(helper->waitForReadyRead(60000));
      QCOMPARE(helper->readLine().trimmed(), QByteArray("ready"));
      helpers.push_back(std::move(helper));
    }
    // The newline is what ends the helper's getline.
    for (auto& helper : helpers) helper->write("go\n");
    QStringList codes;
    for (auto& helper : helpers) {
      QVERIFY(helper->waitForFinished(60000));
      // A refused registration also exits with 0, as the helper returns 2 only for an exception
      // and 3 for a wrong argument count.
      QCOMPARE(helper->exitCode(), 0);
      codes << QString::fromUtf8(helper->readAll().trimmed());
    }
    QCOMPARE(codes.count(QStringLiteral("ok")), 1);
    QCOMPARE(codes.count(QStringLiteral("duplicate")), 1);
    QCOMPARE(registry::list_accounts().size(), std::size_t(1));
    FilePasswordStore store(store_folder.path());
    // Both helpers use the same account key and hence the same file name, so this count alone
    // would not reveal a loser overwriting the winner. The password comparison that follows does.
    QCOMPARE(QDir(store_folder.path()).entryList(QDir::Files).size(), 1);
    // Codes were collected in the order of the passwords, so the position of "ok" picks the
    // winner's: with codes "duplicate", "ok" the index is 1 and the expected password is
    // "Gagnant-ou-perdant-2".
    QCOMPARE(store.get_mail_password(QStringLiteral("imap:concurrent@exemple.fr")),
             std::optional<QString>(passwords[codes.indexOf(QStringLiteral("ok"))]));
  }

  // One row per lifecycle operation. The lambdas capture the fields by value because they run
  // after this function has returned.
  void an_invalid_registry_stops_every_operation_data() {
    QTest::addColumn<Operation>("operation");
    const lifecycle::ServerAccountFields server{.email = QStringLiteral("cabinet@exemple.fr"),
                                                .imap_host = QStringLiteral("127.0.0.1"),
                                                .imap_port = 1143,
                                                .password = QStringLiteral("Secret-1")};
    const lifecycle::GuidedAccountFields guided{.email = QStringLiteral("jean@exemple.fr"),
                                                .password = QStringLiteral("Secret-1")};
    const QString imap_id = QStringLiteral("imap:cabinet@exemple.fr");
    QTest::newRow("imap") << Operation([=](auto& o) { lifecycle::secure_register_imap_account_v0(server, o); });
    QTest::newRow("proton") << Operation([=](auto& o) { lifecycle::secure_register_proton_account_v0(server, o); });
    QTest::newRow("yahoo") << Operation([=](auto& o) { lifecycle::secure_register_yahoo_account_v0(guided, o); });
    QTest::newRow("icloud") << Operation([=](auto& o) { lifecycle::secure_register_icloud_account_v0(guided, o); });
    QTest::newRow("infomaniak")
        << Operation([=](auto& o) { lifecycle::secure_register_infomaniak_account_v0(guided, o); });
    QTest::newRow("free") << Operation([=](auto& o) { lifecycle::secure_register_mailbox_provider_v0("free", guided, o); });
    QTest::newRow("gmail") << Operation([](auto& o) { lifecycle::secure_register_gmail_account_v0("jean@gmail.com", o); });
    QTest::newRow("microsoft")
        << Operation([](auto& o) { lifecycle::secure_register_microsoft_account_v0("jean@outlook.fr", o); });
    QTest::newRow("reconnect imap")
        << Operation([=](auto& o) { lifecycle::secure_reconnect_imap_account_v0(imap_id, server, o); });
    // The proton rows reuse the IMAP id, since the exception is expected from the registry
    // whatever account is named.
    QTest::newRow("reconnect proton")
        << Operation([=](auto& o) { lifecycle::secure_reconnect_proton_account_v0(imap_id, server, o); });
    QTest::newRow("modify imap")
        << Operation([=](auto& o) { lifecycle::secure_modify_imap_account_v0(imap_id, server, o); });
    QTest::newRow("modify proton")
        << Operation([=](auto& o) { lifecycle::secure_modify_proton_account_v0(imap_id, server, o); });
    QTest::newRow("reconnect gmail")
        << Operation([](auto& o) { lifecycle::secure_reconnect_gmail_account_v0("gmail:jean@gmail.com", o); });
    // This operation takes no options, so the row ignores the store and token services it is
    // handed.
    QTest::newRow("label") << Operation([=](auto&) { lifecycle::update_account_display_name_v0(imap_id, "A"); });
    QTest::newRow("disconnect") << Operation([=](auto& o) { lifecycle::disconnect_account_v0(imap_id, o); });
    QTest::newRow("remove") << Operation([=](auto& o) { lifecycle::remove_account_v0(imap_id, o); });
  }
  void an_invalid_registry_stops_every_operation() {
    QFETCH(Operation, operation);
    // A lone opening brace is incomplete JSON, so the registry file exists but cannot be parsed.
    write_registry_bytes("{");
    ScriptedStore store;
    TokenFolder tokens;
    // Real token files are put in place first, so that a deletion by the disconnect or remove rows
    // would show.
    for (const char* id : {"gmail:jean@gmail.com", "microsoft:jean@outlook.fr"}) tokens.write_token(id);
    // The options hold a pointer to the store and lambdas bound to the token folder, so both must
    // outlive the operation.
    const LifecycleOptions options{
        .store = &store, .gmail = tokens.gmail(), .microsoft = tokens.microsoft()};
    QVERIFY_THROWS_EXCEPTION(zorva_storage_runtime::StorageRuntimeError, operation(options));
    // The store counts a call before doing anything else, so zero rules out reads and failed
    // attempts as well as writes.
    QCOMPARE(store.calls, 0);
    QCOMPARE(tokens.tests, 0);
    QVERIFY(tokens.token_exists("gmail:jean@gmail.com") && tokens.token_exists("microsoft:jean@outlook.fr"));
    // The bytes must be unchanged: an operation may not replace the unreadable registry with a
    // fresh one.
    QCOMPARE(registry_bytes(), QByteArray("{"));
  }
};

QTEST_GUILESS_MAIN(AccountLifecycleConcurrencyTest)
#include "test_account_lifecycle_concurrency.moc"
