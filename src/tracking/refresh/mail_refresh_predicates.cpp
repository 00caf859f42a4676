// What the main window decides and writes around a mail refresh.
#include "tracking/refresh/mail_refresh_predicates.h"

#include "mail/accounts/mail_accounts_registry.h"

namespace mail_refresh_predicates {

// Turns what the window knows about an account and a refresh into yes-or-no answers and French
// label texts. The functions keep no state and do not call each other, so they need no order of
// calls. Identifiers and provider words are trimmed before they are compared, while the source
// word must match exactly. An absent account or an unknown provider leads to a general wording,
// not an error.
bool should_schedule_auto_refresh_v0(bool auto_refresh_requested, bool real_data_shown, const QString& source,
                                     const QString& previous_account_id) {
  if (!auto_refresh_requested || !real_data_shown) return false;
  if (source == QLatin1String("header")) return true;
  // A blank previous id counts as none, so "settings" with " " gives false.
  if (source == QLatin1String("settings")) return !previous_account_id.trimmed().isEmpty();
  return false;
}

bool scan_result_should_apply_to_ui_v0(const QString& captured_account_id, qint64 captured_generation,
                                       const QString& current_account_id, qint64 current_generation) {
  const QString captured = captured_account_id.trimmed();
  // Two blank ids do not match. The same account at captured generation 4 and current generation 5
  // gives false.
  return !captured.isEmpty() && captured == current_account_id.trimmed() && captured_generation == current_generation;
}

QString format_auto_refresh_provider_label_v0(const std::optional<MailAccount>& account) {
  if (!account) return QStringLiteral("du compte");
  const QString name = mail_accounts_registry::provider_display_name(account->provider.trimmed(),
                                                                     account->provider_preset.value_or(QString()).trimmed());
  const QString address = account->email.trimmed();
  return address.isEmpty() ? name : name + QStringLiteral(" (") + address + QLatin1Char(')');
}

QString refresh_in_progress_status_label_v0(const std::optional<MailAccount>& account) {
  // Without an account the word is empty and falls through to the general label.
  const QString provider = account ? account->provider.trimmed().toLower() : QString();
  if (provider == QLatin1String("gmail")) return QStringLiteral("Actualisation Gmail en cours…");
  if (provider == QLatin1String("microsoft")) return QStringLiteral("Actualisation Microsoft en cours…");
  if (provider == QLatin1String("imap")) return QStringLiteral("Actualisation IMAP en cours…");
  return QStringLiteral("Actualisation en cours…");
}

}  // namespace mail_refresh_predicates
