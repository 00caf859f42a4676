#pragma once
// The safety screen of an attachment preview by file extension, the French texts of a failed
// fetch, and the opening of a file with the system's default application.

#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "tracking/system_opener.h"

#include <QSet>
#include <QString>

namespace zorva_pj_dashboard_prototype {

// Never opened for preview: programs, scripts and files the system runs when opened. The
// filing rules refuse the same extensions.
extern const QSet<QString> DANGEROUS_PREVIEW_EXTENSIONS;
// Opened after a confirmation: archives and macro-enabled Office files.
extern const QSet<QString> RISKY_PREVIEW_EXTENSIONS;
// Opened at once: common documents and images.
extern const QSet<QString> SIMPLE_PREVIEW_EXTENSIONS;

// The lower-cased part after the last dot of the trimmed name's base name; empty without a dot
// ("facture." gives "", ".profile" gives "profile").
QString preview_extension_from_name(const QString& filename);
bool is_dangerous_preview_extension(const QString& filename);
bool is_risky_preview_extension(const QString& filename);
bool is_simple_preview_extension(const QString& filename);

enum class FetchErrorContext { Preview, Range };

struct FetchErrorTexts {
  QString title;
  QString message;
};

// The title and message of a failed fetch or opening of `item` (null when unknown).
FetchErrorTexts format_real_attachment_fetch_error_v0(
    const mail_scan_readonly_adapter::ReadonlyScannedAttachment* item, const QString& error_text,
    FetchErrorContext context = FetchErrorContext::Preview);

// Hands an existing regular file, its path unchanged, to the opener and returns without waiting
// for the application that shows it. Throws std::runtime_error "Fichier introuvable : {path}"
// ("(vide)" for an empty path) when the path names no regular file, and the opener's own
// runtime error when the launcher cannot be started.
void open_file_default(const QString& path,
                       const system_opener::Opener& opener = system_opener::open_with_default_application);

}  // namespace zorva_pj_dashboard_prototype
