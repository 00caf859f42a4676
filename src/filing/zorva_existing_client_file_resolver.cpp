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
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

namespace zorva_existing_client_file_resolver {

const QSet<QString> DOC_COMPARE_EXTS{".csv", ".doc", ".docx", ".odp", ".ods", ".odt", ".pdf",
                                     ".ppt", ".pptx", ".rtf", ".txt", ".xls", ".xlsx"};
const QStringList SKIP_DIR_NAMES{".git", ".DS_Store", "PDF", "ORIG", "__MACOSX", "mail_source"};

namespace {

const QString TEMP_PREFIX = QStringLiteral("zorva_exist_resolve_");
// What keys the text fingerprints of PDFs in the store, as LibreOffice's version keys those of
// converted files: the PDF library and the way its text is read.
const QString PDF_TEXT_EXTRACTOR = pdf_page_text::reader_version() + QStringLiteral(", texte 1");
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
  if (!record.ok() || !QFileInfo(record.target_pdf_path).isFile()) return std::nullopt;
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

// Each run of spaces and tabs as one space, then each run of three or more line breaks as two, in
// one reading: a run of blanks is one character still, so the runs of line breaks stay the same.
QString collapse_runs(const QString& text) {
  QString collapsed;
  collapsed.reserve(text.size());
  bool in_blanks = false;
  int line_breaks = 0;
  for (const QChar c : text) {
    const bool blank = c == QLatin1Char(' ') || c == QLatin1Char('\t');
    if (c == QLatin1Char('\n')) {
      if (++line_breaks <= 2) collapsed.append(c);
    } else if (!blank || !in_blanks) {
      collapsed.append(blank ? QLatin1Char(' ') : c);
      line_breaks = 0;
    }
    in_blanks = blank;
  }
  return collapsed;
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

// `folder_is_real`: the folder's path is its real path, so that an entry that is no link has its
// own path for real path, without asking the file system again.
void walk(const QString& folder, bool folder_is_real, const QString& client_real, int limit, QStringList& found) {
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  std::vector<std::pair<QString, bool>> subfolders;  // path, and whether it is the real path
  for (const QFileInfo& entry : entries) {
    if (found.size() >= limit) return;
    const QString name = entry.fileName();
    if (entry.isDir()) {
      if (entry.isSymLink() || name.startsWith(QLatin1Char('.')) || SKIP_DIR_NAMES.contains(name)) continue;
      const QString real = entry.canonicalFilePath();
      if (is_inside(real, client_real)) subfolders.emplace_back(entry.filePath(), real == entry.filePath());
      continue;
    }
    if (name.startsWith(QLatin1Char('.')) || !entry.isFile()) continue;
    const QString real = folder_is_real && !entry.isSymLink() ? entry.filePath() : entry.canonicalFilePath();
    if (is_inside(real, client_real)) found.append(real);
  }
  for (const auto& [subfolder, is_real] : subfolders) {
    if (found.size() >= limit) return;
    walk(subfolder, is_real, client_real, limit, found);
  }
}

// One candidate conversion of the equivalence pass: the candidates holding the same bytes share it.
struct ConversionJob {
  QString path;           // the first candidate with these bytes, in listing order
  QString content_sha256;
  std::optional<QString> fingerprint{};  // none when the conversion failed or did not run
  bool by_libreoffice = false;
  bool skipped = false;   // left out by the bound on the conversions' time
  QStringList tracked{};
};

// What a search learns of a candidate before it knows the source's fingerprint: this process's
// fingerprint of the file as it is and, for an Office or PDF file not known so, the SHA-256 of its
// bytes and the store's fingerprint for them (the persistent store answers for bytes already
// converted by the same LibreOffice, or PDF bytes already read by the same PDF library).
struct Known {
  std::optional<QString> cached{};
  QString content_sha256{};  // empty when not read, or unreadable
  std::optional<QString> stored{};
};

// The look-ups of one search, made from several threads at once.
class Lookups {
 public:
  explicit Lookups(const ResolveOptions& options) : options_(options) {}

  Known look_up(const QString& candidate) {
    Known known{.cached = file_fingerprint_cache::lookup(candidate, Kind::text_sha256)};
    if (!known.cached) read_bytes(candidate, known);
    return known;
  }

  // The bytes of an Office or PDF candidate and the store's fingerprint for them, which the
  // process's cache keeps as well; nothing for the other formats, nor for a file that cannot be
  // read (the pass leaves it out).
  void read_bytes(const QString& candidate, Known& known) {
    const QString extension = lower_extension(candidate);
    const bool is_pdf = extension == QLatin1String(".pdf");
    if (!needs_libreoffice(extension) && !is_pdf) return;
    try {
      known.content_sha256 = file_sha256::sha256_file(candidate);
    } catch (const file_sha256::FileReadError&) {
      return;
    }
    if (options_.fingerprint_store != nullptr)
      known.stored = options_.fingerprint_store->lookup(known.content_sha256, is_pdf ? PDF_TEXT_EXTRACTOR : converter_version());
    if (known.stored) file_fingerprint_cache::store(candidate, Kind::text_sha256, *known.stored);
  }

  // Asked of the options once, by the first thread that needs it.
  QString converter_version() {
    std::call_once(version_asked_, [this] { version_ = options_.converter_version ? options_.converter_version() : QString(); });
    return version_;
  }

 private:
  const ResolveOptions& options_;
  std::once_flag version_asked_;
  QString version_;
};

// The look-ups of the candidates, begun on another thread while the source's text is read; once
// it is, the calling thread takes the candidates not yet begun: a search waits for the longer of
// the two rather than for both. The reading stops when the search ends without a pass. Without a
// thread, the calling thread looks them all up when it asks.
class ReadAhead {
 public:
  ReadAhead(Lookups& lookups, const QStringList& candidates)
      : lookups_(lookups), candidates_(candidates), known_(static_cast<size_t>(candidates.size())) {
    try {
      worker_ = std::jthread([this](const std::stop_token& stop) {
        try {
          take_turns(stop);
        } catch (...) {
          error_ = std::current_exception();  // raised again on the calling thread
        }
      });
    } catch (const std::system_error&) {
      // no thread: nothing is looked up ahead
    }
  }

  // What was learnt of each candidate, in listing order.
  std::vector<Known> known() {
    take_turns({});
    if (worker_.joinable()) worker_.join();
    if (error_) std::rethrow_exception(error_);
    return std::move(known_);
  }

 private:
  void take_turns(const std::stop_token& stop) {
    for (size_t index = next_++; index < known_.size() && !stop.stop_requested(); index = next_++)
      known_[index] = lookups_.look_up(candidates_[static_cast<qsizetype>(index)]);
  }

  Lookups& lookups_;
  const QStringList candidates_;
  std::vector<Known> known_;
  std::atomic<size_t> next_{0};
  std::exception_ptr error_;
  std::jthread worker_;  // stopped and joined before what it learnt goes
};

// The text fingerprints of the comparable candidates, in listing order. Known fingerprints come
// first: the process's cache rules a candidate out without reading it, the store answers for the
// bytes it holds. The conversions still needed run side by side, bounded in number and time as a
// sequential search would be (the candidates left out are the last in listing order), and their
// results are merged in listing order.
class EquivalencePass {
 public:
  EquivalencePass(const ResolveOptions& options, Lookups& lookups, Tracker& tracker)
      : options_(options), lookups_(lookups), tracker_(tracker) {
    clock_.start();
  }
  ~EquivalencePass() {
    if (skipped_ > 0)
      zorva_logging::warning_log(QStringLiteral("FILING"), QStringLiteral("existing_file_conversions_capped"),
                                 {{QStringLiteral("skipped"), skipped_}});
  }

  // `ahead`: what was learnt of the candidates beforehand, in the same order.
  QStringList fingerprints(const QStringList& candidates, const QString& wanted, const std::vector<Known>& ahead) {
    QStringList found(candidates.size());
    std::vector<ConversionJob> jobs;
    QHash<QString, int> job_of_sha;
    std::vector<std::pair<int, int>> waiting;  // (candidate, job)
    for (qsizetype index = 0; index < candidates.size(); ++index) {
      const QString& candidate = candidates[index];
      const QString extension = lower_extension(candidate);
      Known known = ahead[static_cast<size_t>(index)];
      if (known.cached) {
        if (*known.cached != wanted) {
          found[index] = *known.cached;
          continue;
        }
        known = Known{};  // a cached value only rules a file out: read again
        lookups_.read_bytes(candidate, known);
      }
      const bool is_pdf = extension == QLatin1String(".pdf");
      if (!needs_libreoffice(extension) && !is_pdf) {
        found[index] = document_text_fingerprint(
            document_text(candidate, extension, QFileInfo(candidate).fileName(), tracker_, options_));
        file_fingerprint_cache::store(candidate, Kind::text_sha256, found[index]);
        continue;
      }
      if (known.content_sha256.isEmpty()) continue;  // unreadable
      if (known.stored) {
        found[index] = *known.stored;
        continue;
      }
      if (is_pdf) {
        found[index] = pdf_fingerprint(candidate, known.content_sha256);
        file_fingerprint_cache::store(candidate, Kind::text_sha256, found[index]);
        continue;
      }
      const QString& sha = known.content_sha256;
      if (!job_of_sha.contains(sha)) {
        if (static_cast<int>(jobs.size()) >= options_.max_candidate_conversions) {
          ++skipped_;
          continue;
        }
        job_of_sha.insert(sha, static_cast<int>(jobs.size()));
        jobs.push_back({candidate, sha});
      }
      waiting.emplace_back(static_cast<int>(index), job_of_sha.value(sha));
    }
    run_side_by_side(jobs);
    record(jobs);
    if (options_.fingerprint_store != nullptr && !pdf_texts_.empty())
      options_.fingerprint_store->record(PDF_TEXT_EXTRACTOR, pdf_texts_);
    for (const auto& [index, job] : waiting) {
      if (jobs[job].skipped) {
        ++skipped_;
        continue;
      }
      found[index] = jobs[job].fingerprint.value_or(QString());
      file_fingerprint_cache::store(candidates[index], Kind::text_sha256, found[index]);
    }
    return found;
  }

 private:
  // A PDF's text is read once for its bytes: a client folder's PDFs are not all read again at
  // every start either.
  QString pdf_fingerprint(const QString& candidate, const QString& sha) {
    const QString fingerprint = document_text_fingerprint(
        document_text(candidate, QStringLiteral(".pdf"), QFileInfo(candidate).fileName(), tracker_, options_));
    pdf_texts_.push_back({sha, fingerprint});
    return fingerprint;
  }

  bool out_of_time() const {
    return clock_.elapsed() >= static_cast<qint64>(options_.max_conversion_seconds * 1000.0);
  }

  void convert(ConversionJob& job) const {
    if (out_of_time()) {
      job.skipped = true;
      return;
    }
    Tracker own;
    try {
      if (const std::optional<Comparable> comparable =
              materialize_comparable_pdf(job.path, QFileInfo(job.path).fileName(), own, options_)) {
        job.fingerprint = document_text_fingerprint(extract_pdf_text(comparable->pdf_path));
        job.by_libreoffice = comparable->record.libreoffice_path.has_value();
      }
    } catch (...) {
      job.fingerprint.reset();  // the candidate is skipped, the search goes on
    }
    job.tracked = own.paths;
  }

  // The jobs on up to `parallel_conversions` threads (never more than the machine's cores),
  // taken in listing order; the calling thread waits without running an event loop.
  void run_side_by_side(std::vector<ConversionJob>& jobs) {
    const int threads = std::min({std::max(1, options_.parallel_conversions), std::max(1, QThread::idealThreadCount()),
                                  static_cast<int>(jobs.size())});
    std::atomic<size_t> next{0};
    const auto work = [&] {
      for (size_t job = next++; job < jobs.size(); job = next++) convert(jobs[job]);
    };
    {
      std::vector<std::jthread> workers;  // joined when they go out of scope, also on an error
      for (int thread = 1; thread < threads; ++thread) workers.emplace_back(work);
      if (threads > 0) work();
    }
    for (const ConversionJob& job : jobs) {
      for (const QString& path : job.tracked) tracker_.track(path);
    }
  }

  void record(const std::vector<ConversionJob>& jobs) {
    std::vector<existing_file_fingerprint_store::Fingerprint> made;
    for (const ConversionJob& job : jobs) {
      if (job.fingerprint && job.by_libreoffice) made.push_back({job.content_sha256, *job.fingerprint});
    }
    if (options_.fingerprint_store != nullptr && !made.empty())
      options_.fingerprint_store->record(lookups_.converter_version(), made);
  }

  const ResolveOptions& options_;
  Lookups& lookups_;
  Tracker& tracker_;
  QElapsedTimer clock_;
  std::vector<existing_file_fingerprint_store::Fingerprint> pdf_texts_;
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

  QStringList comparable;
  for (const QString& candidate : candidates) {
    if (DOC_COMPARE_EXTS.contains(lower_extension(candidate))) comparable.append(candidate);
  }
  // No candidate to compare: whatever the source's text, nothing can match it.
  if (comparable.isEmpty()) return result({}, {}, source_sha);
  Lookups lookups(options);
  ReadAhead read_ahead(lookups, comparable);
  const QString source_format = format_of(source, original_filename);
  std::optional<Comparable> source_comparable;
  const QString wanted =
      document_text_fingerprint(document_text(source, source_format, original_filename, tracker, options, &source_comparable));
  if (source_comparable && options.reuse)
    options.reuse->keep(source_sha, source_format, source_comparable->pdf_path, source_comparable->record);
  if (wanted.isEmpty()) return result({}, {}, source_sha);

  std::vector<ExistingFileMatch> equivalent;
  {
    EquivalencePass pass(options, lookups, tracker);
    const QStringList fingerprints = pass.fingerprints(comparable, wanted, read_ahead.known());
    for (qsizetype index = 0; index < comparable.size(); ++index) {
      if (fingerprints[index] != wanted) continue;
      const QString& candidate = comparable[index];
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
  walk(client_real, true, client_real, limit, found);
  return found;
}

QString normalize_document_text(const QString& text) {
  if (text.isEmpty()) return {};
  QString normalized = text.normalized(QString::NormalizationForm_KC);
  normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  normalized.replace(QChar(0x00A0), QLatin1Char(' ')).replace(QChar(0x202F), QLatin1Char(' '));
  QStringList lines = collapse_runs(normalized).split(QLatin1Char('\n'));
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
