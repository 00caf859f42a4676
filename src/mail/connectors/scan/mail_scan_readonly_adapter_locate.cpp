// The read-only adapter's search for one scanned attachment among the parts of a downloaded raw message.
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter_shared.h"
#include "mail/connectors/imap/imap_bodystructure.h"

#include "foundation/unicode_case_folding.h"
#include "foundation/zorva_logging.h"

#include <QRegularExpression>

#include <array>

#include <gmime/gmime.h>

namespace mail_scan_readonly_adapter {

namespace {

// Extensions of documents that an inline image may carry and still be a real attachment.
const QStringList KNOWN_ATTACHMENT_EXTENSIONS_RAW_V0 = {"7z",  "bmp", "doc",  "docx", "gif", "jpeg", "jpg",
                                                        "odp", "ods", "odt",  "pdf",  "png", "ppt",  "pptx",
                                                        "rtf", "tif", "tiff", "txt",  "xls", "xlsx", "zip"};

// Goes by the last dot only: "photo.PNG" passes, "logo.svg" and a name without a dot do not.
// visit_leaf uses it to tell inline decoration from an inline image worth offering.
bool looks_like_attachment(const QString& name) {
  const QString lowered = name.trimmed().toLower();
  const qsizetype dot = lowered.lastIndexOf(QLatin1Char('.'));
  return dot >= 0 && KNOWN_ATTACHMENT_EXTENSIONS_RAW_V0.contains(lowered.mid(dot + 1));
}

// Reads the number after the first bar: "812|3" gives 3. Without a bar, or with a tail that is not
// purely digits such as "3|1", there is no index, and the resolvers must manage without it.
std::optional<int> target_index(const QString& attachment_id) {
  const qsizetype bar = attachment_id.indexOf(QLatin1Char('|'));
  if (bar < 0) return std::nullopt;
  const QString tail = attachment_id.mid(bar + 1);
  if (!all_digits(tail)) return std::nullopt;
  // A run of digits too long for an int fails here and counts as no index.
  bool ok = false;
  const int value = tail.toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

// Brings the item's name into the form candidate names are stored in, then folds its case;
// candidate_has_name relies on both steps to compare like with like.
QString requested_name(const ReadonlyScannedAttachment& item) {
  return unicode_case_folding::fold_case(display_file_name(item.filename.trimmed(), item.file_ext.trimmed()).trimmed());
}

// The name passed in must already be folded, as requested_name returns it; only the candidate's
// side is folded here.
bool candidate_has_name(const CandidatePart& candidate, const QString& folded_name) {
  for (const QString& name : candidate.display_names) {
    if (unicode_case_folding::fold_case(name.trimmed()) == folded_name) return true;
  }
  return false;
}

// A value missing on either side is no contradiction. Only two known, different values reject a
// candidate, so sparse metadata does not hide the right part.
bool both_set_and_differ(const QString& left, const QString& right) {
  return !left.isEmpty() && !right.isEmpty() && left != right;
}

QString header_value(GMimeObject* part, const char* name) {
  // GMime returns a null pointer for an absent header, which QString::fromUtf8 turns into an empty
  // string.
  return QString::fromUtf8(g_mime_object_get_header(part, name)).trimmed();
}

QString content_type_parameter(GMimeObject* part, const char* name) {
  return imap_generic::decode_mime_header(g_mime_object_get_content_type_parameter(part, name));
}

// The file names a part carries, preferred first: its Content-Disposition parameter "filename",
// its Content-Type parameter "name", then its Content-Type parameter "filename" (which the
// listing reads too); each decoded and trimmed, empty where absent.
std::array<QString, 3> part_file_names(GMimeObject* part) {
  return {imap_generic::decode_mime_header(g_mime_object_get_content_disposition_parameter(part, "filename")),
          content_type_parameter(part, "name"), content_type_parameter(part, "filename")};
}

// The part's file name: the first name it carries; empty when it has none.
QString extract_imap_generic_part_filename_v0(GMimeObject* part) {
  for (const QString& name : part_file_names(part)) {
    if (!name.isEmpty()) return name;
  }
  return {};
}

// Adds the name, as stem and extension, to the names the candidate answers to; the first one
// added is its display name.
void add_display_name(CandidatePart& candidate, const QString& name) {
  if (name.isEmpty()) return;
  const auto [stem, extension] = split_file_name(name);
  const QString display = display_file_name(stem, extension);
  // The empty list marks the first name, so this test must run before the append below. The
  // display name then stays fixed, and attachment_id_matches can derive a stable id from it.
  if (candidate.display_names.isEmpty()) candidate.display_filename = display;
  if (!candidate.display_names.contains(display)) candidate.display_names.append(display);
}

// How the IMAP listing sees a leaf: the BODYSTRUCTURE node a server would report for it, so
// that its attachment test and its label of a nameless part are the listing's own.
imap_generic::ImapValue listing_view_of_leaf(GMimeObject* part, const QString& media, const QString& subtype) {
  using imap_generic::ImapValue;
  const auto text = [](const QString& value) { return ImapValue{value}; };
  ImapValue::List params;
  for (const char* name : {"filename", "name"}) {
    const QString value = content_type_parameter(part, name);
    if (!value.isEmpty()) params.insert(params.end(), {text(QString::fromLatin1(name)), text(value)});
  }
  // A BODYSTRUCTURE node is read by position: type, subtype, parameters, id, description,
  // encoding, size. The last four are placeholders here that only hold the places; the size is not
  // the part's real size.
  ImapValue::List node = {text(media), text(subtype), ImapValue{params}, ImapValue{}, ImapValue{}, ImapValue{},
                          ImapValue{qint64{0}}};
  // The disposition is added as a kind with its parameter list, and only when the part has one, so
  // a part without it looks the same as in a server's answer. Of its parameters only the file name
  // is carried over.
  if (GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part)) {
    ImapValue::List disposition_params;
    const QString filename =
        imap_generic::decode_mime_header(g_mime_content_disposition_get_parameter(disposition, "filename"));
    if (!filename.isEmpty()) disposition_params = {text(QStringLiteral("filename")), text(filename)};
    node.push_back(ImapValue{ImapValue::List{
        text(QString::fromUtf8(g_mime_content_disposition_get_disposition(disposition))), ImapValue{disposition_params}}});
  }
  return ImapValue{node};
}

// Octets of the part's body in its transfer encoding, as the raw message holds them.
qint64 encoded_body_length(GMimeObject* part) {
  // Zero stands for an unknown length, and candidate_matches_exact_metadata_v0 then skips the
  // comparison with the declared size. A failed stream length, reported as -1, ends as zero too.
  if (!GMIME_IS_PART(part)) return 0;
  // The content and its stream are borrowed from the part, so neither is released here.
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  GMimeStream* stream = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
  const gint64 length = stream ? g_mime_stream_length(stream) : -1;
  return length > 0 ? length : 0;
}

// Walks the MIME tree depth first and keeps two numberings. listing_counter follows the leaves the
// listing calls attachments; a candidate's index follows the parts kept here. They can drift
// apart: if the first attachment is empty, it takes listing number 1 but no index, and the next
// one has listing number 2 and index 1.
struct CandidateWalk {
  QString uid;
  int listing_counter = 0;  // the listing's attachment numbers
  QList<CandidatePart> candidates = {};

