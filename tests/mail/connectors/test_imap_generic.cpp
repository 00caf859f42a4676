// The generic IMAP engine against the private Dovecot: connection, listing and download.
#include "mail/connectors/imap/imap_engine.h"

#include "dovecot_server.h"
#include "output_capture.h"
#include "scripted_imap_server.h"

#include <QTest>
#include <QThread>

#include <atomic>

#include <gmime/gmime.h>

using namespace imap_generic;
using mail_message_summary::MessageSummary;
using test_support::DovecotServer;
using test_support::ScriptedImapServer;
using test_support::ScriptedImapSession;

// Runs the engine's listing and download against a real Dovecot, started once for the class, and
// against scripted servers that single slots create to refuse, fall silent, reset or send hostile
// data. serve_mailbox plays the ordinary part of a scripted session and hands the command under
// test to the slot's callback. The slots share dovecot_, ca_ and flags_, which initTestCase fills
// before any of them runs. After every slot cleanup compares the mailbox flags with flags_, so no
// slot may change them. What a scripted server recorded is read after server.wait().
class TestImapGeneric : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void cleanup();
  void cleanupTestCase();
  void lists_pages_newest_first_data();
  void lists_pages_newest_first();
  void lists_over_starttls();
  void describes_attachments_with_decoded_names();
  void names_agree_with_gmime();
  void downloads_messages_byte_for_byte();
  void reports_a_wrong_password_without_retry();
  void refuses_a_download_after_renumbering();
  void splits_a_refused_fetch_down_to_single_uids();
  void stops_on_silence_without_retry();
  void retries_once_after_a_reset_during_search();
  void withholds_the_password_from_an_unprotected_server();
  void reports_a_refused_search();
  void reports_a_refused_folder_data();
  void reports_a_refused_folder();
  void bounds_hostile_answers_data();
  void bounds_hostile_answers();
  void pipelines_with_the_batch_by_batch_result();
  void pipelined_refusal_goes_through_the_split_fallback();
  void stops_at_the_cancellation_flag();

 private:
  ImapAccountSettings account(bool tls = true) const;
  // Built anew on each call because ca_ is empty until initTestCase has run. The certificates let
  // the engine verify the Dovecot's own CA.
  EngineOptions options() const { return {.ca_certificates = ca_, .socket_timeout_ms = 10000}; }

  DovecotServer dovecot_;
  QList<QSslCertificate> ca_;
  // The flags before the first slot, which cleanup uses as its reference.
  QByteArray flags_;
};

namespace {

// Keeps the page order, so comparing the ids also checks the sorting.
QStringList ids_of(const QList<MessageSummary>& messages) {
  QStringList ids;
  for (const MessageSummary& message : messages) ids.append(message.id);
  return ids;
}

QStringList names_of(const MessageSummary& message) {
  QStringList names;
  for (const auto& attachment : message.attachments) names.append(attachment.filename);
  return names;
}

// Names of the leaves of a parsed message, depth first, outside attached e-mails, in the
// order the listing reads them: the Content-Type "filename", else "name", else the
// disposition's "filename".
void gmime_leaf_names(GMimeObject* object, QStringList& names) {
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    // Children are visited in their order in the message, which names_agree_with_gmime relies on.
    // get_part lends the part without a new reference, so nothing is released here.
    for (int index = 0; index < g_mime_multipart_get_count(multipart); ++index) {
      gmime_leaf_names(g_mime_multipart_get_part(multipart, index), names);
    }
    return;
  }
  // An attached e-mail ends the descent, because the listing leaves out its inner attachments as
  // well.
  if (GMIME_IS_MESSAGE_PART(object)) return;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  const char* name = g_mime_content_type_get_parameter(type, "filename");
  if (!name) name = g_mime_content_type_get_parameter(type, "name");
  if (!name) name = g_mime_object_get_content_disposition_parameter(object, "filename");
  // A leaf without a name adds nothing, so this list has no counterpart for the "piece_jointe_"
  // names made up by the engine.
  if (name) names.append(QString::fromUtf8(name).trimmed());
}

QStringList gmime_names_of(const QByteArray& raw) {
  g_mime_init();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), static_cast<size_t>(raw.size()));
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // Null when the bytes cannot be parsed as a message; the result is then an empty list.
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  QStringList names;
  if (message) gmime_leaf_names(g_mime_message_get_mime_part(message), names);
  // The message, the parser and the stream were created here and are each released once. The names
  // have been copied into QStrings by now, since GMime's strings belong to the message.
  if (message) g_object_unref(message);
  g_object_unref(parser);
  g_object_unref(stream);
  return names;
}

// A mailbox of UIDs 1..count for the scripted server: LOGIN, EXAMINE, UID SEARCH, CLOSE and
// LOGOUT are answered; UID FETCH goes to `fetch`, SEARCH to `search` and EXAMINE to `examine`
// when given.
using FetchAnswer = std::function<QByteArray(const QByteArray& tag, const QList<int>& uids)>;

