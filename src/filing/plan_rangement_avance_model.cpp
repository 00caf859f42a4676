// The advanced filing plan's model: pieces, counters, content identity and destination labels.

#include "filing/plan_rangement_avance_model.h"

#include "foundation/unicode_case_folding.h"

#include <QSet>

namespace plan_rangement_avance_dialog {

using plan_rangement_execute_v0::PlanExecutePiece;
using unicode_case_folding::fold_case;

namespace {

// The by-value copy is edited in place, one dot per pass, so "..pdf" becomes "pdf". Blanks are not
// trimmed here and would shield a dot behind them, which is why display_full_name trims before
// calling.
QString without_leading_dots(QString extension) {
  while (extension.startsWith(QLatin1Char('.'))) extension.remove(0, 1);
  return extension;
}

QString joined_name(const QString& stem, const QString& extension) {
  return extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
}

}  // namespace

// The state keeps the destination and planned stem as entered; they are normalised only in this
// copy. File name and extension pass through raw, because the executor's piece trims them itself
// when it derives a name.
PlanExecutePiece PlanPieceState::to_execute_piece() const {
  return {.key = key,
          .action = action,
          .destination_rel = clean_relative_path(destination_rel),
          .pending_create = pending_create,
          .planned_stem = planned_stem.trimmed(),
          .filename = filename,
          .extension = extension,
          .attachment = attachment_ref};
}

// This and the next two methods go through a temporary executor piece, so that the dialog and the
// executor derive names by one set of rules.
QString PlanPieceState::source_stem() const { return to_execute_piece().source_stem(); }

QString PlanPieceState::effective_stem() const { return to_execute_piece().effective_stem(); }

QString PlanPieceState::source_full_name() const { return to_execute_piece().source_full_name(); }

// Unlike source_full_name, this follows a rename: source "scan", planned stem "Facture" and
// extension "pdf" give "Facture.pdf", while source_full_name stays "scan.pdf".
QString PlanPieceState::display_full_name() const {
  return joined_name(effective_stem(), without_leading_dots(extension.trimmed()));
}

// With a blank id, message "m1", file name "a" and extension "pdf" give "m1:a.pdf".
QString plan_piece_key(const attachment_records::Attachment& attachment) {
  const QString id = attachment.attachment_id.trimmed();
  if (!id.isEmpty()) return id;
  return attachment.message_id + QLatin1Char(':') + joined_name(attachment.filename, attachment.extension);
}

std::vector<PlanPieceState> build_plan_pieces(const std::vector<attachment_records::Attachment>& attachments) {
  std::vector<PlanPieceState> pieces;
  pieces.reserve(attachments.size());
  for (const attachment_records::Attachment& attachment : attachments) {
    const QString extension = without_leading_dots(attachment.extension);
    QString name = attachment.filename.isEmpty() ? joined_name(attachment.filename, attachment.extension)
                                                 : attachment.filename;
    const QString suffix = QLatin1Char('.') + extension;
    // "Scan.PDF" with extension "pdf" becomes "Scan". The empty test matters: the suffix would
    // then be a lone dot, and a name ending in a dot would lose it.
    if (!extension.isEmpty() && name.endsWith(suffix, Qt::CaseInsensitive)) name.chop(suffix.size());
    pieces.push_back({.key = plan_piece_key(attachment),
                      .filename = name,
                      .extension = extension,
                      .attachment_ref = attachment});
  }
  return pieces;
}

QString clean_relative_path(const QString& path) {
  QString cleaned = path;
  cleaned.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // Both bounds move inward before a single cut. For a path made only of slashes they meet, and
  // the result is empty, which stands for the client folder. Doubled slashes inside the path are
  // kept.
  qsizetype start = 0;
  qsizetype end = cleaned.size();
  while (start < end && cleaned.at(start) == QLatin1Char('/')) ++start;
  while (end > start && cleaned.at(end - 1) == QLatin1Char('/')) --end;
  return cleaned.mid(start, end - start);
}

PlanSummary compute_plan_summary(const std::vector<PlanPieceState>& pieces, bool pending_client,
                                 const std::optional<QStringList>& additional_pending_subfolders) {
  using namespace plan_rangement_execute_v0;
  PlanSummary summary{.total = static_cast<int>(pieces.size()), .pending_client = pending_client};
  QStringList candidates;
  for (const PlanPieceState& piece : pieces) {
    if (piece.action == ACTION_RANGER) ++summary.to_range;
    if (piece.action == ACTION_CONVERT_PDF) ++summary.to_convert;
    if (piece.action == ACTION_DEJA_RANGEE) ++summary.already_ranged;
    if (piece.action == ACTION_IGNORE) ++summary.ignored;
    if (piece.pending_create) candidates << piece.destination_rel;
  }
  // The given list replaces the pieces' destinations and is not merged with them, so a list that
  // is present but empty gives a count of zero.
  if (additional_pending_subfolders) candidates = *additional_pending_subfolders;
  QSet<QString> distinct;
  for (const QString& candidate : candidates) {
    const QString cleaned = clean_relative_path(candidate.trimmed());
    // Paths are compared after cleaning but with their case: "\A\B\" and "A/B" count once, "Docs"
    // and "docs" twice. Ancestors are not counted, so "A/B" alone adds one.
    if (!cleaned.trimmed().isEmpty()) distinct.insert(cleaned);
  }
  summary.pending_subfolders = static_cast<int>(distinct.size());
  return summary;
}

// The identity rests on the source name, so renaming a piece does not move it to another group.
// The prefixes keep a digest, a size and a bare name from ever matching each other.
QString piece_content_identity_v0(const PlanPieceState& piece) {
  const QString name = fold_case(piece.source_full_name()).trimmed();
  if (piece.attachment_ref) {
    const QString digest = piece.attachment_ref->content_sha256.trimmed().toLower();
    if (digest.size() >= 32) return QStringLiteral("sha:") + digest;
    // A size of 0 tells nothing about the content, so such a piece falls through to its name
    // alone. The name is substituted last, so a "%1" inside it is left as it is.
    if (piece.attachment_ref->size_kb != 0 && !name.isEmpty())
      return QStringLiteral("size:%1:%2").arg(piece.attachment_ref->size_kb).arg(name);
  }
  // Using the key for a nameless piece keeps such pieces from all sharing the bare "name:"
  // identity.
  return QStringLiteral("name:") + (name.isEmpty() ? piece.key : name);
}

QString format_destination_label_v0(const QString& rel, const QString& client_label) {
  if (!rel.isEmpty()) return rel;
  return client_label.isEmpty() ? QStringLiteral("Client") : client_label;
}

}  // namespace plan_rangement_avance_dialog
