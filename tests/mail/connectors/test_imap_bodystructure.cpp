// The BODYSTRUCTURE analysis of the generic IMAP engine: the structure text, attachment parts, dates, header words and UID lists.
#include "mail/connectors/imap/imap_engine.h"
#include "test_support.h"

#include <QTest>

using namespace imap_generic;

// Feeds hand-written BODYSTRUCTURE texts, FETCH pieces, dates and header words to the engine's
// parsing functions and compares what comes back, with no server or socket. Most slots come in
// pairs: the _data slot fills a table of named rows, and Qt Test runs the slot of the same name
// once per row, which reads its columns with QFETCH. Attachments are flattened to text lines, so
// that one list comparison covers name, type, id and size as well as their order. The slots share
// no state and may run alone or in any order.
class TestImapBodystructure : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void lists_attachments_data();
  void lists_attachments();
  void refuses_structures_nested_too_deep_data();
  void refuses_structures_nested_too_deep();
  void decodes_raw_8bit_names_data();
  void decodes_raw_8bit_names();
  void parses_values();
  void finds_the_structure_text_data();
  void finds_the_structure_text();
  void formats_internaldate();
  void decodes_header_values();
  void cuts_uid_lists();
};


namespace {

// Gives "filename|mime_type|attachment_id|size". The id holds a bar itself, so
// "Acte.pdf|application/pdf|7|1|900" has the id "7|1" and the size 900.
QStringList describe(const QList<mail_message_summary::AttachmentMeta>& entries) {
  QStringList lines;
  for (const auto& entry : entries) {
    lines.append(QStringLiteral("%1|%2|%3|%4").arg(entry.filename, entry.mime_type, entry.attachment_id).arg(entry.size));
  }
  return lines;
}

// A nameless text leaf of 120 bytes. It is not listed and takes no number: a PDF that follows it
// still gets the id "7|1".
const char* TEXT_120 = R"imap(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 120 3 NIL NIL NIL NIL))imap";

// The name goes both into the Content-Type parameters and into the disposition, as arg() replaces
// both %1. The size is filled in by a second arg() call, so a name must not hold a percent sign
// followed by a digit, which that call would take for a marker.
QString pdf_leaf(const QString& name, int size) {
  return QStringLiteral(R"imap(("APPLICATION" "PDF" ("NAME" "%1") NIL NIL "BASE64" %2 NIL ("ATTACHMENT" ("FILENAME" "%1")) NIL NIL))imap")
      .arg(name)
      .arg(size);
}

// Parts are joined without a separator, as IMAP writes them. The tail comes straight after the
// subtype string, so it must begin with its own space.
QString mixed(const QStringList& parts, const QString& tail = QStringLiteral(R"imap( ("BOUNDARY" "b1") NIL NIL NIL)imap")) {
  return QLatin1Char('(') + parts.join(QString()) + QStringLiteral(" \"MIXED\"") + tail + QLatin1Char(')');
}

}  // namespace