  // Containers only lead further down; every leaf goes to visit_leaf. listing_visible is handed on
  // unchanged, so once it is false it stays false for the whole subtree.
  void visit(GMimeObject* part, bool listing_visible, int depth = 0) {
    // As deep as the listing reads a structure, never deeper.
    if (depth >= imap_generic::MAX_BODYSTRUCTURE_DEPTH) return;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    const QString media = QString::fromUtf8(g_mime_content_type_get_media_type(type)).trimmed().toLower();
    const QString subtype = QString::fromUtf8(g_mime_content_type_get_media_subtype(type)).trimmed().toLower();
    if (GMIME_IS_MULTIPART(part)) {
      // The listing describes the parts of every multipart, whatever its subtype.
      GMimeMultipart* multipart = GMIME_MULTIPART(part);
      for (int index = 0; index < g_mime_multipart_get_count(multipart); ++index) {
        visit(g_mime_multipart_get_part(multipart, index), listing_visible, depth + 1);
      }
      return;
    }
    if (GMIME_IS_MESSAGE_PART(part)) {
      // The listing never describes the parts of an attached message; the fetch still finds them.
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
      // An attached message may lack a message object or a body; it then adds nothing. Its parts
      // get candidate indexes but must not advance listing_counter, or the labels of later parts
      // would no longer agree with the listing.
      if (inner && g_mime_message_get_mime_part(inner)) visit(g_mime_message_get_mime_part(inner), false, depth + 1);
      return;
    }
    visit_leaf(part, media, subtype, listing_visible);
  }

