/*
 * Turns an exception from an operation into one log entry, one French message for the caller's
 * `warn` and a false result. Exceptions not derived from std::exception, and those thrown by
 * `warn` itself, reach the caller.
 */
#include "foundation/widgets/zorva_storage_error_box.h"

#include "foundation/zorva_logging.h"
#include "foundation/zorva_storage_runtime.h"

namespace zorva_storage_error_box {

QString unreadable_file_text(const QString& path) {
  return QStringLiteral(
             "Un fichier de données de Zorva est illisible :\n%1\n\n"
             "Réparez-le ou supprimez-le. L'action demandée n'a pas été effectuée.")
      .arg(path);
}

bool run_guarded(const std::function<void()>& operation, const std::function<void(const QString& text)>& warn) {
  try {
    operation();
    return true;
  } catch (const zorva_storage_runtime::ManagedJsonInvalidError& error) {
    // The log field takes the file's filename(), while the message shown takes its path(), which
    // the user needs to find it.
    zorva_logging::error_log(QStringLiteral("UI"), QStringLiteral("handler_failed"),
                             zorva_logging::log_error_from(error), {{"resource", error.filename()}});
    warn(unreadable_file_text(error.path()));
  } catch (const std::exception& error) {
    zorva_logging::error_log(QStringLiteral("UI"), QStringLiteral("handler_failed"),
                             zorva_logging::log_error_from(error));
    warn(QStringLiteral("Erreur inattendue : %1").arg(QString::fromUtf8(error.what())));
  }
  return false;
}

}  // namespace zorva_storage_error_box