QByteArray fetch_response(int uid) {
  // Built first because its size must stand in braces ahead of it. The size counts every byte
  // including the blank line at the end; a wrong count would make the client read the closing
  // parenthesis at the wrong place.
  const QByteArray header = "From: Expediteur <exp@example.test>\r\nSubject: Sujet " + QByteArray::number(uid) +
                            "\r\nDate: Tue, 05 Mar 2024 14:03:00 +0100\r\n\r\n";
  // The sequence number equals the UID. The structure is a single PDF leaf, so each message made
  // here lists exactly one attachment, p.pdf.
  return "* " + QByteArray::number(uid) + " FETCH (UID " + QByteArray::number(uid) +
         R"( INTERNALDATE "05-Mar-2024 14:03:00 +0100" RFC822.SIZE 100 BODYSTRUCTURE ("APPLICATION" "PDF" ("NAME" "p.pdf") NIL NIL "BASE64" 10) BODY[HEADER.FIELDS (FROM DATE SUBJECT)] {)" +
         QByteArray::number(header.size()) + "}\r\n" + header + ")\r\n";
}

// Takes the fourth word of the command: in "A5 UID FETCH 10,9,8 (...)" that is "10,9,8", giving
// 10, 9 and 8. It understands comma lists only; a range such as 1:5 would come out as 0.
QList<int> uids_in(const QByteArray& command) {
  QList<int> uids;
  for (const QByteArray& uid : command.split(' ').value(3).split(',')) uids.append(uid.toInt());
  return uids;
}

using CommandAnswer = std::function<void(ScriptedImapSession&, const QByteArray& tag)>;

// Answers one command after another until LOGOUT, an empty line or a search callback that returns
// false. An examine callback takes over the whole answer. A search callback returns true to let
// the usual answer follow, or false to end the session at once.
void serve_mailbox(ScriptedImapSession& session, int count, const FetchAnswer& fetch,
                   const std::function<bool(ScriptedImapSession&, const QByteArray& tag)>& search = {},
                   const CommandAnswer& examine = {}) {
  // The greeting announces no STARTTLS, so a client that wants encryption finds no way to get it
  // here.
  session.send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] pret\r\n");
  while (true) {
    const QByteArray line = session.read_line();
    if (line.isEmpty()) return;
    const QByteArray tag = ScriptedImapSession::tag_of(line);
    // Upper case makes the comparisons below independent of the client's spelling. The + 1 skips
    // the space behind the tag.
    const QByteArray command = line.mid(tag.size() + 1).toUpper();
    if (command.startsWith("EXAMINE") && examine) {
      examine(session, tag);
    } else if (command.startsWith("EXAMINE")) {
      // The slots rely on the UIDVALIDITY 77, which has to reappear in the summaries.
      session.send("* " + QByteArray::number(count) + " EXISTS\r\n* OK [UIDVALIDITY 77] ok\r\n" + tag +
                   " OK [READ-ONLY] done\r\n");
    } else if (command.startsWith("UID SEARCH")) {
      if (search && !search(session, tag)) return;
      QByteArray uids;
      // UIDs go out in ascending order, so a newest-first page can come only from the engine's own
      // sorting.
      for (int uid = 1; uid <= count; ++uid) uids += ' ' + QByteArray::number(uid);
      session.send("* SEARCH" + uids + "\r\n" + tag + " OK done\r\n");
    } else if (command.startsWith("UID FETCH")) {
      // The callback's bytes are sent as they are, the tagged line included. An empty result
      // therefore leaves the FETCH without an answer.
      session.send(fetch(tag, uids_in(line)));
    } else if (command.startsWith("LOGOUT")) {
      session.send("* BYE\r\n" + tag + " OK bye\r\n");
      return;
    } else {
      // LOGIN and CLOSE end up here, and so does any other command: it is simply accepted.
      session.send(tag + " OK done\r\n");
    }
  }
}

// Answers in the order asked. The tagged OK comes last, as it tells the client that the batch is
// complete.
QByteArray answer_all(const QByteArray& tag, const QList<int>& uids) {
  QByteArray answer;
  for (const int uid : uids) answer += fetch_response(uid);
  return answer + tag + " OK done\r\n";
}

ImapAccountSettings scripted_account(quint16 port) {
  return {.imap_host = QStringLiteral("127.0.0.1"), .imap_port = port, .imap_ssl = false,
          .imap_user = QStringLiteral("avocat"), .password = QStringLiteral("secret-mdp")};
}

}  // namespace

// The port and the imap_ssl flag change together. With tls false the connection starts on the
// plain port, the case of lists_over_starttls.
ImapAccountSettings TestImapGeneric::account(bool tls) const {
  return {.imap_host = QString::fromLatin1(DovecotServer::HOST),
          .imap_port = tls ? dovecot_.tls_port() : dovecot_.plain_port(),
          .imap_ssl = tls,
          .imap_user = QString::fromLatin1(DovecotServer::USER),
          .password = QString::fromUtf8(DovecotServer::PASSWORD)};
}