  void visit_leaf(GMimeObject* part, const QString& media, const QString& subtype, bool listing_visible) {
    std::optional<QString> listing_label;
    if (listing_visible) {
      const imap_generic::ImapValue node = listing_view_of_leaf(part, media, subtype);
      if (imap_generic::leaf_is_attachment(node)) {
        // The counter has to advance before the early returns below, since the listing also
        // numbered the leaves that are dropped here for having no content.
        listing_label = imap_generic::attachment_label_from_leaf(node, ++listing_counter);
      }
    }
    const QString disposition_header = header_value(part, "Content-Disposition").toLower();
    // Stays empty for any other kind, which the metadata check reads as unknown and not as a
    // difference.
    QString disposition;
    if (disposition_header.contains(QLatin1String("attachment"))) {
      disposition = QStringLiteral("attachment");
    } else if (disposition_header.contains(QLatin1String("inline"))) {
      disposition = QStringLiteral("inline");
    }
    QString filename = extract_imap_generic_part_filename_v0(part);
    const bool named = !filename.isEmpty();
    // Drops ordinary message bodies: a nameless leaf is kept only if it declares itself an
    // attachment or the listing would show it as one.
    if (!named && disposition != QLatin1String("attachment") && !listing_label) return;
    const QByteArray data = imap_generic::mime_part_payload(part);
    // An empty part leaves before its index is assigned, so the candidate indexes have no gaps.
    if (data.isEmpty()) return;
    // Leaves out named inline images whose extension is not a known document type, such as
    // "logo.svg" in a signature; "logo.png" is kept.
    if (named && media == QLatin1String("image") && disposition == QLatin1String("inline") &&
        !looks_like_attachment(filename)) {
      return;
    }
    // Indexes start at 1 and follow the order of the list, so within one message each belongs to a
    // single candidate.
    const int n = static_cast<int>(candidates.size()) + 1;
    // A nameless part takes the listing's label, the name under which the item was recorded, so
    // the later name comparison can succeed. Only a part the listing does not show gets a name
    // such as "piece_3".
    if (!named) filename = listing_label ? *listing_label : QStringLiteral("piece_") + QString::number(n);
    CandidatePart candidate{
        .index = n,
        .filename = filename,
        .source_id = uid + QLatin1Char('|') + QString::number(n),
        .mime_type = (media + QLatin1Char('/') + subtype).trimmed().toLower(),
        .payload_length = data.size(),
        .encoded_length = encoded_body_length(part),
        .content_id = header_value(part, "Content-ID"),
        .content_location = header_value(part, "Content-Location"),
        .disposition = disposition,
        .data = data,
    };
    // The chosen name goes in first and becomes the display name. The part's other names follow as
    // alternatives, because the item may have been recorded under any of them.
    add_display_name(candidate, filename);
    for (const QString& name : part_file_names(part)) add_display_name(candidate, name);
    candidates.append(std::move(candidate));
  }
};

}  // namespace

// Returns the candidates in message order, numbered from 1. The uid only serves to form each
// source_id, such as "812|2". A message that cannot be parsed or has no body gives an empty list,
// not an exception, and the resolver reports it as "no_candidates".
QList<CandidatePart> parse_imap_generic_attachments_from_raw(const QByteArray& raw, const QString& uid) {
  // Must run before any other GMime call.
  ensure_gmime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), static_cast<size_t>(raw.size()));
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // The default options: their fallback charsets are the listing's for raw 8-bit names
  // (imap_generic::decode_raw_header_bytes).
  GMimeMessage* message = g_mime_parser_construct_message(parser, g_mime_parser_options_get_default());
  CandidateWalk walk{.uid = uid};
  if (message && g_mime_message_get_mime_part(message)) walk.visit(g_mime_message_get_mime_part(message), true);
  // The candidates hold Qt values and no GMime pointers, so the tree can be released before they
  // are returned.
  if (message) g_object_unref(message);
  g_object_unref(parser);
  g_object_unref(stream);
  return walk.candidates;
}

