// The pieces page: the filter and its render chain, the sender cards, the empty-state frame,
// the attachment rows of the active sender, the counters and panel texts, and the selection.

#include "dashboard/dashboard_window.h"

#include "dashboard/widgets/dashboard_constants.h"
#include "dashboard/widgets/attachment_row.h"
#include "foundation/widgets/dashboard_labels.h"
#include "dashboard/widgets/sender_cards_grid.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "tracking/identity_aliases.h"
#include "tracking/ignored_reactivation.h"
#include "tracking/main_view_context.h"
#include "tracking/tracking_settings.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zorva_pj_dashboard_prototype {

using attachment_records::Attachment;
using attachment_records::PieceStatus;
using attachment_records::Sender;

namespace {

// Turns the filter text into a list of senders, then into cards, attachment rows, counters and an
// empty-state message. pieces_ holds the shared state: filtered_senders and active_sender point
// into pieces_.senders, so after that list is reloaded they must be set again before use.
// apply_filter shows the full chain: filter, settle the active sender, build cards, build rows,
// count. Smaller events such as a tick or a card click run just the end of it. Methods that need
// the mail accounts have a version taking the registry already read.
bool sender_matches(const Sender& sender, const QString& query) {
  if (query.isEmpty()) return true;
  if (sender.name.toLower().contains(query) || sender.email.toLower().contains(query)) return true;
  return std::any_of(sender.attachments.begin(), sender.attachments.end(),
                     [&query](const Attachment& attachment) { return attachment.full_name().toLower().contains(query); });
}

struct EmptyStateText {
  QString title;
  QString subtitle;
};

// Picks the sentence by whether a start date is set, then adds the same closing advice to both.
// The date is formatted for display only when there is one.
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

// Returns pointers to the elements of pieces_.senders, not copies, so ticks made through them
// reach the window's own data; they are valid only while those elements stay in place.
std::vector<Sender*> PJDashboardWindow::senders_matching(const QString& text) {
  // sender_matches lowercases the fields but not the query, so the query must be lowercased here:
  // "  DUPONT " becomes "dupont" and finds "Dupont SA". Blank text becomes empty and keeps each
  // sender.
  const QString query = text.trimmed().toLower();
  std::vector<Sender*> kept;
  for (Sender& sender : pieces_.senders) {
    if (sender_matches(sender, query)) kept.push_back(&sender);
  }
  // The stable sort leaves senders that compare equal in their stored order, so cards do not swap
  // places between two renders.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Sender* left, const Sender* right) { return attachment_records::sender_sorts_before(*left, *right); });
  return kept;
}

// The order matters: the active sender is chosen from the new filtered list, the cards are
// highlighted according to that choice, and the rows and counters read it in turn.
void PJDashboardWindow::apply_filter(const QString& text) {
  pieces_.filtered_senders = senders_matching(text);
  ensure_active_sender();
  rebuild_sender_cards();
  sync_actions_panel_with_sender_grid_v0();
  rebuild_attachment_list();
  update_counters();
}

// Keeps the active sender if the filtered list still holds it, else takes the first one, else
// null. With B active, a list of A and B keeps B, a list of A alone moves to A, and an empty list
// gives null. active_sender must still point to a live sender on entry when the list is not empty.
void PJDashboardWindow::ensure_active_sender() {
  Sender* kept = nullptr;
  if (pieces_.active_sender != nullptr) {
    const auto same = std::find_if(pieces_.filtered_senders.begin(), pieces_.filtered_senders.end(),
                                   [this](const Sender* sender) { return is_same_sender(sender, pieces_.active_sender); });
    if (same != pieces_.filtered_senders.end()) kept = *same;
  }
  if (kept == nullptr && !pieces_.filtered_senders.empty()) kept = pieces_.filtered_senders.front();
  // Stores the pointer found in the filtered list, which may differ from the old one even when it
  // stands for the same sender.
  pieces_.active_sender = kept;
}

void PJDashboardWindow::on_sender_selected(const Sender& sender) {
  // The sender handed over by the card is used just for its email; the active pointer must lead to
  // the window's own entry. If the sender has gone from the list meanwhile, the click is ignored.
  Sender* own = find_sender_by_email(pieces_.senders, sender.email);
  if (own == nullptr) return;
  pieces_.active_sender = own;
  show_action_panel();
  rebuild_attachment_list();
  // The cards are not rebuilt on a click: update_counters ends by refreshing their badges, which
  // moves the highlight to the new card.
  update_counters();
}

void PJDashboardWindow::rebuild_sender_cards() {
  rebuild_sender_cards(mail_accounts_registry::read_registry_accounts());
}

// One registry reading serves both the visibility of the cards and the empty-state text, so the
// two cannot disagree about whether an account exists.
void PJDashboardWindow::rebuild_sender_cards(const mail_accounts_registry::RegistryAccounts& registry) {
  // The grid is emptied first so that it no longer lists cards that are about to be deleted.
  center_.sender_grid->set_cards({});
  for (SenderCard* card : pieces_.sender_cards) {
    // deleteLater waits for the event loop, because a rebuild can start from a card's own
    // callback. Hiding the card at once keeps it off the screen until then.
    card->hide();
    card->deleteLater();
  }
  pieces_.sender_cards.clear();
  const bool accounts = registry.has_configured_accounts();
  center_.senders_section_label->setVisible(accounts);
  center_.sender_grid->setVisible(accounts);
  // Without an account no card is made, even if senders are loaded. sender_cards stays empty, so
  // the badge update has nothing to touch.
  if (!accounts) {
    update_empty_state_message(registry);
    return;
  }
  const auto on_select = [this](const Sender& sender) { run_guarded([&] { on_sender_selected(sender); }); };
  const auto on_copy = [this](const QString& text) { run_guarded([&] { copy_to_clipboard(text); }); };
  std::vector<SenderCard*> cards;
  for (const Sender* sender : pieces_.filtered_senders) {
    auto* card = new SenderCard(*sender, on_select, on_copy, center_.sender_grid);
    card->set_selected(is_same_sender(sender, pieces_.active_sender));
    cards.push_back(card);
  }
  // Copied before the next line moves the vector into the grid. Its order follows
  // filtered_senders, which the badge update relies on to pair them by index.
  pieces_.sender_cards = cards;
  center_.sender_grid->set_cards(std::move(cards));
  update_sender_card_selection_badges();
  update_empty_state_message(registry);
}

void PJDashboardWindow::update_empty_state_message() {
  update_empty_state_message(mail_accounts_registry::read_registry_accounts());
}

// Chooses at most one message from the accounts, the filtered senders and the status counts. No
// message means the frame is hidden, as when pieces are still to file.
void PJDashboardWindow::update_empty_state_message(const mail_accounts_registry::RegistryAccounts& registry) {
  int total = 0;
  int to_file = 0;
  int ignored = 0;
  int errors = 0;
  for (const SenderAttachment& pair : all_attachments()) {
    ++total;
    to_file += pair.attachment.status == PieceStatus::A_RANGER ? 1 : 0;
    ignored += pair.attachment.status == PieceStatus::IGNOREE ? 1 : 0;
    errors += pair.attachment.status == PieceStatus::ERREUR ? 1 : 0;
  }
  const bool accounts = registry.has_configured_accounts();
  const bool no_sender = pieces_.filtered_senders.empty();
  std::optional<EmptyStateText> text;
  // The first matching case wins, from the most basic obstacle to the mildest. A missing account
  // hides any other reason; an account that cannot refresh comes before the filter; an empty
  // result is blamed on the filter before the scan results or the tracking period are considered.
  if (!accounts) {
    text = {QStringLiteral("Aucun compte mail n'est configuré"),
            QStringLiteral("Ajoutez une messagerie pour permettre à Zorva de détecter les pièces jointes en lecture seule.")};
  } else if (no_sender && !can_run_mail_refresh_v0(registry)) {
    text = {QStringLiteral("Compte mail configuré"),
            QStringLiteral("Le compte est configuré. L'activation de l'analyse IMAP sera finalisée dans l'étape suivante.")};
  } else if (no_sender && !header_.search_input->text().trimmed().isEmpty()) {
    text = {QStringLiteral("Aucun résultat pour ce filtre."), QStringLiteral("Effacez le filtre pour revoir toutes les cartes.")};
  } else if (no_sender && !pieces_.scan_results.empty()) {
    text = {QStringLiteral("Tout est à jour."),
            QStringLiteral("Toutes les pièces jointes détectées sont déjà traitées ou ignorées.")};
  } else if (no_sender) {
    text = {QStringLiteral("Aucune pièce jointe à ranger dans la période suivie."),
            tracking_start_subtitle(tracking_start_date())};
  } else if (total > 0 && to_file == 0 && ignored > 0) {
    // The last two cases apply while senders are listed. With 5 pieces, 0 to file and 2 ignored,
    // this text is used; with 4 pieces all filed, the next one. With 3 pieces, 0 to file, 0
    // ignored and 1 in error, neither applies and the frame stays hidden.
    text = {QStringLiteral("Aucune pièce à ranger."), QStringLiteral("Les pièces restantes sont ignorées ou déjà traitées.")};
  } else if (total > 0 && to_file == 0 && errors == 0) {
    text = {QStringLiteral("Tout est à jour."),
            QStringLiteral("Toutes les pièces jointes visibles dans la période suivie sont déjà rangées.")};
  }
  // The privacy note and the add button go with the no-account message alone. They are set before
  // the early return so that they are also hidden when there is no text.
  center_.empty_state_privacy->setVisible(text.has_value() && !accounts);
  center_.empty_state_add_btn->setVisible(text.has_value() && !accounts);
  if (!text) {
    center_.empty_state->hide();
    return;
  }
  center_.empty_state_title->setText(text->title);
  center_.empty_state_subtitle->setText(text->subtitle);
  center_.empty_state->show();
}

// Filters the active sender's pieces by status, then by the search field, then removes duplicates.
// The result points to the sender's own pieces, so a row can act on the real one. No active sender
// gives an empty list.
std::vector<Attachment*> PJDashboardWindow::visible_attachments_for_active() {
  Sender* sender = pieces_.active_sender;
  if (sender == nullptr) return {};
  const QString query = header_.search_input->text().trimmed().toLower();
  // While something is pending or in error, or the sender was just resolved, its filed and ignored
  // pieces are listed too, for context. Otherwise just pieces to file or in error pass.
  const bool every_status = sender->pending_count() > 0 || sender->error_count() > 0 || is_sender_recently_resolved_v0(*sender);
  // If the query matches the sender itself, its pieces are not filtered by file name: "dupont" on
  // sender Dupont keeps them all, while "facture" keeps the files whose name contains it. This
  // follows the rule by which sender_matches kept the card.
  const bool sender_named = !query.isEmpty() && (sender->name.toLower().contains(query) || sender->email.toLower().contains(query));
  std::vector<Attachment*> kept;
  for (Attachment& attachment : sender->attachments) {
    const bool allowed =
        every_status || attachment.status == PieceStatus::A_RANGER || attachment.status == PieceStatus::ERREUR;
    if (!allowed) continue;
    if (!query.isEmpty() && !sender_named && !attachment.full_name().toLower().contains(query)) continue;
    kept.push_back(&attachment);
  }
  // A read-only view of the same pieces in the same positions, so the indexes returned also fit
  // kept. With three pieces, an answer of 2, 0 gives the third, then the first, and drops the
  // second.
  const std::vector<const Attachment*> candidates(kept.begin(), kept.end());
  std::vector<Attachment*> ordered;
  for (const std::size_t index : identity_aliases::dedupe_attachment_order(candidates)) ordered.push_back(kept[index]);
  return ordered;
}

// The label sits in the same layout as the rows, so clear_attachment_list removes it at the next
// rebuild like any row.
QLabel* PJDashboardWindow::add_attachment_list_message(const QString& text) {
  QLabel* label = make_label(text, {.point_size = 12, .color = COLORS.text_secondary, .word_wrap = true},
                             panel_.attachment_list_container);
  label->setAlignment(Qt::AlignCenter);
  label->setContentsMargins(0, 24, 0, 24);
  panel_.panel_attachments_layout->addWidget(label);
  return label;
}

void PJDashboardWindow::clear_attachment_list() {
  // Taking item 0 shifts the rest down, so the loop ends when takeAt returns null. A stretch has
  // no widget, hence the test.
  while (QLayoutItem* item = panel_.panel_attachments_layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      // The deletion is deferred because the rebuild may have been started by this very row.
      widget->deleteLater();
    }
    // takeAt hands the item over to the caller, and deleting it does not delete its widget; the
    // two need separate handling.
    delete item;
  }
}

