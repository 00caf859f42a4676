#pragma once
// What the user chose to ignore: the ignored entries of "ignored_attachments_state.json", their
// registration (which also creates the ignore rule by content when the digest is known),
// lookup and removal, the reset of everything ignored, and the ignored status of scan results
// and displayed attachments.

#include "tracking/attachment_records.h"
#include "tracking/content_digests.h"
#include "tracking/state/state_store.h"
#include "tracking/tracked_record.h"

#include <QString>

#include <boost/json/object.hpp>

#include <optional>
#include <vector>

namespace ignored_state {

using tracked_record::TrackedRecord;

struct IgnoreRegistration {
  QString sender = {};
  QString sender_name = {};
  QString from_name = {};
  // The scan form of the same attachment, whose digest is resolved in place of the record's.
  attachment_records::ScannedAttachment* scan_item = nullptr;
  content_digests::DigestNetwork network = {};
};

// Stores the ignored entry and, with a digest known locally or (network allowed, on a worker)
// downloaded once, the rule by content and the occurrence record; one save. Returns the digest
// or the empty text. Call outside with_state().
QString register_attachment_ignored_v0(const TrackedRecord& record, const IgnoreRegistration& registration = {});
// The content-rule worker's entry point: the same registration with the given network.
QString complete_ignored_content_rule_v2_v0(const TrackedRecord& record, const IgnoreRegistration& registration);

void unregister_attachment_ignored_v0(const record_fields::RecordFields& record, const QString& sender = {});
// Empties the entries, the rules and the occurrence cache; version 1.
void reset_ignored_files_user_v0();

// The entry under the fingerprint; else the first entry with the record's match key whose
// digest, when it has one, is the record's own known digest.
std::optional<boost::json::object> lookup_ignored_state_entry_v0(state_store::StateAccess& access,
                                                                 const record_fields::RecordFields& record,
                                                                 const QString& sender = {});
std::optional<boost::json::object> lookup_ignored_state_entry_v0(const record_fields::RecordFields& record,
                                                                 const QString& sender = {});
std::optional<QString> find_ignored_state_item_key_v0(state_store::StateAccess& access,
                                                      const record_fields::RecordFields& record,
                                                      const QString& sender = {});
bool is_attachment_known_ignored_v0(state_store::StateAccess& access, const record_fields::RecordFields& record,
                                    const QString& sender = {});
bool is_attachment_known_ignored_v0(const record_fields::RecordFields& record, const QString& sender = {});

// Known ignored, else matched by a rule by content: `IGNOREE` and unselected. Filed and
// failed attachments keep their status.
void apply_persistent_ignored_status_v0(std::vector<attachment_records::Attachment>& attachments,
                                        const QString& sender = {}, const content_digests::DigestNetwork& network = {});
// The items without keys are given theirs.
void apply_persistent_ignored_status_to_scan_results(std::vector<attachment_records::ScannedAttachment>& scan,
                                                     const content_digests::DigestNetwork& network = {});
// The same for items whose keys are filled (identity_aliases::fill_attachment_keys).
void apply_persistent_ignored_status_to_keyed_scan(std::vector<attachment_records::ScannedAttachment>& scan,
                                                   const content_digests::DigestNetwork& network = {});
void apply_persistent_ignored_status_to_senders(std::vector<attachment_records::Sender>& senders);

}  // namespace ignored_state
