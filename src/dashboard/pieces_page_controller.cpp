// The pieces page: the re-render from the model, the filter and its render chain, the sender
// cards, the empty-state frame, the attachment rows of the active sender, the counters and panel
// texts, and the selection.

#include "dashboard/pieces_page_controller.h"

#include "dashboard/widgets/dashboard_constants.h"
#include "dashboard/widgets/sender_cards_grid.h"
#include "foundation/widgets/dashboard_labels.h"
#include "tracking/main_view_context.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/ranged_state.h"
#include "tracking/tracking_settings.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace zorva_pj_dashboard_prototype {

using attachment_records::Attachment;
using attachment_records::PieceStatus;
using attachment_records::ScannedAttachment;
using attachment_records::Sender;

namespace {

// Texts of the empty-state frame; held in an optional, where no value means the frame stays
// hidden.
struct EmptyStateText {
  QString title;
  QString subtitle;
};

// Builds two paragraphs: the first names the start date in display form, or speaks of a chosen
// date in general when `start_date` is empty; the second is the same in both cases.
QString tracking_start_subtitle(const QString& start_date) {
  const QString first =
      start_date.isEmpty()
          ? QStringLiteral("Zorva commence le suivi des pièces jointes à partir de la date choisie. Les mails antérieurs "
                           "ne sont pas considérés comme à ranger.")
          : QStringLiteral("Zorva suit actuellement les mails reçus depuis le %1. Les mails antérieurs ne sont pas "
                           "considérés comme à ranger.")
                .arg(tracking_settings::format_tracking_start_display_v0(start_date));
  return first + QStringLiteral("\n\nVous pouvez relancer un scan ou modifier la date de suivi plus tard.");
}

}  // namespace

PiecesPageController::PiecesPageController(PiecesModel& model, PiecesPageWidgets widgets, PiecesPageHooks hooks)
    : model_(model), widgets_(std::move(widgets)), hooks_(std::move(hooks)) {}

bool PiecesPageController::can_run_mail_refresh_v0() const {
  return can_run_mail_refresh_v0(mail_accounts_registry::read_registry_accounts());
}

// Needs both an active account and one whose scan is ready; with no active account the answer is
// false and the readiness test is not run.
bool PiecesPageController::can_run_mail_refresh_v0(const mail_accounts_registry::RegistryAccounts& registry) const {
  const std::optional<mail_accounts_registry::MailAccount> active = registry.active_account();
  return active && mail_accounts_registry::account_scan_is_ready(*active);
}

// Reads the registry once and hands it down, so the cards, the counters and the empty-state frame
// of one refresh agree on the same accounts.
void PiecesPageController::refresh_all() { refresh_all(mail_accounts_registry::read_registry_accounts()); }

// Re-derives the statuses in the model first, since the cards, rows and counters are all drawn
// from them. The filter is not run again: the cards come from the filtered senders as they stand.
void PiecesPageController::refresh_all(const mail_accounts_registry::RegistryAccounts& registry) {
  // Each row's identical copies are re-derived with their row.
  for (Sender& sender : model_.senders()) {
    // Pointers to the sender's own list and to each non-empty group of copies inside it. They hold
    // only as long as `sender.attachments` is not resized or reordered during the passes below.
    std::vector<std::vector<Attachment>*> lists{&sender.attachments};
    for (Attachment& attachment : sender.attachments) {
      if (!attachment.exact_group_members.empty()) lists.push_back(&attachment.exact_group_members);
    }
    for (std::vector<Attachment>* list : lists) {
      if (model_.displaying_real_data()) {
        ranged_state::normalize_real_attachment_statuses_v0(*list, sender.email);
      } else {
        // The ignored pass runs second, on the statuses the ranged pass has just left.
        ranged_state::apply_persistent_ranged_status_v0(*list, sender.email);
        ignored_state::apply_persistent_ignored_status_v0(*list, sender.email);
      }
    }
  }
  // The statuses above are refreshed for the history view too, but none of the pieces widgets is
  // rebuilt while it is shown.
  if (hooks_.nav_view() == QLatin1String("historique")) {
    hooks_.load_and_render_history();
    return;
  }
  rebuild_sender_cards(registry);
  // Comes before the rows and counters because it may change the active sender they describe. The
  // cards were marked with the earlier one; the badge update at the end of `update_counters` marks
  // them again.
  sync_actions_panel_with_sender_grid_v0();
  rebuild_attachment_list();
  update_counters(registry);
}

