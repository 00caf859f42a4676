#pragma once
// The in-memory forms of a piece: the scanned attachment (last scan or pending queue), the
// display attachment of a sender card, and the sender card itself.

#include "mail/accounts/mail_account_identity.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "tracking/attachment_keys.h"
#include "tracking/piece_status.h"
#include "tracking/record_fields.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>

#include <optional>
#include <vector>

namespace content_digests {
struct DigestNetwork;
}

namespace attachment_records {

using piece_status::PieceStatus;

struct ScannedAttachment {
  // The connector's record as the scan (or the pending queue) gave it, its provider word and
  // mailbox normalised for the account: what the source checks and the fetch take as it is.
  // Its `status` is the scan's own word, read once into `status` below.
  mail_scan_readonly_adapter::ReadonlyScannedAttachment mail{};
  PieceStatus status = PieceStatus::A_RANGER;
  bool pending_carryover = false;
  QString pending_note{};
  QString account_scope{};  // canonical, provider:address
  QString legacy_scope{};   // older form, provider|address
  QString content_sha256{};
  // Filled where the attachment enters tracking (see fill_attachment_keys), with the keys of
  // its display row; the mail's fields do not change afterwards.
  std::optional<attachment_keys::AttachmentKeys> keys{};
  std::optional<attachment_keys::AttachmentKeys> row_keys{};

  // The mail's local time, no zone; invalid when the message carries no readable date.
  QDateTime received_at() const { return mail.received_at.value_or(QDateTime()); }
  // The name every widget shows (see mail_scan_readonly_adapter::attachment_name_display_form).
  QString display_name() const {
    return mail_scan_readonly_adapter::attachment_name_display_form(
        mail_scan_readonly_adapter::display_file_name(mail.filename, mail.file_ext));
  }
};

struct Attachment {
  QString filename;
  QString extension;
  PieceStatus status = PieceStatus::A_RANGER;
  qint64 size_kb = 0;
  bool selected = false;
  QDateTime received_at;
  QString mail_subject;
  QString mailbox;
  QString provider;
  QString account_scope;
  QString legacy_scope;
  QString message_id;
  QString attachment_id;
  bool pending_carryover = false;
  QString pending_note;
  QString content_sha256;
  int exact_group_count = 1;
  std::vector<Attachment> exact_group_members;
  // The keys of the row, taken from the scanned attachment it shows when that one has them.
  std::optional<attachment_keys::AttachmentKeys> keys{};

  // File name, a dot and the extension; the dot stays when the extension is empty.
  QString full_name() const { return filename + QLatin1Char('.') + extension; }
  // The name every widget shows (see mail_scan_readonly_adapter::attachment_name_display_form).
  QString display_name() const {
    return mail_scan_readonly_adapter::attachment_name_display_form(
        mail_scan_readonly_adapter::display_file_name(filename, extension));
  }
};

struct Sender {
  QString name;
  QString email;
  std::vector<Attachment> attachments;

