/*
 * Reduces stored records to one name and address pair for display. entry_sender_metadata_v0 lists
 * the candidates of a JSON entry from most to least preferred, and
 * display_identity_from_candidates joins several such lists in the order given and takes the first
 * usable value of each kind. The address is settled before the name because it stands in when no
 * candidate name is usable. The code keeps no changing state, so the order of the candidates alone
 * decides the result.
 */
#include "sender_display_identity.h"

#include "record_fields.h"
#include "tracking_match_keys.h"

namespace sender_display_identity {
namespace {

QString trimmed_field(const boost::json::object& entry, std::string_view name) {
  return record_fields::value_text(record_fields::json_field(entry, name)).trimmed();
}

QString strip_surrounding(QString text, QChar quote) {
  if (text.size() >= 2 && text.startsWith(quote) && text.endsWith(quote)) text = text.mid(1, text.size() - 2).trimmed();
  return text;
}

}  // namespace

IdentityCandidates entry_sender_metadata_v0(const boost::json::object& entry) {
  // Stands in for a missing or non-object `source`, so the nested fields are read like the others
  // without a null check.
  static const boost::json::object no_source;
  const boost::json::value* source_value = entry.if_contains("source");
  const boost::json::object& source =
      source_value != nullptr && source_value->is_object() ? source_value->get_object() : no_source;
  return {{trimmed_field(entry, "from_name"), trimmed_field(entry, "sender_name"), trimmed_field(source, "from_name"),
           trimmed_field(entry, "display_name")},
          {trimmed_field(entry, "from_email"), trimmed_field(entry, "sender_email"), trimmed_field(source, "from_email"),
           trimmed_field(entry, "sender")}};
}

bool looks_like_email_address_v0(const QString& value) {
  const QString text = value.trimmed();
  const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
  if (at < 0) return false;
  const QString domain = text.mid(at + 1);
  return !domain.isEmpty() && domain.contains(QLatin1Char('.'));
}

bool is_placeholder_sender_from_name_v0(const QString& value) {
  // One pair of double quotes comes off before one pair of single quotes, so "'Inconnu'" in double
  // quotes is still recognised as a placeholder.
  const QString name = strip_surrounding(strip_surrounding(value.trimmed(), QLatin1Char('"')), QLatin1Char('\''));
  if (name.isEmpty() || looks_like_email_address_v0(name)) return true;
  static const QStringList placeholders{QStringLiteral("expéditeur inconnu"), QStringLiteral("expediteur inconnu"),
                                        QStringLiteral("inconnu"), QStringLiteral("unknown")};
  return placeholders.contains(name.toCaseFolded());
}

std::pair<QString, QString> display_identity_from_candidates(const std::vector<IdentityCandidates>& candidates,
                                                             const QString& sender_key) {
  QStringList names;
  QStringList addresses;
  for (const IdentityCandidates& own : candidates) {
    names << own.names;
    addresses << own.addresses;
  }
  if (!sender_key.isEmpty()) addresses << sender_key;
  QString address;
  for (const QString& candidate : addresses) {
    const QString normalized = tracking_match_keys::normalize_sender_for_match_v0(candidate.trimmed());
    if (looks_like_email_address_v0(normalized)) {
      address = normalized;
      break;
    }
  }
  // Second pass for an address whose raw text has the form of an e-mail address although its
  // normalised text has not; the normalised text is returned all the same.
  if (address.isEmpty()) {
    for (const QString& candidate : addresses) {
      if (looks_like_email_address_v0(candidate.trimmed())) {
        address = tracking_match_keys::normalize_sender_for_match_v0(candidate.trimmed());
        break;
      }
    }
  }
  if (address.isEmpty()) address = ADDRESS_UNAVAILABLE;
  for (const QString& name : names) {
    // The name goes out as it was given: quotes are stripped for the placeholder test only.
    if (!is_placeholder_sender_from_name_v0(name)) return {name, address};
  }
  return {address != ADDRESS_UNAVAILABLE ? address : UNKNOWN_SENDER, address};
}

}  // namespace sender_display_identity