void PiecesPageController::show_refreshed_scan_results(const std::vector<ScannedAttachment>& scan_results) {
  model_.show_scan_results(scan_results);
  refresh_all();
}

void PiecesPageController::copy_to_clipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

// Applies the whole batch before pruning once, so several outcomes cost a single re-render and
// each one is looked up in the list as it was displayed.
void PiecesPageController::apply_piece_status_outcomes(const std::vector<PieceStatusOutcome>& outcomes) {
  for (const PieceStatusOutcome& outcome : outcomes) model_.set_piece_status(outcome);
  prune_senders_for_main_view_v0();
}

// Pruning can replace the sender list, so the cards and rows are built again at once from the new
// one, under the current filter text.
void PiecesPageController::prune_senders_for_main_view_v0() {
  model_.prune_senders_for_main_view_v0();
  apply_filter(hooks_.filter_text());
}

// `text` drives the filtering, while the empty-state message asks `hooks_.filter_text()`; the two
// must agree for the message to fit the result.
void PiecesPageController::apply_filter(const QString& text) {
  model_.filter_senders(text);
  rebuild_sender_cards();
  sync_actions_panel_with_sender_grid_v0();
  rebuild_attachment_list();
  update_counters();
}

// Changes nothing when the sender is no longer displayed. The cards are kept, as the call comes
// from one of them: only their highlight moves, through `update_counters`.
void PiecesPageController::on_sender_selected(const Sender& sender) {
  if (!model_.select_sender(sender)) return;
  hooks_.show_action_panel();
  rebuild_attachment_list();
  update_counters();
}

// Settles the active sender for the pieces view and leaves other views alone. When no sender
// passes the filter, the active one is dropped, so the rows and panel texts fall back to their
// no-sender wording.
void PiecesPageController::sync_actions_panel_with_sender_grid_v0() {
  if (hooks_.nav_view() != QLatin1String("pieces")) return;
  model_.ensure_active_sender();
  if (!model_.filtered_senders().empty() && model_.active_sender() != nullptr) {
    hooks_.show_action_panel();
  } else {
    model_.set_active_sender(nullptr);
  }
}

void PiecesPageController::rebuild_sender_cards() {
  rebuild_sender_cards(mail_accounts_registry::read_registry_accounts());
}

void PiecesPageController::rebuild_sender_cards(const mail_accounts_registry::RegistryAccounts& registry) {
  // The grid lets go of the old cards before they are discarded. `deleteLater` waits for the event
  // loop because a card's own callback may be running; hiding it keeps it off the screen until
  // then.
  widgets_.sender_grid->set_cards({});
  for (SenderCard* card : sender_cards_) {
    card->hide();
    card->deleteLater();
  }
  sender_cards_.clear();
  const bool accounts = registry.has_configured_accounts();
  widgets_.senders_section_label->setVisible(accounts);
  widgets_.sender_grid->setVisible(accounts);
  // Without an account no card is built and `sender_cards_` stays empty, which the badge update
  // accepts.
  if (!accounts) {
    update_empty_state_message(registry);
    return;
  }
  // The inner lambdas capture by reference, so `run_guarded` has to call them before it returns.
  const auto on_select = [this](const Sender& sender) { hooks_.run_guarded([&] { on_sender_selected(sender); }); };
  const auto on_copy = [this](const QString& text) { hooks_.run_guarded([&] { copy_to_clipboard(text); }); };
  std::vector<SenderCard*> cards;
  for (const Sender* sender : model_.filtered_senders()) {
    auto* card = new SenderCard(*sender, on_select, on_copy, widgets_.sender_grid);
    card->set_selected(is_same_sender(sender, model_.active_sender()));
    cards.push_back(card);
  }
  // Copied before the move below. Cards stay in the order of the filtered senders, since the badge
  // update pairs the two lists by index.
  sender_cards_ = cards;
  widgets_.sender_grid->set_cards(std::move(cards));
  update_sender_card_selection_badges();
  update_empty_state_message(registry);
}