// Every id begins with "7|" because the slot passes "7" as the message id. The number behind it
// counts attachment candidates and is not the position in the structure: the PDF below is the
// second part, yet has the number 1.
void TestImapBodystructure::lists_attachments_data() {
  QTest::addColumn<QString>("structure");
  QTest::addColumn<QStringList>("expected");
  const QString text = QString::fromLatin1(TEXT_120);
  QTest::newRow("text and named PDF") << mixed({text, pdf_leaf("Acte.pdf", 900)})
                                      << QStringList{"Acte.pdf|application/pdf|7|1|900"};
  // Disposition, language, location and unknown extensions may follow a multipart's subtype. They
  // must not be read as parts, so the result equals that of the row above.
  QTest::newRow("extension data after the subtype")
      << mixed({text, pdf_leaf("Acte.pdf", 900)}, R"imap( ("BOUNDARY" "b1") ("INLINE" NIL) "fr" "loc" (1 2) "x")imap")
      << QStringList{"Acte.pdf|application/pdf|7|1|900"};
  QTest::newRow("wrapped in an extra pair of parentheses")
      << QLatin1Char('(') + mixed({text, pdf_leaf("Acte.pdf", 900)}) + QLatin1Char(')')
      << QStringList{"Acte.pdf|application/pdf|7|1|900"};
  // With no multipart around it, the root list begins with a string and is itself the leaf.
  QTest::newRow("single part PDF") << pdf_leaf("acte.pdf", 456) << QStringList{"acte.pdf|application/pdf|7|1|456"};
  // An inline image needs a name to be listed, and an SVG is left out even with one. Of the three
  // images here, the PNG alone remains.
  QTest::newRow("inline images: png listed, svg and nameless not")
      << QStringLiteral(R"imap((("TEXT" "HTML" NIL NIL NIL "7BIT" 10 1)("IMAGE" "PNG" ("NAME" "logo.png") "<a>" NIL "BASE64" 50 NIL ("INLINE" ("FILENAME" "logo.png")) NIL)("IMAGE" "SVG+XML" ("NAME" "logo.svg") NIL NIL "BASE64" 60 NIL ("INLINE" ("FILENAME" "logo.svg")) NIL)("IMAGE" "GIF" NIL NIL NIL "BASE64" 40 NIL ("INLINE" NIL) NIL) "RELATED"))imap")
      << QStringList{"logo.png|image/png|7|1|50"};
  QTest::newRow("image without name or disposition")
      << QStringLiteral(R"imap((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)("IMAGE" "JPEG" NIL NIL NIL "BASE64" 40) "MIXED"))imap")
      << QStringList{};
  // A nameless application part gets a made-up name: "piece_jointe_", its number, a dot and the
  // subtype in lower case. The number in the name is also the one in the id, so the second gives
  // "piece_jointe_2..." and "7|2".
  QTest::newRow("nameless octet-stream, Word document and calendar")
      << QStringLiteral(R"imap((("APPLICATION" "OCTET-STREAM" NIL NIL NIL "BASE64" 20)("APPLICATION" "VND.OPENXMLFORMATS-OFFICEDOCUMENT.WORDPROCESSINGML.DOCUMENT" NIL NIL NIL "BASE64" 30)("TEXT" "CALENDAR" NIL NIL NIL "7BIT" 5 1) "MIXED"))imap")
      << QStringList{"piece_jointe_1.octet-stream|application/octet-stream|7|1|20",
                     "piece_jointe_2.vnd.openxmlformats-officedocument.wordprocessingml.document|application/"
                     "vnd.openxmlformats-officedocument.wordprocessingml.document|7|2|30"};
  // The inner PDF belongs to the attached message, so it is not listed, and neither is the
  // message/rfc822 part, although its disposition says ATTACHMENT.
  QTest::newRow("attached e-mail and its own attachment")
      << QStringLiteral(R"imap((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 900 ("date" "sujet" NIL NIL NIL NIL NIL NIL NIL NIL) (("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)("APPLICATION" "PDF" ("NAME" "contrat.pdf") NIL NIL "BASE64" 456 NIL ("ATTACHMENT" ("FILENAME" "contrat.pdf")) NIL) "MIXED") 20 NIL ("ATTACHMENT" NIL) NIL) "MIXED"))imap")
      << QStringList{};
  // A multipart is its parts followed by a subtype string, whatever the word.
  QTest::newRow("multipart/digest is descended")
      << QStringLiteral(R"imap((("APPLICATION" "PDF" ("NAME" "a.pdf") NIL NIL "BASE64" 10)("APPLICATION" "PDF" ("NAME" "b.pdf") NIL NIL "BASE64" 20) "DIGEST"))imap")
      << QStringList{"a.pdf|application/pdf|7|1|10", "b.pdf|application/pdf|7|2|20"};
  QTest::newRow("malformed multipart reported as *")
      << QStringLiteral(R"imap((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)("APPLICATION" "PDF" ("NAME" "a.pdf") NIL NIL "BASE64" 10) "*" ("BOUNDARY" "x") NIL NIL))imap")
      << QStringList{"a.pdf|application/pdf|7|1|10"};
  // The nameless APPLEFILE leaf precedes the PDF, yet mac.pdf has the number 1: unlike a nameless
  // octet-stream, it is neither listed nor counted.
  QTest::newRow("nested multipart/appledouble")
      << mixed({text, QStringLiteral(R"imap((("APPLICATION" "APPLEFILE" NIL NIL NIL "BASE64" 4)("APPLICATION" "PDF" ("NAME" "mac.pdf") NIL NIL "BASE64" 30) "APPLEDOUBLE"))imap")})
      << QStringList{"mac.pdf|application/pdf|7|1|30"};
  // NIL stands where the subtype string should be, so the outer list is not descended and the PDF
  // inside stays unlisted.
  QTest::newRow("lists followed by NIL are no multipart")
      << QStringLiteral(R"imap((("APPLICATION" "PDF" ("NAME" "a.pdf") NIL NIL "BASE64" 10) NIL))imap") << QStringList{};
  // The same name with a size of 0 on one side counts as one attachment. It keeps the first number
  // and the larger size: 0 and 1200 give 1200.
  QTest::newRow("twin with size 0 merged, larger size kept")
      << mixed({pdf_leaf("Acte.pdf", 0), pdf_leaf("Acte.pdf", 1200)}) << QStringList{"Acte.pdf|application/pdf|7|1|1200"};
  // Two files may share name and size and still be different, so both stay and each has its own
  // id.
  QTest::newRow("equal positive sizes are not twins")
      << mixed({pdf_leaf("Acte.pdf", 1200), pdf_leaf("Acte.pdf", 1200)})
      << QStringList{"Acte.pdf|application/pdf|7|1|1200", "Acte.pdf|application/pdf|7|2|1200"};
  // Names are compared without regard to case, so A.PDF merges into a.pdf. It has used up the
  // number 2 all the same, and b.pdf gets 3.
  QTest::newRow("numbers go on counting after a merge")
      << mixed({pdf_leaf("a.pdf", 500), pdf_leaf("A.PDF", 0), pdf_leaf("b.pdf", 10)})
      << QStringList{"a.pdf|application/pdf|7|1|500", "b.pdf|application/pdf|7|3|10"};
  QTest::newRow("nameless parts never merge")
      << QStringLiteral(R"imap((("APPLICATION" "PDF" NIL NIL NIL "BASE64" 0)("APPLICATION" "PDF" NIL NIL NIL "BASE64" 0) "MIXED"))imap")
      << QStringList{"piece_jointe_1.pdf|application/pdf|7|1|0", "piece_jointe_2.pdf|application/pdf|7|2|0"};
  QTest::newRow("text parts only with a name")
      << QStringLiteral(R"imap((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)("TEXT" "HTML" NIL NIL NIL "7BIT" 1 1)("TEXT" "PLAIN" ("NAME" "note.txt") NIL NIL "8BIT" 22 1 NIL ("ATTACHMENT" ("FILENAME" "note.txt")) NIL) "MIXED"))imap")
      << QStringList{"note.txt|text/plain|7|1|22"};
  // In the Q encoding an underscore is a space and =C3=A9 are the two UTF-8 bytes of é.
  QTest::newRow("RFC 2047 name")
      << pdf_leaf("=?utf-8?Q?Conclusions_=C3=A9t=C3=A9.pdf?=", 5)
      << QStringList{QStringLiteral("Conclusions été.pdf|application/pdf|7|1|5")};
  // The value reads charset'language'text with an empty language. %E8 must be decoded as
  // ISO-8859-1 to give è; as UTF-8 the lone byte would be invalid.
  QTest::newRow("RFC 2231 file name only, joined form")
      << QStringLiteral(R"imap(("IMAGE" "JPEG" NIL NIL NIL "BASE64" 24 NIL ("ATTACHMENT" ("FILENAME*" "iso-8859-1''proc%E8s%20verbal.jpg")) NIL NIL))imap")
      << QStringList{QStringLiteral("procès verbal.jpg|image/jpeg|7|1|24")};
  // The charset stands in piece 0 alone and applies to piece 1 too. The pieces are joined in the
  // order of their numbers before the name is complete.
  QTest::newRow("RFC 2231 continuations with a charset")
      << QStringLiteral(R"imap(("APPLICATION" "PDF" NIL NIL NIL "BASE64" 9 NIL ("ATTACHMENT" ("FILENAME*0*" "utf-8''Conclusions%20d%C3%A9finitives%20" "FILENAME*1*" "%C3%A9t%C3%A9%20n%C2%B0%201.pdf")) NIL NIL))imap")
      << QStringList{QStringLiteral("Conclusions définitives été n° 1.pdf|application/pdf|7|1|9")};
  QTest::newRow("Content-Type name before the disposition's file name")
      << QStringLiteral(R"imap(("APPLICATION" "PDF" ("NAME" "type.pdf") NIL NIL "BASE64" 9 NIL ("ATTACHMENT" ("FILENAME" "disposition.pdf")) NIL NIL))imap")
      << QStringList{QStringLiteral("type.pdf|application/pdf|7|1|9")};
  QTest::newRow("size NIL counts as 0")
      << QStringLiteral(R"imap(("APPLICATION" "PDF" ("NAME" "a.pdf") NIL NIL "BASE64" NIL))imap") << QStringList{"a.pdf|application/pdf|7|1|0"};
  // The text ends inside a quoted name. Parsing must still return a value, as the slot demands one
  // for each row, but no attachment comes of it.
  QTest::newRow("truncated text") << QStringLiteral(R"imap((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)("APPLICATION" "PDF" ("NAME" "a.pdf)imap")
                                  << QStringList{};
}

