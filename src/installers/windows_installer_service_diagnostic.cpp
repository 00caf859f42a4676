// The download diagnostic log: sanitised addresses, error categories and the appended blocks.
#include "installers/windows_installer_service.h"

#include "foundation/zorva_storage_paths.h"
#include "foundation/zorva_storage_runtime.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace toolbox_windows_installer_service {

namespace {

// The keys a block may hold, in the order they are written. A field whose key is not listed here
// is left out without notice, so a new field in the record needs its key added here too.
const QStringList BLOCK_KEYS{
    QStringLiteral("timestamp"),         QStringLiteral("component"),         QStringLiteral("error_code"),
    QStringLiteral("categorie"),         QStringLiteral("category"),          QStringLiteral("user_message"),
    QStringLiteral("technical_details"), QStringLiteral("initial_url"),       QStringLiteral("initial_scheme"),
    QStringLiteral("initial_host"),      QStringLiteral("final_url"),         QStringLiteral("final_host"),
    QStringLiteral("http_final"),        QStringLiteral("content_length"),    QStringLiteral("content_type"),
    QStringLiteral("exc_class"),         QStringLiteral("exc_repr"),          QStringLiteral("exc_message"),
    QStringLiteral("exc_reason"),        QStringLiteral("exc_errno"),         QStringLiteral("temp_dir"),
    QStringLiteral("part_created"),      QStringLiteral("bytes_downloaded"),  QStringLiteral("fs_error"),
    QStringLiteral("validation_size"),   QStringLiteral("validation_sha256"), QStringLiteral("validation_authenticode"),
    QStringLiteral("validation_signer")};

// The plus signs become spaces before the percent escapes are decoded, so an escaped plus
// survives: "a+b%2Bc" gives "a b+c". In the other order both would end as spaces.
QString decode_query_part(const QString& part) {
  QByteArray bytes = part.toUtf8();
  bytes.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

QString encode_query_part(const QString& part) { return QString::fromLatin1(QUrl::toPercentEncoding(part)); }

// Rebuilds the query pair by pair. Keys are decoded before the comparison, so "%73ig=x" is
// recognised as "sig" and comes out as "sig=***". Empty segments are dropped, and a key without
// "=" gains one: "flag" becomes "flag=".
QString masked_query(const QString& query) {
  QStringList pairs;
  for (const QString& segment : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    // Only the first "=" separates key and value; later ones belong to the value and are escaped
    // again, so "a=b=c" gives "a=b%3Dc".
    const qsizetype equals = segment.indexOf(QLatin1Char('='));
    const QString key = decode_query_part(equals < 0 ? segment : segment.left(equals));
    const QString value = equals < 0 ? QString() : decode_query_part(segment.mid(equals + 1));
    const bool masked = MASKED_QUERY_KEYS.contains(key.toLower());
    pairs << encode_query_part(key) + QLatin1Char('=') + (masked ? QStringLiteral("***") : encode_query_part(value));
  }
  return pairs.join(QLatin1Char('&'));
}

// The authority without its user-info: the host, lower-cased, and the port.
QString authority_without_userinfo(const QString& authority) {
  // The last "@" ends the user-info, so a password that itself holds an "@" is dropped whole:
  // "u:p@x@Host:443" gives "host:443".
  const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
  return at < 0 ? authority : authority.mid(at + 1).toLower();
}

// Only values under a key ending in "_url" are sanitised here. The others are written as they
// stand, so an address inside a message has to go through sanitize_urls_in_text before it enters
// the record.
QString value_text(const QString& key, const QVariant& value) {
  const QString text = value.toString();
  return key.endsWith(QLatin1String("_url")) ? sanitize_download_diag_url(text) : text;
}

}  // namespace

QString sanitize_download_diag_url(const QString& url) {
  QString rest = url.trimmed();
  if (rest.isEmpty()) return rest;
  QString fragment;
  // The fragment goes first because a "?" after the "#" belongs to the fragment and must not be
  // read as the start of a query.
  if (const qsizetype hash = rest.indexOf(QLatin1Char('#')); hash >= 0) {
    fragment = rest.mid(hash);
    rest.truncate(hash);
  }
  QString query;
  if (const qsizetype question = rest.indexOf(QLatin1Char('?')); question >= 0) {
    query = rest.mid(question + 1);
    rest.truncate(question);
  }
  if (const qsizetype scheme_end = rest.indexOf(QLatin1String("://")); scheme_end >= 0) {
    const qsizetype start = scheme_end + 3;
    qsizetype end = rest.indexOf(QLatin1Char('/'), start);
    if (end < 0) end = rest.size();
    rest = rest.left(start) + authority_without_userinfo(rest.mid(start, end - start)) + rest.mid(end);
  }
  if (!query.isEmpty()) rest += QLatin1Char('?') + masked_query(query);
  // The cut comes after the masking, so shortening never decides what is masked.
  return (rest + fragment).left(800);
}

// Copies the text between matches unchanged and replaces each match. An address ends at a blank, a
// quote or an angle bracket, so a quoted address keeps its quotes; "copied" marks the end of the
// last match.
QString sanitize_urls_in_text(const QString& text) {
  static const QRegularExpression url_pattern(QStringLiteral(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s<>"']+)"));
  QString sanitised;
  qsizetype copied = 0;
  for (auto it = url_pattern.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    sanitised += text.mid(copied, match.capturedStart() - copied) + sanitize_download_diag_url(match.captured());
    copied = match.capturedEnd();
  }
  return sanitised + text.mid(copied);
}

// Without a resolved logs folder, the path falls back to a logs folder under LOCALAPPDATA, or
// under the temporary folder when that variable is empty too.
QString default_windows_download_diagnostic_path() {
  QString logs = zorva_storage_paths::resolve_storage_paths().logs_dir;
  if (logs.isEmpty()) {
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty()) base = QDir::tempPath();
    logs = QDir(base).filePath(zorva_storage_paths::APP_DISPLAY_NAME + QStringLiteral("/logs"));
  }
  return QDir(logs).filePath(QString::fromLatin1(DOWNLOAD_DIAG_FILENAME));
}

