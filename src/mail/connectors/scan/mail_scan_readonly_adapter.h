#pragma once
// The read-only scan adapter: turns the message summaries of a mail engine into scanned
// attachments, scans one registry account, checks whether source messages still exist, and
// fetches one scanned attachment into the preview cache. Nothing here ever changes a mailbox.

#include "mail/connectors/gmail/gmail_rest_client.h"
#include "mail/connectors/imap/imap_engine.h"
#include "mail/accounts/mail_account_identity.h"
#include "mail/connectors/scan/mail_message_summary.h"
#include "mail/connectors/oauth/microsoft_oauth.h"
#include "mail/connectors/proton/proton_imap.h"
#include "foundation/mail_secrets_store.h"
#include "foundation/zorva_refresh_execution_context.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>


#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace mail_scan_readonly_adapter {

using mail_accounts_registry::MailAccount;

// Every failure of the adapter: a runtime error carrying the French text to show.
class ReadonlyMailError : public std::runtime_error {
 public:
  explicit ReadonlyMailError(const QString& message);
  QString message() const;
};

// `imap` and the guided IMAP provider words, all read by the generic IMAP engine.
bool is_imap_engine_provider(const QString& provider);

// Status texts of a scanned attachment.
inline const QString STATUS_A_RANGER = QStringLiteral("À ranger");
inline const QString STATUS_DEJA_RANGEE = QStringLiteral("Déjà rangée");
inline const QString STATUS_ERREUR = QStringLiteral("Erreur");

// One attachment found by a scan.
struct ReadonlyScannedAttachment {
  QString provider{};
  QString mailbox{};
  QString message_id{};
  QString attachment_id{};
  QString from_name{};
  QString from_email{};
  // Absent when the message carries no readable date: never replaced by the clock, since the
  // date is part of the attachment's identity.
  std::optional<QDateTime> received_at{};
  QString subject{};
  QString filename{};  // stem
  QString file_ext{};  // lower case, without the dot
  qint64 size_kb = 0;
  QString status{};
  QString mime_type = {};
  qint64 declared_size_bytes = 0;
  QString content_id = {};
  QString content_location = {};
  QString disposition = {};
  QString uidvalidity = {};
  QString folder = {};
};

// The fields of the record above that keep their name in the stored forms, written once:
// `visit(name, from_field, to_field)` for each, in the record's order, so that a field the
// record gains is read by name and stored like the others. The mail's identity comes first:
// the sender, the message and the file.
template <typename From, typename To, typename Visit>
void visit_mail_identity_fields(From& from, To& to, Visit&& visit) {
  visit("provider", from.provider, to.provider);
  visit("mailbox", from.mailbox, to.mailbox);
  visit("message_id", from.message_id, to.message_id);
  visit("attachment_id", from.attachment_id, to.attachment_id);
  visit("from_name", from.from_name, to.from_name);
  visit("from_email", from.from_email, to.from_email);
  visit("subject", from.subject, to.subject);
  visit("filename", from.filename, to.filename);
  visit("file_ext", from.file_ext, to.file_ext);
  visit("size_kb", from.size_kb, to.size_kb);
}
// Then where the part lies in its message and mailbox: what the fetch needs to find it again.
template <typename From, typename To, typename Visit>
void visit_part_location_fields(From& from, To& to, Visit&& visit) {
  visit("mime_type", from.mime_type, to.mime_type);
  visit("declared_size_bytes", from.declared_size_bytes, to.declared_size_bytes);
  visit("content_id", from.content_id, to.content_id);
  visit("content_location", from.content_location, to.content_location);
  visit("disposition", from.disposition, to.disposition);
  visit("uidvalidity", from.uidvalidity, to.uidvalidity);
  visit("folder", from.folder, to.folder);
}
template <typename From, typename To, typename Visit>
void visit_shared_scan_fields(From& from, To& to, Visit&& visit) {
  visit_mail_identity_fields(from, to, visit);
  visit_part_location_fields(from, to, visit);
}
// Copies the mail's identity fields from one record into another.
template <typename From, typename To>
void copy_mail_identity_fields(const From& from, To& to) {
  visit_mail_identity_fields(from, to, [](const char*, const auto& source, auto& target) { target = source; });
}