// Accepts an id in three forms: the candidate's source_id, a uid and index pair, or the stable id
// computed from name and index. Proton candidates are given no source_id, so for them only the
// last two can match. A match says nothing about the file's name or size; callers check those
// separately.
bool attachment_id_matches(const ReadonlyScannedAttachment& item, const CandidatePart& candidate) {
  const QString wanted = item.attachment_id.trimmed();
  if (wanted.isEmpty()) return false;
  if (wanted == candidate.source_id.trimmed()) return true;
  const qsizetype bar = wanted.indexOf(QLatin1Char('|'));
  if (bar >= 0) {
    const QString tail = wanted.mid(bar + 1);
    // Both sides go through uid_token, so the message id need not be written exactly like the part
    // before the bar. An index under another uid is not accepted here.
    if (uid_token(wanted.left(bar)) == uid_token(item.message_id) && all_digits(tail)) {
      const int k = tail.toInt();
      // Index 0 comes from ids that count from zero and is taken as the first part. Both "812|0"
      // and "812|1" therefore match candidate 1, while "812|2" matches only candidate 2.
      if (k == candidate.index || (k == 0 && candidate.index == 1)) return true;
    }
  }
  return wanted ==
         make_stable_attachment_id(item.message_id, candidate.display_filename, candidate.index, candidate.source_id);
}

// Each field can only rule a candidate out. An item with no metadata at all accepts every
// candidate, so callers combine this with an id, an index or a uniqueness test.
bool candidate_matches_exact_metadata_v0(const ReadonlyScannedAttachment& item, const CandidatePart& candidate) {
  const QString name = requested_name(item);
  if (!name.isEmpty() && !candidate_has_name(candidate, name)) return false;
  if (both_set_and_differ(item.mime_type.trimmed().toLower(), candidate.mime_type.trimmed().toLower())) return false;
  if (both_set_and_differ(item.content_id.trimmed(), candidate.content_id.trimmed())) return false;
  if (both_set_and_differ(item.content_location.trimmed(), candidate.content_location.trimmed())) return false;
  if (both_set_and_differ(item.disposition.trimmed().toLower(), candidate.disposition.trimmed().toLower())) return false;
  // A declared size counts transfer-encoded octets: it is compared with the encoded body.
  if (item.declared_size_bytes != 0 && candidate.encoded_length != 0) {
    return item.declared_size_bytes == candidate.encoded_length;
  }
  // Compares in whole size units, since the item keeps only that figure; the candidate's length
  // goes through size_in_kb to be rounded the same way.
  if (item.size_kb != 0 && candidate.payload_length != 0) return size_in_kb(candidate.payload_length) == item.size_kb;
  return true;
}