void TestImapBodystructure::lists_attachments() {
  QFETCH(QString, structure);
  QFETCH(QStringList, expected);
  // An empty optional must not be dereferenced; a failed QVERIFY leaves the slot before the next
  // line does so.
  const std::optional<ImapValue> node = parse_bodystructure_text(structure);
  QVERIFY(node.has_value());
  QCOMPARE(describe(attachments_from_bodystructure(*node, QStringLiteral("7"))), expected);
}

void TestImapBodystructure::refuses_structures_nested_too_deep_data() {
  QTest::addColumn<int>("depth");
  QTest::addColumn<bool>("readable");
  // The bound is taken from the engine's constant, so these two rows move with it when it changes.
  QTest::newRow("at the bound") << MAX_BODYSTRUCTURE_DEPTH << true;
  QTest::newRow("one beyond") << MAX_BODYSTRUCTURE_DEPTH + 1 << false;
  QTest::newRow("10 000 levels, no stack overflow") << 10000 << false;
}

void TestImapBodystructure::refuses_structures_nested_too_deep() {
  QFETCH(int, depth);
  QFETCH(bool, readable);
  // The leaf is a list itself and adds one level, hence depth - 1 pairs around it: a depth of 3
  // gives "((" + leaf + "))". The leaf holds NIL in place of inner lists, which would deepen it
  // further.
  const QString text = QString(depth - 1, QLatin1Char('(')) + QStringLiteral(R"imap(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1))imap") +
                       QString(depth - 1, QLatin1Char(')'));
  QCOMPARE(parse_bodystructure_text(text).has_value(), readable);
  // The same text inside a FETCH answer. The answer's own outer parenthesis must not count as a
  // level, or the row at the bound would be refused here.
  const QByteArray response = "* 1 FETCH (UID 1 BODYSTRUCTURE " + text.toLatin1() + ")";
  QCOMPARE(extract_bodystructure_from_fetch_part({.segments = {response}, .literals = {}}).has_value(), readable);
}

