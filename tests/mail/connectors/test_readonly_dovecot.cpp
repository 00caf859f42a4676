// End to end against the private Dovecot: two registry accounts scanned, every listed
// attachment fetched byte for byte, flags untouched; then an expunged message, a repeated
// check in one refresh, a renumbered folder and a stopped server.

#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"

#include "dovecot_server.h"
#include "output_capture.h"
#include "scanned_item_keys.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gmime/gmime.h>

#include <sys/stat.h>

using mail_scan_readonly_adapter::ReadonlyScannedAttachment;
using test_support::DovecotServer;
using test_support::display_name;
using test_support::keys_of;

namespace {

// Both ids name the same address under two providers, and both accounts log in to the one Dovecot
// server. That lets a test compare two scans of the same messages key for key.
const QString ORANGE_ID = QStringLiteral("orange:avocat@example.test");
const QString IMAP_ID = QStringLiteral("imap:avocat@example.test");

// One non-multipart MIME part as GMime reads it, the reference the fetched files are compared
// with. `names` can hold the same name up to three times, since each header parameter is added on
// its own, and it stays empty for a part without a name.
struct Leaf {
  QStringList names;  // every file name the part carries, decoded
  QByteArray payload;
};

// Walks the MIME tree recursively and appends the leaves in document order. Multiparts and
// attached messages return before the code that builds a Leaf, so they add only their contents,
// not themselves. A null object fails all three type checks and adds nothing.
void collect_leaves(GMimeObject* object, QList<Leaf>& leaves) {
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    for (int index = 0; index < g_mime_multipart_get_count(multipart); ++index) {
      collect_leaves(g_mime_multipart_get_part(multipart, index), leaves);
    }
    return;
  }
  // An attached message is opened and its own parts are collected. Its file name is not recorded,
  // because only parts that reach the end of the function become leaves.
  if (GMIME_IS_MESSAGE_PART(object)) {
    if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object))) {
      collect_leaves(g_mime_message_get_mime_part(inner), leaves);
    }
    return;
  }
  if (!GMIME_IS_PART(object)) return;
  Leaf leaf;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  for (const char* name : {g_mime_content_type_get_parameter(type, "filename"), g_mime_content_type_get_parameter(type, "name"),
                           g_mime_object_get_content_disposition_parameter(object, "filename")}) {
    if (name) leaf.names.append(QString::fromUtf8(name).trimmed());
  }
  GMimeStream* stream = g_mime_stream_mem_new();
  // Writing the data wrapper out undoes the transfer encoding, so the payload holds the decoded
  // file and not its base64 text.
  g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(object)), stream);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  // The byte array belongs to the memory stream. The QByteArray has to take its deep copy here,
  // before the unref on the next line frees those bytes.
  leaf.payload = QByteArray(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
  g_object_unref(stream);
  leaves.append(leaf);
}

// The leaves of a seeded message, depth first, attached messages included, read by GMime.
QList<Leaf> leaves_of(const QByteArray& raw) {
  g_mime_init();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), static_cast<size_t>(raw.size()));
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  QList<Leaf> leaves;
  // The MIME part is borrowed from the message, so it is not released by itself. The leaves hold
  // their own copies and stay valid after the message, parser and stream are released below.
  if (message) collect_leaves(g_mime_message_get_mime_part(message), leaves);
  if (message) g_object_unref(message);
  g_object_unref(parser);
  g_object_unref(stream);
  return leaves;
}

// CRLF is first reduced to LF so that a line already ending in CRLF does not become CR CR LF.
// "a\r\nb\n" turns into "a\nb\n", then into "a\r\nb\r\n". The parameter is taken by value because
// replace() changes it in place.
QByteArray crlf(QByteArray text) { return text.replace("\r\n", "\n").replace("\n", "\r\n"); }

// The fixed headers stop after MIME-Version without a blank line. `body` must therefore begin with
// the remaining headers, Content-Type first here, and bring the blank line that ends them.
QByteArray road_message(const QByteArray& subject, const QByteArray& body) {
  return crlf("From: Greffe <greffe@example.test>\nTo: avocat@example.test\nSubject: " + subject +
              "\nDate: Tue, 05 Mar 2024 14:03:00 +0100\nMIME-Version: 1.0\n" + body);
}