// Rebuilds the rows from nothing, so it must run after a change to the active sender, its pieces
// or the filter. Each path ends with a stretch that keeps the content at the top.
void PJDashboardWindow::rebuild_attachment_list() {
  clear_attachment_list();
  Sender* sender = pieces_.active_sender;
  if (sender == nullptr) {
    add_attachment_list_message(QStringLiteral("Sélectionnez un expéditeur pour afficher ses pièces jointes."));
    panel_.list_info_label->setText(QStringLiteral("0 fichier(s)"));
    panel_.panel_attachments_layout->addStretch(1);
    return;
  }
  const std::vector<Attachment*> visible = visible_attachments_for_active();
  // The callback carries no piece: it just recounts, so the piece's selected flag must already
  // have changed when it runs.
  const auto on_toggle = [this] { run_guarded([this] { on_attachment_toggled(); }); };
  // Run from the event loop on a copy: a box of the preview may see a re-render delete the row.
  const auto on_double_click = [this](Attachment& attachment) {
    single_shot(0, [this, piece = attachment] { on_attachment_double_click(piece); });
  };
  const auto on_copy = [this](const QString& text) { run_guarded([&] { copy_to_clipboard(text); }); };
  for (Attachment* attachment : visible) {
    panel_.panel_attachments_layout->addWidget(
        new AttachmentRow(*attachment, sender->name, on_toggle, on_double_click, on_copy, attachment_row_actions(),
                          panel_.attachment_list_container));
  }
  if (visible.empty()) add_attachment_list_message(QStringLiteral("Aucune pièce jointe à afficher."));
  panel_.panel_attachments_layout->addStretch(1);
  panel_.list_info_label->setText(QStringLiteral("%1 fichier(s) — %2").arg(visible.size()).arg(sender->name));
}

