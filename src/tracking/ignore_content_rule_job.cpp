// The end of an ignore whose content digest needed a download.
#include "tracking/ignore_content_rule_job.h"

#include "tracking/account_scopes.h"
#include "tracking/state/ignored_state.h"
#include "tracking/piece_status.h"
#include "tracking/record_fields.h"
#include "tracking/state/state_store.h"
#include "tracking/tracked_record.h"
#include "tracking/tracking_settings.h"

#include <array>
#include <vector>

namespace ignore_content_rule_job {

namespace {

using attachment_records::ScannedAttachment;
using piece_status::PieceStatus;
using tracked_record::entry_text;

// A status given by its member name, else by its display text; IGNOREE otherwise.
PieceStatus job_status(const boost::json::object& job) {
  // Matched exactly, letter case included, and tried before the display text, so "ERREUR" is
  // settled here without reaching the parser below.
  static const std::array<std::pair<const char*, PieceStatus>, 4> names{{{"A_RANGER", PieceStatus::A_RANGER},
                                                                         {"DEJA_RANGEE", PieceStatus::DEJA_RANGEE},
                                                                         {"IGNOREE", PieceStatus::IGNOREE},
                                                                         {"ERREUR", PieceStatus::ERREUR}}};
  const QString text = entry_text(job, "status");
  for (const auto& [name, status] : names) {
    if (text == QLatin1String(name)) return status;
  }
  // Text that neither reading recognizes still gives a status, so it cannot make the job or a peer
  // unusable.
  return piece_status::piece_status_from_text(text).value_or(PieceStatus::IGNOREE);
}

// Only JSON integers count: a missing field, a text such as "12" or a fraction such as 12.5 gives
// 0, which the caller cannot tell from a stored 0.
qint64 job_integer(const boost::json::object& job, std::string_view name) {
  const boost::json::value* value = job.if_contains(name);
  if (value == nullptr) return 0;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64()) return static_cast<qint64>(value->get_uint64());
  return 0;
}

// Uses the ids exactly as stored, untrimmed, and without the account, so two identities are equal
// only when both texts match.
PieceIdentity identity_of(const ScannedAttachment& item) { return {item.mail.message_id, item.mail.attachment_id}; }

// The peers in order, without those that give no piece and without the job's own occurrence.
std::vector<ScannedAttachment> peer_items(const boost::json::object& job, const PieceIdentity& own) {
  std::vector<ScannedAttachment> peers;
  const boost::json::value* list = job.if_contains("peers");
  // A job without a peer array is valid and simply has no peers.
  if (list == nullptr || !list->is_array()) return peers;
  for (const boost::json::value& peer : list->get_array()) {
    std::optional<ScannedAttachment> item = scanned_attachment_from_ignore_job_v0(peer);
    // The job's own occurrence is left out because the result lists it already. Peers that repeat
    // one another are kept.
    if (item && identity_of(*item) != own) peers.push_back(std::move(*item));
  }
  return peers;
}

// The identical copies of the ignored piece: peers already ignored, and peers a content rule
// matches (their digests downloaded where needed and remembered in the occurrence cache).
QList<PieceIdentity> identical_peers(std::vector<ScannedAttachment>& peers, const content_digests::DigestNetwork& network) {
  // Runs parallel to `peers`: the same index means the same piece here and in `known`.
  std::vector<attachment_records::Attachment> displays;
  displays.reserve(peers.size());
  for (const ScannedAttachment& peer : peers) displays.push_back(attachment_records::scanned_attachment_to_attachment(peer));
  std::vector<bool> known(peers.size(), false);
  // One state access answers for all peers. It ends before content_rule_matches is called, so
  // downloads do not run inside the callback.
  state_store::with_state([&](state_store::StateAccess& access) {
    for (std::size_t index = 0; index < peers.size(); ++index) {
      known[index] = ignored_state::is_attachment_known_ignored_v0(access, attachment_records::fields_of(displays[index]),
                                                                  peers[index].mail.from_email);
    }
  });
  std::vector<content_digests::DigestProbe> probes;
  // Maps each probe back to its peer, since already ignored peers are not probed. With four peers
  // of which number 1 is known, it holds 0, 2, 3, and `matched[1]` belongs to peer 2.
  std::vector<std::size_t> positions;
  for (std::size_t index = 0; index < peers.size(); ++index) {
    if (known[index]) continue;
    probes.push_back({.record = tracked_record::TrackedRecord(peers[index]), .sender = peers[index].mail.from_email});
    positions.push_back(index);
  }
  const std::vector<bool> matched = content_digests::content_rule_matches(probes, network);
  // Relies on one answer per probe, in probe order.
  for (std::size_t k = 0; k < positions.size(); ++k) known[positions[k]] = matched[k];

  QList<PieceIdentity> identities;
  for (std::size_t index = 0; index < peers.size(); ++index) {
    if (known[index]) identities.append(identity_of(peers[index]));
  }
  return identities;
}

}  // namespace

