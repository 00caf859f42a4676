#pragma once
// The confirmations of the erasure of one account's local tracking entries: the review of what
// goes and the typed confirmation word.

#include "mail/accounts/mail_account.h"
#include "mail/accounts/mail_account_local_data_service.h"
#include "mail/widgets/settings_styles.h"

#include <QDialog>
#include <QString>

#include <boost/json.hpp>

class QLineEdit;
class QPushButton;

namespace mail_accounts_settings_ui {

using mail_accounts_registry::MailAccount;

using LocalDataCounts = mail_account_local_data_service::LocalDataCounts;

// The review's text: the account, what its local entries count, and what the erasure never touches.
QString format_local_data_erase_summary_v0(const MailAccount& entry, const LocalDataCounts& counts);

class LocalDataEraseReviewDialog final : public QDialog {
  Q_OBJECT

 public:
  LocalDataEraseReviewDialog(const MailAccount& entry, const LocalDataCounts& counts, const Palette& colors,
                             QWidget* parent = nullptr);
};

class LocalDataEraseConfirmDialog final : public QDialog {
  Q_OBJECT

 public:
  LocalDataEraseConfirmDialog(const MailAccount& entry, const Palette& colors, QWidget* parent = nullptr);

 private:
  QLineEdit* word_ = nullptr;
  QPushButton* erase_button_ = nullptr;
};

}  // namespace mail_accounts_settings_ui
