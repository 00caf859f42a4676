#pragma once
// Owns the history page's groups, period, filter, selected sender and cards; GUI thread only.

#include "dashboard/dashboard_window_collaborators.h"
#include "tracking/attachment_records.h"
#include "tracking/history_model.h"
#include "tracking/main_view_context.h"
#include "tracking/system_opener.h"

#include <boost/json/object.hpp>

#include <QString>
#include <QThreadPool>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace zorva_pj_dashboard_prototype {

class CounterCard;
class HistoryCard;
class SenderCardsGrid;

// The widgets the history page renders into: its own and the action panel's list.
struct HistoryViewWidgets {
  QLabel* header_label = nullptr;
  QComboBox* period_combo = nullptr;
  QLabel* scope_label = nullptr;
  QFrame* empty_state = nullptr;
  QLabel* empty_title = nullptr;
  QLabel* empty_subtitle = nullptr;
  SenderCardsGrid* grid = nullptr;
  // "ranged", "ignored" and "senders".
  std::map<QString, CounterCard*> counter_cards;
  QLabel* active_sender_label = nullptr;
  QLabel* list_info_label = nullptr;
  QWidget* attachment_list_container = nullptr;
  QVBoxLayout* attachments_layout = nullptr;
};

// What the history page reads from and hands back to the rest of the window.
struct HistoryHooks {
  std::function<bool()> displaying_real_data;
  std::function<const std::vector<attachment_records::Sender>&()> senders;
  std::function<const std::vector<attachment_records::ScannedAttachment>&()> scan_results;
  // The header's filter text.
  std::function<QString()> filter_text;
  std::function<bool()> page_shown;
  std::function<void()> clear_attachment_list;
  std::function<void(const QString& text)> add_attachment_list_message;
  // Runs the operation from the event loop after the delay.
  std::function<void(int delay_ms, const std::function<void()>& operation)> single_shot;
  std::function<void()> show_refused_save_warning;
  // A reactivated piece goes back among the pieces to file, its sender (by address) shown.
  std::function<void(const attachment_records::ScannedAttachment& reactivated, const boost::json::object& entry,
                     const QString& sender_address)>
      piece_reactivated;
  DashboardPrompts prompts{};
  system_opener::Opener opener;
  // The parent of the boxes.
  QWidget* dialog_parent = nullptr;
};

class HistoryController {
 public:
  HistoryController(HistoryViewWidgets widgets, HistoryHooks hooks);

  void load_and_render_history_v0();
  void rebuild_history_view_v0();
  void on_history_period_changed_v0(int index);
  std::optional<int> selected_history_period_days_v0() const;
  void apply_history_filter(const QString& text);
  void update_history_local_header_v0();
  void rebuild_history_cards();
  void on_history_group_selected(const history_model::HistorySenderGroup& group);
  void rebuild_history_detail_list();
  void open_history_ranged_file_v0(const history_model::HistoryItem& item);
  void open_history_folder_v0(const QString& folder);
  void on_history_reactivate_v0(const history_model::HistoryItem& item);

  const std::vector<history_model::HistorySenderGroup>& filtered_history_groups() const { return filtered_history_groups_; }
  const std::optional<history_model::HistorySenderGroup>& active_history_group() const { return active_history_group_; }
  const std::vector<HistoryCard*>& history_cards() const { return history_cards_; }

 private:
  HistoryViewWidgets widgets_;
  HistoryHooks hooks_;
  std::vector<history_model::HistorySenderGroup> history_groups_all_;
  std::vector<history_model::HistorySenderGroup> history_groups_;
  std::vector<history_model::HistorySenderGroup> filtered_history_groups_;
  std::vector<HistoryCard*> history_cards_;
  std::optional<history_model::HistorySenderGroup> active_history_group_;
  QString history_account_scope_;
  std::optional<int> history_period_days_ = 90;
  bool no_configured_account_ = false;
  // The groups before the active cards' pieces are hidden, kept while the documents are unchanged.
  history_model::HistoryGroupsCache groups_cache_;
  // Those groups without the pieces of the active cards, walked again only where they changed.
  main_view_context::HistoryActiveCardsFilter active_cards_filter_;
  // Works out the keys of the active cards beside each build of the groups.
  QThreadPool keys_thread_;
};

}  // namespace zorva_pj_dashboard_prototype