void TestImapBodystructure::decodes_raw_8bit_names_data() {
  QTest::addColumn<QByteArray>("raw_name");
  QTest::addColumn<QString>("expected");
  // The byte F6 alone is not valid UTF-8, which tells this row from the next. A hex escape takes
  // in every hex digit that follows, so a letter from a to f may not stand directly behind one.
  QTest::newRow("ISO-8859-1 bytes") << QByteArray("Fr\xF6sche.txt") << QString::fromUtf8("Frösche.txt");
  QTest::newRow("UTF-8 bytes") << QByteArray("Fr\xC3\xB6sche.txt") << QString::fromUtf8("Frösche.txt");
  QTest::newRow("ASCII") << QByteArray("acte.pdf") << QStringLiteral("acte.pdf");
}

void TestImapBodystructure::decodes_raw_8bit_names() {
  QFETCH(QByteArray, raw_name);
  QFETCH(QString, expected);
  QCOMPARE(decode_raw_header_bytes(raw_name), expected);
  // In a quoted string and in a literal, beside a UTF-8 name of another part.
  const QByteArray leaf = "(\"TEXT\" \"PLAIN\" (\"NAME\" \"" + raw_name + "\") NIL NIL \"8BIT\" 3 1 NIL (\"ATTACHMENT\" NIL) NIL)";
  // This second name is UTF-8 in every row. Beside an ISO-8859-1 name it shows that the charset is
  // settled name by name: one charset for the whole answer would garble one of the two.
  const QByteArray other = "(\"TEXT\" \"PLAIN\" (\"NAME\" \"r\xC3\xA9sum\xC3\xA9.txt\") NIL NIL \"8BIT\" 3 1 NIL (\"ATTACHMENT\" NIL) NIL)";
  const QByteArray quoted = "* 1 FETCH (UID 4 BODYSTRUCTURE (" + leaf + other + " \"MIXED\"))";
  const QStringList names = {expected, QString::fromUtf8("résumé.txt")};
  // A structure that could not be extracted gives an empty list, so it shows up as a failed
  // comparison.
  const auto listed = [](const std::optional<ImapValue>& node) {
    QStringList found;
    if (node) {
      for (const auto& entry : attachments_from_bodystructure(*node, "4")) found.append(entry.filename);
    }
    return found;
  };
  QCOMPARE(listed(extract_bodystructure_from_fetch_part({.segments = {quoted}, .literals = {}})), names);
  // A literal splits the answer: the text up to {n} is one segment, the name is the literal, and
  // the rest is the next segment. The count is in bytes, so Frösche.txt announces 11 in ISO-8859-1
  // and 12 in UTF-8.
  const QByteArray before = "* 1 FETCH (UID 4 BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"NAME\" {" +
                            QByteArray::number(raw_name.size()) + "}";
  const QByteArray after = ") NIL NIL \"8BIT\" 3 1 NIL (\"ATTACHMENT\" NIL) NIL)" + other + " \"MIXED\"))";
  QCOMPARE(listed(extract_bodystructure_from_fetch_part({.segments = {before, after}, .literals = {raw_name}})), names);
}