void PJDashboardWindow::update_counters() { update_counters(mail_accounts_registry::read_registry_accounts()); }

// Recounts from the pieces themselves instead of adjusting old totals, so it can be called after
// any change. It also refreshes the card badges and the empty-state message, which depend on the
// same data.
void PJDashboardWindow::update_counters(const mail_accounts_registry::RegistryAccounts& registry) {
  std::map<PieceStatus, int> counts;
  int total = 0;
  for (const SenderAttachment& pair : all_attachments()) {
    ++total;
    ++counts[pair.attachment.status];
  }
  // at() does not create a missing entry, so the five cards must be registered under these keys
  // beforehand. Reading counts with [] does create one, at 0, which is the right figure for a
  // status no piece has.
  center_.counter_cards.at(QStringLiteral("total"))->set_value(QString::number(total));
  center_.counter_cards.at(QStringLiteral("a_ranger"))->set_value(QString::number(counts[PieceStatus::A_RANGER]));
  center_.counter_cards.at(QStringLiteral("deja_rangees"))->set_value(QString::number(counts[PieceStatus::DEJA_RANGEE]));
  center_.counter_cards.at(QStringLiteral("ignorees"))->set_value(QString::number(counts[PieceStatus::IGNOREE]));
  center_.counter_cards.at(QStringLiteral("erreur"))->set_value(QString::number(counts[PieceStatus::ERREUR]));

  if (const Sender* sender = pieces_.active_sender) {
    const attachment_records::DisplayIdentity identity = attachment_records::get_sender_display_identity_v0(*sender);
    // Both values go in through one arg() call, so a sender name that happens to contain "%2" is
    // shown as it is and not replaced by the email.
    panel_.active_sender_label->setText(
        QStringLiteral("Expéditeur actif : %1\nEmail : %2").arg(identity.name, identity.email));
    panel_.active_sender_label->setToolTip(identity.name + QLatin1Char('\n') + identity.email);
    panel_.selection_summary_label->setText(QStringLiteral("%1 pièce(s) sélectionnée(s)").arg(selected_count_active()));
    // Counts the rows as listed, after the filter and the removal of duplicates: if the typed text
    // matches one file out of four, this shows 1.
    panel_.available_label->setText(
        QStringLiteral("%1 pièce(s) disponibles").arg(visible_attachments_for_active().size()));
  } else {
    panel_.active_sender_label->setText(QStringLiteral("Expéditeur actif : —"));
    panel_.active_sender_label->setToolTip(QString());
    panel_.selection_summary_label->setText(QStringLiteral("0 pièce(s) sélectionnée(s)"));
    panel_.available_label->setText(QStringLiteral("0 pièce(s) disponibles"));
  }
  update_sender_card_selection_badges();
  update_empty_state_message(registry);
}

