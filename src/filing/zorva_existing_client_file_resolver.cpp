// Whether a document is already somewhere in one client folder.
#include "filing/zorva_existing_client_file_resolver.h"

#include "documents/file_fingerprint_cache.h"
#include "documents/pdf_format_converters.h"
#include "documents/pdf_page_text.h"
#include "filing/helpers/file_sha256.h"
#include "foundation/zorva_logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>

namespace zorva_existing_client_file_resolver {

const QSet<QString> DOC_COMPARE_EXTS{".csv", ".doc", ".docx", ".odp", ".ods", ".odt", ".pdf",
                                     ".ppt", ".pptx", ".rtf", ".txt", ".xls", ".xlsx"};
const QStringList SKIP_DIR_NAMES{".git", ".DS_Store", "PDF", "ORIG", "__MACOSX", "mail_source"};

namespace {

const QString TEMP_PREFIX = QStringLiteral("zorva_exist_resolve_");
using file_fingerprint_cache::Kind;

// The paths made during one search, in order, each once.
struct Tracker {
  QStringList paths;
  void track(const QString& path) {
    if (!paths.contains(path)) paths.append(path);
  }
};

// The comparable PDF made of a file, with the conversion that made it.
struct Comparable {
  QString pdf_path;
  conversion_result::ConversionResult record;
};

QString real_path_of(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

bool is_inside(const QString& real_path, const QString& real_folder) {
  if (real_path.isEmpty() || real_folder.isEmpty()) return false;
  const QString prefix = real_folder.endsWith(QLatin1Char('/')) ? real_folder : real_folder + QLatin1Char('/');
  return real_path == real_folder || real_path.startsWith(prefix);
}

QString lower_extension(const QString& name) {
  const QString file_name = QFileInfo(name).fileName();
  const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? file_name.mid(dot).toLower() : QString();
}

std::optional<Comparable> materialize_comparable_pdf(const QString& source, const QString& original_filename,
                                                     Tracker& tracker, const ResolveOptions& options) {
  QTemporaryDir folder(QDir(QDir::tempPath()).filePath(TEMP_PREFIX + QStringLiteral("XXXXXX")));
  if (!folder.isValid()) return std::nullopt;
  folder.setAutoRemove(false);
  tracker.track(folder.path());
  const QString target = QDir(folder.path()).filePath(QStringLiteral("comparable.pdf"));
  ranging_pdf_bridge::ConvertOptions convert_options;
  convert_options.original_filename =
      original_filename.trimmed().isEmpty() ? QFileInfo(source).fileName() : original_filename;
  convert_options.allow_real_target = true;
  conversion_result::ConversionResult record;
  try {
    record = options.convert(source, target, convert_options);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!record.ok || !QFileInfo(record.target_pdf_path).isFile()) return std::nullopt;
  tracker.track(record.target_pdf_path);
  return Comparable{record.target_pdf_path, record};
}

// The text of a document by its format; a comparable PDF is made for the formats that need one.
QString document_text(const QString& path, const QString& extension, const QString& original_filename,
                      Tracker& tracker, const ResolveOptions& options, std::optional<Comparable>* made = nullptr) {
  if (extension == QLatin1String(".txt")) return extract_plain_text_file(path);
  if (extension == QLatin1String(".pdf")) return extract_pdf_text(path);
  std::optional<Comparable> comparable = materialize_comparable_pdf(path, original_filename, tracker, options);
  if (!comparable) return {};
  const QString text = extract_pdf_text(comparable->pdf_path);
  if (made) *made = comparable;
  return text;
}

QString format_of(const QString& path, const QString& original_filename) {
  const QString from_name = lower_extension(original_filename);
  return from_name.isEmpty() ? lower_extension(path) : from_name;
}

bool needs_libreoffice(const QString& extension) {
  return pdf_format_converters::OFFICE_EXTS.contains(extension) || pdf_format_converters::RTF_EXTS.contains(extension);
}

void clean_up(const QStringList& tracked, const QString& source) {
  const QString source_real = real_path_of(source);
  QStringList folders;
  for (const QString& path : tracked) {
    const QFileInfo info(path);
    if (!source_real.isEmpty() && real_path_of(path) == source_real) continue;
    if (info.isDir()) {
      if (info.fileName().startsWith(TEMP_PREFIX) && !folders.contains(path)) folders.append(path);
      continue;
    }
    QFile::remove(path);
    const QFileInfo parent(info.path());
    if (parent.fileName().startsWith(TEMP_PREFIX) && !folders.contains(parent.filePath())) folders.append(parent.filePath());
  }
  for (const QString& folder : folders) QDir(folder).removeRecursively();
}

std::vector<ExistingFileMatch> without_repeats(std::vector<ExistingFileMatch> matches) {
  std::vector<ExistingFileMatch> kept;
  QSet<QString> seen;
  for (const ExistingFileMatch& match : matches) {
    if (seen.contains(match.absolute_path)) continue;
    seen.insert(match.absolute_path);
    kept.push_back(match);
  }
  return kept;
}

void walk(const QString& folder, const QString& client_real, int limit, QStringList& found) {
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  QStringList subfolders;
  for (const QFileInfo& entry : entries) {
    if (found.size() >= limit) return;
    const QString name = entry.fileName();
    if (entry.isDir()) {
      if (entry.isSymLink() || name.startsWith(QLatin1Char('.')) || SKIP_DIR_NAMES.contains(name)) continue;
      if (is_inside(entry.canonicalFilePath(), client_real)) subfolders.append(entry.filePath());
      continue;
    }
    if (name.startsWith(QLatin1Char('.')) || !entry.isFile()) continue;
    const QString real = entry.canonicalFilePath();
    if (is_inside(real, client_real)) found.append(real);
  }
  for (const QString& subfolder : subfolders) {
    if (found.size() >= limit) return;
    walk(subfolder, client_real, limit, found);
  }
}

// The text fingerprints of the candidates, with the bounds on their conversions.
class EquivalencePass {
 public:
  EquivalencePass(const ResolveOptions& options, Tracker& tracker) : options_(options), tracker_(tracker) {
    clock_.start();
  }
  ~EquivalencePass() {
    if (skipped_ > 0)
      zorva_logging::warning_log(QStringLiteral("FILING"), QStringLiteral("existing_file_conversions_capped"),
                                 {{QStringLiteral("skipped"), skipped_}});
  }

  // True when the candidate holds the wanted text; a cached fingerprint that differs rules it out.
  bool matches(const QString& candidate, const QString& extension, const QString& wanted) {
    const std::optional<QString> cached = file_fingerprint_cache::lookup(candidate, Kind::text_sha256);
    if (cached && *cached != wanted) return false;
    if (!cached && needs_libreoffice(extension)) {
      if (conversions_ >= options_.max_candidate_conversions ||
          clock_.elapsed() >= static_cast<qint64>(options_.max_conversion_seconds * 1000.0)) {
        ++skipped_;
        return false;
      }
      ++conversions_;
    }
    const QString fingerprint = document_text_fingerprint(
        document_text(candidate, extension, QFileInfo(candidate).fileName(), tracker_, options_));
    file_fingerprint_cache::store(candidate, Kind::text_sha256, fingerprint);
    return fingerprint == wanted;
  }

 private:
  const ResolveOptions& options_;
  Tracker& tracker_;
  QElapsedTimer clock_;
  int conversions_ = 0;
  int skipped_ = 0;
};

ExistingFileResolveResult search(const QString& source, const QString& client_folder, const QString& original_filename,
                                 bool document_equivalence, const ResolveOptions& options, Tracker& tracker) {
  const auto result = [&](std::vector<ExistingFileMatch> matches, const QString& skipped, const QString& sha) {
    return ExistingFileResolveResult{without_repeats(std::move(matches)), skipped, sha, tracker.paths};
  };
  if (!QFileInfo(source).isFile()) return result({}, QString::fromLatin1(SKIPPED_SOURCE_MISSING), {});
  const QString client_real = client_folder.isEmpty() ? QString() : real_path_of(client_folder);
  if (client_real.isEmpty() || !QFileInfo(client_real).isDir())
    return result({}, QString::fromLatin1(SKIPPED_CLIENT_ROOT_MISSING), {});
  QString source_sha;
  try {
    source_sha = file_sha256::sha256_file(source);
  } catch (const file_sha256::FileReadError&) {
    return result({}, QString::fromLatin1(SKIPPED_SOURCE_UNREADABLE), {});
  }
  const qint64 source_size = QFileInfo(source).size();
  const QStringList candidates = enumerate_client_files(client_real);
  if (candidates.isEmpty()) return result({}, {}, source_sha);

  std::vector<ExistingFileMatch> exact;
  for (const QString& candidate : candidates) {
    if (QFileInfo(candidate).size() != source_size) continue;
    const std::optional<QString> cached = file_fingerprint_cache::lookup(candidate, Kind::plain_sha256);
    if (cached && *cached != source_sha) continue;
    QString digest;
    try {
      digest = file_sha256::sha256_file(candidate);
    } catch (const file_sha256::FileReadError&) {
      continue;
    }
    file_fingerprint_cache::store(candidate, Kind::plain_sha256, digest);
    if (digest == source_sha)
      exact.push_back({candidate, relative_path_under_client(candidate, client_real), ExistingMatchKind::exact_binary,
                       source_size, digest});
  }
  if (!exact.empty()) return result(std::move(exact), {}, source_sha);
  if (!document_equivalence) return result({}, {}, source_sha);

  const QString source_format = format_of(source, original_filename);
  std::optional<Comparable> source_comparable;
  const QString wanted =
      document_text_fingerprint(document_text(source, source_format, original_filename, tracker, options, &source_comparable));
  if (source_comparable && options.reuse)
    options.reuse->keep(source_sha, source_format, source_comparable->pdf_path, source_comparable->record);
  if (wanted.isEmpty()) return result({}, {}, source_sha);

  std::vector<ExistingFileMatch> equivalent;
  {
    EquivalencePass pass(options, tracker);
    for (const QString& candidate : candidates) {
      const QString extension = lower_extension(candidate);
      if (!DOC_COMPARE_EXTS.contains(extension)) continue;
      if (!pass.matches(candidate, extension, wanted)) continue;
      equivalent.push_back({candidate, relative_path_under_client(candidate, client_real),
                            ExistingMatchKind::document_equivalent, std::max<qint64>(QFileInfo(candidate).size(), 0),
                            QString()});
    }
  }
  return result(std::move(equivalent), {}, source_sha);
}

}  // namespace

QString kind_text(ExistingMatchKind kind) {
  return QString::fromLatin1(kind == ExistingMatchKind::exact_binary ? EXACT_BINARY : DOCUMENT_EQUIVALENT);
}

std::optional<ExistingFileMatch> ExistingFileResolveResult::unique_match() const {
  if (matches.size() != 1) return std::nullopt;
  return matches.front();
}

ExistingFileResolveResult resolve_existing_in_client_folder(const QString& source, const QString& client_folder,
                                                            const QString& original_filename, bool document_equivalence,
                                                            const ResolveOptions& options) {
  Tracker tracker;
  try {
    ExistingFileResolveResult found = search(source, client_folder, original_filename, document_equivalence, options, tracker);
    clean_up(tracker.paths, source);
    return ExistingFileResolveResult{found.matches, found.skipped_reason, found.source_sha256, tracker.paths};
  } catch (...) {
    clean_up(tracker.paths, source);
    throw;
  }
}

QString client_root_from_cabinet(const QString& root_folder, const QString& client_name) {
  const QString name = client_name.trimmed();
  if (root_folder.trimmed().isEmpty() || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
    return {};
  if (name.contains(QLatin1Char('/'))) return {};
#ifdef Q_OS_WIN
  if (name.contains(QLatin1Char('\\'))) return {};
#endif
  return QDir(QDir::current().absoluteFilePath(root_folder)).filePath(name);
}

QString relative_path_under_client(const QString& path, const QString& client_folder) {
  const QString real = real_path_of(path).isEmpty() ? QDir::cleanPath(QDir::current().absoluteFilePath(path)) : real_path_of(path);
  const QString client_real = real_path_of(client_folder);
  if (client_real.isEmpty()) return QFileInfo(real).fileName();
  const QString relative = QDir(client_real).relativeFilePath(real);
  if (relative.isEmpty() || QDir::isAbsolutePath(relative)) return QFileInfo(real).fileName();
  return QDir::fromNativeSeparators(relative);
}

std::optional<QString> resolve_under_client_root(const QString& path, const QString& client_folder) {
  const QString client_real = real_path_of(client_folder);
  if (client_real.isEmpty() || !QFileInfo(client_real).isDir()) return std::nullopt;
  const QString real = real_path_of(path);
  if (!is_inside(real, client_real)) return std::nullopt;
  return real;
}

QStringList enumerate_client_files(const QString& client_folder, int limit) {
  QStringList found;
  const QString client_real = real_path_of(client_folder);
  if (client_real.isEmpty() || !QFileInfo(client_real).isDir() || limit <= 0) return found;
  walk(client_real, client_real, limit, found);
  return found;
}

QString normalize_document_text(const QString& text) {
  if (text.isEmpty()) return {};
  QString normalized = text.normalized(QString::NormalizationForm_KC);
  normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  normalized.replace(QChar(0x00A0), QLatin1Char(' ')).replace(QChar(0x202F), QLatin1Char(' '));
  static const QRegularExpression blank_runs(QStringLiteral("[ \\t]+"));
  static const QRegularExpression line_break_runs(QStringLiteral("\\n{3,}"));
  normalized.replace(blank_runs, QStringLiteral(" ")).replace(line_break_runs, QStringLiteral("\n\n"));
  QStringList lines = normalized.split(QLatin1Char('\n'));
  for (QString& line : lines) line = line.trimmed();
  return lines.join(QLatin1Char('\n')).trimmed().toLower();
}

QString document_text_fingerprint(const QString& text) {
  const QString normalized = normalize_document_text(text);
  if (normalized.isEmpty()) return {};
  return QString::fromLatin1(QCryptographicHash::hash(normalized.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString extract_plain_text_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // At most four bytes a character: enough bytes for the cap, never the whole of a huge file.
  const QByteArray bytes = file.read(MAX_TEXT_CHARS * 4);
  if (file.error() != QFileDevice::NoError) return {};
  QStringDecoder decoder(QStringDecoder::Utf8);
  return QString(decoder.decode(bytes)).left(MAX_TEXT_CHARS);
}

QString extract_document_fingerprint(const QString& path, const QString& original_filename, QStringList& tracked,
                                     const ResolveOptions& options) {
  if (!QFileInfo(path).isFile()) return {};
  Tracker tracker{tracked};
  const QString fingerprint = document_text_fingerprint(
      document_text(path, format_of(path, original_filename), original_filename, tracker, options));
  tracked = tracker.paths;
  return fingerprint;
}

QString extract_pdf_text(const QString& path) {
  const std::optional<QStringList> texts = pdf_page_text::page_texts(path, MAX_TEXT_CHARS);
  if (!texts) return {};
  QStringList pages = *texts;
  pages.removeAll(QString());
  return pages.join(QLatin1Char('\n')).left(MAX_TEXT_CHARS);
}

}  // namespace zorva_existing_client_file_resolver