void TestImapBodystructure::parses_values() {
  // One call reads one value, so " tail" behind the closing parenthesis has no effect on the
  // result.
  const ImapValue value = ImapListParser(QStringLiteral(R"imap(("a\"b" NIL 12 atom ("x") "") tail)imap")).parse();
  QVERIFY(value.is_list());
  const ImapValue::List& items = value.list();
  QCOMPARE(items.size(), size_t(6));
  // The backslash stays in the text. It only keeps the quote behind it from ending the string.
  QCOMPARE(items[0].text(), QStringLiteral(R"imap(a\"b)imap"));
  QVERIFY(items[1].is_none());
  QCOMPARE(items[2].integer(), 12);
  QCOMPARE(items[3].text(), QStringLiteral("atom"));
  QCOMPARE(items[4].list().at(0).text(), QStringLiteral("x"));
  QCOMPARE(items[5].text(), QString());
  // An unfinished list ends at the end of the text.
  const ImapValue open = ImapListParser(QStringLiteral(R"imap(("a" ("b")imap")).parse();
  QCOMPARE(open.list().size(), size_t(2));
}

void TestImapBodystructure::finds_the_structure_text_data() {
  QTest::addColumn<QByteArray>("response");
  QTest::addColumn<QString>("expected");
  // The parenthesis in "a)b" is quoted and must not close the structure. The BODY[...] item behind
  // it is a section and no part of the result.
  QTest::newRow("BODYSTRUCTURE item")
      << QByteArray(R"imap(* 3 FETCH (UID 9 RFC822.SIZE 5 BODYSTRUCTURE ("TEXT" "PLAIN" ("NAME" "a)b") NIL NIL "7BIT" 1 1) BODY[HEADER.FIELDS (FROM)] {12})imap")
      << QStringLiteral(R"imap(("TEXT" "PLAIN" ("NAME" "a)b") NIL NIL "7BIT" 1 1))imap");
  QTest::newRow("BODY item, sections skipped")
      << QByteArray(R"imap(* 3 FETCH (BODY[HEADER] {3} BODY ("IMAGE" "PNG" NIL NIL NIL "BASE64" 4)))imap")
      << QStringLiteral(R"imap(("IMAGE" "PNG" NIL NIL NIL "BASE64" 4))imap");
  QTest::newRow("keyword in lower case")
      << QByteArray(R"imap(* 3 FETCH (uid 9 bodystructure ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)))imap")
      << QStringLiteral(R"imap(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1))imap");
  QTest::newRow("BODY item in mixed case, after a look-alike word")
      << QByteArray(R"imap(* 3 FETCH (X-BODYX 1 bOdY ("IMAGE" "PNG" NIL NIL NIL "BASE64" 4)))imap")
      << QStringLiteral(R"imap(("IMAGE" "PNG" NIL NIL NIL "BASE64" 4))imap");
  QTest::newRow("none") << QByteArray("* 3 FETCH (UID 9 FLAGS (\\Seen))") << QString();
}