namespace {

// The one candidate of `pool` with index k, else (k being 0) the one with index 1.
std::optional<CandidatePart> unique_by_index(const QList<CandidatePart>& pool, std::optional<int> k,
                                             bool zero_based) {
  // Searches the whole pool even after a hit: a second candidate with the same index makes the
  // answer ambiguous, and nothing is returned.
  const auto unique_with = [&pool](int index) -> std::optional<CandidatePart> {
    std::optional<CandidatePart> found;
    for (const CandidatePart& candidate : pool) {
      if (candidate.index != index) continue;
      if (found) return std::nullopt;
      found = candidate;
    }
    return found;
  };
  if (!k) return std::nullopt;
  if (!zero_based) return unique_with(*k);
  // Only 0 is translated, to 1. Shifting other values would send an id that already counts from 1
  // to the next part.
  return *k == 0 ? unique_with(1) : std::nullopt;
}

}  // namespace

// Narrows step by step when the id did not lead to a part: the name is compulsory, metadata comes
// next, and the index only breaks ties. The reason returned with each outcome goes to the logs, so
// it tells which step decided.
FallbackResolution resolve_candidate_by_fallback_v0(const ReadonlyScannedAttachment& item,
                                                    const QList<CandidatePart>& candidates) {
  if (candidates.isEmpty()) return {std::nullopt, QStringLiteral("no_candidates")};
  const QString name = requested_name(item);
  QList<CandidatePart> same_name;
  for (const CandidatePart& candidate : candidates) {
    if (candidate_has_name(candidate, name)) same_name.append(candidate);
  }
  if (same_name.isEmpty()) return {std::nullopt, QStringLiteral("no_exact_filename")};
  const std::optional<int> k = target_index(item.attachment_id.trimmed());
  QList<CandidatePart> exact;
  for (const CandidatePart& candidate : same_name) {
    if (candidate_matches_exact_metadata_v0(item, candidate)) exact.append(candidate);
  }
  // A single match on name and metadata wins without a look at the index: with the id "812|3", a
  // lone match at index 2 is still returned.
  if (exact.size() == 1) return {exact.first(), QStringLiteral("fallback_metadata_unique")};
  if (exact.size() > 1) {
    if (auto found = unique_by_index(exact, k, false)) return {found, QStringLiteral("fallback_metadata_plus_exact_index")};
    if (auto found = unique_by_index(exact, k, true)) return {found, QStringLiteral("fallback_zero_based_index")};
    // With several exact matches and no usable index the search stops. Falling through to the
    // name-only steps would mean choosing among parts known to be alike.
    return {std::nullopt, QStringLiteral("ambiguous_same_filename")};
  }
  // Here no part of the right name passed the metadata check. If the name occurs once it is
  // accepted despite the difference, for instance in declared size; the Proton resolver refuses
  // such a match.
  if (same_name.size() == 1) return {same_name.first(), QStringLiteral("fallback_exact_filename_only")};
  // Several parts share the name and all contradict the metadata, so only the index can still tell
  // them apart.
  if (auto found = unique_by_index(same_name, k, false)) {
    return {found, QStringLiteral("fallback_exact_filename_plus_index")};
  }
  if (auto found = unique_by_index(same_name, k, true)) {
    return {found, QStringLiteral("fallback_exact_filename_plus_zero_based_index")};
  }
  return {std::nullopt, QStringLiteral("ambiguous_exact_filename")};
}