// The first matching test wins, so their order is part of the result. The code is tried first; the
// exception's text counts only for codes that the exact lists leave open, such as
// "download_failed".
QString categorize_windows_download_error(const QString& error_code, const std::optional<DownloadErrorInfo>& exc) {
  const QString code = error_code.trimmed().toLower();
  const auto is_one_of = [&code](std::initializer_list<const char*> codes) {
    for (const char* candidate : codes) {
      if (code == QLatin1String(candidate)) return true;
    }
    return false;
  };
  const auto holds_any = [](const QString& text, std::initializer_list<const char*> words) {
    for (const char* word : words) {
      if (text.contains(QLatin1String(word))) return true;
    }
    return false;
  };
  if (is_one_of({"redirect_http", "redirect_rejected", "too_many_redirects", "redirect_credentials"})) {
    return QStringLiteral("redirection");
  }
  if (code == QLatin1String("hash_mismatch")) return QStringLiteral("SHA");
  if (is_one_of({"signer_mismatch", "unexpected_signer", "installer_rejected", "authenticode_invalid"}) ||
      holds_any(code, {"authenticode", "signer"})) {
    return QStringLiteral("signature");
  }
  if (is_one_of({"empty", "too_large", "unreadable", "size_exceeded", "size_mismatch"})) return QStringLiteral("fichier");
  if (is_one_of({"tls_bundle_invalid", "tls_bundle_missing", "tls_verify_downgraded"})) return QStringLiteral("TLS");
  // Class name, message and reason are searched as one lower-cased text, which is why the words
  // looked for below are lower-case.
  const QString exception_text =
      exc ? QStringList{exc->type_name, exc->message, exc->reason}.join(QLatin1Char(' ')).toLower() : QString();
  // Tested before the file words, so a text that holds both "certificate" and "permission" counts
  // as TLS.
  if (exc && holds_any(exception_text, {"ssl", "certificate", "tls"})) return QStringLiteral("TLS");
  if (exc && holds_any(exception_text, {"permission", "access denied", "disk full", "errno 13", "errno 28",
                                        "no space", "readonly"})) {
    return QStringLiteral("fichier");
  }
  if (is_one_of({"url_rejected", "download_failed"}) && holds_any(exc ? exception_text : code, {"ssl", "certificate"})) {
    return QStringLiteral("TLS");
  }
  // The fallback: any code that no test above recognises counts as a network problem.
  return QStringLiteral("reseau");
}

