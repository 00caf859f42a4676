// The destructive actions of an account card, each confirmed first: the disconnection, the
// removal and the erasure of the account's local tracking entries, with the erasure's dialogs.
#include "mail/widgets/account_removal.h"

#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/accounts/mail_imap_account_service.h"
#include "mail/lifecycle/mail_account_lifecycle.h"
#include "mail/widgets/accounts_tab.h"
#include "mail/widgets/settings_prompts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace mail_accounts_settings_ui {

namespace local_data = mail_account_local_data_service;
namespace registry = mail_accounts_registry;

namespace {

// Runs the three destructive actions of an account card behind confirmations. Disconnection and
// removal each ask one question, then share one path that calls the lifecycle service, rebuilds
// the cards and informs the callbacks. Erasure counts the account's local entries first, shows
// them in a review dialog, asks for a typed word in a second dialog and then erases on the same
// paths it counted. The three actions return at once while a test, an activation or a reconnection
// is recorded as running. Both dialogs name the account through the same helpers and share one
// button pair, with cancel as the default.
const QString ERASE_TITLE = QStringLiteral("Effacer les données locales");

QString provider_label(const MailAccount& entry) {
  return registry::provider_display_name(entry.provider.trimmed(), entry.provider_preset.value_or(QString()).trimmed());
}

// A name made of blanks counts as missing, so a display name of "  " gives the provider's label
// instead of an empty line.
QString display_name_of(const MailAccount& entry) {
  const QString name = entry.display_name.trimmed();
  return name.isEmpty() ? provider_label(entry) : name;
}

// "Annuler" as the default button, rejecting, and the destructive button accepting.
void add_cancel_and_destructive(QVBoxLayout* layout, QDialog* dialog, const QString& action, const Palette& colors,
                                QPushButton** destructive = nullptr) {
  auto* buttons = new QDialogButtonBox;
  QPushButton* cancel = buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
  QPushButton* accept = buttons->addButton(action, QDialogButtonBox::AcceptRole);
  cancel->setObjectName(QStringLiteral("cancel_button"));
  accept->setObjectName(QStringLiteral("destructive_button"));
  cancel->setStyleSheet(secondary_btn_style(colors));
  accept->setStyleSheet(destructive_btn_style(colors));
  // Enter must never trigger the destructive action by default: without an explicit default, the
  // button box would promote its first accepting button when the dialog is shown. In the
  // confirmation dialog, Enter typed in the word field therefore cancels.
  accept->setAutoDefault(false);
  cancel->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  layout->addWidget(buttons);
  // The caller gets the button back when it has to change its state later, as the confirmation
  // dialog does. The review dialog passes nothing.
  if (destructive) *destructive = accept;
}

}  // namespace

// Builds the text as a list of lines joined at the end, where an empty string stands for a blank
// line. The total comes from the counts' own method and is not summed here.
QString format_local_data_erase_summary_v0(const MailAccount& entry, const LocalDataCounts& counts) {
  QStringList lines = {QStringLiteral("Compte :"),
                       QStringLiteral("  ") + display_name_of(entry),
                       QStringLiteral("  ") + entry.email.trimmed(),
                       QStringLiteral("  ") + provider_label(entry),
                       QString(),
                       QStringLiteral("Enregistrements locaux concernés :"),
                       QStringLiteral("  • Pièces à ranger : %1").arg(counts.pending),
                       QStringLiteral("  • Pièces déjà rangées (index local) : %1").arg(counts.ranged),
                       QStringLiteral("  • Pièces ignorées : %1").arg(counts.ignored),
                       QStringLiteral("  • Erreurs ou autres états locaux : %1").arg(counts.pending_errors),
                       QStringLiteral("  • Total : %1").arg(counts.total_to_erase())};
  // Ambiguous entries stay in place, so they are mentioned apart from the total and only when
  // there are some: a count of 2 adds a blank line and "(2 entrée(s) ambiguë(s) seront
  // conservées)", a count of 0 adds nothing.
  if (counts.ambiguous_kept > 0)
    lines << QString() << QStringLiteral("  (%1 entrée(s) ambiguë(s) seront conservées)").arg(counts.ambiguous_kept);
  lines << QString()
        << QStringLiteral("Cette action effacera uniquement les données locales de suivi de ce compte. Elle ne "
                          "supprimera aucun mail, aucune pièce jointe de la boîte, aucun document déjà rangé et aucun "
                          "identifiant de connexion.")
        << QString()
        << QStringLiteral("Les pièces encore présentes dans la boîte mail pourront être détectées à nouveau lors "
                          "d'une prochaine actualisation.");
  return lines.join(QLatin1Char('\n'));
}