  int pending_count() const;
  int error_count() const;
  int ignored_count() const;
  // Distinct non-empty message ids; the number of attachments when there is none.
  int distinct_mail_count() const;
  std::optional<QDateTime> latest_date() const;
  // Mailbox of the first attachment with the latest reception time.
  std::optional<QString> primary_mailbox() const;
};

// The keys the item was given where it entered tracking; a logic error for an item without.
const attachment_keys::AttachmentKeys& keys_of(const ScannedAttachment& item);
// The keys of the item's display row, given with its own.
const attachment_keys::AttachmentKeys& row_keys_of(const ScannedAttachment& item);

// Field views of the records; the record must outlive the view.
record_fields::RecordFields fields_of(const ScannedAttachment& record);
record_fields::RecordFields fields_of(const Attachment& record);

// The display row of a scanned attachment; sender, MIME and folder data are not carried.
Attachment scanned_attachment_to_attachment(const ScannedAttachment& item, bool selected = false);
// The record's connector record with the status text of its piece: "Ignorée" reads "À ranger".
mail_scan_readonly_adapter::ReadonlyScannedAttachment scanned_attachment_to_readonly_item(const ScannedAttachment& item);
// "À ranger", "Déjà rangée", "Erreur" (trimmed); anything else is an error.
PieceStatus readonly_status_to_piece_status(const QString& text);

struct ReadonlyConversion {
  std::optional<PieceStatus> status = std::nullopt;
  QString provider = {};
  std::optional<mail_account_identity::ScanAccountIdentityV0> scan_identity = std::nullopt;
};
// A scanned attachment with the account's provider word, mailbox and both scope forms.
ScannedAttachment readonly_item_to_scanned_attachment(const mail_scan_readonly_adapter::ReadonlyScannedAttachment& item,
                                                      const ReadonlyConversion& conversion = {});

// A scanned attachment of a registry account, whose identity is complete: the account's
// provider word and scopes, the record's mailbox when it is an address, else the account's.
ScannedAttachment scanned_attachment_of_account(const mail_scan_readonly_adapter::ReadonlyScannedAttachment& item,
                                                const mail_account_identity::ScanAccountIdentityV0& account);

// Sender cards of a scan: de-duplicated items, digests of exact-document candidates computed
// without download, one card per sender address, rows de-duplicated and collapsed by exact
// document, cards sorted. An ignored attachment is never selected.
std::vector<Sender> build_senders_from_scan_results(const std::vector<ScannedAttachment>& scan,
                                                    const QHash<QString, bool>& selected_by_attachment_id = {});
// Digests for the items that share scope, sender and file name with another item; the number set.
int enrich_scan_candidate_shas_for_exact_grouping_v0(std::vector<ScannedAttachment>& scan);
int enrich_scan_candidate_shas_for_exact_grouping_v0(std::vector<ScannedAttachment>& scan,
                                                     const content_digests::DigestNetwork& network);
// One row per exact document among the sender's attachments.
void collapse_sender_exact_documents_v0(Sender& sender);
// The members the row stands for, without null members; the row alone when it has none.
std::vector<Attachment> exact_group_members_for_attachment_v0(const Attachment& attachment);

// An at sign, and a non-empty part after the last one holding a dot.
bool looks_like_email_address_v0(const QString& value);
// Empty, address-like or a word for an unknown sender, once trimmed and unquoted.
bool is_placeholder_sender_from_name_v0(const QString& value);

struct SenderCandidates {
  QStringList names;
  QStringList addresses;
};
// Names and addresses a state entry carries, trimmed; none for anything but a map.
SenderCandidates entry_sender_metadata_v0(const boost::json::value& entry);
// The first candidate that is an address once normalised; "Adresse non disponible" otherwise.
QString resolve_sender_display_email_v0(const QStringList& addresses);
// The first name that is no placeholder; else the address; else "Expéditeur inconnu".
QString resolve_sender_display_name_v0(const QStringList& names, const QString& display_email);
// The first real name of a pending entry of that sender (and of that account when one is given).
QString lookup_display_name_in_pending_for_sender_v0(const QString& sender, const QString& account_scope = {});

struct DisplayIdentity {
  QString name;
  QString email;
};
DisplayIdentity get_sender_display_identity_v0(const Sender& sender, const QString& sender_key = {},
                                               const QString& account_scope = {});
DisplayIdentity get_sender_display_identity_v0(const ScannedAttachment& item, const QString& sender_key = {},
                                               const QString& account_scope = {});
DisplayIdentity get_sender_display_identity_v0(const boost::json::object& entry, const QString& sender_key = {},
                                               const QString& account_scope = {});

// The sender's own name for the state files: the given from name, the given sender name, then
// the attachment's `from_name` and its pending entry's names; the first real one, unquoted.
QString sender_from_name_for_history_v0(const record_fields::RecordFields* attachment, const QString& sender = {},
                                        const QString& sender_name = {}, const QString& from_name = {});

// "Aujourd'hui HH:MM", "Hier HH:MM" or "dd/mm HH:MM".
QString format_relative_datetime(const QDateTime& value, const QDateTime& now = QDateTime::currentDateTime());
// 0 with something to file, else 1 with an error, else 2.
int sender_sort_tier(const Sender& sender);
// By tier, newest first, then by lower-cased name.
bool sender_sorts_before(const Sender& left, const Sender& right);
std::vector<Sender> sort_senders(std::vector<Sender> senders);

// The attachment records' console tag, a blank and the message on the standard output, flushed at once.
void warn_identity_inconsistency_v0(const QString& message);

}  // namespace attachment_records
