#pragma once
// The read-only page of the firm's client folders: the client list with its filter at the left,
// the browsed folder of the selected client at the right, reloaded each time it is shown.

#include "pages/widgets/page_prompter.h"
#include "pages/rules/client_folders_rules.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace client_folders_page {

struct ClientFoldersPageCallbacks {
  std::function<QString()> get_cabinet_root{};
  std::function<void(const QString&)> open_file{};    // raises on failure; the page reports it
  std::function<void(const QString&)> open_folder{};  // raises on failure; the page reports it
  std::function<void()> open_settings{};
  std::function<bool(const QString&)> is_dangerous{};  // missing or failing: every file counts as dangerous
  std::function<QString()> primary_btn_style{};
  std::function<QString()> secondary_btn_style{};
};

class ClientFoldersPage : public QWidget {
  Q_OBJECT

 public:
  ClientFoldersPage(QWidget* parent, ClientFoldersPageCallbacks callbacks,
                    page_prompter::Prompter prompter = page_prompter::message_box_prompter());

  // Reloads the page on the next event-loop turn; the window calls it after showing the page.
  virtual void on_page_shown();
  // A new generation and its reload on the next event-loop turn: a burst of calls costs one.
  void refresh();
  // Shows a folder given relative to the root (first component: the client); false, changing
  // nothing, for a path outside the root, missing, or whose client is not listed.
  virtual bool navigate_to_relative_path(const QString& relative_path);

 protected:
  void showEvent(QShowEvent* event) override;
  const ClientFoldersPageCallbacks& callbacks() const { return callbacks_; }

 private:
  void build_widgets();
  void apply_styles();
  void reload(int generation);
  void run_reload();
  void show_empty_state(const QString& message, bool with_settings_button);
  void rebuild_client_list();
  void on_filter_changed();
  bool restore_selection(const QString& client_name, const std::optional<QString>& browse_path);
  void on_current_client_changed(int row);
  void show_entries();
  bool can_go_up() const;
  void go_up();
  void on_entry_double_clicked(int row);
  void open_file_path(const QString& path);
  void open_root_folder();
  void open_in_file_manager();
  void open_settings_clicked();
  std::optional<QString> client_folder() const;
  int row_of_client(const QString& name) const;
  // Calls an opener of the window; a failure is traced by its type and reported with
  // `failure_text` under "Ouverture impossible".
  void call_opener(const std::function<void(const QString&)>& opener, const QString& path, const QString& done_trace,
                   const QString& failure_trace, const QString& failure_text);
  void inform(const QString& title, const QString& text);
  void warn(const QString& title, const QString& text);

  ClientFoldersPageCallbacks callbacks_;
  page_prompter::Prompter prompter_;
  int generation_ = 0;
  bool reloaded_ = false;
  std::optional<QString> root_;
  QList<ClientFolderEntry> clients_;
  QString selected_client_name_;
  std::optional<QString> browse_path_;

  QLineEdit* filter_ = nullptr;
  QPushButton* refresh_button_ = nullptr;
  QPushButton* open_root_button_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QWidget* empty_state_ = nullptr;
  QLabel* empty_message_ = nullptr;
  QPushButton* settings_button_ = nullptr;
  QWidget* content_ = nullptr;
  QLabel* count_label_ = nullptr;
  QListWidget* client_list_ = nullptr;
  QLabel* location_label_ = nullptr;
  QPushButton* up_button_ = nullptr;
  QPushButton* finder_button_ = nullptr;
  QTableWidget* table_ = nullptr;
};

}  // namespace client_folders_page