void TestImapGeneric::initTestCase() {
  // The server must be up before its certificate path, its ports and its flags are asked for. A
  // failure here makes Qt Test skip the slots.
  QVERIFY2(dovecot_.start(), qPrintable(dovecot_.error()));
  ca_ = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
  flags_ = dovecot_.flags_snapshot();
  // Guards the reference itself: an empty snapshot would equal another empty one, and cleanup
  // would then pass without checking anything.
  QVERIFY(flags_.contains("uid: 30"));
}

// Nothing the engine does may change a flag.
void TestImapGeneric::cleanup() { QCOMPARE(dovecot_.flags_snapshot(), flags_); }

void TestImapGeneric::cleanupTestCase() { dovecot_.stop(); }

// The token is the number of messages to skip, counted from the newest of 30. The next token is
// that number plus the page size, and it is absent when nothing is left.
void TestImapGeneric::lists_pages_newest_first_data() {
  QTest::addColumn<int>("max_results");
  QTest::addColumn<QString>("token");
  QTest::addColumn<QStringList>("ids");
  QTest::addColumn<QString>("next");
  QTest::newRow("first page") << 10 << QString() << QStringList{"30", "29", "28", "27", "26", "25", "24", "23", "22", "21"}
                              << QStringLiteral("10");
  // Skipping 15 of 30 puts UID 15 first. Twelve messages on, the next token is 15 + 12 = 27.
  QTest::newRow("9 after 10") << 12 << QStringLiteral("15")
                              << QStringList{"15", "14", "13", "12", "11", "10", "9", "8", "7", "6", "5", "4"}
                              << QStringLiteral("27");
  // 20 + 10 reaches the total of 30, so there is no next page and the empty column stands for a
  // missing token.
  QTest::newRow("last page") << 10 << QStringLiteral("20")
                             << QStringList{"10", "9", "8", "7", "6", "5", "4", "3", "2", "1"} << QString();
  QTest::newRow("beyond the end") << 10 << QStringLiteral("30") << QStringList{} << QString();
  // A negative offset counts as none, so the listing starts at the newest message and goes on at 0
  // + 3.
  QTest::newRow("token not issued by the engine") << 3 << QStringLiteral("-4") << QStringList{"30", "29", "28"}
                                                  << QStringLiteral("3");
}

void TestImapGeneric::lists_pages_newest_first() {
  QFETCH(int, max_results);
  QFETCH(QString, token);
  QFETCH(QStringList, ids);
  QFETCH(QString, next);
  const auto page = get_last_emails_with_credentials(account(), max_results,
                                                     token.isEmpty() ? std::nullopt : std::optional(token), options());
  QCOMPARE(ids_of(page.messages), ids);
  QCOMPARE(page.next_page_token.value_or(QString()), next);
  // value_or turns a missing token into an empty string, so the line above cannot tell a missing
  // token from an empty one. This comparison can.
  QCOMPARE(page.next_page_token.has_value(), !next.isEmpty());
  for (const MessageSummary& message : page.messages) {
    QVERIFY(!message.uidvalidity.isEmpty());
    QCOMPARE(message.folder, QStringLiteral("INBOX"));
    // The listing fetches headers and structure; the body stays empty.
    QVERIFY(message.body.isEmpty());
  }
}

void TestImapGeneric::lists_over_starttls() {
  const auto page = get_last_emails_with_credentials(account(false), 10, std::nullopt, options());
  // value(9) gives an empty string when the page is too short, so a short page fails the
  // comparison and does not stop the program. The tenth of 30, 29, ... is 21.
  QCOMPARE(ids_of(page.messages).value(9), QStringLiteral("21"));
  QCOMPARE(page.next_page_token, std::optional<QString>(QStringLiteral("10")));
}