QByteArray format_windows_download_diagnostic(const DownloadDiagnosticRecord& record) {
  QMap<QString, QVariant> fields = record.fields;
  // Callers may set "category" alone; the block then shows the same value under both keys.
  if (fields.contains(QStringLiteral("category")) && !fields.contains(QStringLiteral("categorie"))) {
    fields.insert(QStringLiteral("categorie"), fields.value(QStringLiteral("category")));
  }
  QStringList lines{QStringLiteral("===== Zorva diagnostic telechargement =====")};
  for (const QString& key : BLOCK_KEYS) {
    if (!fields.contains(key)) continue;
    const QString value = value_text(key, fields.value(key));
    // An empty value is skipped, so in the log it looks the same as a field that was never set.
    if (!value.isEmpty()) lines << key + QLatin1Char('=') + value;
  }
  // A record without a redirect handler and one whose handler saw no redirect both give
  // "hop_count=0".
  const std::vector<RedirectHopRecord> hops = record.hops.value_or(std::vector<RedirectHopRecord>{});
  lines << QStringLiteral("hop_count=%1").arg(hops.size());
  for (const RedirectHopRecord& hop : hops) {
    // All seven values go into one arg() call. With chained calls, an escape such as "%20" in an
    // address already inserted could be taken for a place marker and replaced by a later value.
    lines << QStringLiteral("hop=%1 http=%2 src=%3 dst=%4 host=%5 decision=%6 reason=%7")
                 .arg(QString::number(hop.hop), hop.http_code ? QString::number(*hop.http_code) : QString(),
                      sanitize_download_diag_url(hop.source_url), sanitize_download_diag_url(hop.dest_url),
                      hop.dest_host, hop.decision, hop.reason);
  }
  // The empty last line leaves one blank line between this block and the next.
  lines << QStringLiteral("===== fin =====") << QString();
  return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

QString persist_windows_download_diagnostic(const DownloadDiagnosticRecord& record,
                                            const std::optional<QString>& path) {
  // The environment switch applies only to the default log; a caller that names a path still gets
  // its block.
  if (!path && qEnvironmentVariable(SKIP_DOWNLOAD_DIAG_ENV) == QLatin1String("1")) return {};
  const QString target = path.value_or(default_windows_download_diagnostic_path());
  try {
    zorva_storage_runtime::make_private_folder(QFileInfo(target).absolutePath());
  } catch (const std::exception&) {
    // A folder that cannot be made ends as an empty text, so a logging problem does not replace
    // the download error being reported.
    return {};
  }
  const QByteArray block = format_windows_download_diagnostic(record);
  // One unbuffered append: two blocks written at once never interleave. The log names the
  // addresses tried: the user's alone, also when an older version created it readable by all.
  constexpr QFile::Permissions OWNER_ONLY = QFile::ReadOwner | QFile::WriteOwner;
  QFile file(target);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, OWNER_ONLY)) return {};
  // The permissions given to open() count only for a file it creates; this call covers one that
  // already exists.
  file.setPermissions(OWNER_ONLY);
  if (file.write(block) != block.size()) return {};
  return target;
}

// The category is worked out from the code alone, with no exception text to refine it.
QString windows_download_failure_ui_details(const QString& error_code) {
  return QStringLiteral("error_code=%1\ncategorie=%2\ndiagnostic=%3")
      .arg(error_code, categorize_windows_download_error(error_code), default_windows_download_diagnostic_path());
}

}  // namespace toolbox_windows_installer_service