void PiecesPageController::update_empty_state_message() {
  update_empty_state_message(mail_accounts_registry::read_registry_accounts());
}

// Picks at most one message, the first case that matches, and hides the frame when none does. The
// counts cover all senders, filtered out or not, whereas `no_sender` looks at the filtered list
// only.
void PiecesPageController::update_empty_state_message(const mail_accounts_registry::RegistryAccounts& registry) {
  int total = 0;
  int to_file = 0;
  int ignored = 0;
  int errors = 0;
  for (const PiecesModel::SenderAttachment& pair : model_.all_attachments()) {
    ++total;
    to_file += pair.attachment.status == PieceStatus::A_RANGER ? 1 : 0;
    ignored += pair.attachment.status == PieceStatus::IGNOREE ? 1 : 0;
    errors += pair.attachment.status == PieceStatus::ERREUR ? 1 : 0;
  }
  const bool accounts = registry.has_configured_accounts();
  const bool no_sender = model_.filtered_senders().empty();
  std::optional<EmptyStateText> text;
  if (!accounts) {
    text = {QStringLiteral("Aucun compte mail n'est configuré"),
            QStringLiteral("Ajoutez une messagerie pour permettre à Zorva de détecter les pièces jointes en lecture seule.")};
  } else if (no_sender && !can_run_mail_refresh_v0(registry)) {
    // Tested before the filter and result cases: an account that cannot be scanned explains an
    // empty page better than they would.
    text = {QStringLiteral("Compte mail configuré"),
            QStringLiteral("Le compte est configuré. L'activation de l'analyse IMAP sera finalisée dans l'étape suivante.")};
  } else if (no_sender && !hooks_.filter_text().trimmed().isEmpty()) {
    // A filter of spaces alone counts as no filter.
    text = {QStringLiteral("Aucun résultat pour ce filtre."), QStringLiteral("Effacez le filtre pour revoir toutes les cartes.")};
  } else if (no_sender && !model_.scan_results().empty()) {
    // Scan results exist but no sender is left to show, and no filter accounts for it.
    text = {QStringLiteral("Tout est à jour."),
            QStringLiteral("Toutes les pièces jointes détectées sont déjà traitées ou ignorées.")};
  } else if (no_sender) {
    // Catches every remaining case without a sender, so the count-based cases below apply only
    // when at least one card is shown.
    text = {QStringLiteral("Aucune pièce jointe à ranger dans la période suivie."),
            tracking_start_subtitle(hooks_.tracking_start_date())};
  } else if (total > 0 && to_file == 0 && ignored > 0) {
    // For example, 5 pieces with 0 to file and 2 ignored end here, whether or not some of the
    // others are in error.
    text = {QStringLiteral("Aucune pièce à ranger."), QStringLiteral("Les pièces restantes sont ignorées ou déjà traitées.")};
  } else if (total > 0 && to_file == 0 && errors == 0) {
    // Errors block this message: 3 pieces with 0 to file, 0 ignored and 1 in error match no case,
    // and the frame is hidden.
    text = {QStringLiteral("Tout est à jour."),
            QStringLiteral("Toutes les pièces jointes visibles dans la période suivie sont déjà rangées.")};
  }
  // Set before the early return, so both are also hidden when there is no message; they go with
  // the missing-account message alone.
  widgets_.empty_state_privacy->setVisible(text.has_value() && !accounts);
  widgets_.empty_state_add_btn->setVisible(text.has_value() && !accounts);
  if (!text) {
    widgets_.empty_state->hide();
    return;
  }
  widgets_.empty_state_title->setText(text->title);
  widgets_.empty_state_subtitle->setText(text->subtitle);
  widgets_.empty_state->show();
}