// Serves IMAP and Microsoft messages. It first looks for a part that fits both id and metadata,
// then asks the fallback resolver. Both log entries are written before the return or the throw, so
// a failed search is recorded as well.
QByteArray find_attachment_bytes_imap(const ReadonlyScannedAttachment& item, const QByteArray& raw) {
  const QList<CandidatePart> candidates = parse_imap_generic_attachments_from_raw(raw, uid_token(item.message_id));
  const auto report = [&](bool matched, const QString& reason) {
    preview_fetch_log_v0(item, {.source_found = true, .raw_downloaded = true, .parsing_done = true,
                             .candidates_count = candidates.size(), .matched = matched, .reason = reason});
  };
  for (const CandidatePart& candidate : candidates) {
    // The id alone is not enough: its index may come from a numbering that differs from the one
    // used here, and the metadata check keeps a shifted index from delivering the wrong file.
    if (attachment_id_matches(item, candidate) && candidate_matches_exact_metadata_v0(item, candidate)) {
      report(true, QStringLiteral("imap_match"));
      preview_match_log(item, candidates.size(), QStringLiteral("direct_attachment_id"), true);
      return candidate.data;
    }
  }
  const FallbackResolution fallback = resolve_candidate_by_fallback_v0(item, candidates);
  report(fallback.candidate.has_value(), fallback.reason);
  preview_match_log(item, candidates.size(), fallback.reason, fallback.candidate.has_value());
  if (fallback.candidate) return fallback.candidate->data;
  throw ReadonlyMailError(
      QStringLiteral("Pièce jointe introuvable dans le message IMAP (message_id=%1, attachment_id=%2).")
          .arg(item.message_id, item.attachment_id));
}

// Builds the same candidate type from the Bridge parser's parts, so the matching functions serve
// both kinds of message. The indexes are the Bridge parser's own, and each part answers to a
// single name.
QList<CandidatePart> parse_proton_attachments_from_raw(const QByteArray& raw) {
  QList<CandidatePart> candidates;
  for (proton_imap::BridgeAttachmentPart& part : proton_imap::parse_attachment_parts(raw)) {
    const auto [stem, extension] = split_file_name(part.filename);
    const QString display = display_file_name(stem, extension);
    // Read before the data is moved into the candidate below; it fills both length fields.
    const qint64 length = part.data.size();
    candidates.append(CandidatePart{
        .index = part.index,
        .filename = part.filename,
        .display_filename = display,
        .display_names = {display},
        .mime_type = part.mime_type,
        .payload_length = length,
        // The Bridge listing counts decoded bytes: a declared size of its items compares with them.
        .encoded_length = length,
        .content_id = part.content_id,
        .content_location = part.content_location,
        .disposition = part.disposition_header,
        .data = std::move(part.data),
    });
  }
  return candidates;
}

// Stricter than the IMAP fallback: name and metadata must fit in every case, and either the id or
// the index must point to the part as well. Any doubt ends in a refusal with a reason, never in a
// guess.
FallbackResolution resolve_proton_candidate_strict_v0(const ReadonlyScannedAttachment& item,
                                                      const QList<CandidatePart>& candidates) {
  if (candidates.isEmpty()) return {std::nullopt, QStringLiteral("no_candidates")};
  QList<CandidatePart> exact;
  QList<CandidatePart> direct;
  for (const CandidatePart& candidate : candidates) {
    // Metadata is tested before the id, so a part whose id fits but whose name or size differs is
    // not even considered.
    if (!candidate_matches_exact_metadata_v0(item, candidate)) continue;
    exact.append(candidate);
    if (attachment_id_matches(item, candidate)) direct.append(candidate);
  }
  if (direct.size() == 1) return {direct.first(), QStringLiteral("proton_direct_attachment_id")};
  if (direct.size() > 1) return {std::nullopt, QStringLiteral("ambiguous_attachment_id")};
  // Reached when no id matched. A part can still fit by index here if the uid before the bar
  // differs from the message id's; with equal uids the same index would already have counted as a
  // direct match.
  if (const std::optional<int> k = target_index(item.attachment_id.trimmed())) {
    QList<CandidatePart> at_index;
    for (const CandidatePart& candidate : exact) {
      if (candidate.index == *k) at_index.append(candidate);
    }
    if (at_index.size() == 1) return {at_index.first(), QStringLiteral("proton_metadata_plus_index")};
    if (at_index.size() > 1) return {std::nullopt, QStringLiteral("ambiguous_same_filename")};
  }
  if (exact.size() > 1) return {std::nullopt, QStringLiteral("ambiguous_same_filename")};
  // A single part of the right name at another index is refused: never a name-only match.
  return {std::nullopt, QStringLiteral("attachment_not_found")};
}