// `name_parameters` is pasted directly behind the type, so it must bring its own "; ". It may also
// contain a newline followed by another header line, which is how exact.pdf gets its
// Content-Disposition. The base64 text stays on one line, whatever its length.
QByteArray base64_part(const QByteArray& type, const QByteArray& name_parameters, const QByteArray& content) {
  return "Content-Type: " + type + name_parameters + "\nContent-Transfer-Encoding: base64\n\n" +
         content.toBase64() + "\n";
}

// Messages of the kinds an old or unusual mailer sends, saved byte for byte: UIDs 31 to 36.
QList<QByteArray> road_messages() {
  // In a multipart/digest a part without a Content-Type counts as an attached message. Both parts
  // here state application/pdf, so they have to be listed as files all the same.
  const QByteArray digest = road_message(
      "Recueil", "Content-Type: multipart/digest; boundary=\"D\"\n\n--D\n" +
                     base64_part("application/pdf", "; name=\"recueil-a.pdf\"", "PDF recueil A") + "--D\n" +
                     base64_part("application/pdf", "; name=\"recueil-b.pdf\"", "PDF recueil B, plus long") +
                     "--D--\n");
  const QByteArray star = road_message(
      "Type mal forme", "Content-Type: multipart/*; boundary=\"S\"\n\n--S\nContent-Type: text/plain\n\nBonjour.\n--S\n" +
                            base64_part("application/pdf", "; name=\"etoile.pdf\"", "PDF etoile") + "--S--\n");
  // The file name carries the raw byte F6, neither encoded nor valid UTF-8, and must be read as
  // "ö". The hex escape ends at the "s" because that is no hex digit; a letter from a to f there
  // would be swallowed into the escape.
  const QByteArray latin1 = road_message(
      "Nom brut", "Content-Type: multipart/mixed; boundary=\"L\"\n\n--L\nContent-Type: text/plain\n\nBonjour.\n--L\n"
                  "Content-Type: text/plain; name=\"Fr\xF6sche.txt\"\nContent-Disposition: attachment; "
                  "filename=\"Fr\xF6sche.txt\"\n\nQuatre grenouilles.\n--L--\n");
  // Two parts share one name but differ in content and size: 23 × 300 = 6900 bytes and 14 × 90 =
  // 1260 bytes. Only the first has a Content-Disposition, so the second is known by its
  // Content-Type name alone.
  const QByteArray exact = road_message(
      "Base64", "Content-Type: multipart/mixed; boundary=\"E\"\n\n--E\nContent-Type: text/plain\n\nBonjour.\n--E\n" +
                    base64_part("application/pdf", "; name=\"exact.pdf\"\nContent-Disposition: attachment; filename=\"exact.pdf\"",
                                QByteArray("%PDF-1.4 contenu exact ").repeated(300)) +
                    "--E\n" +
                    base64_part("application/pdf", "; name=\"exact.pdf\"", QByteArray("autre contenu ").repeated(90)) +
                    "--E--\n");
  // "facture" U+202E "fdp.exe" and a name holding BEL, both in RFC 2047 words.
  const QByteArray hostile = road_message(
      "Noms trompeurs", "Content-Type: multipart/mixed; boundary=\"H\"\n\n--H\nContent-Type: text/plain\n\nBonjour.\n--H\n" +
                            base64_part("application/pdf", "; name=\"=?utf-8?B?" + QByteArray("facture\u202Efdp.exe").toBase64() + "?=\"",
                                        "MZ pas un pdf") +
                            "--H\n" +
                            base64_part("application/pdf", "; name=\"=?utf-8?Q?note=07.pdf?=\"", "PDF note") +
                            "--H--\n");
  // An older mailer's raw Windows-1252 name: "Facture 100€ l’œuvre.pdf".
  const QByteArray windows_1252 = road_message(
      "Nom Windows", "Content-Type: multipart/mixed; boundary=\"W\"\n\n--W\nContent-Type: text/plain\n\nBonjour.\n--W\n"
                     "Content-Type: application/pdf; name=\"Facture 100\x80 l\x92\x9Cuvre.pdf\"\nContent-Disposition: attachment; "
                     "filename=\"Facture 100\x80 l\x92\x9Cuvre.pdf\"\n\n%PDF-1.4 facture\n--W--\n");
  // The position in this list decides the UID: digest is 31 and windows_1252 is 36. The tests look
  // messages up by these numbers, so inserting one in the middle would shift those behind it.
  return {digest, star, latin1, exact, hostile, windows_1252};
}

