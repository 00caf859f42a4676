// Copied into an installed program's folder and started there, prints where the program's own
// lookups find the data installed beside it, one "name=path" line each; the path is empty when
// nothing usable was found.

#include "documents/ocr_runtime_resolver.h"
#include "documents/outside_program_finder.h"
#include "foundation/widgets/zorva_qt_french.h"
#include "foundation/zorva_tls_context.h"
#include "installers/zorva_libreoffice_manifest.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

namespace {

QString ocr_runtime_manifest() {
  const QString path = ocr_runtime_resolver::default_manifest_path(outside_program_finder::current_tool_layout());
  return ocr_runtime_resolver::load_ocr_runtime_manifest(path).empty() ? QString() : path;
}

QString libreoffice_manifest() {
  const QString path = zorva_libreoffice_manifest::default_manifest_path();
  return QFileInfo(path).isFile() ? path : QString();
}

QString ca_bundle() {
  const zorva_tls_context::CaBundleResolution bundle = zorva_tls_context::resolve_ca_bundle_path();
  return bundle.source == zorva_tls_context::CaBundleSource::BUNDLED ? bundle.path : QString();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  out << "ocr_runtime_manifest=" << ocr_runtime_manifest() << '\n'
      << "qtbase_fr_qm=" << zorva_qt_french::resolve_qtbase_fr_qm().value_or(QString()) << '\n'
      << "google_client=" << mail_gmail_account_service::resolve_product_gmail_oauth_asset().value_or(QString())
      << '\n'
      << "libreoffice_manifest=" << libreoffice_manifest() << '\n'
      << "ca_bundle=" << ca_bundle() << '\n';
  return 0;
}