// The label sits in the same layout as the rows, so `clear_attachment_list` removes it like any of
// them.
QLabel* PiecesPageController::add_attachment_list_message(const QString& text) {
  QLabel* label = make_label(text, {.point_size = 12, .color = COLORS.text_secondary, .word_wrap = true},
                             widgets_.attachment_list_container);
  label->setAlignment(Qt::AlignCenter);
  label->setContentsMargins(0, 24, 0, 24);
  widgets_.attachments_layout->addWidget(label);
  return label;
}

void PiecesPageController::clear_attachment_list() {
  // `takeAt` hands over the layout item but not its widget, so each is disposed of separately. A
  // stretch has no widget. Rows are hidden and deleted later because a rebuild may start from one
  // of their own callbacks.
  while (QLayoutItem* item = widgets_.attachments_layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
}

// Draws the rows from scratch for the active sender; call it after any change to that sender, the
// filter or the statuses.
void PiecesPageController::rebuild_attachment_list() {
  clear_attachment_list();
  Sender* sender = model_.active_sender();
  if (sender == nullptr) {
    add_attachment_list_message(QStringLiteral("Sélectionnez un expéditeur pour afficher ses pièces jointes."));
    widgets_.list_info_label->setText(QStringLiteral("0 fichier(s)"));
    // The stretch takes the spare height below, keeping what precedes it at the top; it is cleared
    // with the rows and so added again on each rebuild.
    widgets_.attachments_layout->addStretch(1);
    return;
  }
  // Pointers to the model's own attachments, not copies, so they are fetched anew for each rebuild
  // and not kept past a replacement of the senders.
  const std::vector<Attachment*> visible = model_.visible_attachments_for_active();
  const auto on_toggle = [this] { hooks_.run_guarded([this] { on_attachment_toggled(); }); };
  // Run from the event loop on a copy: a box of the preview may see a re-render delete the row.
  const auto on_double_click = [this](Attachment& attachment) {
    hooks_.single_shot(0, [this, piece = attachment] { hooks_.on_attachment_double_click(piece); });
  };
  const auto on_copy = [this](const QString& text) { hooks_.run_guarded([&] { copy_to_clipboard(text); }); };
  for (Attachment* attachment : visible) {
    widgets_.attachments_layout->addWidget(new AttachmentRow(*attachment, sender->name, on_toggle, on_double_click, on_copy,
                                                             hooks_.attachment_row_actions(),
                                                             widgets_.attachment_list_container));
  }
  if (visible.empty()) add_attachment_list_message(QStringLiteral("Aucune pièce jointe à afficher."));
  widgets_.attachments_layout->addStretch(1);
  // The name is filled in last, so a "%1" inside it is left as it is.
  widgets_.list_info_label->setText(QStringLiteral("%1 fichier(s) — %2").arg(visible.size()).arg(sender->name));
}

void PiecesPageController::update_counters() { update_counters(mail_accounts_registry::read_registry_accounts()); }

void PiecesPageController::update_counters(const mail_accounts_registry::RegistryAccounts& registry) {
  // A status that no piece has reads as 0, because `operator[]` creates the missing entry.
  std::map<PieceStatus, int> counts;
  int total = 0;
  // Counts pieces of all senders, whatever the filter: 3 to file and 1 ignored give a total of 4
  // even if the filter shows a single sender.
  for (const PiecesModel::SenderAttachment& pair : model_.all_attachments()) {
    ++total;
    ++counts[pair.attachment.status];
  }
  // `at` throws on an unknown key, so all five cards must be registered before the first update.
  widgets_.counter_cards.at(QStringLiteral("total"))->set_value(QString::number(total));
  widgets_.counter_cards.at(QStringLiteral("a_ranger"))->set_value(QString::number(counts[PieceStatus::A_RANGER]));
  widgets_.counter_cards.at(QStringLiteral("deja_rangees"))->set_value(QString::number(counts[PieceStatus::DEJA_RANGEE]));
  widgets_.counter_cards.at(QStringLiteral("ignorees"))->set_value(QString::number(counts[PieceStatus::IGNOREE]));
  widgets_.counter_cards.at(QStringLiteral("erreur"))->set_value(QString::number(counts[PieceStatus::ERREUR]));

  if (const Sender* sender = model_.active_sender()) {
    const attachment_records::DisplayIdentity identity = attachment_records::get_sender_display_identity_v0(*sender);
    // Both values go into one `arg` call, so a name containing "%2" is not mistaken for the place
    // of the address.
    widgets_.active_sender_label->setText(
        QStringLiteral("Expéditeur actif : %1\nEmail : %2").arg(identity.name, identity.email));
    widgets_.active_sender_label->setToolTip(identity.name + QLatin1Char('\n') + identity.email);
    widgets_.selection_summary_label->setText(
        QStringLiteral("%1 pièce(s) sélectionnée(s)").arg(model_.selected_count_active()));
    // Follows the filter through the visible rows, unlike the counter cards above.
    widgets_.available_label->setText(
        QStringLiteral("%1 pièce(s) disponibles").arg(model_.visible_attachments_for_active().size()));
  } else {
    widgets_.active_sender_label->setText(QStringLiteral("Expéditeur actif : —"));
    widgets_.active_sender_label->setToolTip(QString());
    widgets_.selection_summary_label->setText(QStringLiteral("0 pièce(s) sélectionnée(s)"));
    widgets_.available_label->setText(QStringLiteral("0 pièce(s) disponibles"));
  }
  // Run on every counter update, so a tick or a change of active sender reaches the cards without
  // rebuilding them.
  update_sender_card_selection_badges();
  update_empty_state_message(registry);
}

void PiecesPageController::update_sender_card_selection_badges() {
  const std::vector<Sender*>& filtered = model_.filtered_senders();
  // Bounded by both lists, as the filtered senders may have changed in number since the cards were
  // built, or no card may exist at all.
  for (std::size_t index = 0; index < sender_cards_.size() && index < filtered.size(); ++index) {
    const Sender* sender = filtered[index];
    const bool active = is_same_sender(sender, model_.active_sender());
    // Counts every ticked attachment of the sender, including those the filter keeps out of the
    // rows; the copies held inside a group are not counted.
    const int selected = static_cast<int>(std::count_if(sender->attachments.begin(), sender->attachments.end(),
                                                        [](const Attachment& attachment) { return attachment.selected; }));
    sender_cards_[index]->update_selection_info(selected, active);
    sender_cards_[index]->set_selected(active);
  }
}

// The rows are left in place: a tick affects only the counts, the panel texts and the card badges.
void PiecesPageController::on_attachment_toggled() { update_counters(); }

// Returns false after warning the user, and the caller must then stop, since it goes on to
// dereference the active sender.
bool PiecesPageController::require_active_sender() {
  if (model_.active_sender() != nullptr) return true;
  hooks_.prompts.warning(hooks_.dialog_parent, QStringLiteral("Expéditeur requis"),
                         QStringLiteral("Veuillez choisir un expéditeur avant de continuer."));
  return false;
}

void PiecesPageController::select_all() {
  if (!require_active_sender()) return;
  for (Attachment& attachment : model_.active_sender()->attachments) {
    // Assigns rather than only ticking: statuses to file, ignored and in error give true, false
    // and false, so an earlier tick on a piece that is not to file is removed. It covers the
    // sender's whole list, not just the visible rows.
    attachment.selected = attachment.status == PieceStatus::A_RANGER;
  }
  rebuild_attachment_list();
  update_counters();
}

void PiecesPageController::deselect_all() {
  if (!require_active_sender()) return;
  // Clears the tick whatever the status, then redraws the rows so that their boxes follow the
  // model.
  for (Attachment& attachment : model_.active_sender()->attachments) attachment.selected = false;
  rebuild_attachment_list();
  update_counters();
}

}  // namespace zorva_pj_dashboard_prototype