// The last "preview_match" reason of a captured log.
QString match_reason(const QByteArray& log) {
  QString reason;
  for (const QByteArray& line : log.split('\n')) {
    // Skips the seven characters of "reason=" and keeps the text up to the next space. Later
    // matches overwrite earlier ones, and a log without such a line gives an empty string, which
    // fails the callers' comparison.
    if (line.contains("action=preview_match")) reason = QString::fromUtf8(line.mid(line.indexOf("reason=") + 7)).section(' ', 0, 0);
  }
  return reason;
}

}  // namespace

// Qt Test runs the slots in the order they are declared, and here that order matters. The first
// scan fills orange_items_ for the tests after it. The last tests change the server for good: one
// expunges UID 3, one changes the UIDVALIDITY and one stops it, so a test that needs the mailbox
// intact belongs before them.
class TestReadonlyDovecot : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void scans_both_accounts_with_stable_ids();
  void never_applies_the_older_filed_list();
  void fetches_every_listed_attachment_byte_for_byte();
  void two_fetches_in_one_second_keep_both_files();
  void reports_a_preview_folder_that_cannot_be_made();
  void lists_and_fetches_unusual_messages();
  void shows_hostile_names_in_their_display_form();
  void reads_raw_windows_1252_names_alike_when_listing_and_fetching();
  void reports_an_expunged_message();
  void repeated_check_in_one_refresh_opens_no_connection();
  void refuses_a_renumbered_folder();
  void keeps_unverifiable_sources_when_the_server_is_down();

 private:
  mail_accounts_registry::MailAccount entry(const QString& account_id) const;
  // Built anew on each call from the members, with a plain pointer to store_. The certificates
  // loaded in initTestCase let the client verify the test server's TLS certificate, and the
  // timeout is ten seconds.
  mail_scan_readonly_adapter::ConnectorEnvironment environment() {
    return {.store = &store_, .engine = {.ca_certificates = ca_, .socket_timeout_ms = 10000}};
  }
  QList<ReadonlyScannedAttachment> scan(const QString& account_id) {
    return mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(
               entry(account_id), {.max_messages = 200, .environment = environment()})
        .items;
  }
  ReadonlyScannedAttachment first_item_of_uid(int uid) const;
  QString fetch_error(const ReadonlyScannedAttachment& item);

  DovecotServer dovecot_;
  QList<QSslCertificate> ca_;
  mail_secrets_store::InMemoryMailSecretsStore store_;
  // The result of the first orange scan. It is not refreshed when the server changes, and the
  // expunge and renumbering tests rely on that: they fetch with data recorded before the change.
  QList<ReadonlyScannedAttachment> orange_items_;
};

mail_accounts_registry::MailAccount TestReadonlyDovecot::entry(const QString& account_id) const {
  return mail_accounts_registry::get_account_by_id(account_id).value_or(mail_accounts_registry::MailAccount{});
}

// Returns the first match in scan order, or a default item when the UID has no listed attachment.
// Callers have to check a field of the result, otherwise they would go on with an empty item.
ReadonlyScannedAttachment TestReadonlyDovecot::first_item_of_uid(int uid) const {
  for (const ReadonlyScannedAttachment& item : orange_items_) {
    if (item.message_id == QString::number(uid)) return item;
  }
  return {};
}

// Turns the outcome into a string that can be compared: the message of a ReadonlyMailError, or an
// empty string when the fetch succeeded. Other exception types pass through and fail the test.
QString TestReadonlyDovecot::fetch_error(const ReadonlyScannedAttachment& item) {
  try {
    mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item, environment());
  } catch (const mail_scan_readonly_adapter::ReadonlyMailError& failure) {
    return failure.message();
  }
  return {};
}

