#pragma once
// Owns the pieces page's render: sender cards, empty state, attachment rows, counters and selection; GUI thread only.

#include "dashboard/dashboard_window_collaborators.h"
#include "dashboard/pieces_model.h"
#include "dashboard/widgets/attachment_row.h"
#include "mail/accounts/mail_accounts_registry.h"

#include <QString>

#include <functional>
#include <map>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace zorva_pj_dashboard_prototype {

class CounterCard;
class SenderCard;
class SenderCardsGrid;

// The widgets of the centre and of the action panel the pieces page draws into.
struct PiecesPageWidgets {
  SenderCardsGrid* sender_grid = nullptr;
  QLabel* senders_section_label = nullptr;
  std::map<QString, CounterCard*> counter_cards;
  QFrame* empty_state = nullptr;
  QLabel* empty_state_title = nullptr;
  QLabel* empty_state_subtitle = nullptr;
  QLabel* empty_state_privacy = nullptr;
  QPushButton* empty_state_add_btn = nullptr;
  QLabel* active_sender_label = nullptr;
  QLabel* list_info_label = nullptr;
  QLabel* selection_summary_label = nullptr;
  QLabel* available_label = nullptr;
  QWidget* attachment_list_container = nullptr;
  QVBoxLayout* attachments_layout = nullptr;
};

// What the page asks of the window: the filter and the page shown, the history, the panel, the
// rows' actions and the guard.
struct PiecesPageHooks {
  std::function<QString()> filter_text;
  // The navigation key of the page shown.
  std::function<QString()> nav_view;
  std::function<void()> load_and_render_history;
  std::function<void()> show_action_panel;
  std::function<QString()> tracking_start_date;
  std::function<void(const attachment_records::Attachment& attachment)> on_attachment_double_click;
  std::function<AttachmentRowActions()> attachment_row_actions;
  std::function<void(int delay_ms, const std::function<void()>& operation)> single_shot;
  std::function<void(const std::function<void()>& operation)> run_guarded;
  DashboardPrompts prompts{};
  QWidget* dialog_parent = nullptr;
};

// Each operation that asks the registry has a form reading it and a form answering from the
// accounts of a read its caller already made.
class PiecesPageController {
 public:
  PiecesPageController(PiecesModel& model, PiecesPageWidgets widgets, PiecesPageHooks hooks);

  bool can_run_mail_refresh_v0() const;
  bool can_run_mail_refresh_v0(const mail_accounts_registry::RegistryAccounts& registry) const;
  // Re-derives the displayed statuses, then renders the page shown.
  void refresh_all();
  void refresh_all(const mail_accounts_registry::RegistryAccounts& registry);
  // A refresh's pieces shown as the active account's.
  void show_refreshed_scan_results(const std::vector<attachment_records::ScannedAttachment>& scan_results);
  void copy_to_clipboard(const QString& text);
  // The outcomes applied by piece key; then the page is pruned and re-rendered.
  void apply_piece_status_outcomes(const std::vector<PieceStatusOutcome>& outcomes);
  void prune_senders_for_main_view_v0();
  // The filtered senders for the text, then the full render chain.
  void apply_filter(const QString& text);
  void on_sender_selected(const attachment_records::Sender& sender);
  void sync_actions_panel_with_sender_grid_v0();

  void rebuild_sender_cards();
  void rebuild_sender_cards(const mail_accounts_registry::RegistryAccounts& registry);
  void update_empty_state_message();
  void update_empty_state_message(const mail_accounts_registry::RegistryAccounts& registry);
  void rebuild_attachment_list();
  void update_counters();
  void update_counters(const mail_accounts_registry::RegistryAccounts& registry);
  void update_sender_card_selection_badges();
  QLabel* add_attachment_list_message(const QString& text);
  // Empties the action panel's list; its widgets are deleted later.
  void clear_attachment_list();

  void on_attachment_toggled();
  bool require_active_sender();
  void select_all();
  void deselect_all();

  const std::vector<SenderCard*>& sender_cards() const { return sender_cards_; }

 private:
  PiecesModel& model_;
  PiecesPageWidgets widgets_;
  PiecesPageHooks hooks_;
  std::vector<SenderCard*> sender_cards_;
};

}  // namespace zorva_pj_dashboard_prototype