// ---------------------------------------------------------------------------------------
// Conversion of message summaries

// (display name, lower-case address) of a From header.
std::pair<QString, QString> parse_sender(const QString& from_header);

// (stem, lower-case extension) of a file name: last path component, NUL removed,
// "piece_jointe" for an empty stem.
std::pair<QString, QString> split_file_name(const QString& name);
// Stem, "." and extension, or the stem alone.
QString display_file_name(const QString& stem, const QString& extension);
// The form of an attachment name to show: C0 and C1 control characters and the bidirectional
// embeddings, overrides, isolates and marks removed, so that a name cannot disguise itself
// ("facture\u202Efdp.exe" shows as "facturefdp.exe"). The stored name keeps them: state files
// and identity keys rely on it.
QString attachment_name_display_form(const QString& name);

// The engine's id when not empty, else "att-" and 12 hex digits of a SHA-1 over
// mail id, position and file name.
QString make_stable_attachment_id(const QString& mail_id, const QString& filename, int index,
                                  const QString& attachment_id = {});

// The local mail id the older filed list uses; empty when none can be formed.
QString mail_local_id(const mail_message_summary::MessageSummary& mail);

// The RFC 2822 date of a header, zone dropped with the clock time kept; none when unreadable.
std::optional<QDateTime> parse_mail_date(const QString& date);

QList<ReadonlyScannedAttachment> mail_dict_to_scan_items(const mail_message_summary::MessageSummary& mail,
                                                         const QString& provider, const QString& mailbox,
                                                         const QSet<QString>& ranged_ids = {});

QList<ReadonlyScannedAttachment> build_scan_items_from_mail_dicts(
    const QList<mail_message_summary::MessageSummary>& mails, const QString& provider, const QString& mailbox,
    const QSet<QString>& ranged_ids, const mail_account_identity::ScanAccountIdentityV0& scan_identity);

// ---------------------------------------------------------------------------------------
// Locating an attachment in a raw message

// One attachment part of a raw message, as the fetch sees it.
struct CandidatePart {
  int index = 0;  // position among the candidates, from 1
  QString filename = {};
  QString display_filename = {};
  // Every display form of the part's names (disposition file name, Content-Type "name" and
  // "filename", or the listing's label of a nameless part): the listing may show any of them.
  QStringList display_names = {};
  QString source_id = {};  // the UID, "|" and index
  QString mime_type = {};
  qint64 payload_length = 0;  // decoded bytes
  // Octets of the part's body as the message carries it (transfer-encoded): what a
  // BODYSTRUCTURE size counts.
  qint64 encoded_length = 0;
  QString content_id = {};
  QString content_location = {};
  QString disposition = {};  // "attachment", "inline" or empty
  QByteArray data = {};
};

// The candidates of a raw message for the message of that UID, depth first in document
// order, attached messages included.
QList<CandidatePart> parse_imap_generic_attachments_from_raw(const QByteArray& raw, const QString& uid);

bool attachment_id_matches(const ReadonlyScannedAttachment& item, const CandidatePart& candidate);
bool candidate_matches_exact_metadata_v0(const ReadonlyScannedAttachment& item, const CandidatePart& candidate);

struct FallbackResolution {
  std::optional<CandidatePart> candidate;
  QString reason;
};
FallbackResolution resolve_candidate_by_fallback_v0(const ReadonlyScannedAttachment& item,
                                                    const QList<CandidatePart>& candidates);

// The decoded bytes of the item's attachment; throws ReadonlyMailError when no part fits.
QByteArray find_attachment_bytes_imap(const ReadonlyScannedAttachment& item, const QByteArray& raw);

