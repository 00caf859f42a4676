// The create-PDF service: its format tables and checks, real conversions through the filing
// bridge (LibreOffice, the image and text converters, the PDF copy), and conversion stand-ins for
// what a real run cannot stage: a broken output, a source rewritten, a cancel, an exception, a
// destination taken meanwhile. No failure leaves a hidden temporary file behind.

#include "pdf_factory.h"
#include "test_support.h"
#include "toolbox/toolbox_create_pdf_service.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace toolbox_create_pdf_service;
using conversion_result::ConversionResult;
using toolbox_dependency_manager::DependencyInfo;

namespace {

// The path is only put together here. A missing fixture shows up later, in the test that reads or
// copies it.
QString fixture(const QString& name) { return test_support::source_dir() + QStringLiteral("/tests/documents/fixtures/") + name; }

// Without a name the id doubles as the display name, so a message that lists this component reads
// the id. The status text is set from the same flag as installed, so the two cannot disagree.
DependencyInfo record(const QString& id, bool installed, const QString& name = {}) {
  DependencyInfo info;
  info.dependency_id = id;
  info.display_name = name.isEmpty() ? id : name;
  info.installed = installed;
  info.status = installed ? QStringLiteral("installed") : QStringLiteral("absent");
  return info;
}

// Every component present.
DependencyMap all_present() {
  DependencyMap map;
  // Each record sits under the id it carries. A test can then make one component absent with
  // insert, which replaces the entry, or take its record away with remove.
  for (const QString& id : toolbox_dependency_manager::COMPONENT_IDS) map.insert(id, record(id, true));
  return map;
}

// The names start with a dot, which makes them hidden files on Unix: without QDir::Hidden the list
// would stay empty there and the checks built on it would prove nothing. Only the folder itself is
// searched, not those below, and a folder that does not exist also gives an empty list.
QStringList hidden_leftovers(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral(".zorva_create_*"), QStringLiteral(".zorva_write_test_*")},
                                QDir::Files | QDir::Hidden);
}

// A stand-in bridge that writes `bytes` into the target and answers ok for "image_to_pdf".
ConvertFunction writing(const QByteArray& bytes) {
  // The bytes are captured by value because the returned function outlives the argument it was
  // made from. The source path and the options are ignored.
  return [bytes](const QString&, const QString& target, const ranging_pdf_bridge::ConvertOptions&) {
    test_support::write_file(target, bytes);
    ConversionResult result;
    result.detail = conversion_result::Written{.action = QStringLiteral("image_to_pdf")};
    return result;
  };
}

}  // namespace