LocalDataEraseReviewDialog::LocalDataEraseReviewDialog(const MailAccount& entry, const LocalDataCounts& counts,
                                                       const Palette& colors, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(ERASE_TITLE);
  setMinimumWidth(480);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  layout->addWidget(
      make_label(QStringLiteral("Effacer les données locales de ce compte ?"), colors, {.point_size = 13, .bold = true}));
  QLabel* summary = make_label(format_local_data_erase_summary_v0(entry, counts), colors);
  summary->setObjectName(QStringLiteral("summary"));
  // The size is appended to the sheet that make_label set, because setStyleSheet replaces the
  // whole sheet and would drop the label's other rules.
  summary->setStyleSheet(summary->styleSheet() + QStringLiteral(" font-size: 11px;"));
  layout->addWidget(summary);
  add_cancel_and_destructive(layout, this, QStringLiteral("Continuer"), colors);
}

LocalDataEraseConfirmDialog::LocalDataEraseConfirmDialog(const MailAccount& entry, const Palette& colors,
                                                         QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Confirmer l'effacement"));
  setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(10);
  layout->addWidget(make_label(QStringLiteral("Pour confirmer l'effacement définitif des données locales, saisissez "
                                              "exactement le mot EFFACER."),
                               colors, {.point_size = 11}));
  QLabel* account = make_label(QStringList{QStringLiteral("Compte : ") + display_name_of(entry), entry.email.trimmed(),
                                           provider_label(entry)}
                                   .join(QLatin1Char('\n')),
                               colors, {.color = colour_or(colors.text_secondary, "#5A6478")});
  account->setStyleSheet(account->styleSheet() + QStringLiteral(" font-size: 11px;"));
  layout->addWidget(account);
  word_ = new QLineEdit;
  word_->setObjectName(QStringLiteral("confirm_word"));
  word_->setPlaceholderText(QString::fromLatin1(local_data::LOCAL_DATA_ERASE_CONFIRM_TOKEN));
  layout->addWidget(word_);
  add_cancel_and_destructive(layout, this, ERASE_TITLE, colors, &erase_button_);
  // Disabled by hand because textChanged is not emitted for the field's initial empty text. From
  // then on each edit decides again, so altering a correct word disables the button once more.
  erase_button_->setEnabled(false);
  connect(word_, &QLineEdit::textChanged, this, [this](const QString& text) {
    erase_button_->setEnabled(local_data::local_data_erase_confirm_token_valid(text));
  });
}

// ----- the tab's actions -----------------------------------------------------------------------

void MailAccountsSettingsPanel::disconnect_account(const MailAccount& entry) {
  if (!is_idle()) return;
  if (!ask_question(services_, this, QStringLiteral("Déconnecter ce compte"),
                    QStringLiteral("Déconnecter ce compte supprimera ses identifiants de cet ordinateur. Les pièces, "
                                   "l'Historique et les données locales seront conservés. Vous pourrez utiliser "
                                   "Reconnecter ultérieurement."),
                    QStringLiteral("Déconnecter")))
    return;
  detach_account(entry, false);
}

void MailAccountsSettingsPanel::remove_account(const MailAccount& entry) {
  if (!is_idle()) return;
  if (!ask_question(services_, this, QStringLiteral("Retirer ce compte"),
                    QStringLiteral("Retirer ce compte le supprimera de la liste des messageries et supprimera ses "
                                   "identifiants. Ses pièces, son Historique et ses données locales resteront "
                                   "conservés sur cet ordinateur."),
                    QStringLiteral("Retirer")))
    return;
  detach_account(entry, true);
}

// The shared end of disconnection and removal, called after the user's confirmation; the flag
// picks the lifecycle operation, the action name sent to the callback and the console word.
void MailAccountsSettingsPanel::detach_account(const MailAccount& entry, bool remove) {
  namespace lifecycle = mail_account_lifecycle;
  // Copied before the rebuild below: the entry belongs to the card whose button was clicked, and
  // that card is about to be retired.
  const QString account_id = entry.account_id.trimmed();
  const lifecycle::AccountDetachResult result =
      remove ? lifecycle::remove_account_v0(account_id, lifecycle_options_of(services_))
             : lifecycle::disconnect_account_v0(account_id, lifecycle_options_of(services_));
  if (!result.ok) {
    // A failure leaves the cards as they are, so the message can go straight to the existing one.
    // An empty code is turned into "unknown_error" so that there is still a text to look up.
    if (MailAccountCardV0* card = card_for(account_id))
      card->show_feedback(mail_imap_account_service::error_message_for_code(
                              result.code.isEmpty() ? QStringLiteral("unknown_error") : result.code),
                          false);
    return;
  }
  // The tab shows the new registry state before the callbacks run. The lifecycle callback comes
  // first, with the fallback account and whether the detached one was active, and the general
  // registry notice follows.
  refresh_accounts();
  if (callbacks_.on_account_lifecycle_v0)
    callbacks_.on_account_lifecycle_v0({.action = remove ? QStringLiteral("remove") : QStringLiteral("disconnect"),
                                        .account_id = account_id,
                                        .fallback_account_id = result.outcome.fallback_account_id,
                                        .was_active = result.outcome.was_active});
  registry_changed();
  print_console_line(console_tags::ACCOUNT_DETACH, QStringLiteral("%1 account_id=%2")
                                     .arg(remove ? QStringLiteral("retrait") : QStringLiteral("déconnexion"), account_id));
}

