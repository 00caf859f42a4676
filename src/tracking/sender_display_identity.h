#pragma once
// The name and address shown for a sender, chosen among the name and address candidates of
// the records that name it (state entries, history items).

#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>

#include <utility>
#include <vector>

namespace sender_display_identity {

inline const QString ADDRESS_UNAVAILABLE = QStringLiteral("Adresse non disponible");
inline const QString UNKNOWN_SENDER = QStringLiteral("Expéditeur inconnu");

struct IdentityCandidates {
  QStringList names;
  QStringList addresses;
};

// Trimmed names `from_name`, `sender_name`, `source`.`from_name`, `display_name`; addresses
// `from_email`, `sender_email`, `source`.`from_email`, `sender`.
IdentityCandidates entry_sender_metadata_v0(const boost::json::object& entry);

bool looks_like_email_address_v0(const QString& value);
bool is_placeholder_sender_from_name_v0(const QString& value);

// (display name, display address) from the candidates in order, the sender key as the last
// address.
std::pair<QString, QString> display_identity_from_candidates(const std::vector<IdentityCandidates>& candidates,
                                                             const QString& sender_key);

}  // namespace sender_display_identity
