// The LibreOffice converter: one private LibreOffice instance per conversion, in a working folder
// of its own, its PDF checked and placed at the target.

#include "documents/pdf_format_converters.h"
#include "documents/pdf_format_converters_detail.h"
#include "documents/zorva_pdf_engine.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace pdf_format_converters {

namespace ep = zorva_windows_external_process;

// Runs LibreOffice in a scratch folder and accepts its output only after checks.
// convert_office_to_pdf finds the program and hands over to convert_with_libreoffice, which runs
// the process, picks the result with find_generated_pdf, has it validated and then placed at the
// target. One ConversionResult goes through these steps: after the run it is set to a refusal, and
// it becomes Written only when the checks have passed. The program's two outputs are kept in a
// failed record, each as one short line.
QString shorten_output(const QString& text) {
  QString shortened = text.trimmed();
  shortened.replace(QLatin1Char('\n'), QLatin1Char(' '));
  // The limit counts UTF-16 units with the ellipsis included: a text of 301 units becomes its
  // first 299 and the ellipsis, so 300.
  if (shortened.size() > 300) shortened = shortened.left(299) + QStringLiteral("…");
  return shortened;
}

// A PDF named after the source wins at once, whatever its date; otherwise the most recently
// modified one is taken, and an empty string means there was none. For the stem "bilan",
// "Bilan.PDF" is returned even when "autre.pdf" is newer. Empty files do not count.
QString find_generated_pdf(const QString& folder, const QString& source_stem) {
  QString latest;
  QDateTime latest_time;
  for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
    if (!file.isFile() || file.size() <= 0 || !file.fileName().endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
      continue;
    }
    // completeBaseName cuts the last extension alone, as the caller does for the source, so
    // "bilan.2023.docx" and "bilan.2023.pdf" both give "bilan.2023" and match.
    if (file.completeBaseName().compare(source_stem, Qt::CaseInsensitive) == 0) return file.absoluteFilePath();
    if (latest.isEmpty() || file.lastModified() > latest_time) {
      latest = file.absoluteFilePath();
      latest_time = file.lastModified();
    }
  }
  return latest;
}

namespace detail {

ConversionResult convert_with_libreoffice(const QString& source_path, const QString& target_pdf_path,
                                          const QString& soffice, const ConverterOptions& options,
                                          const QString& action, const QString& format) {
  ConversionResult record = base_record(source_path, target_pdf_path, format);
  record.libreoffice_path = soffice;
  const WorkFolder work(QStringLiteral("zorva_lo_work_"));
  const QString out = work.subfolder(QStringLiteral("out"));
  // LibreOffice ties a running instance to its user profile, so a profile of its own keeps this
  // run from being handed to an instance that is already open.
  const QString profile = work.subfolder(QStringLiteral("lo_profile"));
  const QStringList arguments{QStringLiteral("--headless"),  QStringLiteral("--nologo"),   QStringLiteral("--nolockcheck"),
                              QStringLiteral("--nodefault"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                              QStringLiteral("pdf"),         QStringLiteral("--outdir"),    out,
                              record.source_path};
  ep::ExternalProcessResultV0 run;
  try {
    run = options.libreoffice_run(
        soffice, arguments,
        {.cwd = work.path(), .timeout = options.libreoffice_timeout, .user_installation_dir = profile});
  } catch (const ep::ExternalProcessError& error) {
    record.fail(QStringLiteral("Impossible de lancer LibreOffice : ") + error.message());
    return record;
  } catch (const std::exception& error) {
    record.fail(QStringLiteral("Impossible de lancer LibreOffice : ") + QString::fromStdString(error.what()));
    return record;
  }
  if (run.timed_out) {
    record.fail(QStringLiteral("LibreOffice conversion timeout"));
    record.timeout = options.libreoffice_timeout;
    record.cwd = work.path();
    return record;
  }
  // Set before the checks so that each failure below starts from a refusal carrying the caller's
  // action.
  record.detail = conversion_result::Refused{.action = action};
  // Changes the shared record and returns a copy of it, so a failure after the run leaves with the
  // exit code and both shortened outputs.
  const auto with_run_fields = [&record, &run](const QString& error) {
    record.fail(error);
    record.returncode = run.returncode;
    record.stdout_text = shorten_output(run.stdout_text);
    record.stderr_text = shorten_output(run.stderr_text);
    return record;
  };
  // The exit code does not decide; a PDF counts only when it is a readable one.
  const QString produced = find_generated_pdf(out, QFileInfo(record.source_path).completeBaseName());
  bool readable = false;
  try {
    // The test for an empty path comes first, so validate_pdf is asked only about a file that was
    // found.
    readable = !produced.isEmpty() && zorva_pdf_engine::validate_pdf(produced).ok;
  } catch (const std::exception& error) {
    return with_run_fields(QString::fromStdString(error.what()));
  }
  if (!readable) return with_run_fields(QStringLiteral("LibreOffice n'a pas produit de PDF"));
  if (!place_at_target(produced, record, options, true)) return with_run_fields(record.error().value_or(QString()));
  // Measured at the target after placing. QFileInfo gives size 0 for a file that does not exist,
  // so one test covers both an absent and an empty PDF.
  if (QFileInfo(record.target_pdf_path).size() <= 0) {
    return with_run_fields(QStringLiteral("PDF cible vide ou absent après conversion LibreOffice"));
  }
  record.detail = conversion_result::Written{.action = action};
  return record;
}

}  // namespace detail

ConversionResult convert_office_to_pdf(const QString& source_path, const QString& target_pdf_path, const QString& ext,
                                       const ConverterOptions& options) {
  const QString soffice = options.detect_soffice();
  if (soffice.isEmpty()) {
    // The extension arrives with its dot and the record holds it without: ".docx" gives the format
    // "docx".
    ConversionResult record = detail::base_record(source_path, target_pdf_path, ext.mid(1));
    record.detail = conversion_result::Refused{.action = QStringLiteral("libreoffice_missing"),
                                              .error = QStringLiteral("LibreOffice (soffice) introuvable")};
    return record;
  }
  return detail::convert_with_libreoffice(source_path, target_pdf_path, soffice, options, QStringLiteral("office_to_pdf"),
                                          ext.mid(1));
}

}  // namespace pdf_format_converters