void TestImapBodystructure::finds_the_structure_text() {
  QFETCH(QByteArray, response);
  QFETCH(QString, expected);
  QCOMPARE(extract_bodystructure_text_from_meta(response), expected);
  // Among several pieces, the longest structure wins.
  QCOMPARE(extract_bodystructure_payload({QByteArray("BODYSTRUCTURE (\"A\")"), response}).size(),
           std::max<qsizetype>(expected.size(), 5));
}

void TestImapBodystructure::formats_internaldate() {
  // Dates are converted to local time, so the expected texts hold only while the zone is fixed.
  const test_support::ScopedTimeZone paris("Europe/Paris");
  QCOMPARE(format_internaldate(R"imap(* 1 FETCH (UID 1 INTERNALDATE "05-Mar-2024 14:03:00 +0100"))imap"),
           QStringLiteral("Tue, 05 Mar 2024 14:03:00 +0100"));
  // The day may be padded with a space. In July Paris is two hours ahead of UTC, so 12:00 +0000
  // becomes 14:00 +0200.
  QCOMPARE(format_internaldate(R"imap(* 1 FETCH (INTERNALDATE " 5-Jul-2024 12:00:00 +0000"))imap"),
           QStringLiteral("Fri, 05 Jul 2024 14:00:00 +0200"));
  // A date that cannot be read is handed on as it stands, while an answer without INTERNALDATE
  // gives an empty string.
  QCOMPARE(format_internaldate(R"imap(* 1 FETCH (INTERNALDATE "hier"))imap"), QStringLiteral("hier"));
  QCOMPARE(format_internaldate("* 1 FETCH (UID 1)"), QString());
  // The local day and year move on; the sender's own offset may hold minutes.
  QCOMPARE(format_internaldate(R"imap(* 2 FETCH (INTERNALDATE "31-Dec-2023 23:07:09 +0000"))imap"),
           QStringLiteral("Mon, 01 Jan 2024 00:07:09 +0100"));
  // 21:59:59 at -0230 is 00:29:59 UTC on the next day, and one hour more in Paris. The day has a
  // single digit and no padding.
  QCOMPARE(format_internaldate(R"imap(* 3 FETCH (INTERNALDATE "9-Feb-2024 21:59:59 -0230"))imap"),
           QStringLiteral("Sat, 10 Feb 2024 01:29:59 +0100"));
}

void TestImapBodystructure::decodes_header_values() {
  // White space between two adjacent encoded words is dropped, even across a folded line. The word
  // "définitives", split over two words with different charsets, therefore joins without a gap.
  QCOMPARE(decode_mime_header("=?utf-8?B?UGnDqGNlcyBqb2ludGVzIDogY29uY2x1c2lvbnMgZA==?=\r\n =?iso-8859-1?Q?=E9finitives?="),
           QStringLiteral("Pièces jointes : conclusions définitives"));
  // Raw UTF-8 bytes outside an encoded word are read as they are, and blanks at both ends are cut.
  QCOMPARE(decode_mime_header("  Relev\xc3\xa9 brut  "), QStringLiteral("Relevé brut"));
  QCOMPARE(decode_mime_header(""), QString());
}

void TestImapBodystructure::cuts_uid_lists() {
  QList<qint64> uids;
  for (qint64 uid = 1; uid <= 23; ++uid) uids.append(uid);
  const QList<QList<qint64>> slices = chunk_uids(uids, 10);
  // 23 UIDs in slices of 10 give 10, 10 and a short last slice of 3.
  QCOMPARE(slices.size(), 3);
  QCOMPARE(slices.at(2), (QList<qint64>{21, 22, 23}));
  // A size of 0 acts like 1, which gives 23 slices and no endless loop. No UIDs give no slice at
  // all, not one empty slice.
  QCOMPARE(chunk_uids(uids, 0).size(), 23);
  QVERIFY(chunk_uids({}, 10).isEmpty());
}

// Runs the slots under a QCoreApplication, so no display is needed. The .moc file has to be
// included after the class, because the class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestImapBodystructure)
#include "test_imap_bodystructure.moc"