void TestReadonlyDovecot::initTestCase() {
  // A failure in initTestCase makes Qt Test skip the test slots, so a server that does not start
  // is reported once, with its own error text.
  QVERIFY2(dovecot_.start({.extra_messages = road_messages()}), qPrintable(dovecot_.error()));
  ca_ = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
  QVERIFY(!ca_.isEmpty());
  // The orange account over implicit TLS, the generic one over the plain port and STARTTLS.
  boost::json::array accounts;
  accounts.push_back({{"provider", "orange"}, {"email", "avocat@example.test"},
                      {"imap_host", DovecotServer::HOST}, {"imap_port", dovecot_.tls_port()}, {"imap_ssl", true}});
  accounts.push_back({{"provider", "imap"}, {"email", "avocat@example.test"},
                      {"imap_host", DovecotServer::HOST}, {"imap_port", dovecot_.plain_port()}, {"imap_ssl", false}});
  mail_accounts_registry::save_registry(
      boost::json::object{{"version", 1}, {"active_account_id", ""}, {"accounts", accounts}});
  QVERIFY(mail_accounts_registry::account_exists(ORANGE_ID));
  QVERIFY(mail_accounts_registry::account_exists(IMAP_ID));
  store_.set_mail_password(ORANGE_ID, QString::fromUtf8(DovecotServer::PASSWORD));
  store_.set_mail_password(IMAP_ID, QString::fromUtf8(DovecotServer::PASSWORD));
}

void TestReadonlyDovecot::scans_both_accounts_with_stable_ids() {
  orange_items_ = scan(ORANGE_ID);
  const QList<ReadonlyScannedAttachment> imap_items = scan(IMAP_ID);
  QVERIFY(orange_items_.size() >= 20);
  // A second scan of the same account must give the same keys, and the other account must give
  // them too, although it connects through another port and security mode. The keys compared
  // therefore cannot depend on the provider.
  QCOMPARE(keys_of(scan(ORANGE_ID)), keys_of(orange_items_));
  QCOMPARE(keys_of(imap_items), keys_of(orange_items_));

  QStringList names;
  for (const ReadonlyScannedAttachment& item : orange_items_) {
    names.append(display_name(item));
    QCOMPARE(item.provider, QString("orange"));
    QCOMPARE(item.mailbox, QString("avocat@example.test"));
    QVERIFY(item.attachment_id.startsWith(item.message_id + QLatin1Char('|')));
    QVERIFY(item.declared_size_bytes > 0);
    // Whole kilobytes, rounded down but never below 1: 500 bytes give 0 and are raised to 1, while
    // 3000 bytes give 2.
    QCOMPARE(item.size_kb, std::max<qint64>(1, item.declared_size_bytes / 1024));
    QVERIFY(!item.uidvalidity.isEmpty());
    QCOMPARE(item.folder, QString("INBOX"));
    QCOMPARE(item.status, mail_scan_readonly_adapter::STATUS_A_RANGER);
  }
  for (const char* expected : {"Conclusions été.pdf", "procès verbal.jpg", "note.txt", "bordereau.pdf",
                               "logo.png", "acte.pdf", "piece-10.pdf"}) {
    QVERIFY2(names.contains(QString::fromUtf8(expected)), expected);
  }
  // Inline images that do not look like documents, and the parts of attached messages, are not listed.
  QVERIFY(!names.contains("logo.svg"));
  QVERIFY(!names.contains("contrat.pdf"));
  QCOMPARE(imap_items.first().provider, QString("imap"));
}

void TestReadonlyDovecot::never_applies_the_older_filed_list() {
  // The older single-account configuration names a message of this mailbox as filed: an
  // IMAP-engine account keeps its pieces to file all the same.
  QTemporaryDir config;
  qputenv("BREVALIS_CONFIG", config.path().toUtf8());
  QFile file(config.filePath(QStringLiteral("user_config.json")));
  QVERIFY(file.open(QIODevice::WriteOnly));
  // UID 10 is listed in three spellings, so the test covers a match on the bare number as well as
  // on either prefixed form.
  file.write(R"({"pj_ranged_ids": ["gmail:10", "uid:10", "10"]})");
  file.close();
  const QList<ReadonlyScannedAttachment> items = scan(ORANGE_ID);
  // The variable is cleared before the checks. A failing QVERIFY or QCOMPARE returns from the
  // function at once, and the later tests would then still run with this configuration.
  qunsetenv("BREVALIS_CONFIG");
  QVERIFY(!items.isEmpty());
  for (const ReadonlyScannedAttachment& item : items) QCOMPARE(item.status, mail_scan_readonly_adapter::STATUS_A_RANGER);
}

