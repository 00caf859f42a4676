// The history page: the filed and ignored pieces of the active account read from the state
// files, by sender and period, the header's filter, the selected sender's rows in the action
// panel, and the row actions (open the filed file or its folder, reactivate an ignored piece).

#include "dashboard/dashboard_window.h"

#include "dashboard/widgets/dashboard_constants.h"
#include "foundation/console_tags.h"
#include "foundation/widgets/dashboard_labels.h"
#include "dashboard/widgets/dashboard_styles.h"
#include "dashboard/widgets/history_widgets.h"
#include "dashboard/widgets/sender_cards_grid.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "tracking/account_scopes.h"
#include "tracking/ignored_reactivation.h"
#include "tracking/main_view_context.h"
#include "tracking/state/ranged_state.h"
#include "tracking/state/state_store.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cstdio>

namespace zorva_pj_dashboard_prototype {
namespace {

using history_model::HistoryItem;
using history_model::HistorySenderGroup;

// Used when the check allowed the reactivation but it then returned neither a refusal nor a piece.
const QString INSUFFICIENT = QStringLiteral("Réactivation impossible : informations de pièce jointe insuffisantes.");

// Only a scope with exactly one bar and something before it is split: "a|b" reads "a · b", while
// "|b" and "a|b|c" are shown whole. Passing both parts in one arg call keeps a "%2" inside the
// first part from being replaced.
QString scope_label_text(const QString& scope) {
  if (scope.isEmpty()) return QStringLiteral("Compte actif non identifié — historique non affiché.");
  const qsizetype bar = scope.indexOf(QLatin1Char('|'));
  if (bar > 0 && scope.indexOf(QLatin1Char('|'), bar + 1) < 0) {
    return QStringLiteral("Compte actif : %1 · %2").arg(scope.left(bar), scope.mid(bar + 1));
  }
  return QStringLiteral("Compte actif : ") + scope;
}

// Falls back to one static empty object, so callers can read an entry without testing for null or
// a wrong JSON type, and the returned reference does not dangle.
const boost::json::object& entry_of(const HistoryItem& item) {
  static const boost::json::object EMPTY;
  return item.raw_entry != nullptr && item.raw_entry->is_object() ? item.raw_entry->get_object() : EMPTY;
}

int count_entries(const std::vector<HistorySenderGroup>& groups) {
  int count = 0;
  for (const HistorySenderGroup& group : groups) count += static_cast<int>(group.items.size());
  return count;
}

}  // namespace

// Settles which account the page is about, then hands over to rebuild_history_view_v0. Both
// branches end in apply_history_filter, which does the drawing.
void PJDashboardWindow::load_and_render_history_v0() {
  history_.no_configured_account = !mail_accounts_registry::has_configured_accounts();
  if (history_.no_configured_account) {
    history_.history_account_scope.clear();
    // The lists must be emptied before the filter runs, because it draws from history_groups and
    // would otherwise bring back the previous account's cards.
    history_.history_groups_all.clear();
    history_.history_groups.clear();
    history_.filtered_history_groups.clear();
    center_.history_scope_label->setText(QStringLiteral("Aucun compte mail actif"));
    apply_history_filter(header_.search_input->text());
    return;
  }
  history_.history_account_scope = history_model::history_active_account_scope_v0(pieces_.displaying_real_data);
  center_.history_scope_label->setText(scope_label_text(history_.history_account_scope));
  rebuild_history_view_v0();
}

// Narrows in stages: the groups of the account, those kept for the active cards, those in the
// period, and last those matching the text. The result of each later stage is stored, so typing in
// the filter does not go back to the state files.
void PJDashboardWindow::rebuild_history_view_v0() {
  history_model::reload_changed_history_local_state();
  // A change of period comes here without passing through load_and_render_history_v0, so a scope
  // that is not reliable gets another chance to be resolved.
  if (!account_scopes::account_scope_is_reliable_v0(history_.history_account_scope)) {
    history_.history_account_scope = history_model::history_active_account_scope_v0(pieces_.displaying_real_data);
  }
  // The result depends on pieces_.senders, so the senders have to be up to date before this call;
  // on_history_reactivate_v0 reloads them first for that reason.
  history_.history_groups_all = main_view_context::filter_history_groups_for_active_cards_v0(
      history_.groups_cache.groups(history_.history_account_scope), pieces_.senders);
  const std::optional<int> days = selected_history_period_days_v0();
  // Stored before the filter runs, since the header text reads the period from this field.
  history_.history_period_days = days;
  history_.history_groups = history_model::filter_history_groups_by_period_v0(history_.history_groups_all, days);
  const QByteArray line = (QString::fromLatin1(console_tags::HISTORY_PERIOD) +
                           QStringLiteral(" historique période=%1 entrées=%2\n")
                               .arg(history_model::format_history_period_label_v0(days))
                               .arg(count_entries(history_.history_groups)))
                              .toUtf8();
  // Written by byte count and not as a format, so accents in UTF-8 and any percent sign go out
  // unchanged. The flush makes the line appear at once.
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  std::fflush(stderr);
  apply_history_filter(header_.search_input->text());
}

// The index is not needed, because the rebuild reads the combo itself. On another page nothing is
// done: the new period is read at the next rebuild.
void PJDashboardWindow::on_history_period_changed_v0(int) {
  if (navigation_.nav_view == QLatin1String("historique")) rebuild_history_view_v0();
}

// The combo's index is used directly in the options, so its entries must be in the same order as
// HISTORY_PERIOD_OPTIONS_V0. No selection, which Qt reports as -1, gives the default period.
std::optional<int> PJDashboardWindow::selected_history_period_days_v0() const {
  const std::vector<history_model::HistoryPeriodOption>& options = HISTORY_PERIOD_OPTIONS_V0();
  const int index = center_.history_period_combo->currentIndex();
  if (index < 0 || index >= static_cast<int>(options.size())) return HISTORY_DEFAULT_PERIOD_DAYS;
  return options[static_cast<size_t>(index)].days;
}

// Last stage of every refresh, and the only one needed when just the text changes. It copies the
// matching groups and then redraws the header, the empty state, the cards and the detail rows; an
// empty query keeps all groups of the period.
void PJDashboardWindow::apply_history_filter(const QString& text) {
  const QString query = text.trimmed().toLower();
  history_.filtered_history_groups.clear();
  for (const HistorySenderGroup& group : history_.history_groups) {
    if (query.isEmpty() || history_model::history_group_matches_query_v0(group, query)) {
      history_.filtered_history_groups.push_back(group);
    }
  }
  // The header counts history_groups, not the filtered list, so its numbers stay the same while
  // the user types.
  update_history_local_header_v0();

  const bool none_left = history_.filtered_history_groups.empty();
  center_.history_empty_state->setVisible(none_left);
  center_.history_grid->setVisible(!history_.history_groups.empty() && !none_left);
  if (history_.no_configured_account) {
    center_.history_empty_title->setText(QStringLiteral("Aucun compte mail actif"));
    center_.history_empty_subtitle->setText(
        QStringLiteral("Sélectionnez ou ajoutez un compte pour afficher son historique local."));
  } else if (!history_.history_groups_all.empty() && history_.history_groups.empty()) {
    center_.history_empty_title->setText(QStringLiteral("Aucun historique pour cette période."));
    center_.history_empty_subtitle->setText(QStringLiteral("Essayez une période plus large ou choisissez Tout."));
  } else {
    center_.history_empty_title->setText(QStringLiteral("Aucun historique pour ce compte."));
    center_.history_empty_subtitle->setText(QStringLiteral("Les pièces rangées ou ignorées apparaîtront ici."));
  }

  // The groups have just been copied again, so the selection is found by address and takes the
  // fresh copy. If the selected sender was filtered out, nothing is selected; the first group is
  // chosen only when there was no selection before.
  std::optional<HistorySenderGroup> selected;
  if (!none_left) {
    if (history_.active_history_group) {
      const QString email = history_.active_history_group->email;
      for (const HistorySenderGroup& group : history_.filtered_history_groups) {
        if (group.email == email) selected = group;
      }
    } else {
      selected = history_.filtered_history_groups.front();
    }
  }
  // Must be set before the two rebuilds, which both read it: one to mark the card, the other to
  // fill the rows.
  history_.active_history_group = selected;
  rebuild_history_cards();
  rebuild_history_detail_list();
}

// Adds up the groups of the period: two groups with 3 and 2 filed pieces and 1 ignored each show
// 5, 2 and 2 senders.
void PJDashboardWindow::update_history_local_header_v0() {
  int ranged = 0;
  int ignored = 0;
  for (const HistorySenderGroup& group : history_.history_groups) {
    ranged += group.ranged_count;
    ignored += group.ignored_count;
  }
  const int senders = static_cast<int>(history_.history_groups.size());
  // The three counter cards must already be registered under these keys, because at() throws for a
  // missing one.
  history_.history_counter_cards.at(QStringLiteral("ranged"))->set_value(QString::number(ranged));
  history_.history_counter_cards.at(QStringLiteral("ignored"))->set_value(QString::number(ignored));
  history_.history_counter_cards.at(QStringLiteral("senders"))->set_value(QString::number(senders));
  center_.history_header_label->setText(
      QStringLiteral("Historique local — %1 : %2 rangée(s) · %3 ignorée(s) · %4 expéditeur(s) — compte %5")
          .arg(history_model::format_history_period_label_v0(history_.history_period_days))
          .arg(ranged)
          .arg(ignored)
          .arg(senders)
          .arg(history_model::format_history_account_label_v0(history_.history_account_scope)));
}

void PJDashboardWindow::rebuild_history_cards() {
  for (HistoryCard* card : history_.history_cards) {
    card->hide();
    // Deletion waits for the event loop, as one of these cards may still be handling the click
    // that led here. Hiding it first keeps it from showing beside its replacement until then.
    card->deleteLater();
  }
  history_.history_cards.clear();
  const QString selected = history_.active_history_group ? history_.active_history_group->email : QString();
  const auto on_select = [this](const HistorySenderGroup& group) {
    // The group is captured by value: when the queued call runs, the card that passed it may have
    // been deleted.
    single_shot(0, [this, group] { on_history_group_selected(group); });
  };
  for (const HistorySenderGroup& group : history_.filtered_history_groups) {
    auto* card = new HistoryCard(group, on_select, center_.history_grid);
    // With nothing selected the compared address is empty and would match a group without an
    // address, hence the has_value test.
    card->set_selected(history_.active_history_group.has_value() && group.email == selected);
    history_.history_cards.push_back(card);
  }
  center_.history_grid->set_cards(history_.history_cards);
}

// Only the marks and the rows change; the cards themselves are kept, unlike in
// apply_history_filter.
void PJDashboardWindow::on_history_group_selected(const HistorySenderGroup& group) {
  history_.active_history_group = group;
  for (HistoryCard* card : history_.history_cards) card->set_selected(card->group().email == group.email);
  rebuild_history_detail_list();
}

// Fills the action panel's attachment list, the same widgets whatever is selected, so it is
// cleared first. Without a selected group, the labels are reset too, so that no earlier sender's
// name stays on screen.
void PJDashboardWindow::rebuild_history_detail_list() {
  clear_attachment_list();
  if (!history_.active_history_group) {
    add_attachment_list_message(QStringLiteral("Sélectionnez une entrée historique."));
    panel_.active_sender_label->setText(QStringLiteral("Expéditeur : —"));
    panel_.active_sender_label->setToolTip(QString());
    panel_.list_info_label->setText(QStringLiteral("0 pièce(s)"));
    panel_.panel_attachments_layout->addStretch(1);
    return;
  }
  const HistorySenderGroup& group = *history_.active_history_group;
  // The identity function takes a Sender, so a temporary one is built from the group's name and
  // address.
  attachment_records::Sender identity_of;
  identity_of.name = group.display_name;
  identity_of.email = group.email;
  const attachment_records::DisplayIdentity identity =
      attachment_records::get_sender_display_identity_v0(identity_of, {}, history_.history_account_scope);
  panel_.active_sender_label->setText(
      QStringLiteral("Expéditeur : %1\nEmail : %2").arg(identity.name, identity.email));
  panel_.active_sender_label->setToolTip(identity.name + QLatin1Char('\n') + identity.email);
  panel_.list_info_label->setText(QStringLiteral("%1 pièce(s) — %2 rangée(s), %3 ignorée(s)")
                                       .arg(group.items.size())
                                       .arg(group.ranged_count)
                                       .arg(group.ignored_count));
  // Run from the event loop on a copy: a box of the action may see a re-render delete the row.
  const auto later = [this](std::function<void()> action) { single_shot(0, std::move(action)); };
  for (const HistoryItem& item : group.items) {
    HistoryItemRowOptions options{
        .on_open_folder = [this, later](const QString& folder) { later([this, folder] { open_history_folder_v0(folder); }); },
        .on_open_file = [this, later](const HistoryItem& entry) { later([this, entry] { open_history_ranged_file_v0(entry); }); },
        .on_reactivate = [this, later](const HistoryItem& entry) { later([this, entry] { on_history_reactivate_v0(entry); }); },
        .button_style = secondary_btn_style()};
    // Only ignored pieces are checked; rows with another status keep the default options. The
    // reason goes into the tooltip so that a disabled button explains itself.
    if (item.status == history_model::HISTORY_STATUS_IGNORED) {
      const ignored_reactivation::ReactivationCheck check = ignored_reactivation::can_reactivate_ignored_history_entry_v0(
          entry_of(item), history_.history_account_scope, pieces_.scan_results);
      options.reactivate_enabled = check.allowed;
      options.reactivate_tooltip = check.reason;
    }
    panel_.panel_attachments_layout->addWidget(new HistoryItemRow(item, options, panel_.attachment_list_container));
  }
  // The stretch takes up the spare height and keeps the rows at the top.
  panel_.panel_attachments_layout->addStretch(1);
}

// Tries the file, then its folder. A path that is found but fails to open is reported and ends
// there; the folder is used only when no path was found, and a warning is left for when neither is
// known.
void PJDashboardWindow::open_history_ranged_file_v0(const HistoryItem& item) {
  const QString file = history_model::ranged_file_path_from_history_item_v0(item);
  const std::optional<QString> folder = ranged_state::ranged_destination_folder_from_entry(entry_of(item));
  if (!file.isEmpty()) {
    try {
      ranged_state::open_file_default(file, collaborators_.opener);
    } catch (const std::exception& error) {
      collaborators_.prompts.warning(this, QStringLiteral("Ouverture impossible"),
                                     QStringLiteral("Impossible d'ouvrir la pièce :\n") + QString::fromUtf8(error.what()));
    }
    return;
  }
  if (folder) {
    collaborators_.prompts.information(
        this, QStringLiteral("Fichier introuvable"),
        QStringLiteral("Fichier introuvable à l'emplacement enregistré. Le dossier va être ouvert."));
    // Called after the message box, so the user has read why a folder opens instead of the file.
    open_history_folder_v0(*folder);
    return;
  }
  collaborators_.prompts.warning(this, QStringLiteral("Fichier introuvable"),
                                 QStringLiteral("Fichier introuvable à l'emplacement enregistré."));
}

// An error from the opener is turned into a warning here, so it does not reach the event loop that
// runs the row actions.
void PJDashboardWindow::open_history_folder_v0(const QString& folder) {
  try {
    ranged_state::open_folder_default(folder, collaborators_.opener);
  } catch (const std::exception& error) {
    collaborators_.prompts.warning(
        this, QStringLiteral("Ouverture impossible"),
        QStringLiteral("Impossible d'ouvrir le dossier de destination :\n") + QString::fromUtf8(error.what()));
  }
}

void PJDashboardWindow::on_history_reactivate_v0(const HistoryItem& item) {
  if (item.status != history_model::HISTORY_STATUS_IGNORED) return;
  const boost::json::object& entry = entry_of(item);
  // A reference to the member and not a copy: load_and_render_history_v0 may assign a new scope,
  // so it is called only after the last use of this name.
  const QString& scope = history_.history_account_scope;
  // Checked again although the row already was, because the scan results may have changed since
  // the row was drawn.
  const ignored_reactivation::ReactivationCheck check =
      ignored_reactivation::can_reactivate_ignored_history_entry_v0(entry, scope, pieces_.scan_results);
  if (!check.allowed) {
    collaborators_.prompts.warning(this, QStringLiteral("Réactivation impossible"), check.reason);
    return;
  }
  const ignored_reactivation::ReactivationResult result =
      ignored_reactivation::reactivate_ignored_history_entry_v0(item.item_id, entry, scope, pieces_.scan_results);
  // Tested before the empty result, so that a refusal gets its own warning. The page is then
  // reloaded to show the state as it stands.
  if (result.refused) {
    show_refused_tracking_save_warning();
    load_and_render_history_v0();
    return;
  }
  if (!result.reactivated) {
    collaborators_.prompts.warning(this, QStringLiteral("Réactivation impossible"), INSUFFICIENT);
    return;
  }
  const attachment_records::ScannedAttachment& reactivated = *result.reactivated;
  // The piece is appended only when the update of the existing results reports false; doing both
  // would list it twice.
  if (!ignored_reactivation::upgrade_scan_results_for_reactivation_v0(pieces_.scan_results, reactivated, entry)) {
    pieces_.scan_results.push_back(reactivated);
  }
  // The address of the mail comes first and the history item's sender stands in when it is blank.
  // It serves both to release the sender and to select it below.
  QString address = reactivated.mail.from_email.trimmed();
  if (address.isEmpty()) address = item.sender.trimmed();
  if (!address.isEmpty()) {
    attachment_records::Sender sender;
    sender.email = address;
    // Removed before the senders are rebuilt, so that this sender no longer counts as recently
    // resolved when its piece comes back. The key is computed from a Sender holding only the
    // address.
    pieces_.recently_resolved_sender_keys_v0.remove(main_view_context::sender_main_view_key_v0(sender));
  }
  reload_senders_from_scan_results(pieces_.scan_results, false);
  // Looked up after the reload, since active_sender must point into the current vector. If the
  // address is not found, the selection stays as the reload left it.
  if (attachment_records::Sender* sender = find_sender_by_email(pieces_.senders, address)) pieces_.active_sender = sender;
  // Comes last because the history groups are filtered against the senders that were just
  // reloaded.
  load_and_render_history_v0();
}

}  // namespace zorva_pj_dashboard_prototype