// The strict resolver has the only say here; there is no second, looser pass. Its reason goes into
// both log entries before the result is returned or the failure is thrown.
QByteArray find_attachment_bytes_proton(const ReadonlyScannedAttachment& item, const QByteArray& raw) {
  const QList<CandidatePart> candidates = parse_proton_attachments_from_raw(raw);
  const FallbackResolution resolution = resolve_proton_candidate_strict_v0(item, candidates);
  const bool found = resolution.candidate.has_value();
  preview_fetch_log_v0(item, {.source_found = true, .raw_downloaded = true, .parsing_done = true,
                              .candidates_count = candidates.size(), .matched = found, .reason = resolution.reason});
  preview_match_log(item, candidates.size(), resolution.reason, found);
  if (found) return resolution.candidate->data;
  throw ReadonlyMailError(
      QStringLiteral("Pièce jointe introuvable dans le message Proton IMAP (message_id=%1, attachment_id=%2).")
          .arg(item.message_id, item.attachment_id));
}

// True means that the item's reference cannot be relied on and the Proton fetch must refuse it.
// With message id "812" and a recorded uidvalidity, "812|2" is accepted, while "813|2", "812"
// alone and any "att-" id are not.
bool is_proton_legacy_identity_v0(const ReadonlyScannedAttachment& item) {
  const QString attachment_id = item.attachment_id.trimmed();
  const QString message_id = item.message_id.trimmed();
  if (attachment_id.startsWith(QLatin1String("att-"))) return true;
  static const QRegularExpression uid_and_index(QStringLiteral("^([0-9]+)\\|([0-9]+)$"));
  const QRegularExpressionMatch match = uid_and_index.match(attachment_id);
  if (!match.hasMatch()) return true;
  // A uid is only meaningful together with its uidvalidity, so a blank one is enough to refuse.
  // The uid comparison applies only when the message id is itself a plain number.
  return (all_digits(message_id) && message_id != match.captured(1)) || item.uidvalidity.trimmed().isEmpty();
}

// Records how far a fetch got, for example "source=1,raw=1,parse=0". An unmatched fetch is logged
// as "pending", not as failed; the verdict comes from preview_match_log.
void preview_fetch_log_v0(const ReadonlyScannedAttachment& item, const PreviewFetchProgress& progress) {
  const auto bit = [](bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); };
  zorva_logging::diagnostic_log(
      QStringLiteral("REFRESH"), QStringLiteral("preview_fetch"),
      {{QStringLiteral("result"), progress.matched ? "ok" : "pending"},
       {QStringLiteral("ext"), item.file_ext},
       {QStringLiteral("status"), QStringLiteral("source=%1,raw=%2,parse=%3")
                                      .arg(bit(progress.source_found), bit(progress.raw_downloaded),
                                           bit(progress.parsing_done))},
       {QStringLiteral("count"), static_cast<long long>(progress.candidates_count)},
       {QStringLiteral("reason"), progress.reason.left(64)}});
}

// Records the final outcome of a part search, with the number of candidates and the deciding
// reason, which is cut to 64 characters. The file name and the ids stay out of the entry.
void preview_match_log(const ReadonlyScannedAttachment& item, qsizetype candidates_count, const QString& reason,
                       bool success) {
  zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("preview_match"),
                                {{QStringLiteral("result"), success ? "ok" : "failed"},
                                 {QStringLiteral("ext"), item.file_ext},
                                 {QStringLiteral("count"), static_cast<long long>(candidates_count)},
                                 {QStringLiteral("reason"), reason.left(64)}});
}


}  // namespace mail_scan_readonly_adapter