// The candidates of a raw message as the Bridge listing names its parts, the message itself
// considered even when it is not multipart.
QList<CandidatePart> parse_proton_attachments_from_raw(const QByteArray& raw);
// The strict resolution of the Bridge: by id and metadata, else metadata and index; never a
// file name alone.
FallbackResolution resolve_proton_candidate_strict_v0(const ReadonlyScannedAttachment& item,
                                                      const QList<CandidatePart>& candidates);
QByteArray find_attachment_bytes_proton(const ReadonlyScannedAttachment& item, const QByteArray& raw);
// Whether a Bridge item's reference is too old to be fetched safely (no UID and UIDVALIDITY).
bool is_proton_legacy_identity_v0(const ReadonlyScannedAttachment& item);

// The diagnostic events of a fetch and of its part matching.
struct PreviewFetchProgress {
  bool source_found = false;
  bool raw_downloaded = false;
  bool parsing_done = false;
  qsizetype candidates_count = 0;
  bool matched = false;
  QString reason = {};
};
void preview_fetch_log_v0(const ReadonlyScannedAttachment& item, const PreviewFetchProgress& progress);
void preview_match_log(const ReadonlyScannedAttachment& item, qsizetype candidates_count, const QString& reason,
                       bool success);

// ---------------------------------------------------------------------------------------
// What the scan, the source checks and the fetch reach out to

struct ConnectorEnvironment {
  mail_secrets_store::MailSecretsStore* store = nullptr;  // the system's store when none is given
  imap_generic::EngineOptions engine = {};                // trust and time-outs of IMAP connections
  gmail_rest_client::GoogleEndpoints google = {};         // Google's OAuth and Gmail endpoints, trust
  microsoft_oauth::MicrosoftEndpoints microsoft = {};     // where Microsoft sign-in, tokens and IMAP go
  // How the Proton Mail Bridge's certificate is trusted; its time-out and cancellation flag
  // are those of `engine`.
  proton_imap::BridgeTrust bridge = {};
};

// The Bridge engine's options of an environment.
proton_imap::BridgeOptions bridge_options(const ConnectorEnvironment& environment);

// Diagnostic REFRESH "timing" of a phase, and REFRESH "thread" naming the thread it runs on.
void log_refresh_timing_v0(const QString& provider, const QString& phase, double seconds);
void log_refresh_thread_v0(const QString& provider, const QString& phase);

// ---------------------------------------------------------------------------------------
// Scan of one registry account

inline constexpr int REAL_V0_DEFAULT_LIMIT = 100;
inline constexpr int REAL_V0_MAX_LIMIT = 200;

struct ScanOptions {
  int max_messages = REAL_V0_DEFAULT_LIMIT;  // clamped to 1..REAL_V0_MAX_LIMIT
  // Local mail ids counted as filed. Absent: the older configuration's list, which applies to
  // Gmail, Microsoft and Bridge accounts, never to IMAP-engine ones.
  std::optional<QSet<QString>> ranged_ids = std::nullopt;
  ConnectorEnvironment environment = {};
};

struct ScanResult {
  QList<ReadonlyScannedAttachment> items;
  mail_account_identity::MailScanContextV0 context;
  QString account_id;
};

// The newest messages of the account, one page, turned into scanned attachments. Throws
// ReadonlyMailError; engine failures read "Échec lecture mail readonly : " and their text. A
// scan stopped by the engine options' cancellation flag raises imap_client::ImapCancelledError.
ScanResult scan_mailbox_attachments_readonly_for_account_v0(const MailAccount& account,
                                                            const ScanOptions& options = {});

// ---------------------------------------------------------------------------------------
// Source-message existence checks

using ReadonlyMessageSourceCheckResult = zorva_refresh_execution_context::SourceCheckResult;

