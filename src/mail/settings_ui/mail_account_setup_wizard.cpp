// The add-account wizard.

#include "mail/settings_ui/mail_account_setup_wizard.h"

namespace mail_account_setup_wizard {

void open_mail_account_setup_wizard(QWidget*, const ColorPalette&, const std::function<void()>&) {}

}  // namespace mail_account_setup_wizard