void TestImapGeneric::describes_attachments_with_decoded_names() {
  // Skipping 22 of 30 leaves UIDs 8 to 1, the messages whose content is checked below.
  const auto page = get_last_emails_with_credentials(account(), 8, QStringLiteral("22"), options());
  QCOMPARE(page.messages.size(), 8);
  // Looked up by UID, so the checks do not depend on the position in the page.
  QMap<QString, MessageSummary> by_id;
  for (const MessageSummary& message : page.messages) by_id.insert(message.id, message);

  QCOMPARE(by_id["1"].subject, QStringLiteral("Pièces jointes : conclusions définitives"));
  QCOMPARE(by_id["1"].from, QStringLiteral("Maître Lucie Ferrand <lucie.ferrand@example.test>"));
  QCOMPARE(by_id["1"].date, QStringLiteral("Tue, 01 Dec 2026 10:11:12 +0100"));
  QCOMPARE(names_of(by_id["1"]), QStringList{QStringLiteral("Conclusions été.pdf")});
  // The id is the UID, a bar and the attachment's number. at(0) needs an entry, and the name
  // comparison above has made sure of one, since a failed QCOMPARE leaves the slot.
  QCOMPARE(by_id["1"].attachments.at(0).attachment_id, QStringLiteral("1|1"));
  QCOMPARE(by_id["1"].attachments.at(0).mime_type, QStringLiteral("application/pdf"));
  QVERIFY(by_id["1"].attachments.at(0).size > 0);
  // Named only in RFC 2231 form, and an 8-bit text attachment.
  QCOMPARE(names_of(by_id["2"]), (QStringList{QStringLiteral("procès verbal.jpg"), QStringLiteral("note.txt")}));
  // The forwarded message's own attachment is not listed.
  QCOMPARE(names_of(by_id["3"]), QStringList{QStringLiteral("bordereau.pdf")});
  QCOMPARE(names_of(by_id["4"]), QStringList{QStringLiteral("logo.png")});
  QCOMPARE(by_id["5"].subject, QStringLiteral("Relevé d'audience n° 5"));
  QCOMPARE(by_id["5"].from, QStringLiteral("Étude Martin <etude.martin@example.test>"));
  // A raw 8-bit file name reaches the client as a literal inside the structure.
  QCOMPARE(names_of(by_id["5"]), QStringList{QStringLiteral("relevé brut.pdf")});
  QCOMPARE(names_of(by_id["6"]),
           (QStringList{QStringLiteral("piece_jointe_1.octet-stream"),
                        QStringLiteral("piece_jointe_2.vnd.openxmlformats-officedocument.wordprocessingml.document")}));
  QCOMPARE(names_of(by_id["7"]), QStringList{QStringLiteral("acte.pdf")});
  // No Date header: the INTERNALDATE as an RFC 2822 date.
  QVERIFY(by_id["8"].attachments.isEmpty());
  QVERIFY(!by_id["8"].date.isEmpty());
  // Both fields must hold the same text; the next line then proves that it is a readable RFC 2822
  // date.
  QCOMPARE(by_id["8"].date, by_id["8"].internal_date);
  QVERIFY(QDateTime::fromString(by_id["8"].date, Qt::RFC2822Date).isValid());
}

void TestImapGeneric::names_agree_with_gmime() {
  const auto page = get_last_emails_with_credentials(account(), 30, std::nullopt, options());
  QCOMPARE(page.messages.size(), 30);
  for (const MessageSummary& message : page.messages) {
    // The reference comes from the seeded message itself and not from the server. The UID serves
    // as the seed's number.
    const QStringList reference = gmime_names_of(dovecot_.seed_bytes(message.id.toInt()));
    // Every listed name read from the structure is the name GMime reads for a leaf, in order.
    qsizetype position = 0;
    for (const QString& name : names_of(message)) {
      // A made-up name stands nowhere in the message, so GMime cannot confirm it.
      if (name.startsWith(QLatin1String("piece_jointe_"))) continue;
      while (position < reference.size() && reference.at(position) != name) ++position;
      QVERIFY2(position < reference.size(), qPrintable(QStringLiteral("uid %1: %2 not in %3")
                                                           .arg(message.id, name, reference.join(QLatin1Char(',')))));
      // Moves past the match, so two equal names need two leaves. The position never goes back:
      // with the leaves a, b, c the list a, c passes, while c, a fails.
      ++position;
    }
  }
}

void TestImapGeneric::downloads_messages_byte_for_byte() {
  // Without a UIDVALIDITY to compare, the bytes are fetched by UID alone and must equal the seed
  // exactly, line ends included.
  for (int uid = 1; uid <= 8; ++uid) {
    QCOMPARE(download_raw_email_with_credentials(QString::number(uid), account(), std::nullopt, options()),
             dovecot_.seed_bytes(uid));
  }
  // A UID that does not exist gives empty bytes and no exception.
  QCOMPARE(download_raw_email_with_credentials(QStringLiteral("999"), account(), std::nullopt, options()), QByteArray());
}

void TestImapGeneric::reports_a_wrong_password_without_retry() {
  ImapAccountSettings wrong = account();
  wrong.password = QStringLiteral("faux");
  try {
    get_last_emails_with_credentials(wrong, 10, std::nullopt, options());
    // Reached only when no exception came. QFAIL leaves the slot, so a listing that succeeds
    // cannot pass unnoticed.
    QFAIL("listing with a wrong password");
  } catch (const ImapEngineError& error) {
    QCOMPARE(error.message(), QString::fromUtf8(CONNECTION_MESSAGE));
  }
  ImapAccountSettings incomplete = account();
  // A host made up of blanks counts as missing and is refused with the engine's own error type.
  incomplete.imap_host = QStringLiteral("  ");
  QVERIFY_THROWS_EXCEPTION(ImapEngineError, download_raw_email_with_credentials(QStringLiteral("1"), incomplete));
}