void TestReadonlyDovecot::fetches_every_listed_attachment_byte_for_byte() {
  QVERIFY(!orange_items_.isEmpty());
  // In IMAP, fetching a message body normally sets the \Seen flag when the folder is open for
  // writing. Comparing the flags before and after all the fetches shows that reading left no such
  // mark.
  const QByteArray flags = dovecot_.flags_snapshot();
  for (const ReadonlyScannedAttachment& item : orange_items_) {
    const QString path = mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item, environment());
    QVERIFY(path.startsWith(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR() + QLatin1Char('/')));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray fetched = file.readAll();
    const QList<Leaf> leaves = leaves_of(dovecot_.seed_bytes(item.message_id.toInt()));
    // The bytes of one leaf, one carrying the listed name when any does (two may).
    QList<QByteArray> named_payloads;
    bool same_bytes = false;
    for (const Leaf& leaf : leaves) {
      same_bytes = same_bytes || leaf.payload == fetched;
      if (leaf.names.contains(display_name(item))) named_payloads.append(leaf.payload);
    }
    QVERIFY2(same_bytes, qPrintable(display_name(item)));
    // When leaves carry the listed name, the fetched bytes must belong to one of them, so a right
    // name with another part's content fails. When none does, the part had no usable name and the
    // listing must have made one up, starting with "piece_jointe_".
    QVERIFY2(named_payloads.isEmpty() ? item.filename.startsWith("piece_jointe_") : named_payloads.contains(fetched),
             qPrintable(display_name(item)));
    QVERIFY(QFile::remove(path));
  }
  QCOMPARE(dovecot_.flags_snapshot(), flags);
}

void TestReadonlyDovecot::two_fetches_in_one_second_keep_both_files() {
  const ReadonlyScannedAttachment item = orange_items_.first();
  const QString first = mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item, environment());
  const QString second = mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item, environment());
  QVERIFY(first != second);
  // The two full names differ although their first ten characters agree. What keeps the second
  // file from replacing the first must therefore come later in the name.
  QCOMPARE(QFileInfo(first).fileName().left(10), QFileInfo(second).fileName().left(10));
  QFile one(first), two(second);
  QVERIFY(one.open(QIODevice::ReadOnly) && two.open(QIODevice::ReadOnly));
  QCOMPARE(one.readAll(), two.readAll());
  // Client mail stays private to the user: the folder is 0700, each file 0600.
  const auto mode_of = [](const QString& path) {
    struct stat status {};
    // The mask drops the file type bits and leaves the permissions. A failed stat gives 0, which
    // equals neither expected mode, so a missing file fails the comparison.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777 : 0;
  };
  for (const QString& path : {first, second}) QCOMPARE(mode_of(path), 0600u);
  QCOMPARE(mode_of(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR()), 0700u);
}

void TestReadonlyDovecot::reports_a_preview_folder_that_cannot_be_made() {
  const QString folder = mail_scan_readonly_adapter::PREVIEW_CACHE_DIR();
  const QString kept = folder + QStringLiteral(".kept");
  // The folder is moved aside instead of deleted, so its contents survive the test. It has to
  // exist by now, and the fetches of the earlier tests have created it.
  QVERIFY(QDir().rename(folder, kept));
  QFile blocker(folder);  // a file where the folder should be
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  QCOMPARE(fetch_error(orange_items_.first()), QString("Impossible de créer le dossier d'aperçu des pièces jointes."));
  // The blocking file must go first, because QDir::rename does not replace an existing entry.
  // Putting the folder back restores the state the later fetch tests start from.
  QVERIFY(QFile::remove(folder));
  QVERIFY(QDir().rename(kept, folder));
}