// Reads both the job itself and each of its peers, so the two share one set of field names and
// defaults.
std::optional<ScannedAttachment> scanned_attachment_from_ignore_job_v0(const boost::json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const boost::json::object& job = value.get_object();
  ScannedAttachment item;
  item.mail.message_id = entry_text(job, "message_id");
  item.mail.attachment_id = entry_text(job, "attachment_id");
  // Both ids are required, as they are what identifies the piece in the result. Blank ones are
  // refused, but accepted ids keep their text as read, surrounding spaces included.
  if (item.mail.message_id.trimmed().isEmpty() || item.mail.attachment_id.trimmed().isEmpty()) return std::nullopt;
  item.mail.provider = entry_text(job, "provider");
  item.mail.mailbox = entry_text(job, "mailbox");
  item.mail.from_name = entry_text(job, "from_name");
  item.mail.from_email = entry_text(job, "from_email");
  // A job may name the address only as `sender`; the peer checks use `from_email`, so it is filled
  // from there.
  if (item.mail.from_email.isEmpty()) item.mail.from_email = entry_text(job, "sender");
  item.mail.received_at = tracking_settings::parse_mail_datetime_v0(record_fields::json_field(job, "received_at"));
  item.mail.subject = entry_text(job, "subject");
  item.mail.filename = entry_text(job, "filename");
  item.mail.file_ext = entry_text(job, "file_ext");
  item.mail.size_kb = job_integer(job, "size_kb");
  item.status = job_status(job);
  item.mail.mime_type = entry_text(job, "mime_type");
  item.mail.declared_size_bytes = job_integer(job, "declared_size_bytes");
  item.mail.disposition = entry_text(job, "disposition");
  // A job that gives no disposition is treated as a regular attachment.
  if (item.mail.disposition.isEmpty()) item.mail.disposition = QStringLiteral("attachment");
  item.account_scope = entry_text(job, "account_scope");
  item.legacy_scope = entry_text(job, "legacy_scope");
  item.mail.uidvalidity = entry_text(job, "uidvalidity");
  item.mail.folder = entry_text(job, "folder");
  item.content_sha256 = entry_text(job, "content_sha256");
  return item;
}

IgnoreJobResult run_ignore_v2_content_rule_job_v0(const boost::json::object& job,
                                                  const content_digests::AttachmentFetch& fetch) {
  std::optional<ScannedAttachment> item = scanned_attachment_from_ignore_job_v0(job);
  // The job's explicit sender goes first; the item's address serves only when that is blank.
  QString sender = entry_text(job, "sender").trimmed();
  if (sender.isEmpty() && item) sender = item->mail.from_email.trimmed();
  // Without usable ids nothing is looked up or downloaded. The result echoes the raw ids and the
  // sender, and sets no digest and no ignored identity.
  if (!item) {
    return {.message_id = entry_text(job, "message_id"), .attachment_id = entry_text(job, "attachment_id"), .sender = sender};
  }

  // Every scope-dependent step sees the piece's own account, never the window's shared scope.
  const account_scopes::ScopedAccountScopeOverride scope_override(
      account_scopes::attachment_account_scope_v0(attachment_records::fields_of(*item)));
  // Used for the piece itself and again for its peers, so both download through the caller's
  // `fetch`.
  const content_digests::DigestNetwork network{.allow_network = true, .fetch = fetch};

  attachment_records::Attachment display = attachment_records::scanned_attachment_to_attachment(*item);
  // An empty digest means that no content rule came out of this step; everything below depends on
  // that.
  const QString digest = ignored_state::complete_ignored_content_rule_v2_v0(
      display, {.sender = sender,
                .sender_name = entry_text(job, "sender_name"),
                .from_name = entry_text(job, "from_name"),
                .scan_item = &*item,
                .network = network});

  // `content_rule_created` is derived from the digest, so the two cannot disagree. A hash held by
  // the item goes before the digest for `content_sha256`. The piece's own identity is listed even
  // when no rule was created.
  IgnoreJobResult result{.message_id = item->mail.message_id,
                         .attachment_id = item->mail.attachment_id,
                         .sender = sender,
                         .digest = digest,
                         .content_rule_created = !digest.isEmpty(),
                         .content_sha256 = item->content_sha256.isEmpty() ? digest : item->content_sha256,
                         .ignored_identities = {identity_of(*item)}};
  // Peers are compared only once the rule exists; without a digest they are left alone and nothing
  // is downloaded for them.
  if (digest.isEmpty()) return result;

  std::vector<ScannedAttachment> peers = peer_items(job, identity_of(*item));
  result.ignored_identities.append(identical_peers(peers, network));
  return result;
}

// Works on a copy, so the caller's job stays unchanged. The other fields survive, while earlier
// values of these three are overwritten, so the outcome still identifies its piece and reads as
// one without a rule.
boost::json::object failed_ignore_job(const boost::json::object& job, const QString& error) {
  boost::json::object copy = job;
  copy["digest"] = "";
  copy["content_rule_created"] = false;
  copy["error"] = error.toStdString();
  return copy;
}

}  // namespace ignore_content_rule_job
