// The safety screen of an attachment preview, the texts of a failed fetch, the default opener.

#include "filing/rules/attachment_preview_rules.h"

#include "mail/connectors/microsoft/mail_microsoft_scan_service.h"

#include <QFileInfo>

#include <algorithm>

#include <stdexcept>

namespace zorva_pj_dashboard_prototype {

// Entries of the three sets are lower-case and without a dot, the form preview_extension_from_name
// returns; a new entry written otherwise would never match.
const QSet<QString> DANGEROUS_PREVIEW_EXTENSIONS{
    QStringLiteral("js"),  QStringLiteral("py"),  QStringLiteral("sh"),   QStringLiteral("app"),
    QStringLiteral("bat"), QStringLiteral("cmd"), QStringLiteral("com"),  QStringLiteral("dmg"),
    QStringLiteral("exe"), QStringLiteral("jar"), QStringLiteral("msi"),  QStringLiteral("pkg"),
    QStringLiteral("ps1"), QStringLiteral("scr"), QStringLiteral("vbs"),  QStringLiteral("zsh"),
    QStringLiteral("bash"), QStringLiteral("command"),
    // Run by the system when opened as well.
    QStringLiteral("cpl"), QStringLiteral("hta"), QStringLiteral("lnk"), QStringLiteral("msc"),
    QStringLiteral("msp"), QStringLiteral("reg"), QStringLiteral("wsf")};

// Archives and Office files that can carry macros. They are kept apart from the dangerous set so
// that a caller can treat them differently.
const QSet<QString> RISKY_PREVIEW_EXTENSIONS{QStringLiteral("7z"),   QStringLiteral("rar"),  QStringLiteral("zip"),
                                             QStringLiteral("docm"), QStringLiteral("pptm"), QStringLiteral("xlsm")};

// The three sets do not overlap, and an extension may be in none of them. Not being dangerous or
// risky therefore does not make a file simple; callers have to deal with the unknown case.
const QSet<QString> SIMPLE_PREVIEW_EXTENSIONS{
    QStringLiteral("doc"),  QStringLiteral("jpg"),  QStringLiteral("odp"),  QStringLiteral("ods"),
    QStringLiteral("odt"),  QStringLiteral("pdf"),  QStringLiteral("png"),  QStringLiteral("ppt"),
    QStringLiteral("rtf"),  QStringLiteral("txt"),  QStringLiteral("xls"),  QStringLiteral("docx"),
    QStringLiteral("heic"), QStringLiteral("jpeg"), QStringLiteral("pptx"), QStringLiteral("xlsx")};

namespace {

// The Microsoft codes whose own message replaces the raw text of a failed fetch.
const QSet<QString> MICROSOFT_FETCH_CODES{
    QStringLiteral("authorization_expired"), QStringLiteral("interaction_required"),
    QStringLiteral("authentication_failed"), QStringLiteral("token_missing"),
    QStringLiteral("network_error"),         QStringLiteral("access_denied"),
    QStringLiteral("attachment_not_found"),  QStringLiteral("invalid_response"),
    QStringLiteral("connection_failed")};

}  // namespace

QString preview_extension_from_name(const QString& filename) {
  const QString trimmed = filename.trimmed();
  // Both separators are searched, whatever the platform. When neither occurs both searches give -1
  // and the base starts at 0.
  const qsizetype separator = std::max(trimmed.lastIndexOf(QLatin1Char('/')), trimmed.lastIndexOf(QLatin1Char('\\')));
  const QString base = trimmed.mid(separator + 1);
  // Searching the base alone keeps a dot in a folder name out: "v1.2/lettre" gives an empty
  // extension. Only the part after the last dot counts, so "C:\tmp\Devis.final.PDF" gives "pdf".
  const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : base.mid(dot + 1).toLower();
}

// Expects a file name or path, not a bare extension: "exe" has no dot, so its extension is empty
// and the answer is false. The two tests below work the same way.
bool is_dangerous_preview_extension(const QString& filename) {
  return DANGEROUS_PREVIEW_EXTENSIONS.contains(preview_extension_from_name(filename));
}

bool is_risky_preview_extension(const QString& filename) {
  return RISKY_PREVIEW_EXTENSIONS.contains(preview_extension_from_name(filename));
}

bool is_simple_preview_extension(const QString& filename) {
  return SIMPLE_PREVIEW_EXTENSIONS.contains(preview_extension_from_name(filename));
}

// Turns a fetch error into a title and a text, the first matching rule deciding. The item may be
// null; the provider is then empty and only the error text can tell the source.
FetchErrorTexts format_real_attachment_fetch_error_v0(
    const mail_scan_readonly_adapter::ReadonlyScannedAttachment* item, const QString& error_text,
    FetchErrorContext context) {
  const QString provider = item != nullptr ? item->provider.trimmed().toLower() : QString();
  const QString error = error_text.trimmed();
  const QString lowered = error.toLower();
  const QString title = context == FetchErrorContext::Range ? QStringLiteral("Rangement impossible")
                                                            : QStringLiteral("Ouverture impossible");
  // Tested first, so any Gmail failure gets this one text, even when the error is a code handled
  // further down.
  if (provider == QLatin1String("gmail") || error.contains(QLatin1String("depuis Gmail"))) {
    return {title, QStringLiteral("Zorva n'a pas pu récupérer cette pièce jointe depuis Gmail. Réessayez.")};
  }
  // The whole text must equal the code; the provider does not matter here.
  if (lowered == QLatin1String("source_message_unavailable")) {
    return {title, QStringLiteral("Le mail source n'est plus disponible dans votre messagerie. Cette pièce jointe "
                                  "ne peut plus être récupérée.")};
  }
  const bool from_microsoft = provider == QLatin1String("microsoft") || lowered.contains(QLatin1String("microsoft"));
  // The listed codes do not contain "microsoft", so this rule applies only when the item names
  // that provider. A code embedded in a longer sentence does not match and is left to the rules
  // below.
  if (from_microsoft && MICROSOFT_FETCH_CODES.contains(lowered)) {
    return {title, mail_microsoft_scan_service::scan_error_message_for_code(lowered)};
  }
  if (from_microsoft && lowered.contains(QStringLiteral("pièce jointe introuvable"))) {
    return {title, QStringLiteral("Pièce jointe introuvable.")};
  }
  // The general case shows the raw text, and its title speaks of a preview rather than an opening
  // unless the piece was being filed.
  return {context == FetchErrorContext::Range ? QStringLiteral("Rangement impossible")
                                              : QStringLiteral("Aperçu impossible"),
          error.isEmpty() ? QStringLiteral("Erreur inconnue.") : error};
}

void open_file_default(const QString& path, const system_opener::Opener& opener) {
  // Folders are refused as well as missing paths. The exception is thrown before the opener is
  // called, and an empty path is shown as "(vide)" so that the message stays readable.
  if (path.isEmpty() || !QFileInfo(path).isFile()) {
    throw std::runtime_error(
        QStringLiteral("Fichier introuvable : %1").arg(path.isEmpty() ? QStringLiteral("(vide)") : path).toStdString());
  }
  opener(path);
}

}  // namespace zorva_pj_dashboard_prototype