void TestReadonlyDovecot::lists_and_fetches_unusual_messages() {
  // What Python's email package decodes from the very messages Dovecot was given.
  QStringList files;
  // UIDs count from 1 and the list of seed files from 0, so UID 31 is the file at index 30.
  for (int uid = 31; uid <= 35; ++uid) files << dovecot_.seed_files().at(uid - 1);
  QByteArray decoded;
  QProcess python;
  python.start(QStringLiteral("python3"), QStringList{test_support::source_dir() + "/tests/mail/connectors/road_fixture/decoded_parts.py"} + files);
  QVERIFY(python.waitForFinished(30000) && python.exitCode() == 0);
  QMultiHash<int, QByteArray> python_digests;
  for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
    // Each output line holds a file's zero-based index and a digest, separated by a space. Index 0
    // becomes UID 31 and index 3 becomes UID 34. A message has several parts, hence the multi-hash
    // with several digests under one UID.
    if (!line.isEmpty()) python_digests.insert(31 + line.split(' ').at(0).toInt(), line.split(' ').at(1));
  }
  QMap<int, QStringList> names_by_uid;
  qputenv("ZORVA_DIAGNOSTIC", "1");
  for (const ReadonlyScannedAttachment& item : orange_items_) {
    const int uid = item.message_id.toInt();
    // UID 35 is left to the test of hostile names.
    if (uid < 31 || uid > 34) continue;
    names_by_uid[uid].append(display_name(item));
    // A fresh capture for each item keeps the logs apart, so match_reason reports on this fetch
    // and not on an earlier one.
    test_support::OutputCapture capture;
    const QString path = mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item, environment());
    const QByteArray log = capture.finish();
    // The size the server declared matches the part as the message carries it.
    QCOMPARE(match_reason(log), QString("direct_attachment_id"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
    QVERIFY2(python_digests.values(uid).contains(digest), qPrintable(display_name(item)));
  }
  qunsetenv("ZORVA_DIAGNOSTIC");
  QCOMPARE(names_by_uid.value(31), (QStringList{"recueil-a.pdf", "recueil-b.pdf"}));
  QCOMPARE(names_by_uid.value(32), QStringList{"etoile.pdf"});
  QCOMPARE(names_by_uid.value(33), QStringList{QString::fromUtf8("Frösche.txt")});
  QCOMPARE(names_by_uid.value(34), (QStringList{"exact.pdf", "exact.pdf"}));
}

// Not valid UTF-8: read as Windows-1252 by the listing, and by the fetch that must find the part
// under the listed name.
void TestReadonlyDovecot::reads_raw_windows_1252_names_alike_when_listing_and_fetching() {
  const ReadonlyScannedAttachment item = first_item_of_uid(36);
  // In Windows-1252 the bytes 80, 92 and 9C stand for €, ’ and œ. In Latin-1 they would be control
  // characters, so this name tells the two readings apart, which the "ö" of UID 33 cannot do.
  QCOMPARE(display_name(item), QString::fromUtf8("Facture 100€ l’œuvre.pdf"));
  qputenv("ZORVA_DIAGNOSTIC", "1");
  test_support::OutputCapture capture;
  const QString path = mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item, environment());
  const QByteArray log = capture.finish();
  qunsetenv("ZORVA_DIAGNOSTIC");
  QCOMPARE(match_reason(log), QString("direct_attachment_id"));
  // The expected bytes have no line end: in MIME, the line break before a boundary belongs to the
  // boundary and not to the part.
  QCOMPARE(test_support::read_file(path), QByteArray("%PDF-1.4 facture"));
}

void TestReadonlyDovecot::shows_hostile_names_in_their_display_form() {
  QList<ReadonlyScannedAttachment> hostile;
  for (const ReadonlyScannedAttachment& item : orange_items_) {
    if (item.message_id == QLatin1String("35")) hostile.append(item);
  }
  QCOMPARE(hostile.size(), 2);
  // Stored as sent; shown without the override and the control character.
  QCOMPARE(display_name(hostile[0]), QString::fromUtf8("facture\u202Efdp.exe"));
  QCOMPARE(mail_scan_readonly_adapter::attachment_name_display_form(display_name(hostile[0])),
           QStringLiteral("facturefdp.exe"));
  QCOMPARE(display_name(hostile[1]), QString::fromUtf8("note\x07.pdf"));
  QCOMPARE(mail_scan_readonly_adapter::attachment_name_display_form(display_name(hostile[1])), QStringLiteral("note.pdf"));
  const QDir preview(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR());
  for (const ReadonlyScannedAttachment& item : hostile) {
    const QFileInfo written(mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item, environment()));
    QCOMPARE(written.absolutePath(), preview.absolutePath());
    for (const QChar character : written.fileName()) {
      // Two conditions are needed. BEL lies below 0x20, while U+202E lies far above it and is
      // caught only by its category, Other_Format.
      QVERIFY(character.unicode() >= 0x20 && character.category() != QChar::Other_Format);
    }
  }
}