void MailAccountsSettingsPanel::erase_local_data(const MailAccount& entry) {
  if (!is_idle()) return;
  const QString account_id = entry.account_id.trimmed();
  // Taken once and used for both the count and the erasure, so the numbers the user confirms come
  // from the same files that are then changed.
  const local_data::LocalDataPaths paths = local_data::default_local_data_paths();
  // Declared outside the try block because the callback after it needs the value.
  bool was_active = false;
  try {
    const LocalDataCounts counts = local_data::count_local_data_for_account(entry, {.paths = paths});
    // Nothing to erase ends the action before any dialog opens.
    if (counts.total_to_erase() == 0) {
      show_information(services_, this, ERASE_TITLE, QStringLiteral("Aucune donnée locale à effacer pour ce compte."));
      return;
    }
    LocalDataEraseReviewDialog review(entry, counts, colors_, this);
    // Refusing either dialog stops here, before anything has been changed.
    if (run_dialog(services_, review) != QDialog::Accepted) return;
    LocalDataEraseConfirmDialog confirm(entry, colors_, this);
    if (run_dialog(services_, confirm) != QDialog::Accepted) return;
    print_console_line(console_tags::ACCOUNT_LOCAL_DATA, QStringLiteral("double confirmation obtenue"));
    // Read after the confirmations and before the erasure, so the callback reports the account
    // that was active when the data went. The empty-id test keeps an entry without an id from
    // matching an active account that has none either.
    const std::optional<MailAccount> active = registry::get_active_account();
    was_active = !account_id.isEmpty() && active && active->account_id.trimmed() == account_id;
    local_data::ErasureOptions options{.paths = paths};
    // A replacement function supplied by the services takes the place of the default one;
    // otherwise the options keep their own.
    if (services_.replace_state_file) options.replace_file = services_.replace_state_file;
    // The two confirmation arguments can be fixed here because this line is reached only after
    // both dialogs were accepted, and the second one's button is enabled only by a valid word.
    const local_data::ConfirmedErasure erasure = local_data::run_local_data_erasure_after_confirmations_v0(
        entry, true, QString::fromLatin1(local_data::LOCAL_DATA_ERASE_CONFIRM_TOKEN), options);
    // The erasure looks at the data again, so it can find nothing although the earlier count was
    // above zero, for example when the entries changed while the dialogs were open.
    if (erasure.outcome == QLatin1String("no_data")) {
      show_information(services_, this, ERASE_TITLE, QStringLiteral("Aucune donnée locale à effacer pour ce compte."));
      return;
    }
    // An error outcome, an absent result and an unsuccessful result all count as failure. The
    // result's own message is shown when it has one, a general sentence otherwise.
    if (erasure.outcome == QLatin1String("error") || !erasure.result || !erasure.result->success) {
      const QString message = erasure.result ? erasure.result->error_message.trimmed() : QString();
      show_warning(services_, this, QStringLiteral("Effacement impossible"),
                   message.isEmpty() ? QStringLiteral("L'effacement local n'a pas pu être effectué.") : message);
      return;
    }
  } catch (const local_data::LocalDataFormatError& error) {
    show_warning(services_, this, QStringLiteral("Effacement impossible"), error.message());
    return;
  }
  // The cards are not rebuilt here, so the message goes to the existing card.
  if (MailAccountCardV0* card = card_for(account_id))
    card->show_feedback(QStringLiteral("Les données locales de ce compte ont été effacées. Elles pourront être "
                                       "détectées à nouveau lors d'une prochaine actualisation."),
                        true);
  // One notice or the other is sent, never both: the general registry notice serves as the
  // fallback when no erasure callback was given.
  if (callbacks_.on_local_data_erased_v0) {
    callbacks_.on_local_data_erased_v0({.account_id = account_id, .was_active = was_active});
  } else {
    registry_changed();
  }
}

}  // namespace mail_accounts_settings_ui
