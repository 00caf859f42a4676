#pragma once
// Which sender cards the main view shows, the filed and ignored pieces an active card shows
// beside its pieces to file (each once), and the history without the pieces shown on active
// cards. Every "is this piece already shown" test compares full identity key sets.

#include "tracking/attachment_records.h"
#include "tracking/history_model.h"
#include "tracking/piece_status.h"
#include "tracking/record_fields.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <boost/json/object.hpp>

#include <map>
#include <optional>
#include <vector>

namespace main_view_context {

using attachment_records::Attachment;
using attachment_records::Sender;

// The sender has a piece to file or in error.
bool is_sender_active_in_main_view_v0(const Sender& sender);
bool should_show_sender_card_in_main_view_v0(const Sender& sender, const QSet<QString>& recently_resolved_keys = {});
std::vector<Sender> filter_senders_for_main_view_v0(const std::vector<Sender>& senders,
                                                    const QSet<QString>& recently_resolved_keys = {});
// The normalised address of the card, after the active scope and a bar when one is set.
QString sender_main_view_key_v0(const Sender& sender);

// Identity aliases plus the fingerprint, match-key and occurrence keys of a record, all under
// the scope token of the entry and the record together. A record that is itself a state entry
// serves as its own entry when none is given; `sender` replaces the record's own for the
// match key.
QSet<QString> collect_attachment_identity_keys_v0(const record_fields::RecordFields& attachment,
                                                  const boost::json::object* entry = nullptr,
                                                  const QString& sender = {});
bool state_entry_overlaps_identity_keys_v0(const boost::json::value& entry, const QSet<QString>& keys,
                                           const QString& sender = {});

std::vector<Attachment> sender_deduped_attachments_v0(const Sender& sender);
// All four statuses, 0 by default.
std::map<piece_status::PieceStatus, int> sender_deduped_status_counts_v0(const Sender& sender);
QSet<QString> sender_attachment_identity_keys_v0(const Sender& sender);
QSet<QString> history_item_identity_keys_v0(const history_model::HistoryItem& item);
QSet<QString> active_card_treated_attachment_keys_v0(const std::vector<Sender>& senders);
std::vector<history_model::HistorySenderGroup> filter_history_groups_for_active_cards_v0(
    const std::vector<history_model::HistorySenderGroup>& groups, const std::vector<Sender>& senders = {});

// filter_history_groups_for_active_cards_v0 over the groups of successive renders, given the
// keys of the active cards (active_card_treated_attachment_keys_v0): under the same keys, a group
// that is the one filtered last time (history_model::same_history_group) keeps its result; only
// the other groups are walked.
class HistoryActiveCardsFilter {
 public:
  std::vector<history_model::HistorySenderGroup> filter(const std::vector<history_model::HistorySenderGroup>& groups,
                                                        const QSet<QString>& hidden);

 private:
  struct Filtered {
    history_model::HistorySenderGroup group;
    std::optional<history_model::HistorySenderGroup> kept;  // none: every item hidden
  };
  QSet<QString> hidden_;
  QHash<QString, Filtered> filtered_;  // by the group's address
};

// A stored date that does not read leaves the reception time invalid.
Attachment ranged_entry_to_display_attachment_v0(const QString& key, const boost::json::object& entry);
Attachment ignored_entry_to_display_attachment_v0(const boost::json::object& entry);

void enrich_senders_with_ranged_context_v0(std::vector<Sender>& senders);
void enrich_senders_with_ignored_context_v0(std::vector<Sender>& senders);

}  // namespace main_view_context
