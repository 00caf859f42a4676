// Reading a MailAccount from its validated registry entry and writing it back.
#include "mail/accounts/mail_account_entry.h"

#include "mail/accounts/json_value_text.h"

#include <type_traits>

namespace mail_accounts_registry {

namespace {

// The byte array is a named local because the JSON string copies from its buffer, which must still
// exist at that moment.
boost::json::string json_text(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return boost::json::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// The keys after the six base keys, in the order the registry writes them. The two statuses
// are plain texts: present in every validated entry.
template <typename Account, typename Visit>
void visit_optional_keys(Account& account, Visit&& visit) {
  // Reading and writing both walk this list, so a key added here is handled in both directions.
  // The member's type selects the conversion inside the visitor, and Account is deduced as const
  // when an entry is written.
  visit("imap_host", account.imap_host);
  visit("imap_port", account.imap_port);
  visit("imap_ssl", account.imap_ssl);
  visit("username", account.username);
  visit("provider_preset", account.provider_preset);
  visit("auth_method", account.auth_method);
  visit("secret_ref", account.secret_ref);
  visit("token_ref", account.token_ref);
  visit("scan_status", account.scan_status);
  visit("connection_status", account.connection_status);
  visit("last_error_code", account.last_error_code);
  visit("last_connection_test_at", account.last_connection_test_at);
  visit("last_successful_connection_at", account.last_successful_connection_at);
}

// A missing key and a null value both give the empty text, so callers cannot tell them apart.
QString text_of(const boost::json::object& entry, const char* key) {
  const auto* value = entry.if_contains(key);
  return value == nullptr ? QString() : json_value_text::value_text(*value);
}

}  // namespace

// The base texts are set directly, and the remaining keys are filled through the shared key list,
// with the conversion chosen at compile time from each member's type.
MailAccount mail_account_from_entry(const boost::json::object& entry) {
  MailAccount account{.account_id = text_of(entry, "account_id"),
                      .provider = text_of(entry, "provider"),
                      .email = text_of(entry, "email"),
                      .display_name = text_of(entry, "display_name")};
  // Without the key the member keeps its default of true, so an entry that does not mention the
  // setting is an enabled account. A key that is present but null disables it.
  if (const auto* enabled = entry.if_contains("enabled")) account.enabled = json_value_text::truthy(*enabled);
  visit_optional_keys(account, [&entry](const char* key, auto& member) {
    using Member = std::remove_reference_t<decltype(member)>;
    // A missing key leaves an optional member absent. A key holding null still counts as present:
    // a flag becomes false and an optional text becomes present but empty.
    const auto* value = entry.if_contains(key);
    if constexpr (std::is_same_v<Member, QString>) {
      member = value == nullptr ? QString() : json_value_text::value_text(*value);
    } else if (value != nullptr) {
      if constexpr (std::is_same_v<Member, std::optional<int>>) {
        // A value that converts to no integer, such as "abc", leaves the member absent.
        if (const auto number = json_value_text::to_integer(*value)) member = static_cast<int>(*number);
      } else if constexpr (std::is_same_v<Member, std::optional<bool>>) {
        member = json_value_text::truthy(*value);
      } else {
        member = json_value_text::value_text(*value);
      }
    }
  });
  return account;
}

// The account id is written twice, as the id and as the scope; reading takes it from "account_id"
// alone.
boost::json::object mail_account_entry(const MailAccount& account) {
  boost::json::object entry{{"account_id", json_text(account.account_id)},
                            {"account_scope", json_text(account.account_id)},
                            {"provider", json_text(account.provider)},
                            {"email", json_text(account.email)},
                            {"display_name", json_text(account.display_name)},
                            {"enabled", account.enabled}};
  visit_optional_keys(account, [&entry](const char* key, const auto& member) {
    using Member = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_same_v<Member, QString>) {
      // The plain texts have no absent state, so an empty one is left out of the entry.
      if (!member.isEmpty()) entry[key] = json_text(member);
    } else if (member) {
      if constexpr (std::is_same_v<Member, std::optional<int>>) {
        // The 64-bit cast stores the number as the JSON int64 kind.
        entry[key] = static_cast<std::int64_t>(*member);
      } else if constexpr (std::is_same_v<Member, std::optional<bool>>) {
        // The test above asked whether the optional holds a value, not what the value is, so a
        // stored false is still written.
        entry[key] = *member;
      } else {
        entry[key] = json_text(*member);
      }
    }
  });
  return entry;
}

}  // namespace mail_accounts_registry