// Pairs card and sender by index, so the cards must have been built from the current
// filtered_senders. The double bound covers unequal lengths: with no account there may be 3
// senders and 0 cards, and nothing is touched.
void PJDashboardWindow::update_sender_card_selection_badges() {
  for (std::size_t index = 0; index < pieces_.sender_cards.size() && index < pieces_.filtered_senders.size(); ++index) {
    const Sender* sender = pieces_.filtered_senders[index];
    const bool active = is_same_sender(sender, pieces_.active_sender);
    const int selected = static_cast<int>(std::count_if(sender->attachments.begin(), sender->attachments.end(),
                                                        [](const Attachment& attachment) { return attachment.selected; }));
    pieces_.sender_cards[index]->update_selection_info(selected, active);
    pieces_.sender_cards[index]->set_selected(active);
  }
}

void PJDashboardWindow::on_attachment_toggled() { update_counters(); }

// Guard for the selection commands: it warns the user itself, so a caller just returns on false.
bool PJDashboardWindow::require_active_sender() {
  if (pieces_.active_sender != nullptr) return true;
  collaborators_.prompts.warning(this, QStringLiteral("Expéditeur requis"),
                                 QStringLiteral("Veuillez choisir un expéditeur avant de continuer."));
  return false;
}

void PJDashboardWindow::select_all() {
  if (!require_active_sender()) return;
  // Assigns the flag in both directions: pieces to file are ticked, and a tick left on a filed,
  // ignored or failed piece is removed. It covers the sender's whole list, not just the rows the
  // filter lets through.
  for (Attachment& attachment : pieces_.active_sender->attachments) {
    attachment.selected = attachment.status == PieceStatus::A_RANGER;
  }
  rebuild_attachment_list();
  update_counters();
}

