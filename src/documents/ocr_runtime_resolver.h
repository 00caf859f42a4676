#pragma once
// Finds the Tesseract program and its language data (carried with the application, in the
// development layout beside the program, or installed on the system), probes the program for
// its version and languages, checks the libraries OCR needs, and gives one resolution with a
// French message. Also holds the OCR languages offered to the user and the readiness check of
// the OCR files a release is expected to carry. Nothing here throws for a missing or broken
// component, and nothing is cached: every call looks again.

#include "documents/outside_program_finder.h"

#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ocr_runtime_resolver {

inline const QString SOURCE_BUNDLED = QStringLiteral("bundled");
inline const QString SOURCE_PROJECT = QStringLiteral("project");
inline const QString SOURCE_SYSTEM = QStringLiteral("system");
inline const QString SOURCE_MISSING = QStringLiteral("missing");

// Label shown to the user, Tesseract language code.
inline const std::vector<std::pair<QString, QString>> OCR_LANGUAGE_CHOICES = {
    {QStringLiteral("Français"), QStringLiteral("fra")},
    {QStringLiteral("Espagnol"), QStringLiteral("spa")},
    {QStringLiteral("Anglais"), QStringLiteral("eng")},
    {QStringLiteral("Allemand"), QStringLiteral("deu")},
    {QStringLiteral("Français + Espagnol"), QStringLiteral("fra+spa")},
};
inline const QString DEFAULT_OCR_LANGUAGE_LABEL = QStringLiteral("Français");
inline const QString DEFAULT_OCR_LANGUAGE_CODE = QStringLiteral("fra");

// The language files a release carries, in the order the readiness check reports them.
inline const QStringList KNOWN_LANGUAGE_FILES = {
    QStringLiteral("fra.traineddata"), QStringLiteral("spa.traineddata"), QStringLiteral("eng.traineddata"),
    QStringLiteral("deu.traineddata"), QStringLiteral("osd.traineddata")};

// Names of the libraries OCR needs, as the component labels show them.
inline const QString PDF_ENGINE_COMPONENT_LABEL = QStringLiteral("moteur PDF (Qt PDF, qpdf)");

// Where the language data lives on Linux systems, after TESSDATA_PREFIX.
inline const QStringList LINUX_SYSTEM_TESSDATA_FOLDERS = {
    QStringLiteral("/usr/share/tesseract-ocr/5/tessdata"), QStringLiteral("/usr/share/tesseract-ocr/4.00/tessdata"),
    QStringLiteral("/usr/share/tessdata")};

inline constexpr double VERSION_PROBE_TIMEOUT_S = 5.0;
inline constexpr double LANGUAGE_PROBE_TIMEOUT_S = 8.0;

struct OcrRuntimeResolution {
  bool runtime_available = false;
  bool tesseract_available = false;
  QString tesseract_path;
  QString tesseract_version;
  QString tesseract_source = SOURCE_MISSING;
  bool tessdata_available = false;
  QString tessdata_path;
  QString tessdata_source = SOURCE_MISSING;
  QStringList available_languages;  // sorted
  bool french_available = false;
  bool spanish_available = false;
  bool english_available = false;
  bool german_available = false;
  bool osd_available = false;
  bool pdf_font_available = false;   // configs/pdf and a pdf.ttf of 64 bytes or more
  bool pdf_engine_available = false;
  bool imaging_available = false;
  bool heic_reader_available = false;
  QStringList missing_required_components;
  QStringList missing_optional_components;
  bool distribution_ready = false;
  QStringList distribution_issues;
  QString user_message;
  QString technical_details;  // at most 400 characters, then "…"
};

// One candidate of a lookup, with the source it counts as.
struct Candidate {
  QString path;
  QString source;
  bool operator==(const Candidate&) const = default;
};

// A found component: its path and source, or empty with SOURCE_MISSING.
struct FoundComponent {
  QString path;
  QString source = SOURCE_MISSING;
};

// The outcome of "--list-langs".
struct LanguageListing {
  QStringList languages;  // sorted, each once
  int returncode = 0;
  QString detail;
};

// The outcome of one probe run, mapped to the probe codes: -2 and "timeout" for a time-out,
// 127 and the system's message for a program that cannot start.
struct ProbeRun {
  int returncode = 0;
  QString stdout_text;
  QString stderr_text;
};

// Runs the program with the arguments, without shell or standard input, in the application's
// environment.
ProbeRun run_probe(const QStringList& argv, double timeout_seconds);

// The version ("5.3.0") printed by "--version", or empty when it exits non-zero or prints none.
QString probe_tesseract_version(const QString& tesseract_path, double timeout_seconds = VERSION_PROBE_TIMEOUT_S);

// The three-letter codes listed by "--tessdata-dir <folder> --list-langs". A program that is not
// an executable file or a folder that does not exist: no language, 127, "missing".
LanguageListing list_tesseract_languages(const QString& tesseract_path, const QString& tessdata_dir,
                                         double timeout_seconds = LANGUAGE_PROBE_TIMEOUT_S);

using VersionProbe = std::function<QString(const QString& tesseract_path)>;
using LanguageProbe = std::function<LanguageListing(const QString& tesseract_path, const QString& tessdata_dir)>;

// The candidates of the program lookup, in order, excluded paths dropped (not yet walked).
std::vector<Candidate> tesseract_program_candidates(const outside_program_finder::ToolLayout& layout);
// The candidates of the data-folder lookup for the program found, ordered bundled, project,
// system, excluded paths dropped (not yet walked).
std::vector<Candidate> tessdata_folder_candidates(const outside_program_finder::ToolLayout& layout, const FoundComponent& program);

// The walks: each path once; the first executable program (on Windows also with a readable
// version), the first existing folder.
FoundComponent find_tesseract_program(const outside_program_finder::ToolLayout& layout, const VersionProbe& version_probe);
FoundComponent find_tessdata_folder(const outside_program_finder::ToolLayout& layout, const FoundComponent& program);

// The folder holds "configs/pdf" and a "pdf.ttf" of at least 64 bytes.
bool tessdata_can_make_pdf(const QString& tessdata_dir);

struct ReadinessReport {
  bool distribution_ready = false;
  QStringList issues;
  bool bundled_engine_present = false;
};

// "resources/ocr_runtime_manifest.json" of the program folder.
QString default_manifest_path(const outside_program_finder::ToolLayout& layout);

// The manifest as a JSON object; empty when it is missing, unreadable, not strict JSON or not an
// object.
boost::json::object load_ocr_runtime_manifest(const QString& path);

// What a release is expected to carry; its issues are information and never block OCR.
ReadinessReport evaluate_distribution_readiness(const boost::json::object& manifest,
                                                const outside_program_finder::ToolLayout& layout);

struct ResolveOptions {
  VersionProbe version_probe = [](const QString& path) { return probe_tesseract_version(path); };
  LanguageProbe language_probe = [](const QString& path, const QString& folder) {
    return list_tesseract_languages(path, folder);
  };
  std::optional<outside_program_finder::ToolLayout> layout{};  // absent: this computer's
};

OcrRuntimeResolution resolve_ocr_runtime(const ResolveOptions& options = {});

// The code, trimmed and lower-cased, is listed; "a+b" when every part is (at least one part).
bool language_code_available(const OcrRuntimeResolution& resolution, const QString& language_code);

}  // namespace ocr_runtime_resolver
