// Locating a listed attachment inside a raw message: ids, metadata, fallbacks, names in every
// header form, nameless and single-part messages, attached messages.

#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "output_capture.h"

#include <QRegularExpression>
#include <QTest>

using mail_scan_readonly_adapter::ReadonlyScannedAttachment;

namespace {

// Builds raw mail messages from small parts and checks which part find_attachment_bytes_imap
// returns for a listed attachment. multipart() joins Part values, message() puts the mail headers
// in front, and item() describes the attachment as a listing would. Each test captures the output
// around the call, and match_reason() reads from it why the part was chosen or refused. Checking
// the reason as well as the bytes matters, because a fallback can return the right part when the
// direct match by id has failed.
struct Part {
  QByteArray headers;  // Content-Type and friends, one per line
  QByteArray body;     // as it stands in the message (already encoded when the headers say so)
};

// Each part's headers must end with a line break: the one added after them then forms the blank
// line that opens the body. A multipart nested in another needs its own boundary, or its closing
// line would end the outer one.
QByteArray multipart(const QList<Part>& parts, const QByteArray& subtype = "mixed", const QByteArray& boundary = "B1") {
  QByteArray text = "Content-Type: multipart/" + subtype + "; boundary=\"" + boundary + "\"\n\n";
  for (const Part& part : parts) text += "--" + boundary + "\n" + part.headers + "\n" + part.body + "\n";
  return text + "--" + boundary + "--\n";
}

// The argument is appended straight to the header block, so it must begin with its own
// Content-Type header and bring the blank line before the body.
QByteArray message(const QByteArray& mime_body) {
  return "From: Cabinet <cabinet@example.test>\nTo: avocat@example.test\nSubject: Test\n"
         "Date: Tue, 05 Mar 2024 14:03:00 +0100\nMIME-Version: 1.0\n" +
         mime_body;
}

// Has neither a name nor a disposition, so it takes no attachment number: in a message made of
// this part, a.pdf and b.pdf, the PDFs are 1 and 2.
Part text_body() { return {"Content-Type: text/plain; charset=utf-8\n", "Bonjour."}; }

Part pdf(const QByteArray& name, const QByteArray& content) {
  return {"Content-Type: application/pdf; name=\"" + name + "\"\nContent-Disposition: attachment; filename=\"" +
              name + "\"\nContent-Transfer-Encoding: base64\n",
          content.toBase64()};
}

// A declared size of 0 means unknown. A known one is rounded down to whole kilobytes but not below
// 1, so 68 bytes give size_kb 1.
ReadonlyScannedAttachment item(const QString& message_id, const QString& attachment_id, const QString& stem,
                               const QString& extension, qint64 declared = 0) {
  return {.provider = "imap", .mailbox = "avocat@example.test", .message_id = message_id,
          .attachment_id = attachment_id, .from_name = "Cabinet", .from_email = "cabinet@example.test",
          .received_at = {}, .subject = "Test", .filename = stem, .file_ext = extension,
          .size_kb = declared > 0 ? std::max<qint64>(1, declared / 1024) : 0, .status = "À ranger",
          .declared_size_bytes = declared};
}

// The size a server declares for a base64 part: its encoded octets, not the decoded ones.
qint64 encoded(const QByteArray& content) { return content.toBase64().size(); }

// The reason of the last "preview_match" event in a captured log.
QString match_reason(const QByteArray& log) {
  // Excluding line breaks keeps the action and its reason on the same log line.
  static const QRegularExpression line(QStringLiteral("action=preview_match[^\\n]*reason=(\\S+)"));
  // Stays empty when no such event was logged, which makes the comparison in the test fail.
  QString reason;
  auto matches = line.globalMatch(QString::fromUtf8(log));
  while (matches.hasNext()) reason = matches.next().captured(1);
  return reason;
}

// The lengths differ so that size can tell the parts apart: A is 50 bytes, 68 once encoded, and B
// is 189 bytes, 252 once encoded.
const QByteArray A = QByteArray("contenu A ") .repeated(5);
const QByteArray B = QByteArray("contenu B, plus long ").repeated(9);

}  // namespace