void PJDashboardWindow::deselect_all() {
  if (!require_active_sender()) return;
  // Clears the flag whatever the status, again over the whole list, then redraws the rows so that
  // their boxes follow.
  for (Attachment& attachment : pieces_.active_sender->attachments) attachment.selected = false;
  rebuild_attachment_list();
  update_counters();
}

// Lists the senders without a filter and finds the previous active one again by email; if it is
// gone, the first stored sender takes its place. ensure_active_sender then settles the pointer on
// the filtered list, or sets it to null when there are no senders.
void PJDashboardWindow::show_main_view_senders() {
  pieces_.filtered_senders = senders_matching(QString());
  if (!pieces_.senders.empty()) {
    Sender* kept = find_sender_by_email(pieces_.senders, sender_email(pieces_.active_sender));
    pieces_.active_sender = kept != nullptr ? kept : &pieces_.senders.front();
  }
  ensure_active_sender();
}

void PJDashboardWindow::show_refreshed_scan_results(const std::vector<attachment_records::ScannedAttachment>& scan_results) {
  set_displaying_real_data(true);
  // Cleared before the reload and the render, so senders kept in view as recently resolved do not
  // carry over into the new scan.
  pieces_.recently_resolved_sender_keys_v0.clear();
  reload_senders_from_scan_results(scan_results, false);
  refresh_all();
}

// Puts a piece that was ignored back into the scan results and makes its sender active. It
// rebuilds the data but draws nothing, so the caller has to render afterwards.
void PJDashboardWindow::take_back_reactivated_piece(const attachment_records::ScannedAttachment& reactivated,
                                                    const boost::json::object& entry, const QString& sender_address) {
  // An existing result is upgraded in place; the piece is appended only when that reports failure,
  // which avoids listing it twice.
  if (!ignored_reactivation::upgrade_scan_results_for_reactivation_v0(pieces_.scan_results, reactivated, entry)) {
    pieces_.scan_results.push_back(reactivated);
  }
  if (!sender_address.isEmpty()) {
    // A temporary sender holding just the address is enough to compute the key under which the
    // sender may be marked as recently resolved.
    Sender sender;
    sender.email = sender_address;
    pieces_.recently_resolved_sender_keys_v0.remove(main_view_context::sender_main_view_key_v0(sender));
  }
  reload_senders_from_scan_results(pieces_.scan_results, false);
  // Looked up after the reload, since the reload rebuilds the senders. If the address is not
  // found, the active sender stays as the reload left it.
  if (Sender* sender = find_sender_by_email(pieces_.senders, sender_address)) pieces_.active_sender = sender;
}

}  // namespace zorva_pj_dashboard_prototype
