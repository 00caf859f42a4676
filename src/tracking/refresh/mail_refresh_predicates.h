#pragma once
// What the main window decides and writes around a mail refresh: whether an account switch
// schedules an automatic refresh, whether a refresh's payload still applies, and the labels of
// the status strip.

#include "mail/accounts/mail_account.h"

#include <QString>

#include <optional>

namespace mail_refresh_predicates {

using mail_accounts_registry::MailAccount;

// Delay of the single-shot timer of the automatic refresh, restarted by each new switch.
inline constexpr int AUTO_REFRESH_DELAY_MS_V0 = 300;

// Asked and real data shown, from the header selector, or from the settings with a previous
// account.
bool should_schedule_auto_refresh_v0(bool auto_refresh_requested, bool real_data_shown, const QString& source,
                                     const QString& previous_account_id);

// Same non-empty account (trimmed) and same refresh generation as when the refresh was asked.
bool scan_result_should_apply_to_ui_v0(const QString& captured_account_id, qint64 captured_generation,
                                       const QString& current_account_id, qint64 current_generation);

// "<provider name> (<address>)", the provider name alone, or "du compte" without an account.
QString format_auto_refresh_provider_label_v0(const std::optional<MailAccount>& account);
// "Actualisation Gmail en cours…" and the like; never the address.
QString refresh_in_progress_status_label_v0(const std::optional<MailAccount>& account);

}  // namespace mail_refresh_predicates