void TestImapGeneric::refuses_a_download_after_renumbering() {
  // Read from the server and not written down as a constant, because the value belongs to the
  // running mailbox.
  const QString uidvalidity = get_last_emails_with_credentials(account(), 1, std::nullopt, options()).messages.at(0).uidvalidity;
  QCOMPARE(download_raw_email_with_credentials(QStringLiteral("1"), account(), uidvalidity, options()), dovecot_.seed_bytes(1));
  const quint32 renumbered = uidvalidity.toUInt() + 1000;
  // Only the validity number changes, and the messages keep their UIDs. The old number must now be
  // refused and the new one accepted with the same bytes, so the refusal depends on the comparison
  // alone. The new number stays in place for the slots that follow.
  dovecot_.set_uid_validity(renumbered);
  try {
    download_raw_email_with_credentials(QStringLiteral("1"), account(), uidvalidity, options());
    QFAIL("download after renumbering");
  } catch (const ImapEngineError& error) {
    QCOMPARE(error.message(), QString::fromUtf8(RENUMBERED_MESSAGE));
  }
  QCOMPARE(download_raw_email_with_credentials(QStringLiteral("1"), account(), QString::number(renumbered), options()),
           dovecot_.seed_bytes(1));
}

void TestImapGeneric::splits_a_refused_fetch_down_to_single_uids() {
  // Declared before the server because the callback holds a reference to it. It thus outlives the
  // server and is read after wait().
  QList<QList<int>> fetches;
  ScriptedImapServer server([&fetches](ScriptedImapSession& session, int) {
    serve_mailbox(session, 10, [&fetches](const QByteArray& tag, const QList<int>& uids) {
      fetches.append(uids);
      // Any group is refused, and UID 5 even on its own. The engine has to split down to single
      // UIDs and then give up on that one.
      if (uids.size() > 1 || uids.front() == 5) return tag + " NO refused\r\n";
      return answer_all(tag, uids);
    });
  });
  test_support::OutputCapture capture;
  const auto page = get_last_emails_with_credentials(scripted_account(server.port()), 10, std::nullopt, {});
  const QByteArray log = capture.finish();
  server.wait();
  // UID 5 is missing and the other nine keep their order: one refused message does not cost the
  // page.
  QCOMPARE(ids_of(page.messages), (QStringList{"10", "9", "8", "7", "6", "4", "3", "2", "1"}));
  QCOMPARE(fetches.front(), (QList<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  QCOMPARE(fetches.at(1), (QList<int>{10, 9, 8, 7, 6}));
  // Halving 10 UIDs down to single ones takes 10 single fetches and 9 refused groups, 19 in all.
  QCOMPARE(fetches.size(), 19);
  QVERIFY(log.contains("fetch_uids_dropped"));
  QCOMPARE(page.messages.at(0).subject, QStringLiteral("Sujet 10"));
  QCOMPARE(names_of(page.messages.at(0)), QStringList{QStringLiteral("p.pdf")});
  QCOMPARE(page.messages.at(0).uidvalidity, QStringLiteral("77"));
}

void TestImapGeneric::stops_on_silence_without_retry() {
  ScriptedImapServer server(
      [](ScriptedImapSession& session, int) {
        serve_mailbox(session, 25, [&session](const QByteArray& tag, const QList<int>& uids) {
          if (uids.contains(5)) {
            // Silent until the client gives up.
            session.closed_within(1500);
            return QByteArray();
          }
          return answer_all(tag, uids);
        });
      });
  try {
    get_last_emails_with_credentials(scripted_account(server.port()), 25, std::nullopt, {.socket_timeout_ms = 300});
    QFAIL("listing despite silence");
  } catch (const ImapEngineError& error) {
    QCOMPARE(error.message(), QString::fromUtf8(TIMEOUT_MESSAGE));
  }
  server.wait();
  // One connection in all: a timeout is reported at once, unlike the reset in the next slot.
  QCOMPARE(server.accepted(), 1);
}

void TestImapGeneric::retries_once_after_a_reset_during_search() {
  ScriptedImapServer server(
      [](ScriptedImapSession& session, int index) {
        serve_mailbox(session, 3, answer_all, [index](ScriptedImapSession& s, const QByteArray&) {
          // The first connection is cut in the middle of the search and its session ends with
          // false. The second one has index 1, returns true and gets the usual answer.
          if (index == 0) s.reset();
          return index != 0;
        });
      },
      2);
  const auto page = get_last_emails_with_credentials(scripted_account(server.port()), 10, std::nullopt, {});
  server.wait();
  // The first attempt and exactly one more.
  QCOMPARE(server.accepted(), 2);
  QCOMPARE(ids_of(page.messages), (QStringList{"3", "2", "1"}));
}

void TestImapGeneric::withholds_the_password_from_an_unprotected_server() {
  ScriptedImapServer server([](ScriptedImapSession& session, int) { serve_mailbox(session, 3, answer_all); });
  test_support::OutputCapture capture;
  try {
    get_last_emails_with_credentials(scripted_account(server.port()), 10, std::nullopt,
                                     {.is_loopback = [](const QHostAddress&) { return false; }});
    QFAIL("listing over an unprotected connection");
  } catch (const ImapEngineError& error) {
    QCOMPARE(error.message(), QString::fromUtf8(CONNECTION_MESSAGE));
  }
  const QByteArray log = capture.finish();
  server.wait();
  QVERIFY(!server.received().contains("secret-mdp"));
  // Not only the password but the whole LOGIN command must be absent from what the server
  // received.
  QVERIFY(!server.received().contains("LOGIN"));
  QVERIFY(log.contains("credentials_withheld"));
  // The log names the reason but must not show the password either.
  QVERIFY(!log.contains("secret-mdp"));
}

void TestImapGeneric::reports_a_refused_search() {
  ScriptedImapServer server([](ScriptedImapSession& session, int) {
    serve_mailbox(session, 3, answer_all, [](ScriptedImapSession& s, const QByteArray& tag) {
      s.send(tag + " NO search refused\r\n");
      // The refusal is already sent. Returning true would make serve_mailbox add a successful
      // answer under the same tag.
      return false;
    });
  });
  try {
    get_last_emails_with_credentials(scripted_account(server.port()), 10, std::nullopt, {});
    QFAIL("a refused search gave a listing");
  } catch (const ImapEngineError& error) {
    QCOMPARE(error.message(), QStringLiteral("IMAP SEARCH KO"));
  }
}

void TestImapGeneric::reports_a_refused_folder_data() {
  QTest::addColumn<QByteArray>("search_answer");  // to the search sent behind the refused EXAMINE; %1 its tag
  // The rows differ in the answer to the search alone; the error the slot expects is the same for
  // all three.
  QTest::newRow("BAD, no folder selected") << QByteArray("%1 BAD No mailbox selected\r\n");
  QTest::newRow("NO") << QByteArray("%1 NO refused\r\n");
  // Whatever the server says of the search, the folder was not opened.
  QTest::newRow("UIDs all the same") << QByteArray("* SEARCH 1 2 3\r\n%1 OK done\r\n");
}

void TestImapGeneric::reports_a_refused_folder() {
  QFETCH(QByteArray, search_answer);
  // Written by the server's callback and read once server.wait() has returned.
  bool search_came_with_the_examine = false;
  ScriptedImapServer server([&](ScriptedImapSession& session, int) {
    serve_mailbox(session, 3, answer_all, {}, [&](ScriptedImapSession& s, const QByteArray& tag) {
      // Read before the EXAMINE is answered: the client did not wait for it.
      const QByteArray search = s.read_line();
      search_came_with_the_examine = search.toUpper().contains(" UID SEARCH ALL");
      const QByteArray search_tag = ScriptedImapSession::tag_of(search);
      // The EXAMINE's refusal goes first and the search's answer right behind it, each under its
      // own tag. The text passes through QString because QByteArray has no arg().
      s.send(tag + " NO no such folder\r\n" +
             QString::fromLatin1(search_answer).arg(QString::fromLatin1(search_tag)).toLatin1());
    });
  });
  try {
    get_last_emails_with_credentials(scripted_account(server.port()), 10, std::nullopt, {.socket_timeout_ms = 5000});
    QFAIL("a refused folder gave a listing");
  } catch (const ImapEngineError& error) {
    // The error names the folder, even in the row where the search brought UIDs.
    QCOMPARE(error.message(), QStringLiteral("Le serveur IMAP a refusé l'ouverture du dossier."));
  }
  server.wait();
  QVERIFY(search_came_with_the_examine);
  QCOMPARE(server.accepted(), 1);  // not retried
  // No folder open: neither FETCH nor CLOSE, and the LOGOUT came after the search's answer was read.
  const QByteArray received = server.received();
  QVERIFY(!received.contains("FETCH"));
  QVERIFY(!received.contains("CLOSE"));
  // The connection is still usable after the refusal, so the client takes its leave properly and
  // does not just drop it.
  QVERIFY(received.contains("LOGOUT"));
}

void TestImapGeneric::bounds_hostile_answers_data() {
  QTest::addColumn<QByteArray>("answer");  // the FETCH data of UID 2, between those of 3 and 1
  QTest::addColumn<QStringList>("listed");
  QTest::addColumn<QString>("error");
  const QStringList all = {"3", "2", "1"};
  // The structure is given up, but the message stays in the list, without attachments.
  QTest::newRow("10 000 nested parentheses")
      << "* 2 FETCH (UID 2 BODYSTRUCTURE " + QByteArray(10000, '(') + QByteArray(10000, ')') + ")\r\n" << all
      << QString();
  // The last quote is never closed, so the string runs on to the end of the line. The damage must
  // stay within this message.
  QTest::newRow("unterminated quoted string")
      << QByteArray("* 2 FETCH (UID 2 BODYSTRUCTURE (\"APPLICATION\" \"PDF (\"NAME\" \"a.pdf\") NIL)\r\n") << all
      << QString();
  // UID 99 was not in the batch and must not appear in the page.
  QTest::newRow("data of a UID not asked") << fetch_response(2) + fetch_response(99) << all << QString();
  // Only a few bytes follow the announced size, so the refusal has to come from the number itself
  // and not from the amount received.
  QTest::newRow("literal announcing 10^11 bytes")
      << QByteArray("* 2 FETCH (UID 2 BODY[] {100000000000}\r\nabc") << QStringList{}
      << QStringLiteral("Réponse IMAP trop volumineuse (littéral) : connexion fermée.");
  // 10 << 20 is 10485760 bytes without a line end, so the client must limit how much it gathers
  // while it looks for one.
  QTest::newRow("10 MB line without CRLF") << QByteArray(10 << 20, 'x') << QStringList{}
                                           << QStringLiteral("Réponse IMAP trop volumineuse (ligne) : connexion fermée.");
  // The connection ends: no smaller batch can help; the engine's one retry then lists all.
  QTest::newRow("BYE in the middle of the FETCH") << QByteArray("* BYE arret du serveur\r\n") << all << QString();
}

void TestImapGeneric::bounds_hostile_answers() {
  QFETCH(QByteArray, answer);
  QFETCH(QStringList, listed);
  QFETCH(QString, error);
  // Only the BYE row leads to a second connection, so only there must the server accept two.
  const bool retried = answer.startsWith("* BYE");
  ScriptedImapServer server(
      [&answer](ScriptedImapSession& session, int index) {
        serve_mailbox(session, 3, [&](const QByteArray& tag, const QList<int>&) {
          // The second connection answers normally, which lets the retry list all three messages.
          if (index > 0) return answer_all(tag, {3, 2, 1});
          // The hostile data stands between two good messages. UID 1 is found only if the client
          // picks up the thread again behind it.
          return fetch_response(3) + answer + fetch_response(1) + tag + " OK done\r\n";
        });
      },
      retried ? 2 : 1);
  test_support::OutputCapture capture;
  try {
    const auto page = get_last_emails_with_credentials(scripted_account(server.port()), 10, std::nullopt,
                                                       {.socket_timeout_ms = 5000});
    // Rows that expect an error must not get this far. Conversely, a row with an empty error text
    // fails in the catch block below if an exception comes.
    QVERIFY2(error.isEmpty(), "the listing went through");
    QCOMPARE(ids_of(page.messages), listed);
    if (QByteArray(QTest::currentDataTag()).contains("nested")) {
      // Index 1 is UID 2, the message with the nested structure; its neighbour must still show
      // p.pdf.
      QVERIFY(page.messages.at(1).attachments.isEmpty());
      QCOMPARE(names_of(page.messages.at(0)), QStringList{"p.pdf"});
    }
  } catch (const ImapEngineError& failure) {
    QCOMPARE(failure.message(), error);
  }
  const QByteArray log = capture.finish();
  server.wait();
  if (QByteArray(QTest::currentDataTag()).contains("nested")) QVERIFY(log.contains("bodystructure_too_deep"));
}

namespace {

// Summaries as comparable lines: id, subject, sender, dates, folder data and attachments.
QStringList described(const QList<MessageSummary>& messages) {
  QStringList lines;
  for (const MessageSummary& message : messages) {
    QStringList attachments;
    for (const auto& attachment : message.attachments) {
      // The id and the size are included, so a difference in numbering shows up as well as one in
      // names.
      attachments << attachment.filename + QLatin1Char('/') + attachment.mime_type + QLatin1Char('/') +
                         attachment.attachment_id + QLatin1Char('/') + QString::number(attachment.size);
    }
    lines << QStringList{message.id, message.subject, message.from, message.date, message.internal_date,
                         message.uidvalidity, message.folder, attachments.join(QLatin1Char(','))}
                 .join(QLatin1Char('|'));
  }
  return lines;
}

}  // namespace

void TestImapGeneric::pipelines_with_the_batch_by_batch_result() {
  // Works below the listing function, so the slot has to keep the order itself: connect, open the
  // folder, search, then fetch.
  auto connection = connect_imap_with_password(account(), options());
  const QString uidvalidity = connection->examine(QStringLiteral("INBOX")).uidvalidity;
  QList<qint64> uids = connection->uid_search("ALL");
  std::sort(uids.begin(), uids.end(), std::greater<>());
  // With batches of 10 this gives at least three, so the pipelined fetch has several of them to
  // keep in order.
  QVERIFY(uids.size() >= 30);
  QList<MessageSummary> batch_by_batch;
  for (const QList<qint64>& batch : chunk_uids(uids, IMAP_LIGHTWEIGHT_BATCH_SIZE)) {
    // The reference result: each batch is fetched and read to its end before the next one is
    // requested.
    batch_by_batch += fetch_lightweight_batch_with_fallback(*connection, batch, uidvalidity);
  }
  const QList<MessageSummary> pipelined = fetch_lightweight_page(*connection, uids, uidvalidity);
  // Comes before the comparisons, since a failed QCOMPARE leaves the slot and would skip the
  // logout.
  logout_imap_safe(connection.get());
  // Two lists with the same gap would be equal to each other, so the number is also checked
  // against the UIDs asked for.
  QCOMPARE(pipelined.size(), uids.size());
  QCOMPARE(described(pipelined), described(batch_by_batch));
}

void TestImapGeneric::pipelined_refusal_goes_through_the_split_fallback() {
  // 30 messages, three batches in flight; every FETCH naming UID 15 with other UIDs is refused.
  QList<QList<int>> fetches;
  const auto refuse_15 = [&fetches](const QByteArray& tag, const QList<int>& uids) {
    fetches.append(uids);
    // UID 15 is accepted on its own, so after enough splitting none of the 30 messages is missing.
    if (uids.contains(15) && uids.size() > 1) return tag + " NO refused\r\n";
    return answer_all(tag, uids);
  };
  ScriptedImapServer server([&](ScriptedImapSession& session, int) { serve_mailbox(session, 30, refuse_15); });
  const auto page = get_last_emails_with_credentials(scripted_account(server.port()), 30, std::nullopt, {});
  server.wait();
  QStringList expected;
  for (int uid = 30; uid >= 1; --uid) expected << QString::number(uid);
  // The messages won by splitting take the place of their batch, between 21 and 10, although they
  // arrived last.
  QCOMPARE(ids_of(page.messages), expected);
  // The three batches went together; the refused one was then split, in order, after them.
  QCOMPARE(fetches.mid(0, 3), (QList<QList<int>>{{30, 29, 28, 27, 26, 25, 24, 23, 22, 21},
                                                 {20, 19, 18, 17, 16, 15, 14, 13, 12, 11},
                                                 {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}}));
  // The refused batch is halved, newest half first. The second half still holds UID 15 with others
  // and is refused again.
  QCOMPARE(fetches.at(3), (QList<int>{20, 19, 18, 17, 16}));
  QCOMPARE(fetches.at(4), (QList<int>{15, 14, 13, 12, 11}));
}

void TestImapGeneric::stops_at_the_cancellation_flag() {
  // Each batch is answered after 800 ms: the whole listing of four batches would take 3.2 s.
  // The flag is raised while the client waits for the first answer; batches asked for before
  // the client gave up are not answered once it has closed.
  std::atomic<bool> cancelled = false;
  ScriptedImapServer server([&cancelled](ScriptedImapSession& session, int) {
    serve_mailbox(session, 40, [&session, &cancelled](const QByteArray& tag, const QList<int>& uids) {
      // Set once a FETCH has arrived, so the client is certain to be waiting for its answer.
      cancelled = true;
      // True when the client closes within 800 ms; the answer is then dropped. Otherwise the batch
      // is answered in the normal way.
      if (session.closed_within(800)) return QByteArray();
      return answer_all(tag, uids);
    });
  });
  QElapsedTimer timer;
  timer.start();
  // Cancelling has its own exception type, so a caller can tell it from a failed connection.
  QVERIFY_THROWS_EXCEPTION(imap_client::ImapCancelledError,
                           get_last_emails_with_credentials(scripted_account(server.port()), 40, std::nullopt,
                                                            {.cancelled = &cancelled}));
  // Taken before server.wait(), which would add the server's own time to the measurement.
  const qint64 elapsed = timer.elapsed();
  server.wait();
  // 2000 ms lies between one answer of 800 ms and all four with 3200 ms, which leaves room for a
  // slow machine.
  QVERIFY2(elapsed < 2000, qPrintable(QString::number(elapsed)));  // the first answer, not the four
  QCOMPARE(server.accepted(), 1);                                   // never retried
  // Before the first command, the flag already set: nothing is asked of the server.
  ScriptedImapServer idle([](ScriptedImapSession& session, int) { serve_mailbox(session, 3, answer_all); });
  // The flag is still true from the run above, so this listing begins already cancelled.
  QVERIFY_THROWS_EXCEPTION(imap_client::ImapCancelledError,
                           get_last_emails_with_credentials(scripted_account(idle.port()), 3, std::nullopt,
                                                            {.cancelled = &cancelled}));
  idle.wait();
  QVERIFY(!idle.received().contains("FETCH"));
}

// A QCoreApplication is enough for sockets and timers, and no display is needed. The .moc file
// below holds the meta-object code of the class declared in this .cpp file.
QTEST_GUILESS_MAIN(TestImapGeneric)
#include "test_imap_generic.moc"