class TestAttachmentLocating : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The tests read the match reason from the diagnostic output, so it is switched on before each
  // row.
  void init() { qputenv("ZORVA_DIAGNOSTIC", "1"); }

  void locates_the_listed_part_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("message_id");
    QTest::addColumn<QString>("attachment_id");
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<qint64>("declared");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("reason");

    const QByteArray two_pdfs = message(multipart({text_body(), pdf("a.pdf", A), pdf("b.pdf", B)}));
    QTest::newRow("uid|k names the part") << two_pdfs << "7" << "7|2" << "b" << "pdf" << encoded(B) << B
                                          << "direct_attachment_id";
    // Index 0 leads to the same part as index 1.
    QTest::newRow("|0 is the first part") << two_pdfs << "7" << "7|0" << "a" << "pdf" << qint64(0) << A
                                          << "direct_attachment_id";
    QTest::newRow("microsoft ms: ids") << two_pdfs << "ms:7" << "ms:7|2" << "b" << "pdf" << qint64(0) << B
                                       << "direct_attachment_id";
    QTest::newRow("name compared without case") << two_pdfs << "7" << "7|1" << "A" << "PDF" << qint64(0) << A
                                                << "direct_attachment_id";
    // The index and the name both point at a.pdf, but 999999 is far from its 68 encoded bytes. The
    // direct match is dropped, and the part is accepted because no other has that name.
    QTest::newRow("declared size differs: name alone") << two_pdfs << "7" << "7|1" << "a" << "pdf" << qint64(999999)
                                                       << A << "fallback_exact_filename_only";
    // There is no fifth attachment, so the name and the 252 encoded bytes find b.pdf instead.
    QTest::newRow("stale index, name and size") << two_pdfs << "7" << "7|5" << "b" << "pdf" << encoded(B) << B
                                                << "fallback_metadata_unique";

    // No text part here; the two files share a name and differ only in position and size.
    const QByteArray twins = message(multipart({pdf("acte.pdf", A), pdf("acte.pdf", B)}));
    QTest::newRow("same names, size decides") << twins << "7" << "7|9" << "acte" << "pdf" << encoded(B) << B
                                              << "fallback_metadata_unique";
    QTest::newRow("same names, index decides") << twins << "7" << "7|2" << "acte" << "pdf" << qint64(0) << B
                                               << "direct_attachment_id";

    // The rows below expect logo.png as 1 and acte.pdf as 2, as if logo.svg used up no number.
    const QByteArray inline_images = message(multipart(
        {text_body(),
         {"Content-Type: image/svg+xml; name=\"logo.svg\"\nContent-Disposition: inline; filename=\"logo.svg\"\n", "<svg/>"},
         {"Content-Type: image/png; name=\"logo.png\"\nContent-Disposition: inline; filename=\"logo.png\"\n", "PNG"},
         pdf("acte.pdf", A)},
        "related"));
    QTest::newRow("inline image that looks like a document") << inline_images << "7" << "7|1" << "logo" << "png"
                                                             << qint64(0) << QByteArray("PNG") << "direct_attachment_id";
    QTest::newRow("skipped inline image shifts numbers") << inline_images << "7" << "7|2" << "acte" << "pdf"
                                                         << encoded(A) << A << "direct_attachment_id";

    // Dovecot reports the Content-Type name; the disposition carries another name in RFC 2231.
    const QByteArray names_differ = message(multipart(
        {text_body(),
         {"Content-Type: application/pdf; name=\"=?utf-8?Q?Conclusions_=C3=A9t=C3=A9.pdf?=\"\n"
          "Content-Disposition: attachment;\n filename*0*=utf-8''Conclusions%20d%C3%A9finitives%20;\n"
          " filename*1*=%C3%A9t%C3%A9%20n%C2%B0%201.pdf\nContent-Transfer-Encoding: base64\n",
          A.toBase64()}}));
    // In the encoded word an underscore stands for a space and =C3=A9 for é, which gives
    // "Conclusions été.pdf".
    QTest::newRow("listed by its Content-Type name") << names_differ << "7" << "7|1" << QString::fromUtf8("Conclusions été")
                                                     << "pdf" << encoded(A) << A << "direct_attachment_id";
    // The two filename pieces are joined and then percent-decoded. Index 3 leads nowhere, and the
    // size is unknown, which still counts as a metadata match, unlike a declared size that is
    // wrong.
    QTest::newRow("listed by its disposition name")
        << names_differ << "7" << "7|3" << QString::fromUtf8("Conclusions définitives été n° 1") << "pdf" << qint64(0)
        << A << "fallback_metadata_unique";

    const QByteArray rfc2231_only = message(multipart(
        {text_body(), {"Content-Type: application/pdf\nContent-Disposition: attachment; "
                       "filename*=iso-8859-1''proc%E8s%20verbal.pdf\n",
                       "PDF-2231"}}));
    // The byte E8 is è in ISO-8859-1; read as UTF-8 it would not match the name. The body has no
    // transfer encoding, so the declared 8 is its plain length.
    QTest::newRow("named only in RFC 2231") << rfc2231_only << "7" << "7|1" << QString::fromUtf8("procès verbal")
                                            << "pdf" << qint64(8) << QByteArray("PDF-2231") << "direct_attachment_id";

    const QByteArray nameless = message(multipart(
        {text_body(), pdf("a.pdf", A), {"Content-Type: application/octet-stream\n", "OCTETS"},
         {"Content-Type: text/plain\nContent-Disposition: attachment\n", "NOTE"}}));
    // The part has no name of its own: the label is made from its number, 2, and the extension
    // from the MIME subtype.
    QTest::newRow("nameless part takes the listing's label") << nameless << "7" << "7|2" << "piece_jointe_2"
                                                             << "octet-stream" << qint64(6) << QByteArray("OCTETS")
                                                             << "direct_attachment_id";
    // The label has another form, piece_3, and no extension. The text part counts as third here
    // because its disposition marks it as an attachment, unlike text_body().
    QTest::newRow("nameless attachment the listing skips") << nameless << "7" << "7|3" << "piece_3" << "" << qint64(0)
                                                           << QByteArray("NOTE") << "direct_attachment_id";

    const QByteArray bare_pdf = message("Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n\n" +
                                        A.toBase64() + "\n");
    // The body of a single-part message runs to its end, last line break included.
    QTest::newRow("single-part message") << bare_pdf << "7" << "7|1" << "piece_jointe_1" << "pdf" << encoded(A) + 1
                                         << A << "direct_attachment_id";
    // No transfer encoding, so the final line break belongs to the expected bytes. In a multipart,
    // the line break before a boundary belongs to the boundary.
    const QByteArray single_named = message(
        "Content-Type: application/pdf; name=\"seul.pdf\"\nContent-Disposition: attachment; filename=\"seul.pdf\"\n\n"
        "SEUL\n");
    QTest::newRow("single named part") << single_named << "7" << "7|1" << "seul" << "pdf" << qint64(0)
                                       << QByteArray("SEUL\n") << "direct_attachment_id";

    // The attached message holds a PDF of its own and stands before apres.pdf, so numbering
    // depends on whether its inner parts are counted.
    const QByteArray forwarded = message(multipart(
        {text_body(),
         {"Content-Type: message/rfc822\nContent-Disposition: attachment\n",
          "From: x@example.test\nSubject: inner\nMIME-Version: 1.0\n" +
              multipart({text_body(), pdf("interne.pdf", A)}, "mixed", "INNER")},
         pdf("apres.pdf", B)}));
    // Index 1 does not lead directly to apres.pdf; its name and 252 encoded bytes do.
    QTest::newRow("part after an attached message") << forwarded << "7" << "7|1" << "apres" << "pdf" << encoded(B)
                                                     << B << "fallback_metadata_unique";
    // The declared 999 does not fit the 68 encoded bytes of interne.pdf, so its unique name alone
    // decides.
    QTest::newRow("part inside an attached message") << forwarded << "7" << "7|4" << "interne" << "pdf" << qint64(999)
                                                     << A << "fallback_exact_filename_only";
  }

  void locates_the_listed_part() {
    QFETCH(QByteArray, raw);
    QFETCH(QString, message_id);
    QFETCH(QString, attachment_id);
    QFETCH(QString, stem);
    QFETCH(QString, extension);
    QFETCH(qint64, declared);
    QFETCH(QByteArray, expected);
    QFETCH(QString, reason);
    // The capture must be running before the call and be finished before the reason can be read.
    test_support::OutputCapture capture;
    const QByteArray data = mail_scan_readonly_adapter::find_attachment_bytes_imap(
        item(message_id, attachment_id, stem, extension, declared), raw);
    const QByteArray log = capture.finish();
    QCOMPARE(data, expected);
    QCOMPARE(match_reason(log), reason);
  }

  void refuses_what_cannot_be_told_apart_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("stem");
    QTest::addColumn<qint64>("declared");
    QTest::addColumn<QString>("reason");
    // Name, size and content are all equal, so only an index could separate the two parts, and the
    // test always asks for 7|9, which matches neither.
    const QByteArray same = message(multipart({pdf("acte.pdf", A), pdf("acte.pdf", A)}));
    QTest::newRow("same name and size") << same << "acte" << encoded(A) << "ambiguous_same_filename";
    const QByteArray sizes = message(multipart({pdf("acte.pdf", A), pdf("acte.pdf", B)}));
    // 3 fits neither 68 nor 252, and two parts share the name, so the name alone cannot decide
    // either.
    QTest::newRow("same name, no size fits") << sizes << "acte" << qint64(3) << "ambiguous_exact_filename";
    QTest::newRow("no part of that name") << sizes << "autre" << qint64(0) << "no_exact_filename";
    // Neither part has a name or an attachment disposition, so the search ends with no candidates
    // before any name is compared.
    const QByteArray text_only = message(multipart({text_body(), {"Content-Type: text/html\n", "<p>x</p>"}}, "alternative"));
    QTest::newRow("no candidates") << text_only << "acte" << qint64(0) << "no_candidates";
  }

  void refuses_what_cannot_be_told_apart() {
    QFETCH(QByteArray, raw);
    QFETCH(QString, stem);
    QFETCH(qint64, declared);
    QFETCH(QString, reason);
    test_support::OutputCapture capture;
    // Stays empty if nothing is thrown, so a part returned by mistake fails the message comparison
    // below.
    QString error;
    try {
      mail_scan_readonly_adapter::find_attachment_bytes_imap(item("7", "7|9", stem, "pdf", declared), raw);
    } catch (const mail_scan_readonly_adapter::ReadonlyMailError& failure) {
      error = failure.message();
    }
    const QByteArray log = capture.finish();
    // The user-facing message is the same for every cause; only the logged reason tells them
    // apart.
    QCOMPARE(error, QString::fromUtf8("Pièce jointe introuvable dans le message IMAP (message_id=7, attachment_id=7|9)."));
    QCOMPARE(match_reason(log), reason);
    // The fetch event must be logged even though the call ends in an exception.
    QVERIFY(log.contains("action=preview_fetch"));
    QVERIFY(log.contains("status=source=1,raw=1,parse=1"));
  }
};

QTEST_GUILESS_MAIN(TestAttachmentLocating)
#include "test_attachment_locating.moc"
