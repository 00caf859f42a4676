#pragma once
// The "Créer PDF" tool without interface: which formats it takes or refuses and what each needs,
// the checks of the source and of the destination, and the job that converts one document or
// image through the filing PDF bridge into a hidden file beside the destination, checks it as a
// PDF, moves it into place without ever replacing a file, and makes sure the source did not
// change meanwhile. The source is never written. Every failure is a result, never an exception.

#include "documents/conversion_result.h"
#include "documents/ranging_pdf_bridge.h"
#include "toolbox/detection/toolbox_dependency_manager.h"
#include "toolbox/toolbox_pdf_merge_service.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace toolbox_create_pdf_service {

using toolbox_dependency_manager::DependencyInfo;
using DependencyMap = QMap<QString, DependencyInfo>;

// Lower case, dot included.
inline const QStringList SUPPORTED_EXTENSIONS{
    QStringLiteral(".pdf"),  QStringLiteral(".jpg"),  QStringLiteral(".jpeg"), QStringLiteral(".png"),
    QStringLiteral(".heic"), QStringLiteral(".txt"),  QStringLiteral(".rtf"),  QStringLiteral(".csv"),
    QStringLiteral(".doc"),  QStringLiteral(".docx"), QStringLiteral(".odp"),  QStringLiteral(".ods"),
    QStringLiteral(".odt"),  QStringLiteral(".ppt"),  QStringLiteral(".pptx"), QStringLiteral(".xls"),
    QStringLiteral(".xlsx")};
inline const QSet<QString> DANGEROUS_EXTENSIONS{
    QStringLiteral(".7z"),  QStringLiteral(".app"), QStringLiteral(".bat"),   QStringLiteral(".bin"),
    QStringLiteral(".cmd"), QStringLiteral(".com"), QStringLiteral(".deb"),   QStringLiteral(".dll"),
    QStringLiteral(".dmg"), QStringLiteral(".dylib"), QStringLiteral(".exe"), QStringLiteral(".jar"),
    QStringLiteral(".js"),  QStringLiteral(".msi"), QStringLiteral(".pkg"),   QStringLiteral(".ps1"),
    QStringLiteral(".py"),  QStringLiteral(".pyc"), QStringLiteral(".rar"),   QStringLiteral(".rpm"),
    QStringLiteral(".scr"), QStringLiteral(".sh"),  QStringLiteral(".so"),    QStringLiteral(".vbs"),
    QStringLiteral(".zip")};

inline const QString PDF_COPY_SUFFIX = QStringLiteral("_copie");
inline const QString TEMPORARY_PREFIX = QStringLiteral(".zorva_create_");

// The engine label of each bridge action: "Copie PDF", the imaging library's and the PDF
// generator's own names, "LibreOffice".
const QHash<QString, QString>& ENGINE_LABELS();
// The label of the action in ENGINE_LABELS; another action itself, "inconnu" when empty.
QString engine_label(const QString& action);

struct FormatDependencyStatus {
  QString format_ext;  // without its dot
  QStringList required_dependency_ids;
  QStringList missing_dependency_ids;
  bool ready = false;
  QString user_message;
};

struct CreatePdfResult {
  bool success = false;
  bool cancelled = false;
  QString input_path;
  QString output_path;
  QString input_format;
  qint64 input_size = 0;
  qint64 output_size = 0;
  QString conversion_engine;
  double duration_seconds = 0.0;
  QString warning;
  QString error_code;
  QString user_message;
  QString technical_details;
};

// Set by the interface thread, read by the job between its steps.
using toolbox_pdf_merge_service::CancelToken;

QString extension_of(const QString& path);
bool is_supported_extension(const QString& extension);
bool is_dangerous_extension(const QString& extension);

// The component ids a format needs, in table order.
QStringList required_dependencies_for_extension(const QString& extension);
FormatDependencyStatus evaluate_format_dependencies(const QString& extension, const DependencyMap& dependencies);
// The imaging library and the PDF generator are both installed.
bool base_toolbox_dependencies_ready(const DependencyMap& dependencies);

std::optional<QString> validate_input_file(const QString& path);
// Creates a missing destination folder and runs the write probe at every call.
std::optional<QString> validate_output_destination(const QString& input_path, const QString& output_path);
QString propose_output_path(const QString& input_path);
QString ensure_unique_output_path(const QString& candidate);
std::optional<QString> validate_output_pdf(const QString& path);
QString sha256_file(const QString& path);
QString format_size_bytes(qint64 bytes);

using ConvertFunction = std::function<conversion_result::ConversionResult(
    const QString& source, const QString& target, const ranging_pdf_bridge::ConvertOptions& options)>;
using StatusCallback = std::function<void(const QString& text)>;

class CreatePdfService {
 public:
  explicit CreatePdfService(DependencyMap dependencies = {},
                            ConvertFunction convert_fn = ranging_pdf_bridge::convert_file_to_pdf_v0);

  // The whole operation; status texts "Conversion…", "Validation…", "Finalisation…".
  CreatePdfResult create(const QString& input_path, const QString& output_path,
                         const CancelToken* cancel_token = nullptr, const StatusCallback& status_callback = {}) const;

 private:
  DependencyMap dependencies_;
  ConvertFunction convert_fn_;
};

}  // namespace toolbox_create_pdf_service