// Qt Test runs initTestCase first, and a slot whose name ends in _data supplies the rows for the
// slot it is named after. The three source files are shared by the whole run, so a test that lets
// its source be rewritten must work on a copy.
class CreatePdfServiceTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Paths inside dir_, set once by initTestCase. The _data slots read them too, which works
  // because Qt Test calls initTestCase before them.
  QString pdf_, png_, txt_;
  // Shared by fresh_folder and by the file names in output_checks. It only grows, so no case meets
  // the files of an earlier one.
  int counter_ = 0;

  QString path(const QString& name) const { return dir_.filePath(name); }
  // A folder of its own for one case.
  QString fresh_folder() {
    const QString folder = path(QStringLiteral("cas_%1").arg(++counter_));
    QDir().mkpath(folder);
    return folder;
  }

 private Q_SLOTS:
  void initTestCase() {
    // The upper-case extension makes each test that uses this file also cover matching without
    // regard to case.
    pdf_ = path(QStringLiteral("NOTE.PDF"));
    QVERIFY(pdf_factory::write_text_pdf(pdf_, {QStringLiteral("Note au dossier")}));
    png_ = path(QStringLiteral("scan.png"));
    QImage image(120, 80, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so it is filled before it is saved.
    image.fill(Qt::darkBlue);
    QVERIFY(image.save(png_));
    txt_ = path(QStringLiteral("lettre.txt"));
    // The accented letters put characters beyond ASCII through the text conversion.
    QVERIFY(test_support::write_file(txt_, "Maître,\nVeuillez trouver ci-joint les pièces.\n"));
  }

  void tables_and_names() {
    // The two counts pin the tables: adding or removing an extension means changing the number
    // here as well.
    QCOMPARE(SUPPORTED_EXTENSIONS.size(), 17);
    QCOMPARE(DANGEROUS_EXTENSIONS.size(), 25);
    QCOMPARE(extension_of(QStringLiteral("/a/Rapport.DOCX")), QStringLiteral(".docx"));
    // Qt treats a null and an empty QString as equal, so this accepts either one for a name
    // without an extension.
    QCOMPARE(extension_of(QStringLiteral("/a/sans_extension")), QString());
    QVERIFY(is_supported_extension(QStringLiteral(".PNG")));
    QVERIFY(!is_supported_extension(QStringLiteral(".webp")));
    QVERIFY(is_dangerous_extension(QStringLiteral(".Exe")));
    // The order of the two ids matters: readiness_messages expects the missing components to be
    // named in this same order.
    QCOMPARE(required_dependencies_for_extension(QStringLiteral(".heic")),
             (QStringList{QStringLiteral("imaging"), QStringLiteral("imaging_heic")}));
    // A dependency entry does not mean that the format is accepted: source_checks expects a .bmp
    // source to be refused as unsupported.
    QCOMPARE(required_dependencies_for_extension(QStringLiteral(".bmp")), QStringList{QStringLiteral("imaging")});
    QCOMPARE(required_dependencies_for_extension(QStringLiteral(".rtf")), QStringList{QStringLiteral("pdf_generator")});
    QCOMPARE(required_dependencies_for_extension(QStringLiteral(".xlsx")), QStringList{QStringLiteral("libreoffice")});
    QCOMPARE(required_dependencies_for_extension(QStringLiteral(".pdf")), QStringList());
    QCOMPARE(engine_label(QStringLiteral("copy_pdf")), QStringLiteral("Copie PDF"));
    QCOMPARE(engine_label(QStringLiteral("rtf_to_pdf")), QStringLiteral("QPdfWriter / textutil"));
    QCOMPARE(engine_label(QStringLiteral("office_to_pdf")), QStringLiteral("LibreOffice"));
    // No engine code at all reads as "inconnu", while a code without a label of its own comes back
    // unchanged, as the next line checks.
    QCOMPARE(engine_label(QString()), QStringLiteral("inconnu"));
    QCOMPARE(engine_label(QStringLiteral("autre")), QStringLiteral("autre"));
    // Units step at 1024: 1023 stays in bytes, 1536 / 1024 gives 1.5 with one decimal, and 1048576
    // = 1024 × 1024 gives 1.00 with two. A negative size, which has no meaning, gives a dash.
    for (const auto& [bytes, text] : std::initializer_list<std::pair<qint64, QString>>{
             {1023, QStringLiteral("1023 o")}, {1536, QStringLiteral("1.5 Ko")},
             {1048576, QStringLiteral("1.00 Mo")}, {-1, QStringLiteral("—")}})
      QCOMPARE(format_size_bytes(bytes), text);
  }

  // A PDF source cannot have its own name as the proposal, so it gets "_copie"; another format
  // keeps its base name and changes the extension. When the proposal is taken, numbering starts at
  // 2, and the proposed extension is in lower case even for NOTE.PDF.
  void proposals() {
    const QString folder = fresh_folder();
    const QString note = folder + QStringLiteral("/NOTE.PDF");
    QFile::copy(pdf_, note);
    QCOMPARE(propose_output_path(note), folder + QStringLiteral("/NOTE_copie.pdf"));
    // Occupies the first proposal, so the same call must now move on to the numbered name.
    QFile::copy(pdf_, folder + QStringLiteral("/NOTE_copie.pdf"));
    QCOMPARE(propose_output_path(note), folder + QStringLiteral("/NOTE_copie_2.pdf"));
    const QString docx = folder + QStringLiteral("/rapport.docx");
    QFile::copy(fixture(QStringLiteral("texte.docx")), docx);
    // Here the plain name is taken from the start, so the first proposal for the document is
    // already numbered.
    QFile::copy(pdf_, folder + QStringLiteral("/rapport.pdf"));
    QCOMPARE(propose_output_path(docx), folder + QStringLiteral("/rapport_2.pdf"));
  }

  // One map is degraded step by step, so the order of the blocks matters: LibreOffice goes first,
  // then the HEIC component, then the record for imaging. Each check sees all the removals before
  // it.
  void readiness_messages() {
    DependencyMap map = all_present();
    QVERIFY(evaluate_format_dependencies(QStringLiteral(".docx"), map).ready);
    QCOMPARE(evaluate_format_dependencies(QStringLiteral(".png"), map).user_message,
             QStringLiteral("Prêt pour la conversion."));
    map.insert(QStringLiteral("libreoffice"), record(QStringLiteral("libreoffice"), false));
    FormatDependencyStatus office = evaluate_format_dependencies(QStringLiteral(".DOCX"), map);
    QVERIFY(!office.ready);
    // The extension went in as ".DOCX" and is reported in lower case without its dot.
    QCOMPARE(office.format_ext, QStringLiteral("docx"));
    // LibreOffice has a sentence of its own; the other missing components below are listed by name
    // in a common one.
    QCOMPARE(office.user_message, QStringLiteral("LibreOffice est nécessaire pour convertir ce type de document."));
    map.insert(QStringLiteral("imaging_heic"), record(QStringLiteral("imaging_heic"), false, QStringLiteral("libheif")));
    const FormatDependencyStatus heic = evaluate_format_dependencies(QStringLiteral(".heic"), map);
    // The list keeps the id, while the message on the next line shows the display name, here
    // "libheif".
    QCOMPARE(heic.missing_dependency_ids, QStringList{QStringLiteral("imaging_heic")});
    QCOMPARE(heic.user_message, QStringLiteral("Composant nécessaire : libheif."));
    map.remove(QStringLiteral("imaging"));  // no record: the id stands for the name
    QCOMPARE(evaluate_format_dependencies(QStringLiteral(".heic"), map).user_message,
             QStringLiteral("Composant nécessaire : imaging, libheif."));
    // A map with every component present rules out a missing dependency as the cause, so the
    // refusal can only come from the format.
    QCOMPARE(evaluate_format_dependencies(QStringLiteral(".webp"), all_present()).user_message,
             QStringLiteral("Format non pris en charge."));
    QVERIFY(base_toolbox_dependencies_ready(all_present()));
    // By now libreoffice and imaging_heic are marked absent and imaging has no record. The check
    // proves that this state is not ready, not which of the three decides it.
    QVERIFY(!base_toolbox_dependencies_ready(map));
  }

  // The files are made once, before the first row runs, and stay in place for all the rows. Each
  // bad source has one defect, so its message shows which check caught it.
  void source_checks_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("message");
    const QString folder = fresh_folder();
    test_support::write_file(folder + QStringLiteral("/vide.txt"), {});
    test_support::write_file(folder + QStringLiteral("/archive.zip"), "PK");
    test_support::write_file(folder + QStringLiteral("/image.bmp"), "BM");
    test_support::write_file(folder + QStringLiteral("/image.webp"), "RIFF");
    // A folder whose name ends in .pdf: the extension would pass, so only a look at the file
    // system can refuse it.
    QDir().mkpath(folder + QStringLiteral("/dossier.pdf"));
    QTest::newRow("blank") << QStringLiteral("  ") << QStringLiteral("Aucun fichier sélectionné.");
    QTest::newRow("folder") << folder + QStringLiteral("/dossier.pdf")
                            << QStringLiteral("Veuillez sélectionner un fichier, pas un dossier.");
    QTest::newRow("missing") << folder + QStringLiteral("/absent.pdf") << QStringLiteral("Fichier source introuvable.");
    // An archive gets the "not allowed" message, which differs from the "not supported" one given
    // to .bmp and .webp below.
    QTest::newRow("zip") << folder + QStringLiteral("/archive.zip") << QStringLiteral("Ce type de fichier n'est pas autorisé.");
    QTest::newRow("bmp") << folder + QStringLiteral("/image.bmp") << QStringLiteral("Format non pris en charge.");
    QTest::newRow("webp") << folder + QStringLiteral("/image.webp") << QStringLiteral("Format non pris en charge.");
    QTest::newRow("empty") << folder + QStringLiteral("/vide.txt") << QStringLiteral("Le fichier est vide.");
    // An empty expected message means that the source is accepted.
    QTest::newRow("valid") << pdf_ << QString();
  }

  void source_checks() {
    QFETCH(QString, source);
    QFETCH(QString, message);
    // The check returns an optional error. Turning "no error" into an empty string lets one column
    // hold both outcomes.
    QCOMPARE(validate_input_file(source).value_or(QString()), message);
  }

  void destination_checks_data() {
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("message");
    const QString folder = fresh_folder();
    QFile::copy(pdf_, folder + QStringLiteral("/pris.pdf"));
    // An ordinary file that the "below a file" row uses as if it were a folder; no directory can
    // be created under it.
    test_support::write_file(folder + QStringLiteral("/fichier"), "x");
    QTest::newRow("blank") << QString() << QStringLiteral("Aucune destination sélectionnée.");
    // This path also exists already, so the row fixes the precedence: being the source must be
    // reported before being taken.
    QTest::newRow("the source") << pdf_ << QStringLiteral("La destination ne peut pas être identique au fichier d'entrée.");
    QTest::newRow("no .pdf") << folder + QStringLiteral("/sortie.txt") << QStringLiteral("La destination doit être un fichier PDF.");
    QTest::newRow("taken") << folder + QStringLiteral("/pris.pdf") << QStringLiteral("Ce fichier existe déjà. Choisissez un autre nom.");
    QTest::newRow("below a file") << folder + QStringLiteral("/fichier/sortie.pdf")
                                  << QStringLiteral("Le dossier de destination n'est pas accessible.");
    // Two folder levels are missing here and the extension is in upper case; neither is a reason
    // to refuse.
    QTest::newRow("folder created") << folder + QStringLiteral("/nouveau/sous/sortie.PDF") << QString();
  }

  void destination_checks() {
    QFETCH(QString, destination);
    QFETCH(QString, message);
    QCOMPARE(validate_output_destination(pdf_, destination).value_or(QString()), message);
    // Accepting a destination has a side effect: the check creates the missing folders. It must
    // not leave a hidden file behind in them.
    if (message.isEmpty()) {
      QVERIFY(QFileInfo(destination).absoluteDir().exists());
      QVERIFY(hidden_leftovers(QFileInfo(destination).absolutePath()).isEmpty());
    }
  }

  void output_checks() {
    const QString folder = fresh_folder();
    // Writes the bytes to a new numbered file each time and returns the error text, empty when the
    // file passes.
    const auto check = [&](const QByteArray& bytes) {
      const QString file = folder + QStringLiteral("/sortie_%1.pdf").arg(++counter_);
      test_support::write_file(file, bytes);
      return validate_output_pdf(file).value_or(QString());
    };
    QCOMPARE(validate_output_pdf(folder + QStringLiteral("/absent.pdf")).value_or(QString()), QStringLiteral("Aucun PDF produit."));
    QCOMPARE(check({}), QStringLiteral("Le PDF produit est vide."));
    QCOMPARE(check("GIF89a"), QStringLiteral("Le fichier produit n'est pas un PDF valide."));
    // The header is right but the end marker %%EOF is missing, which gives a different message
    // from a wrong header.
    QCOMPARE(check("%PDF-1.7\nrien\n"), QStringLiteral("Le PDF produit semble invalide."));
    QCOMPARE(check("%PDF-1.7\nrien\n%%EOF\n"), QString());  // the minimal structure suffices
    QCOMPARE(validate_output_pdf(pdf_).value_or(QString()), QString());
  }

  // The records only claim that the components are present, so the docx row needs a working
  // LibreOffice on the machine. The PDF row has its own message because the file is copied, not
  // converted.
  void real_conversions_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("message");
    QTest::newRow("docx") << fixture(QStringLiteral("texte.docx")) << QStringLiteral("LibreOffice")
                          << QStringLiteral("PDF créé. L'original est intact.");
    QTest::newRow("png") << png_ << QStringLiteral("Qt Image") << QStringLiteral("PDF créé. L'original est intact.");
    QTest::newRow("txt") << txt_ << QStringLiteral("QPdfWriter") << QStringLiteral("PDF créé. L'original est intact.");
    QTest::newRow("pdf copy") << pdf_ << QStringLiteral("Copie PDF") << QStringLiteral("Copie PDF créée. L'original est intact.");
  }

  void real_conversions() {
    QFETCH(QString, source);
    QFETCH(QString, engine);
    QFETCH(QString, message);
    const QString folder = fresh_folder();
    const QString output = folder + QStringLiteral("/résultat.pdf");
    // Read before the run, so that the source can be compared byte for byte afterwards; its size
    // alone would not show a rewrite of equal length.
    const QByteArray before = test_support::read_file(source);
    QStringList steps;
    // Without a second constructor argument the service uses the real bridge. The null pointer
    // means that no cancel token is given, and the last argument collects the progress texts.
    const CreatePdfResult result = CreatePdfService(all_present())
                                       .create(source, output, nullptr, [&steps](const QString& text) { steps << text; });
    QVERIFY2(result.success, qPrintable(result.user_message + QLatin1Char(' ') + result.technical_details));
    QCOMPARE(result.conversion_engine, engine);
    QCOMPARE(result.user_message, message);
    QCOMPARE(result.output_path, output);
    QVERIFY(pdf_factory::qpdf_check(output));
    QVERIFY(result.output_size > 0);
    QCOMPARE(result.input_size, QFileInfo(source).size());
    // Each step is announced once and in this order; a repeated, missing or swapped text fails the
    // comparison.
    QCOMPARE(steps, (QStringList{QStringLiteral("Conversion…"), QStringLiteral("Validation…"), QStringLiteral("Finalisation…")}));
    QCOMPARE(test_support::read_file(source), before);
    QVERIFY(hidden_leftovers(folder).isEmpty());
  }

  void stand_in_failures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("broken output") << "broken" << "invalid_pdf_output" << "Le PDF produit semble invalide.";
    QTest::newRow("source rewritten") << "rewrite" << "input_changed"
                                      << "Le fichier d'origine a été modifié — opération annulée.";
    QTest::newRow("cancel during the conversion") << "cancel" << "cancelled" << "Conversion annulée.";
    QTest::newRow("exception") << "throw" << "conversion_exception" << "Échec de la conversion.";
    QTest::newRow("destination taken meanwhile") << "taken" << "promote_failed" << "Impossible d'enregistrer le PDF final.";
    QTest::newRow("bridge: target exists") << "target_exists" << "target_exists"
                                           << "Ce fichier existe déjà. Choisissez un autre nom.";
    QTest::newRow("bridge: unsupported") << "unsupported" << "unsupported" << "Format non pris en charge.";
    QTest::newRow("bridge: its own text") << "failed" << "conversion_failed" << "Le convertisseur a refusé.";
  }

  void stand_in_failures() {
    QFETCH(QString, kind);
    QFETCH(QString, code);
    QFETCH(QString, message);
    const QString folder = fresh_folder();
    // A copy, because the "rewrite" row overwrites its source and png_ is shared with other tests.
    const QString source = folder + QStringLiteral("/scan.png");
    QFile::copy(png_, source);
    const QString output = folder + QStringLiteral("/scan.pdf");
    const QByteArray valid = test_support::read_file(pdf_);
    CancelToken token;
    // Everything is captured by reference, which holds because the function is called only during
    // create() below, while these locals are still alive.
    const ConvertFunction convert = [&](const QString& from, const QString& target,
                                        const ranging_pdf_bridge::ConvertOptions& options) {
      // Thrown before anything is written. The service must turn it into an ordinary failed
      // result, with the exception's text in the technical details.
      if (kind == QLatin1String("throw")) throw std::runtime_error("dossier de travail impossible");
      ConversionResult result;
      // The result starts as a refusal with return code 3 and becomes a success only on the last
      // lines, so an early return counts as a failure.
      result.detail = conversion_result::Refused{.action = QStringLiteral("image_to_pdf")};
      result.returncode = 3;
      if (kind == QLatin1String("target_exists") || kind == QLatin1String("unsupported") ||
          kind == QLatin1String("failed")) {
        if (kind == QLatin1String("target_exists")) {
          result.allow_real_target = true;
          result.detail = conversion_result::Collision{.kind = QStringLiteral("target_name"), .existing_path = target};
        }
        if (kind == QLatin1String("unsupported")) result.detail = conversion_result::Refused{.action = QStringLiteral("unsupported")};
        if (kind == QLatin1String("failed"))
          result.detail = conversion_result::Refused{.action = QStringLiteral("image_to_pdf"),
                                                     .error = QStringLiteral("Le convertisseur a refusé.")};
        test_support::write_file(target, "%PDF-partiel");  // a half-written target is removed too
        return result;
      }
      // Checks what the service hands to the bridge: the source's own file name and permission to
      // write to the given target. If either is wrong the refusal is returned, and rows such as
      // "broken" then fail on their error code. QVERIFY cannot do this here, since it returns
      // without a value.
      if (options.original_filename != QLatin1String("scan.png") || !options.allow_real_target) return result;
      // The broken bytes have a PDF header but no %%EOF. The other rows get a complete PDF, so
      // only their own disturbance can make them fail.
      test_support::write_file(target, kind == QLatin1String("broken") ? QByteArray("%PDF-1.7\n1 0 obj\n") : valid);
      if (kind == QLatin1String("rewrite")) test_support::write_file(from, "autre contenu");
      // The conversion still ends with success, so the service has to look at the token again
      // after the bridge returns.
      if (kind == QLatin1String("cancel")) token.request_cancel();
      // The destination was free when it was checked and is taken only now, so the clash can
      // appear no earlier than when the finished PDF is put in place.
      if (kind == QLatin1String("taken")) test_support::write_file(output, "le fichier d'un autre");
      result.detail = conversion_result::Written{.action = QStringLiteral("image_to_pdf")};
      return result;
    };
    const CreatePdfResult result = CreatePdfService(all_present(), convert).create(source, output, &token);
    QVERIFY(!result.success);
    QCOMPARE(result.error_code, code);
    QCOMPARE(result.user_message, message);
    QCOMPARE(result.cancelled, kind == QLatin1String("cancel"));
    QVERIFY2(hidden_leftovers(folder).isEmpty(), qPrintable(hidden_leftovers(folder).join(QLatin1Char(' '))));
    // The other file must survive unchanged: the final step may not overwrite a destination that
    // appeared in the meantime.
    if (kind == QLatin1String("taken")) {
      QCOMPARE(test_support::read_file(output), QByteArray("le fichier d'un autre"));
      QCOMPARE(result.technical_details, QStringLiteral("target_exists"));
    } else {
      QVERIFY(!QFileInfo::exists(output));
    }
    if (kind == QLatin1String("throw")) QCOMPARE(result.technical_details, QStringLiteral("dossier de travail impossible"));
    if (kind == QLatin1String("failed")) QCOMPARE(result.technical_details, QStringLiteral("action=image_to_pdf returncode=3"));
  }

  // Four ways to be turned away early. They share one counter, which must still be zero at the
  // end: no check may be left until after the bridge has been called.
  void refusals_before_the_conversion() {
    const QString folder = fresh_folder();
    int conversions = 0;
    const ConvertFunction counting = [&conversions](const QString&, const QString&, const ranging_pdf_bridge::ConvertOptions&) {
      ++conversions;
      return ConversionResult{};
    };
    DependencyMap without_office = all_present();
    without_office.insert(QStringLiteral("libreoffice"), record(QStringLiteral("libreoffice"), false));
    const QString docx = folder + QStringLiteral("/acte.docx");
    QFile::copy(fixture(QStringLiteral("texte.docx")), docx);
    CreatePdfResult result = CreatePdfService(without_office, counting).create(docx, folder + QStringLiteral("/acte.pdf"));
    QCOMPARE(result.error_code, QStringLiteral("missing_dependency"));
    QCOMPARE(result.technical_details, QStringLiteral("libreoffice"));
    // The source given as its own destination is reported as a problem of the output, since as a
    // source the document is valid.
    result = CreatePdfService(all_present(), counting).create(docx, docx);
    QCOMPARE(result.error_code, QStringLiteral("invalid_output"));
    result = CreatePdfService(all_present(), counting).create(folder + QStringLiteral("/absent.png"), folder + QStringLiteral("/x.pdf"));
    QCOMPARE(result.error_code, QStringLiteral("invalid_input"));
    CancelToken cancelled;
    // Cancelled before create() starts. Source, destination and components are all in order, so
    // only the token can stop this run.
    cancelled.request_cancel();
    result = CreatePdfService(all_present(), counting).create(docx, folder + QStringLiteral("/acte.pdf"), &cancelled);
    QVERIFY(result.cancelled);
    QCOMPARE(conversions, 0);
    QVERIFY(hidden_leftovers(folder).isEmpty());
  }

  void bridge_refusals_through_the_real_converters() {
    // Below a folder named "PDF" the bridge refuses to write.
    const QString folder = fresh_folder();
    // "PDF" is not the direct parent but one level further up, so the refusal has to consider the
    // whole path and not just the last folder.
    const QString output = folder + QStringLiteral("/Client/PDF/2024/scan.pdf");
    CreatePdfResult result = CreatePdfService(all_present()).create(png_, output);
    QCOMPARE(result.error_code, QStringLiteral("conversion_failed"));
    // Only part of the message is compared, so text around the bridge's sentence does not matter;
    // the full message is printed on failure.
    QVERIFY2(result.user_message.contains(QStringLiteral("Écriture interdite dans un sous-dossier technique (ORIG, PDF, mail_source)")),
             qPrintable(result.user_message));
    QVERIFY(hidden_leftovers(QFileInfo(output).absolutePath()).isEmpty());

    // A text file named .docx: LibreOffice either reads it as text or fails with its own text;
    // a failure leaves nothing at the destination.
    const QString fake_docx = folder + QStringLiteral("/faux.docx");
    test_support::write_file(fake_docx, QByteArray(2000, 'x'));
    const QString fake_output = folder + QStringLiteral("/faux.pdf");
    result = CreatePdfService(all_present()).create(fake_docx, fake_output);
    // Both outcomes are accepted because they depend on LibreOffice. What is fixed is that a
    // success gives a sound PDF and a failure gives no file.
    if (result.success) {
      QVERIFY(pdf_factory::qpdf_check(fake_output));
    } else {
      QCOMPARE(result.error_code, QStringLiteral("conversion_failed"));
      QVERIFY(!QFileInfo::exists(fake_output));
    }
    QVERIFY(hidden_leftovers(folder).isEmpty());

    // A 300-character file name: the promotion fails, nothing is left.
    const QString long_output = folder + QLatin1Char('/') + QString(300, QLatin1Char('n')) + QStringLiteral(".pdf");
    result = CreatePdfService(all_present(), writing(test_support::read_file(pdf_))).create(png_, long_output);
    QCOMPARE(result.error_code, QStringLiteral("promote_failed"));
    QVERIFY(hidden_leftovers(folder).isEmpty());
  }
};

// QTEST_MAIN supplies the application object; with Qt Gui linked it is a GUI one, which text
// layout and fonts need. The moc file is included after it because the Q_OBJECT class is declared
// in a .cpp file.
QTEST_MAIN(CreatePdfServiceTest)
#include "test_create_pdf_service.moc"
