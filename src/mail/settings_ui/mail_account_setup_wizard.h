#pragma once
// The add-account wizard. This first form returns at once without adding an account; the
// wizard's pages come with the mail account settings work.

#include <QHash>
#include <QString>

#include <functional>

class QWidget;

namespace mail_account_setup_wizard {

// Colours the wizard draws with: palette entry name to colour.
using ColorPalette = QHash<QString, QString>;

// Runs the wizard modally; calls on_added once after an account was registered.
void open_mail_account_setup_wizard(QWidget* parent, const ColorPalette& colors, const std::function<void()>& on_added);

}  // namespace mail_account_setup_wizard
