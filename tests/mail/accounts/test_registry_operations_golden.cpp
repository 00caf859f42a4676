// The registry operations on given files, step by step: what each one answers, what the
// queries read from the entries, and the exact bytes of the file after each change. The
// transcript of every scenario is compared with the one kept beside its input file.

#include "mail/accounts/mail_account_identity.h"
#include "registry_fixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QTest>

#include <functional>

using namespace mail_accounts_registry;

namespace {

using registry_fixture::registry_path;

// Replays one fixed list of operations on each given registry file and records the outcome as
// text. scenarios() writes the given file, then runs the steps in order, each on the file left by
// the step before. After a step it notes the answer and either the new file text or the fact that
// nothing changed, with fresh time stamps masked so that runs can be compared. Because the steps
// build on one another, adding, removing or moving one alters the expected transcript from that
// point on.
const QString GMAIL = QStringLiteral("gmail:secretariat@cabinet-durand.fr");
const QString IMAP = QStringLiteral("imap:associe@cabinet-durand.fr");
const QString PROTON = QStringLiteral("proton:confidentiel@proton.me");
const QString INFOMANIAK = QStringLiteral("infomaniak:compta@cabinet-durand.fr");
const QString GREFFE = QStringLiteral("imap:greffe@cabinet-durand.fr");

QString scenario_dir() { return test_support::source_dir() + "/tests/mail/accounts/registry_operations"; }

QString yes_no(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString id_of(const MailAccount& account) { return account.account_id; }

QString identity_text(const mail_account_identity::ScanAccountIdentityV0& identity) {
  // An empty field still leaves its separator, so it shows as two spaces in a row and a value that
  // moves to another field changes the text.
  return QStringList{identity.provider, identity.mailbox, identity.account_id, identity.account_scope,
                     identity.legacy_scope}
      .join(u' ');
}

QString context_text(const std::optional<mail_account_identity::MailScanContextV0>& context) {
  // An account may have no scan context; the word none keeps that apart from a context with empty
  // fields.
  if (!context) return QStringLiteral("none");
  return QStringList{context->account_id, context->account_scope, context->provider, context->provider_preset,
                     context->email, context->username, context->imap_host, QString::number(context->imap_port),
                     yes_no(context->imap_ssl), context->auth_method, context->token_ref}
      .join(u' ');
}

// What the queries read from the registry as it stands.
QString describe_registry() {
  // Answers about a single account are listed first, in registry order, followed by those about
  // the registry as a whole.
  QStringList lines;
  for (const auto& entry : list_accounts()) {
    lines << "  account " + id_of(entry);
    lines << "    ready=" + yes_no(account_scan_is_ready(entry)) +
                 " can_be_active=" + yes_no(account_can_be_set_active(entry)) +
                 " needs_reconnect=" + yes_no(account_needs_reconnect(entry));
    lines << "    label=" + format_account_combo_label(entry);
    lines << "    identity=" + identity_text(mail_account_identity::resolve_scan_account_identity_from_account(entry));
    lines << "    context=" + context_text(mail_account_identity::build_scan_context_from_account(entry));
  }
  QStringList enabled;
  for (const auto& entry : list_enabled_accounts()) enabled << id_of(entry);
  const auto active = get_active_account();
  // The spaces around the id exercise the trimming in the lookup: without it, by_id would read
  // none even for a file that holds this account.
  const auto by_id = get_account_by_id(QStringLiteral(" ") + GMAIL + QStringLiteral(" "));
  lines << "  enabled=" + enabled.join(u',');
  lines << "  active=" + (active ? id_of(*active) : QStringLiteral("none"));
  lines << "  by_id=" + (by_id ? id_of(*by_id) : QStringLiteral("none"));
  lines << "  configured=" + yes_no(has_configured_accounts()) + " first_setup=" + yes_no(is_first_mail_account_setup()) +
               " gmail_count=" + QString::number(count_gmail_registry_accounts_v0()) +
               " proton_exists=" + yes_no(account_exists(PROTON));
  // The leading line break puts the description below the step's heading, where other steps show a
  // one-word answer.
  return u'\n' + lines.join(u'\n');
}

// The file's bytes with the time stamps written since `since` replaced by "NOW".
QString file_text(const QDateTime& since) {
  QString text = QString::fromUtf8(registry_fixture::read_file_bytes(registry_path()));
  // A zone suffix is not part of the match, so a trailing Z or offset is copied to the result
  // unchanged.
  static const QRegularExpression stamp(QStringLiteral("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}"));
  QString result;
  qsizetype last = 0;
  for (auto match = stamp.globalMatch(text); match.hasNext();) {
    const auto found = match.next();
    // Text without a zone is taken as local time, as is the moment held in `since`, so the two can
    // be compared directly.
    const QDateTime moment = QDateTime::fromString(found.captured(), Qt::ISODate);
    result += text.mid(last, found.capturedStart() - last);
    // Stamps that came with the given file are older and stay as they are, so an unwanted change
    // to one shows up in the transcript.
    result += moment >= since ? QStringLiteral("NOW") : found.captured();
    last = found.capturedEnd();
  }
  // Adds the text after the last stamp; with no stamp at all, `last` is still 0 and the whole text
  // is returned.
  return result + text.mid(last);
}

// The function is stored and not its answer, because each step must run when its turn comes, on
// the file as it then stands.
struct Operation {
  QString name;
  std::function<QString()> run;
};

QString entry_answer(const std::optional<MailAccount>& entry) {
  return entry ? id_of(*entry) : QStringLiteral("none");
}

// The order is part of the test. For instance, the IMAP account is proposed as active before its
// scan status is set to READY and again afterwards, so the transcript holds both answers.
QList<Operation> operations() {
  return {
      {"read", [] { return describe_registry(); }},
      {"ensure_registry_scan_metadata", [] { return yes_no(ensure_registry_scan_metadata_v0()); }},
      {"set_active imap", [] { return yes_no(set_active_account(IMAP)); }},
      {"scan_status imap READY", [] { return yes_no(update_account_scan_status(IMAP, " READY ")); }},
      {"scan_status infomaniak bogus", [] { return yes_no(update_account_scan_status(INFOMANIAK, "bogus")); }},
      {"set_active imap again", [] { return yes_no(set_active_account(" " + IMAP + " ")); }},
      {"connection imap ssl_error", [] { return yes_no(update_account_connection_metadata(IMAP, false, "ssl_error")); }},
      {"connection gmail success", [] { return yes_no(update_account_connection_metadata(GMAIL, true)); }},
      {"connection proton invalid_grant",
       [] { return yes_no(update_account_connection_metadata(PROTON, false, "invalid_grant")); }},
      {"connection infomaniak authentication_failed",
       [] { return yes_no(update_account_connection_metadata(INFOMANIAK, false, "Authentication_Failed")); }},
      {"reconnect mark gmail credentials_missing",
       [] { return yes_no(mark_account_reconnect_required_v0(GMAIL, "credentials_missing")); }},
      {"reconnect mark greffe invalid_grant",
       [] { return yes_no(mark_account_reconnect_required_v0(GREFFE, "invalid_grant")); }},
      {"reconnect success imap",
       [] {
         // Text fields arrive with spaces around them and the port as a string, while the
         // infomaniak step below passes the port as a number.
         return entry_answer(apply_reconnect_success_v0(
             IMAP, {.display_name = " Associé ", .imap_host = " imap2.ionos.fr ", .imap_port = boost::json::value("993"),
                    .imap_ssl = true, .username = "associe2"}));
       }},
      {"modify proton",
       [] {
         // Neither field holds a usable value: the port is not a number and the user name is
         // blank. The transcript records what the entry keeps.
         return entry_answer(apply_imap_modify_success_v0(
             PROTON, {.imap_port = boost::json::value("abc"), .username = QStringLiteral("  ")}));
       }},
      {"modify infomaniak",
       [] {
         // Here imap_ssl is given as false, whereas the proton step leaves it out, so the
         // transcript covers both cases.
         return entry_answer(apply_imap_modify_success_v0(
             INFOMANIAK, {.display_name = "Compta", .imap_port = boost::json::value(995), .imap_ssl = false}));
       }},
      {"upsert existing gmail", [] { return upsert_account("GMAIL", " Secretariat@cabinet-durand.fr "); }},
      {"upsert new yahoo", [] { return upsert_account("yahoo", "perso@yahoo.fr", " Perso "); }},
      {"read again", [] { return describe_registry(); }},
      {"save what was read", [] {
         // Shows whether a plain read followed by a save alters a file that the registry itself
         // has written.
         save_registry(registry_data());
         return QStringLiteral("saved");
       }},
  };
}

}  // namespace

class RegistryOperationsGoldenTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void scenarios_data() {
    QTest::addColumn<QString>("name");
    const QStringList given = QDir(scenario_dir()).entryList({"*.given.json"}, QDir::Files, QDir::Name);
    // An empty or misplaced folder must fail here and not pass for want of rows.
    QVERIFY(given.size() >= 2);
    for (const QString& file : given) {
      const QString name = file.chopped(QStringLiteral(".given.json").size());
      QTest::newRow(qPrintable(name)) << name;
    }
  }
  void scenarios() {
    QFETCH(QString, name);
    // Stored stamps have whole seconds. A write at 10:00:05.3 is stored as 10:00:05, which is
    // earlier than a start at 10:00:05.2; going back one second keeps it on the NOW side.
    const QDateTime since = QDateTime::currentDateTime().addSecs(-1);
    // This class has no init(), so overwriting the file here is what separates one scenario from
    // the next.
    registry_fixture::write_file_bytes(registry_path(),
                                       registry_fixture::read_file_bytes(scenario_dir() + "/" + name + ".given.json"));
    QStringList transcript;
    // Taken before the first step, so that a step which just reads is reported as leaving the file
    // unchanged.
    QString file = file_text(since);
    for (const Operation& operation : operations()) {
      transcript << "## " + operation.name + " -> " + operation.run();
      const QString now = file_text(since);
      // The comparison is made after masking: a step that merely replaces one recent stamp by
      // another is also shown as unchanged.
      transcript << (now == file ? QStringLiteral("(file unchanged)") : now.trimmed());
      // Each step is compared with its predecessor, not with the given file.
      file = now;
    }
    const QString actual = transcript.join(u'\n') + u'\n';
    const QString expected_path = scenario_dir() + "/" + name + ".transcript.txt";
    const QString expected = QString::fromUtf8(registry_fixture::read_file_bytes(expected_path));
    if (actual != expected) {
      // Kept in the build folder for a comparison with the expected transcript.
      const QString actual_path = QCoreApplication::applicationDirPath() + "/" + name + ".transcript.actual.txt";
      // The transcript has to be written before QFAIL, which leaves the function at once.
      QVERIFY(test_support::write_file(actual_path, actual.toUtf8()));
      QFAIL(qPrintable("transcript differs from " + expected_path + ", see " + actual_path));
    }
  }
};

// The generated main() creates the application object that applicationDirPath() needs.
QTEST_GUILESS_MAIN(RegistryOperationsGoldenTest)
#include "test_registry_operations_golden.moc"
