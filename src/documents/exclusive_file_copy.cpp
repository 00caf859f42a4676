// The exclusive copy: a new document created inside its checked folder, chunked copy, flush,
// optional file times.

#include "documents/exclusive_file_copy.h"

#include "foundation/firm_tree_write.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace exclusive_file_copy {

namespace {

CopyResult failure(const QString& text) { return {CopyOutcome::failed, text}; }

}  // namespace

CopyResult copy_file_exclusive(const QString& source, const QString& destination, const CopyOptions& options) {
  QFile input(source);
  if (!input.open(QIODevice::ReadOnly)) {
    return failure(QStringLiteral("Lecture impossible de %1 : %2").arg(source, input.errorString()));
  }
  // The size before the first read is the reference the copied total is held against at the end.
  const qint64 expected_size = input.size();
  firm_tree_write::NewFile created = firm_tree_write::create_new_document(destination, options.inside_root);
  // Nothing was created in this case, so there is nothing to remove and no error text to give.
  if (created.outcome() == firm_tree_write::Outcome::name_taken) return {CopyOutcome::name_taken, {}};
  if (created.outcome() == firm_tree_write::Outcome::refused) return failure(created.error());
  QFile output(destination);
  // Writing goes through the descriptor of the exclusive creation instead of opening the name a
  // second time. AutoCloseHandle makes the QFile close that descriptor.
  if (!output.open(created.take_descriptor(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    created.remove();
    return failure(QStringLiteral("Création impossible de %1 : %2").arg(destination, output.errorString()));
  }
  // From here the destination is this call's own file: any failure removes it.
  const auto abandon = [&output, &created](const QString& text) {
    // The file is closed before it is removed because Windows does not normally delete a file that
    // is still open.
    output.close();
    created.remove();
    return failure(text);
  };
  QByteArray chunk(COPY_CHUNK_BYTES, Qt::Uninitialized);
  qint64 copied = 0;
  for (;;) {
    const qint64 read = input.read(chunk.data(), chunk.size());
    if (read < 0) return abandon(QStringLiteral("Lecture impossible de %1 : %2").arg(source, input.errorString()));
    if (read == 0) break;
    // A short write counts as a failure just as -1 does; the rest of the chunk is not tried again.
    if (options.write_chunk(output, chunk.constData(), read) != read) {
      return abandon(QStringLiteral("Écriture impossible de %1 : %2").arg(destination, output.errorString()));
    }
    copied += read;
  }
  // A 2.5 MiB source is read as 1 MiB, 1 MiB, 0.5 MiB and then 0, which must add up to the size
  // seen at the start. A source that grew or shrank meanwhile ends here.
  if (copied != expected_size) {
    return abandon(QStringLiteral("La source %1 a changé pendant la copie.").arg(source));
  }
  if (!output.flush()) {
    return abandon(QStringLiteral("Écriture impossible de %1 : %2").arg(destination, output.errorString()));
  }
  // The times are set after the flush, since a later write would move the modification time again.
  if (options.keep_file_times) {
    const QFileInfo info(source);
    output.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
    output.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
  }
  output.close();
  if (output.error() != QFileDevice::NoError) {
    return abandon(QStringLiteral("Écriture impossible de %1 : %2").arg(destination, output.errorString()));
  }
  return {CopyOutcome::copied, {}};
}

}  // namespace exclusive_file_copy