// Per message id: "exists", "missing", "unknown", or "uidvalidity_changed" when the folder
// was renumbered since the id was recorded.
using ExistenceTokens = QHash<QString, QString>;

struct SourceCheckOptions {
  QSet<QString> seen_message_source_keys = {};
  QString provider_hint = {};
  // The UIDVALIDITY recorded with each message id, where one was.
  QHash<QString, QString> recorded_uidvalidity = {};
  ConnectorEnvironment environment = {};
};

QSet<QString> collect_seen_message_source_keys_from_scan_v0(const QList<ReadonlyScannedAttachment>& scan_items);

// One result per non-empty trimmed id; never throws for a failed check.
QHash<QString, ReadonlyMessageSourceCheckResult> check_message_sources_status_batch_readonly_for_account_v0(
    const MailAccount& account, const QStringList& message_ids, const SourceCheckOptions& options = {});
ReadonlyMessageSourceCheckResult check_message_source_status_readonly_for_account_v0(
    const MailAccount& account, const QString& message_id, const SourceCheckOptions& options = {});

// The Bridge's answer for message ids: flags only, 40 UIDs per FETCH, no confirming search.
// An empty user name falls back on PROTON_BRIDGE_USER, an absent password on
// PROTON_BRIDGE_PASS; throws on connection failures and missing credentials.
ExistenceTokens check_proton_message_ids_exist_batch_readonly_v0(const QStringList& message_ids,
                                                                 const proton_imap::BridgeAccount& account,
                                                                 const QHash<QString, QString>& recorded_uidvalidity = {},
                                                                 const proton_imap::BridgeOptions& options = {});

// Flags only, 40 UIDs per FETCH, over one connection; throws on connection failures.
ExistenceTokens check_imap_message_uids_exist_batch_readonly_v0(const QStringList& message_uids,
                                                                const imap_generic::ImapAccountSettings& account,
                                                                const QHash<QString, QString>& recorded_uidvalidity = {},
                                                                const imap_generic::EngineOptions& options = {});

// ---------------------------------------------------------------------------------------
// Attachment fetch to the preview cache

// The folder `attachments_preview` of the cache folder.
QString PREVIEW_CACHE_DIR();
// A file name made only of safe characters, keeping the extension.
QString sanitize_preview_filename(const QString& filename, const QString& file_ext);

// Downloads the attachment read-only and writes it into a new file of the preview cache;
// returns its path. Throws ReadonlyMailError with the French text to show.
QString fetch_attachment_to_temp_readonly_v0(const ReadonlyScannedAttachment& item,
                                             const ConnectorEnvironment& environment = {});

// ---------------------------------------------------------------------------------------
// The older single-account configuration

// "pj_ranged_ids" as a set of texts, trimmed, empty ones dropped; empty unless it is a list.
QSet<QString> load_ranged_ids_readonly();

// The profile address of the older single-account Gmail client; none on any failure.
std::optional<QString> older_gmail_service_profile_address();

struct OlderScopeOptions {
  // The address of the older single-account Gmail service's profile, when it can give one.
  // By default the older single-account client's profile; any failure gives none (it never
  // starts a sign-in).
  std::function<std::optional<QString>()> older_gmail_profile_address = older_gmail_service_profile_address;
};

// The older account scope, provider, "|" and address; empty when no reliable address is
// known.
// Side effect: for "proton" it records the configuration's Bridge user name ("proton_bridge_user",
// else "username") as the process-wide override that proton_bridge_user() answers, even when
// no scope results; the Bridge engine's later connections then use that name.
QString get_readonly_scan_account_scope_v0(const OlderScopeOptions& options = {});

// The Bridge user name: the one recorded from the older configuration during this run, else
// the environment variable PROTON_BRIDGE_USER. Safe from any thread.
QString proton_bridge_user();
void set_proton_bridge_user_override(const QString& user);

}  // namespace mail_scan_readonly_adapter