void TestReadonlyDovecot::reports_an_expunged_message() {
  const ReadonlyScannedAttachment item = first_item_of_uid(3);
  QVERIFY(!item.message_id.isEmpty());
  // The message is removed by doveadm, outside the connector, while the item taken above still
  // points to it. UID 4 is checked in the same batch to show that one missing message does not
  // affect its neighbour.
  dovecot_.doveadm({"expunge", "-u", DovecotServer::USER, "mailbox", "INBOX", "uid", "3"});
  QCOMPARE(fetch_error(item), QString("source_message_unavailable"));
  const auto results = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
      entry(ORANGE_ID), {"3", "4"}, {.environment = environment()});
  QCOMPARE(results.value("3").status, QString("CONFIRMED_MISSING"));
  QCOMPARE(results.value("3").reason, QString("imap_missing"));
  QCOMPARE(results.value("4").status, QString("EXISTS"));
  QCOMPARE(results.value("4").reason, QString("imap_exists"));
}

void TestReadonlyDovecot::repeated_check_in_one_refresh_opens_no_connection() {
  auto scope = zorva_refresh_execution_context::refresh_execution_context("orange");
  // One id for each outcome: 3 was expunged by the previous test, 5 exists, 6 is passed as already
  // seen, and 999999 is a UID the mailbox does not hold.
  const QStringList ids = {"3", "5", "6", "999999"};
  const auto first = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
      entry(ORANGE_ID), ids, {.seen_message_source_keys = {"6"}, .environment = environment()});
  const auto again = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
      entry(ORANGE_ID), ids, {.environment = environment()});
  const auto single = mail_scan_readonly_adapter::check_message_source_status_readonly_for_account_v0(
      entry(ORANGE_ID), "5", {.environment = environment()});
  const auto& counts = scope.context().counts();
  QCOMPARE(counts.at("source_status_connection"), 1);
  QCOMPARE(counts.at("secret_lookup"), 1);
  // The second batch takes its four answers from the cache and the single check takes one, 4 + 1 =
  // 5. That includes id 6, which the second call no longer passes as seen and which still keeps
  // its first reason.
  QCOMPARE(counts.at("source_status_cache_hit"), 5);
  QCOMPARE(first.value("6").reason, QString("source_seen_in_scan"));
  QCOMPARE(first.value("999999").status, QString("CONFIRMED_MISSING"));
  for (const QString& id : ids) {
    QCOMPARE(again.value(id).status, first.value(id).status);
    QCOMPARE(again.value(id).reason, first.value(id).reason);
  }
  QCOMPARE(single.reason, QString("imap_exists"));
}

void TestReadonlyDovecot::refuses_a_renumbered_folder() {
  const ReadonlyScannedAttachment item = first_item_of_uid(5);
  QVERIFY(!item.uidvalidity.isEmpty());
  // IMAP UIDs are valid only together with the folder's UIDVALIDITY. Once that changes, UID 5 may
  // name another message, so the fetch must refuse instead of returning whatever now has that
  // number.
  dovecot_.set_uid_validity(item.uidvalidity.toUInt() + 1000);
  QCOMPARE(fetch_error(item), QString("Échec lecture message readonly : ") + QString::fromUtf8(imap_generic::RENUMBERED_MESSAGE));
  const auto results = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
      entry(ORANGE_ID), {"5", "6"}, {.recorded_uidvalidity = {{"5", item.uidvalidity}}, .environment = environment()});
  // The answer is UNKNOWN and not CONFIRMED_MISSING, because a renumbered folder does not prove
  // that the message is gone.
  QCOMPARE(results.value("5").status, QString("UNKNOWN"));
  QCOMPARE(results.value("5").reason, QString("imap_uidvalidity_changed"));
  // An id recorded without a UIDVALIDITY is checked as before.
  QCOMPARE(results.value("6").reason, QString("imap_exists"));
}

void TestReadonlyDovecot::keeps_unverifiable_sources_when_the_server_is_down() {
  dovecot_.stop();
  const auto results = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
      entry(ORANGE_ID), {"5", "6"}, {.seen_message_source_keys = {"6"}, .environment = environment()});
  // Id 6 was seen in the scan, so it is answered without the server. Id 5 needs the server and
  // becomes UNKNOWN: a failed connection must not count as a deletion. Its reason is the engine's
  // connection message in lower case.
  QCOMPARE(results.value("6").status, QString("EXISTS"));
  QCOMPARE(results.value("6").reason, QString("source_seen_in_scan"));
  QCOMPARE(results.value("5").status, QString("UNKNOWN"));
  QCOMPARE(results.value("5").reason, QString::fromUtf8(imap_generic::CONNECTION_MESSAGE).toLower());
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestReadonlyDovecot)
#include "test_readonly_dovecot.moc"
