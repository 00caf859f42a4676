// The history page: the filed and ignored pieces of the active account read from the state
// files, by sender and period, the header's filter, the selected sender's rows in the action
// panel, and the row actions (open the filed file or its folder, reactivate an ignored piece).

#include "dashboard/history_controller.h"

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
#include <QMultiHash>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <cstdio>
#include <future>
#include <utility>

namespace zorva_pj_dashboard_prototype {
namespace {

using history_model::HistoryItem;
using history_model::HistorySenderGroup;

// Shown when the reactivation check has passed but the reactivation then gives back no piece
// without being a refused save.
const QString INSUFFICIENT = QStringLiteral("Réactivation impossible : informations de pièce jointe insuffisantes.");

QString scope_label_text(const QString& scope) {
  if (scope.isEmpty()) return QStringLiteral("Compte actif non identifié — historique non affiché.");
  const qsizetype bar = scope.indexOf(QLatin1Char('|'));
  if (bar > 0 && scope.indexOf(QLatin1Char('|'), bar + 1) < 0) {
    return QStringLiteral("Compte actif : %1 · %2").arg(scope.left(bar), scope.mid(bar + 1));
  }
  return QStringLiteral("Compte actif : ") + scope;
}

// Hands out a reference, so the item must outlive its use. A missing or non-object raw entry gives
// one static empty object, which lets callers read fields without a null test.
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

HistoryController::HistoryController(HistoryViewWidgets widgets, HistoryHooks hooks)
    : widgets_(std::move(widgets)), hooks_(std::move(hooks)) {
  // One thread kept for the controller's life: what it remembers of its own (the normalised
  // addresses) stays warm from one render to the next.
  keys_thread_.setMaxThreadCount(1);
  // A negative timeout keeps the idle thread from ending, and its thread-local memory with it.
  keys_thread_.setExpiryTimeout(-1);
}

// The full refresh: reads the accounts and the scope again, then rebuilds the groups. It runs
// after a reactivation too, so that the page follows what the state files hold.
void HistoryController::load_and_render_history_v0() {
  no_configured_account_ = !mail_accounts_registry::has_configured_accounts();
  if (no_configured_account_) {
    // The scope and the group lists are emptied before the filter runs: it draws from
    // history_groups_ and would otherwise keep showing the cards of the account that is gone.
    history_account_scope_.clear();
    history_groups_all_.clear();
    history_groups_.clear();
    filtered_history_groups_.clear();
    widgets_.scope_label->setText(QStringLiteral("Aucun compte mail actif"));
    apply_history_filter(hooks_.filter_text());
    return;
  }
  history_account_scope_ = history_model::history_active_account_scope_v0(hooks_.displaying_real_data());
  widgets_.scope_label->setText(scope_label_text(history_account_scope_));
  rebuild_history_view_v0();
}

// Narrows the groups in a fixed order: all groups of the scope from the cache, minus the pieces of
// the active cards, then the period, then the filter text. Each stage keeps its own result, so a
// new filter text restarts from history_groups_ without touching the state files.
void HistoryController::rebuild_history_view_v0() {
  if (!account_scopes::account_scope_is_reliable_v0(history_account_scope_)) {
    history_account_scope_ = history_model::history_active_account_scope_v0(hooks_.displaying_real_data());
  }
  // When the groups are built again, the keys of the active cards are worked out beside the
  // build on the controller's own thread, under the active scope seen here.
  std::packaged_task<QSet<QString>()> keys(
      [&senders = hooks_.senders(), scope = account_scopes::active_account_scope()] {
        // The task may run on the pool thread, so the scope captured on the GUI thread is put in
        // force around the computation. The senders are captured by reference: this method must
        // not return while the task is still using them.
        const account_scopes::ScopedAccountScopeOverride seen_here(scope);
        return main_view_context::active_card_treated_attachment_keys_v0(senders);
      });
  std::future<QSet<QString>> hidden = keys.get_future();
  bool beside = false;
  // Declared after the task and its future, so it runs before they are destroyed. If the build
  // throws once the thread has started, it waits, because the thread still uses the local task. On
  // the normal path get() has already made the future invalid and nothing is waited for; a task
  // that was not started must not be waited for either, as it would never finish.
  const auto keys_done = qScopeGuard([&] {
    if (beside && hidden.valid()) hidden.wait();
  });
  // One scope: the build parses the bytes the check of a changed file has read.
  const std::vector<HistorySenderGroup>* groups = nullptr;
  state_store::with_state([&](state_store::StateAccess&) {
    // Changed files are reloaded before the cache is asked whether it is outdated, so the answer
    // takes them into account.
    history_model::reload_changed_history_local_state();
    beside = groups_cache_.outdated(history_account_scope_);
    // Started before groups() so that the two computations overlap; after it, the thread would
    // only begin once the build was over.
    if (beside) keys_thread_.start([&keys] { keys(); });
    groups = &groups_cache_.groups(history_account_scope_);
  });
  // With a cache still current there is no build to run beside, so the keys are worked out here.
  // The task runs exactly once on either path; a second run would throw.
  if (!beside) keys();
  // get() waits for the thread if needed and rethrows here whatever the key computation threw.
  history_groups_all_ = active_cards_filter_.filter(*groups, hidden.get());
  const std::optional<int> days = selected_history_period_days_v0();
  // Kept for the header, which is also redrawn when only the filter text changes.
  history_period_days_ = days;
  history_groups_ = history_model::filter_history_groups_by_period_v0(history_groups_all_, days);
  // The count is taken after the period and before the filter text, like the header's totals.
  const QByteArray line = (QString::fromLatin1(console_tags::HISTORY_PERIOD) +
                           QStringLiteral(" historique période=%1 entrées=%2\n")
                               .arg(history_model::format_history_period_label_v0(days))
                               .arg(count_entries(history_groups_)))
                              .toUtf8();
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  std::fflush(stderr);
  apply_history_filter(hooks_.filter_text());
}

// The index is ignored because the rebuild reads the combo box itself. A change while the page is
// hidden is therefore not lost: the next rebuild picks it up.
void HistoryController::on_history_period_changed_v0(int) {
  if (hooks_.page_shown()) rebuild_history_view_v0();
}

// The position in the combo box is the position in the options list, so both must keep the same
// order. No selection (-1) or an index past the end falls back to the default period.
std::optional<int> HistoryController::selected_history_period_days_v0() const {
  const std::vector<history_model::HistoryPeriodOption>& options = HISTORY_PERIOD_OPTIONS_V0();
  const int index = widgets_.period_combo->currentIndex();
  if (index < 0 || index >= static_cast<int>(options.size())) return HISTORY_DEFAULT_PERIOD_DAYS;
  return options[static_cast<size_t>(index)].days;
}

// Draws the page from the groups already narrowed by period. The text is trimmed and lowercased,
// so "  Dupont " searches for "dupont", and blanks alone let every group through.
void HistoryController::apply_history_filter(const QString& text) {
  const QString query = text.trimmed().toLower();
  filtered_history_groups_.clear();
  for (const HistorySenderGroup& group : history_groups_) {
    if (query.isEmpty() || history_model::history_group_matches_query_v0(group, query)) {
      filtered_history_groups_.push_back(group);
    }
  }
  // The totals come from history_groups_, so typing in the filter does not change them.
  update_history_local_header_v0();

  const bool none_left = filtered_history_groups_.empty();
  widgets_.empty_state->setVisible(none_left);
  // The grid needs at least one group left, so it and the empty state are never visible together.
  widgets_.grid->setVisible(!history_groups_.empty() && !none_left);
  if (no_configured_account_) {
    widgets_.empty_title->setText(QStringLiteral("Aucun compte mail actif"));
    widgets_.empty_subtitle->setText(
        QStringLiteral("Sélectionnez ou ajoutez un compte pour afficher son historique local."));
  } else if (!history_groups_all_.empty() && history_groups_.empty()) {
    // Groups exist for the account but the period removed them all, for instance three senders in
    // total and none in the period.
    widgets_.empty_title->setText(QStringLiteral("Aucun historique pour cette période."));
    widgets_.empty_subtitle->setText(QStringLiteral("Essayez une période plus large ou choisissez Tout."));
  } else {
    widgets_.empty_title->setText(QStringLiteral("Aucun historique pour ce compte."));
    widgets_.empty_subtitle->setText(QStringLiteral("Les pièces rangées ou ignorées apparaîtront ici."));
  }

  // The selection is found again by address and replaced with the fresh group, since the old copy
  // may hold outdated items. A selected sender that is filtered out leaves nothing selected; the
  // first group is taken only when there was no selection before.
  std::optional<HistorySenderGroup> selected;
  if (!none_left) {
    if (active_history_group_) {
      const QString email = active_history_group_->email;
      for (const HistorySenderGroup& group : filtered_history_groups_) {
        if (group.email == email) selected = group;
      }
    } else {
      selected = filtered_history_groups_.front();
    }
  }
  // Set before the two rebuilds, which both read it: the cards for their highlight, the list for
  // its rows.
  active_history_group_ = selected;
  rebuild_history_cards();
  rebuild_history_detail_list();
}

void HistoryController::update_history_local_header_v0() {
  int ranged = 0;
  int ignored = 0;
  for (const HistorySenderGroup& group : history_groups_) {
    ranged += group.ranged_count;
    ignored += group.ignored_count;
  }
  const int senders = static_cast<int>(history_groups_.size());
  widgets_.counter_cards.at(QStringLiteral("ranged"))->set_value(QString::number(ranged));
  widgets_.counter_cards.at(QStringLiteral("ignored"))->set_value(QString::number(ignored));
  widgets_.counter_cards.at(QStringLiteral("senders"))->set_value(QString::number(senders));
  // The account label is inserted last, so a percent sign in it cannot be taken for a place still
  // to fill.
  widgets_.header_label->setText(
      QStringLiteral("Historique local — %1 : %2 rangée(s) · %3 ignorée(s) · %4 expéditeur(s) — compte %5")
          .arg(history_model::format_history_period_label_v0(history_period_days_))
          .arg(ranged)
          .arg(ignored)
          .arg(senders)
          .arg(history_model::format_history_account_label_v0(history_account_scope_)));
}

void HistoryController::rebuild_history_cards() {
  // A card that still shows its group as it stands is kept; the others are made again.
  QMultiHash<QString, HistoryCard*> earlier;
  // A multi-hash, so two cards with the same address are both kept track of.
  for (HistoryCard* card : history_cards_) earlier.insert(card->group().email, card);
  history_cards_.clear();
  // The card disappears at once but is deleted from the event loop, so one whose event is still
  // being handled is not destroyed under it.
  const auto retire = [](HistoryCard* card) {
    card->hide();
    card->deleteLater();
  };
  const QString selected = active_history_group_ ? active_history_group_->email : QString();
  // The selection runs later on a copy of the group, because the card that sent it may have been
  // retired by then.
  const auto on_select = [this](const HistorySenderGroup& group) {
    hooks_.single_shot(0, [this, group] { on_history_group_selected(group); });
  };
  for (const HistorySenderGroup& group : filtered_history_groups_) {
    // take() removes the card it returns, so a card is reused at most once and what stays in the
    // hash is no longer needed. An unknown address gives null.
    HistoryCard* card = earlier.take(group.email);
    if (card != nullptr && !history_model::same_history_group(card->group(), group)) {
      retire(card);
      card = nullptr;
    }
    if (card == nullptr) card = new HistoryCard(group, on_select, widgets_.grid);
    // Without a selection the address compared is empty, and has_value() keeps a group with no
    // address from being shown as selected.
    const bool is_selected = active_history_group_.has_value() && group.email == selected;
    if (card->is_selected() != is_selected) card->set_selected(is_selected);
    history_cards_.push_back(card);
  }
  for (HistoryCard* card : std::as_const(earlier)) retire(card);
  widgets_.grid->set_cards(history_cards_);
}

// Only the highlight and the rows change; the cards and the filtered groups stay as they are.
void HistoryController::on_history_group_selected(const HistorySenderGroup& group) {
  active_history_group_ = group;
  for (HistoryCard* card : history_cards_) card->set_selected(card->group().email == group.email);
  rebuild_history_detail_list();
}

// Clears the list before filling it, or each call would add its rows below the earlier ones.
void HistoryController::rebuild_history_detail_list() {
  hooks_.clear_attachment_list();
  if (!active_history_group_) {
    hooks_.add_attachment_list_message(QStringLiteral("Sélectionnez une entrée historique."));
    widgets_.active_sender_label->setText(QStringLiteral("Expéditeur : —"));
    widgets_.active_sender_label->setToolTip(QString());
    widgets_.list_info_label->setText(QStringLiteral("0 pièce(s)"));
    widgets_.attachments_layout->addStretch(1);
    return;
  }
  const HistorySenderGroup& group = *active_history_group_;
  attachment_records::Sender identity_of;
  identity_of.name = group.display_name;
  identity_of.email = group.email;
  const attachment_records::DisplayIdentity identity =
      attachment_records::get_sender_display_identity_v0(identity_of, {}, history_account_scope_);
  widgets_.active_sender_label->setText(
      QStringLiteral("Expéditeur : %1\nEmail : %2").arg(identity.name, identity.email));
  widgets_.active_sender_label->setToolTip(identity.name + QLatin1Char('\n') + identity.email);
  widgets_.list_info_label->setText(QStringLiteral("%1 pièce(s) — %2 rangée(s), %3 ignorée(s)")
                                       .arg(group.items.size())
                                       .arg(group.ranged_count)
                                       .arg(group.ignored_count));
  // Run from the event loop on a copy: a box of the action may see a re-render delete the row.
  const auto later = [this](std::function<void()> action) { hooks_.single_shot(0, std::move(action)); };
  for (const HistoryItem& item : group.items) {
    HistoryItemRowOptions options{
        .on_open_folder = [this, later](const QString& folder) { later([this, folder] { open_history_folder_v0(folder); }); },
        .on_open_file = [this, later](const HistoryItem& entry) { later([this, entry] { open_history_ranged_file_v0(entry); }); },
        .on_reactivate = [this, later](const HistoryItem& entry) { later([this, entry] { on_history_reactivate_v0(entry); }); },
        .button_style = secondary_btn_style()};
    // Only ignored pieces are checked, and the reason for a refusal becomes the button's tooltip.
    // The answer holds for the scan results of this moment, so the action checks again when it
    // runs.
    if (item.status == history_model::HISTORY_STATUS_IGNORED) {
      const ignored_reactivation::ReactivationCheck check = ignored_reactivation::can_reactivate_ignored_history_entry_v0(
          entry_of(item), history_account_scope_, hooks_.scan_results());
      options.reactivate_enabled = check.allowed;
      options.reactivate_tooltip = check.reason;
    }
    widgets_.attachments_layout->addWidget(new HistoryItemRow(item, options, widgets_.attachment_list_container));
  }
  widgets_.attachments_layout->addStretch(1);
}

// Tries the file, then its folder, then gives up with a warning. A file that is found but fails to
// open is reported without falling back to the folder.
void HistoryController::open_history_ranged_file_v0(const HistoryItem& item) {
  const QString file = history_model::ranged_file_path_from_history_item_v0(item);
  const std::optional<QString> folder = ranged_state::ranged_destination_folder_from_entry(entry_of(item));
  if (!file.isEmpty()) {
    try {
      ranged_state::open_file_default(file, hooks_.opener);
    } catch (const std::exception& error) {
      hooks_.prompts.warning(hooks_.dialog_parent, QStringLiteral("Ouverture impossible"),
                                     QStringLiteral("Impossible d'ouvrir la pièce :\n") + QString::fromUtf8(error.what()));
    }
    return;
  }
  if (folder) {
    hooks_.prompts.information(
        hooks_.dialog_parent, QStringLiteral("Fichier introuvable"),
        QStringLiteral("Fichier introuvable à l'emplacement enregistré. Le dossier va être ouvert."));
    open_history_folder_v0(*folder);
    return;
  }
  hooks_.prompts.warning(hooks_.dialog_parent, QStringLiteral("Fichier introuvable"),
                                 QStringLiteral("Fichier introuvable à l'emplacement enregistré."));
}

void HistoryController::open_history_folder_v0(const QString& folder) {
  // The row actions run from the event loop, where Qt does not support an exception passing
  // through, so a failure ends in a box here.
  try {
    ranged_state::open_folder_default(folder, hooks_.opener);
  } catch (const std::exception& error) {
    hooks_.prompts.warning(
        hooks_.dialog_parent, QStringLiteral("Ouverture impossible"),
        QStringLiteral("Impossible d'ouvrir le dossier de destination :\n") + QString::fromUtf8(error.what()));
  }
}

void HistoryController::on_history_reactivate_v0(const HistoryItem& item) {
  if (item.status != history_model::HISTORY_STATUS_IGNORED) return;
  // The entry belongs to the item and the scope is a reference to the member that the reload
  // assigns again, so both are used before load_and_render_history_v0 is called.
  const boost::json::object& entry = entry_of(item);
  const QString& scope = history_account_scope_;
  const ignored_reactivation::ReactivationCheck check =
      ignored_reactivation::can_reactivate_ignored_history_entry_v0(entry, scope, hooks_.scan_results());
  if (!check.allowed) {
    hooks_.prompts.warning(hooks_.dialog_parent, QStringLiteral("Réactivation impossible"), check.reason);
    return;
  }
  const ignored_reactivation::ReactivationResult result =
      ignored_reactivation::reactivate_ignored_history_entry_v0(item.item_id, entry, scope, hooks_.scan_results());
  // The save was refused: the user is warned and the page is read again to show the stored state.
  if (result.refused) {
    hooks_.show_refused_save_warning();
    load_and_render_history_v0();
    return;
  }
  if (!result.reactivated) {
    hooks_.prompts.warning(hooks_.dialog_parent, QStringLiteral("Réactivation impossible"), INSUFFICIENT);
    return;
  }
  const attachment_records::ScannedAttachment& reactivated = *result.reactivated;
  // The address of the scanned mail comes first; when it is blank, the sender recorded in the
  // history item is used.
  QString address = reactivated.mail.from_email.trimmed();
  if (address.isEmpty()) address = item.sender.trimmed();
  // The piece is handed back before the reload, because the rebuild works out which entries to
  // hide from the window's current senders.
  hooks_.piece_reactivated(reactivated, entry, address);
  load_and_render_history_v0();
}

}  // namespace zorva_pj_dashboard_prototype
