// The dashboard's rules as tables: preview classes, fetch-error texts, the connectors' code
// texts, mail counts, target names and the filing success sentence.

#include "filing/rules/attachment_preview_rules.h"
#include "dashboard/widgets/dashboard_constants.h"
#include "filing/rules/target_filename.h"
#include "foundation/widgets/filing_busy_visuals.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"
#include "mail/connectors/microsoft/mail_microsoft_scan_service.h"

#include <boost/json/parse.hpp>

#include <QTest>

using namespace zorva_pj_dashboard_prototype;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;

namespace {

// Shared by the rows where Gmail is recognised from the item's provider and from the error text.
const QString GMAIL_RETRY = QStringLiteral("Zorva n'a pas pu récupérer cette pièce jointe depuis Gmail. Réessayez.");
const QString SOURCE_GONE = QStringLiteral(
    "Le mail source n'est plus disponible dans votre messagerie. Cette pièce jointe ne peut plus être récupérée.");

// The stem goes into filename and the extension into its own field, the two parts that the naming
// functions read.
attachment_records::Attachment attachment(const QString& stem, const QString& extension) {
  attachment_records::Attachment item;
  item.filename = stem;
  item.extension = extension;
  return item;
}

}  // namespace

class TestKitRules : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row names one class. For "other" the three tests must all answer no.
  void preview_classes_data() {
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("expected");  // dangerous, risky, simple, or other (treated as risky)
    // Case does not count: "PDF" is looked up like "pdf".
    QTest::newRow("pdf in capitals") << "rapport.PDF" << "simple";
    QTest::newRow("zip") << "archive.zip" << "risky";
    QTest::newRow("macro document") << "devis.docm" << "risky";
    QTest::newRow("no extension") << "notes" << "other";
    QTest::newRow("unknown extension") << "photo.tiff" << "other";
    QTest::newRow("exe in capitals") << "setup.EXE" << "dangerous";
    QTest::newRow("command") << "install.command" << "dangerous";
    QTest::newRow("control panel item") << "panneau.CPL" << "dangerous";
    QTest::newRow("html application") << "page.Hta" << "dangerous";
    QTest::newRow("shortcut") << "raccourci.LnK" << "dangerous";
    QTest::newRow("management console") << "console.mSc" << "dangerous";
    QTest::newRow("installer patch") << "correctif.MSP" << "dangerous";
    QTest::newRow("registry file") << "reglages.Reg" << "dangerous";
    QTest::newRow("script file") << "tache.WSF" << "dangerous";
    // Nothing follows the last dot, so the extension is empty and belongs to no set.
    QTest::newRow("trailing dot") << "facture." << "other";
    // The outer blanks are dropped and the dot in the folder name is passed over, which leaves
    // "docx".
    QTest::newRow("path and blanks") << "  dossier/sous.dossier/lettre.Docx " << "simple";
  }
  void preview_classes() {
    QFETCH(QString, filename);
    QFETCH(QString, expected);
    // The three answers are checked for every row, so an extension found in two sets fails even
    // when its expected class is right.
    QCOMPARE(is_dangerous_preview_extension(filename), expected == "dangerous");
    QCOMPARE(is_risky_preview_extension(filename), expected == "risky");
    QCOMPARE(is_simple_preview_extension(filename), expected == "simple");
  }

  void preview_extension_and_sets() {
    // Three limits of the search for the dot: a final dot gives nothing, a leading dot still
    // counts, and a dot inside a folder name does not.
    QCOMPARE(preview_extension_from_name("facture."), QString());
    QCOMPARE(preview_extension_from_name(".profile"), QString("profile"));
    QCOMPARE(preview_extension_from_name("a.b/c"), QString());
    // Fixed sizes make a change to a set visible: whoever adds or removes an extension has to
    // update the number here too.
    QCOMPARE(DANGEROUS_PREVIEW_EXTENSIONS.size(), 25);
    QCOMPARE(RISKY_PREVIEW_EXTENSIONS.size(), 6);
    QCOMPARE(SIMPLE_PREVIEW_EXTENSIONS.size(), 16);
    // The dangerous set may share no entry with the other two, or one file would be both refused
    // and offered for preview.
    QVERIFY(!DANGEROUS_PREVIEW_EXTENSIONS.intersects(SIMPLE_PREVIEW_EXTENSIONS));
    QVERIFY(!DANGEROUS_PREVIEW_EXTENSIONS.intersects(RISKY_PREVIEW_EXTENSIONS));
  }

  // In these rows the title follows the context and the cause. Range gives "Rangement impossible"
  // throughout; Preview gives "Ouverture impossible" for a recognised cause and "Aperçu
  // impossible" when the text is passed on or replaced by the unknown-error sentence.
  void fetch_error_texts_data() {
    QTest::addColumn<QString>("provider");  // "none": no scanned item
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("range");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    // The provider is matched without case or outer blanks, and it outranks the error: the same
    // code gives SOURCE_GONE for an imap item below.
    QTest::newRow("gmail item, any error") << "Gmail " << "source_message_unavailable" << false
                                           << "Ouverture impossible" << GMAIL_RETRY;
    // The item comes from imap, but the text names Gmail, and that is enough for the retry
    // sentence.
    QTest::newRow("gmail in the text") << "imap" << "Échec depuis Gmail : 500" << true << "Rangement impossible"
                                       << GMAIL_RETRY;
    QTest::newRow("source gone") << "imap" << " SOURCE_MESSAGE_UNAVAILABLE " << false << "Ouverture impossible"
                                 << SOURCE_GONE;
    // For a Microsoft item these nine codes are replaced by the connector's own sentences; for
    // another provider the code stays as it is.
    const QStringList codes{"authorization_expired", "interaction_required", "authentication_failed",
                            "token_missing",         "network_error",        "access_denied",
                            "attachment_not_found",  "invalid_response",     "connection_failed"};
    for (const QString& code : codes) {
      // The code is passed in capitals while the expected sentence is looked up in lower case, so
      // the formatter has to ignore case.
      QTest::addRow("microsoft %s", qPrintable(code))
          << "microsoft" << code.toUpper() << false << "Ouverture impossible"
          << mail_microsoft_scan_service::scan_error_message_for_code(code);
      QTest::addRow("imap %s", qPrintable(code)) << "imap" << code << false << "Aperçu impossible" << code;
    }
    // The connector does have a text for this code, "Configuration Microsoft invalide.", but the
    // formatter translates only the nine, so the raw code is shown.
    QTest::newRow("microsoft code outside the nine")
        << "microsoft" << "invalid_configuration" << false << "Aperçu impossible" << "invalid_configuration";
    // The words are found inside a longer text and in mixed case, and the rest of the text is
    // dropped in favour of the fixed sentence.
    QTest::newRow("microsoft item, missing piece")
        << "microsoft" << "Pièce jointe INTROUVABLE sur le serveur" << false << "Ouverture impossible"
        << "Pièce jointe introuvable.";
    // Without an item the provider is taken from the text itself.
    QTest::newRow("text naming microsoft, missing piece")
        << "none" << "Microsoft : pièce jointe introuvable" << true << "Rangement impossible"
        << "Pièce jointe introuvable.";
    // The same words from imap are not rewritten: the message keeps its form without the full
    // stop.
    QTest::newRow("missing piece from imap") << "imap" << "Pièce jointe introuvable" << false << "Aperçu impossible"
                                             << "Pièce jointe introuvable";
    // An error made only of blanks counts as empty and gets a sentence of its own, so the message
    // is never blank.
    QTest::newRow("empty error, preview") << "none" << "  " << false << "Aperçu impossible" << "Erreur inconnue.";
    QTest::newRow("raw text, range") << "imap" << " délai dépassé " << true << "Rangement impossible"
                                     << "délai dépassé";
  }
  void fetch_error_texts() {
    QFETCH(QString, provider);
    QFETCH(QString, error);
    QFETCH(bool, range);
    QFETCH(QString, title);
    QFETCH(QString, message);
    ReadonlyScannedAttachment item;
    item.provider = provider;
    // "none" passes a null item. The local item is still filled in but is not handed over, so only
    // the error text can point to a provider.
    const FetchErrorTexts texts = format_real_attachment_fetch_error_v0(
        provider == "none" ? nullptr : &item, error, range ? FetchErrorContext::Range : FetchErrorContext::Preview);
    QCOMPARE(texts.title, title);
    QCOMPARE(texts.message, message);
  }

  void connector_code_texts_data() {
    QTest::addColumn<bool>("gmail");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    // Both connectors trim the code and ignore its case before looking it up.
    QTest::newRow("gmail, capitals and blanks")
        << true << "  AUTHENTICATION_FAILED " << "Authentification Google refusée ou expirée.";
    QTest::newRow("gmail duplicate") << true << "Duplicate" << "Ce compte Gmail est déjà configuré.";
    QTest::newRow("gmail shared client text")
        << true << "unexpected_oauth_client"
        << "La configuration Google de Zorva est indisponible. Réinstallez ou mettez à jour l'application.";
    // A code the connector does not know and an empty code lead to the same general sentence; the
    // raw code is not shown.
    QTest::newRow("gmail unknown") << true << "quota" << "La connexion Gmail a échoué.";
    QTest::newRow("gmail empty") << true << "" << "La connexion Gmail a échoué.";
    QTest::newRow("microsoft, capitals and blanks") << false << " Token_Missing  " << "Token absent.";
    QTest::newRow("microsoft configuration") << false << "invalid_configuration" << "Configuration Microsoft invalide.";
    // "duplicate" has a text for Gmail only, so each connector keeps its own table of codes.
    QTest::newRow("microsoft unknown") << false << "duplicate" << "La connexion Microsoft a échoué. Réessayez plus tard.";
    QTest::newRow("microsoft empty") << false << "" << "La connexion Microsoft a échoué. Réessayez plus tard.";
  }
  void connector_code_texts() {
    QFETCH(bool, gmail);
    QFETCH(QString, code);
    QFETCH(QString, text);
    QCOMPARE(gmail ? mail_gmail_account_service::error_message_for_code(code)
                   : mail_microsoft_scan_service::scan_error_message_for_code(code),
             text);
  }

  void stored_mail_count_data() {
    QTest::addColumn<QString>("json");  // empty: no value
    QTest::addColumn<int>("expected");
    QTest::newRow("150") << "150" << 150;
    // The fraction is cut off, not rounded: 150.9 becomes 150.
    QTest::newRow("150.9") << "150.9" << 150;
    // A JSON string is accepted too, with its blanks trimmed.
    QTest::newRow("text 200 with blanks") << "\"  200 \"" << 200;
    // A number that reads well is not enough: 75, 0 and -50 are not accepted values and fall back
    // to 100.
    QTest::newRow("75") << "75" << 100;
    QTest::newRow("0") << "0" << 100;
    QTest::newRow("-50") << "-50" << 100;
    // Trailing words make a stored string unreadable as a number, so 100 is here the fallback and
    // not the number in the text. selected_mail_limit_v0 does accept such words.
    QTest::newRow("text 100 mails") << "\"100 mails\"" << 100;
    QTest::newRow("true") << "true" << 100;
    QTest::newRow("false") << "false" << 100;
    QTest::newRow("no value") << "" << 100;
  }
  void stored_mail_count() {
    QFETCH(QString, json);
    QFETCH(int, expected);
    // An empty cell stands for a missing setting and takes the call without an argument, since an
    // empty text is not valid JSON.
    QCOMPARE(json.isEmpty() ? mail_limit_from_settings_v0() : mail_limit_from_settings_v0(boost::json::parse(json.toStdString())),
             expected);
  }

  void selected_mail_count_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    // The count is the number at the start of the text, and the words after it are ignored.
    QTest::newRow("150 mails") << "150 mails" << 150;
    QTest::newRow("number alone") << "200" << 200;
    QTest::newRow("blanks around") << "  50\tmails " << 50;
    // The number has to come first; one found later in the text is not used.
    QTest::newRow("no leading number") << "mails 150" << 100;
    QTest::newRow("empty") << "" << 100;
    // 250 is read correctly but is not an accepted count, so the result is 100.
    QTest::newRow("250 mails") << "250 mails" << 100;
    // Unlike the stored 150.9, which is cut to 150, a fraction in the chosen text is refused and
    // gives 100.
    QTest::newRow("fraction") << "150.5 mails" << 100;
  }
  void selected_mail_count() {
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(selected_mail_limit_v0(text), expected);
  }

  void proposed_target_names_data() {
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("expected");
    // In a stem the colon becomes "_" and the slash "-", and the extension is put in lower case.
    QTest::newRow("colon and slash") << "Contrat: mars/avril" << "PDF" << "Contrat_ mars-avril.pdf";
    // Dots and blanks go from both ends, and a run of blanks inside shrinks to one.
    QTest::newRow("dots and blanks") << "  ..Relevé   03..  " << "xlsx" << "Relevé 03.xlsx";
    // When the cleaning leaves nothing of the stem, "piece_jointe" takes its place.
    QTest::newRow("only dots and blanks") << " . .. " << "pdf" << "piece_jointe.pdf";
    QTest::newRow("empty stem, dot name") << "" << "pdf" << "piece_jointe.pdf";
    // Without an extension no dot is added either.
    QTest::newRow("empty stem and extension") << "" << "" << "piece_jointe";
    // The literal holds two slashes and two backslashes; the whole mixed run becomes a single "-".
    QTest::newRow("slash runs") << "a//\\\\b" << "txt" << "a-b.txt";
    // Tab and line break count as blanks and merge into one space, while the control character in
    // the next row becomes "_".
    QTest::newRow("tab and line break") << "a\t\nb" << "txt" << "a b.txt";
    // Joined from parts because in a single literal the "b" would be read as one more hexadecimal
    // digit of the escape.
    QTest::newRow("control character of the stem") << QString("a") + QChar(0x01) + "b" << "pdf" << "a_b.pdf";
    // The extension has its own rule: a colon or a backslash becomes "_", where a backslash in the
    // stem becomes "-".
    QTest::newRow("colon in the extension") << "note" << "pdf:zone" << "note.pdf_zone";
    QTest::newRow("backslash in the extension") << "note" << "p\\df" << "note.p_df";
    QTest::newRow("trailing dot and blank of the extension") << "note" << "pdf. " << "note.pdf";
    QTest::newRow("control character of the extension") << "note" << QString("pd") + QChar(0x7F) << "note.pd_";
    // Removing the dots leaves an empty extension, so the name must not end in a dot.
    QTest::newRow("extension of only dots") << "note" << "..." << "note";
  }
  void proposed_target_names() {
    QFETCH(QString, stem);
    QFETCH(QString, extension);
    QFETCH(QString, expected);
    QCOMPARE(propose_target_filename(attachment(stem, extension)), expected);
  }

  void stem_and_extension_split() {
    // The pair stands in its own parentheses because the preprocessor would otherwise split the
    // macro's arguments at the comma between the template types.
    QCOMPARE(attachment_stem_and_ext(attachment("", "pdf")), (std::pair<QString, QString>("", "pdf")));
    QCOMPARE(attachment_stem_and_ext(attachment(" Lettre ", " ..DOCX")),
             (std::pair<QString, QString>("Lettre", "docx")));
    // With an empty stem, an extension that holds a dot is split at its last one: "tar.GZ" gives
    // the stem ".tar" and the extension "gz".
    QCOMPARE(attachment_stem_and_ext(attachment("", "tar.GZ")), (std::pair<QString, QString>(".tar", "gz")));
  }

  // An empty error cell means that the stem is accepted.
  void stem_test_data() {
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("error");
    const QString characters = QStringLiteral("Le nom contient des caractères non autorisés (/ \\ : * ? \" < > |).");
    const QString empty = QStringLiteral("Le nom de fichier ne peut pas être vide.");
    QTest::newRow("slash") << "a/b" << characters;
    QTest::newRow("backslash") << "a\\b" << characters;
    QTest::newRow("colon") << "a:b" << characters;
    // The nul is appended as a character because a plain literal would end at it and test only
    // "a".
    QTest::newRow("nul") << QString("a") + QChar(u'\0') << characters;
    QTest::newRow("empty") << "" << empty;
    // Blanks alone, tab included, get the message for an empty name and not the one for forbidden
    // characters.
    QTest::newRow("blank") << "  \t" << empty;
    QTest::newRow("trailing dot") << "facture." << "";
    QTest::newRow("device name") << "CON" << "";
  }
  void stem_test() {
    QFETCH(QString, stem);
    QFETCH(QString, error);
    // A missing error becomes an empty string, which compares equal to the empty cell of an
    // accepted stem.
    QCOMPARE(validate_target_stem(stem).value_or(QString()), error);
  }

  // The extension follows the same rules as in propose_target_filename: lower case, no dots or
  // blanks at the ends, "_" for a colon or a backslash. The stem loses its outer blanks.
  void built_target_names_data() {
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blanks and leading dots") << "  rapport " << "..DOCX" << "rapport.docx";
    QTest::newRow("no extension") << " rapport " << "" << "rapport";
    QTest::newRow("colon in the extension") << "rapport" << "pdf:zone" << "rapport.pdf_zone";
    QTest::newRow("backslash in the extension") << "rapport" << "p\\df" << "rapport.p_df";
    QTest::newRow("trailing dot and blank") << "rapport" << "pdf. " << "rapport.pdf";
  }
  void built_target_names() {
    QFETCH(QString, stem);
    QFETCH(QString, extension);
    QFETCH(QString, expected);
    QCOMPARE(build_target_filename(stem, extension), expected);
  }

  // The sentence lists ZIP files, originals, PDFs and documents already present, in that order,
  // and leaves out a part whose count is not above zero. PDFs are the created files less ZIPs and
  // originals.
  void success_sentence_data() {
    QTest::addColumn<int>("ok");
    QTest::addColumn<int>("created");  // -1: not given
    QTest::addColumn<int>("reused");
    QTest::addColumn<int>("zip");
    QTest::addColumn<int>("originals");
    QTest::addColumn<QString>("parts");
    // 3 created less 1 ZIP leaves 2 PDFs.
    QTest::newRow("zip and pdfs") << 3 << 3 << 0 << 1 << 0 << "1 fichier ZIP rangé ; 2 PDF créés";
    // With documents reused, the sentence about no new PDF is not added, although nothing was
    // created.
    QTest::newRow("documents already present")
        << 2 << 0 << 2 << 0 << 0 << "2 documents déjà présents (aucun nouveau fichier créé)";
    // All parts are empty here, so a sentence of its own keeps the text from having a gap.
    QTest::newRow("nothing new") << 1 << 0 << 0 << 0 << 0 << "aucun nouveau PDF créé";
    // 2 created less 2 ZIPs and 1 original gives -1; the PDF part is then dropped and no negative
    // number is shown.
    QTest::newRow("zip and originals above created")
        << 2 << 2 << 0 << 2 << 1 << "2 fichiers ZIP rangés ; 1 fichier original rangé";
    // Without a created count, ok_count takes its place: 1 less 0 gives 1 PDF.
    QTest::newRow("created not given") << 1 << -1 << 0 << 0 << 0 << "1 PDF créé";
    // 3 created less 1 ZIP and 1 original leaves 1 PDF, so each of the four parts appears in its
    // singular form.
    QTest::newRow("every singular")
        << 4 << 3 << 1 << 1 << 1
        << "1 fichier ZIP rangé ; 1 fichier original rangé ; 1 PDF créé ; 1 document déjà présent (aucun nouveau "
           "fichier créé)";
    QTest::newRow("plural originals and pdfs")
        << 5 << 5 << 0 << 0 << 3 << "3 fichiers originaux rangés ; 2 PDF créés";
  }
  void success_sentence() {
    QFETCH(int, ok);
    QFETCH(int, created);
    QFETCH(int, reused);
    QFETCH(int, zip);
    QFETCH(int, originals);
    QFETCH(QString, parts);
    const FilingSuccessCounts counts{.ok_count = ok,
                                      .destination_folder = "/cabinet/Client A",
                                      .created_count = created < 0 ? std::nullopt : std::optional<int>(created),
                                      .reused_count = reused,
                                      .zip_created_count = zip,
                                      .original_created_count = originals};
    QCOMPARE(filing_success_text(counts), "Rangement réussi : " + parts + " dans\n/cabinet/Client A");
  }
};

// No GUI application is started: the functions called here work on text and numbers and create no
// widget.
QTEST_GUILESS_MAIN(TestKitRules)
#include "test_kit_rules.moc"
