#pragma once
// Content digests of attachments already known locally: the occurrence cache of the ignored
// state (fingerprint to occurrence record) and the digests stored on ignored entries.
//
// Functions taking a StateAccess read the loaded ignored document through the store's
// indexes; call them inside with_state().

#include "record_fields.h"
#include "state_store.h"

#include <QString>

namespace content_digests {

// Both `message_id` and `attachment_id` are non-empty after trimming.
bool attachment_has_stable_sha_identity_v0(const record_fields::RecordFields& record);

// The canonical digest of the occurrence record under the record's fingerprint; else of the
// first occurrence record, in stored order, with the same message and attachment ids and an
// equivalent account scope (ids repeat across accounts). Empty for a record without stable
// identity.
QString lookup_occurrence_content_sha_v0(state_store::StateAccess& access, const record_fields::RecordFields& record);
// The canonical digest of the ignored entry under the record's fingerprint; else of the first
// entry whose `fingerprint` field is that fingerprint and which holds one.
QString lookup_legacy_item_content_sha_v0(state_store::StateAccess& access, const record_fields::RecordFields& record);

// The digest known without network: the record's own, else the occurrence cache, else an
// ignored entry's. Nothing is recorded.
QString attachment_content_sha_for_ranged_match_v0(state_store::StateAccess& access,
                                                   const record_fields::RecordFields& record);

}  // namespace content_digests
