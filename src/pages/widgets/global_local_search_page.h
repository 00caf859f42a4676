#pragma once
// The local search page over the tracked pieces and the firm's folder names: a search field, four
// filters and the results of the in-memory index. The state part of the index is rebuilt at a
// showing when a state document, the root or the accounts changed since it was last built; the
// folder names come from a walk on a worker thread, repeated only when the root changed or the
// user asks for it.

#include "foundation/zorva_qt_managed_task.h"
#include "pages/widgets/page_prompter.h"
#include "pages/search/local_search_index.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <boost/json/object.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace global_local_search_page {

inline constexpr int SEARCH_DEBOUNCE_MS = 300;

inline const QString MSG_NO_OPENABLE_PATH =
    QStringLiteral("Ce résultat est référencé dans Zorva, mais aucun fichier local ouvrable n'est disponible.");
inline const QString MSG_FILE_NOT_FOUND = QStringLiteral("Le fichier local est introuvable.");
inline const QString MSG_FOLDER_NOT_FOUND = QStringLiteral("Le dossier local est introuvable.");
inline const QString MSG_DANGEROUS_FILE = QStringLiteral("Ce type de fichier est bloqué pour des raisons de sécurité.");
inline const QString MSG_OUTSIDE_ROOT = QStringLiteral("Ce chemin est hors du dossier principal autorisé.");

struct GlobalLocalSearchPageCallbacks {
  // Each returns a copy of one state file's items map (taken inside the state store's lock).
  std::function<boost::json::object()> load_pending_items{};
  std::function<boost::json::object()> load_ranged_items{};
  std::function<boost::json::object()> load_ignored_items{};
  // Values that move whenever one of the three state documents changes (optional: without it the
  // state part is rebuilt at every showing).
  std::function<QList<quint64>()> state_change_counts{};
  std::function<QString()> get_cabinet_root{};
  std::function<QList<QPair<QString, QString>>()> list_account_scopes{};  // (scope, label)
  std::function<void(const SearchRecord&)> open_pending_result{};         // optional
  std::function<void(const QString&)> open_file{};    // raises on failure; the page reports it
  std::function<void(const QString&)> open_folder{};  // raises on failure; the page reports it
  std::function<bool(const QString&)> is_dangerous{};  // missing or failing: every file counts as dangerous
  std::function<void(const QString&)> on_show_client_folders{};  // optional
  std::function<QString()> primary_btn_style{};
  std::function<QString()> secondary_btn_style{};
};

// Walks the root's names on its thread and hands the records over whole. A set stop flag ends
// the walk between two folder listings.
class CabinetScanWorker : public QObject {
  Q_OBJECT

 public:
  CabinetScanWorker(QString root_setting, int generation, std::shared_ptr<const std::atomic<bool>> stop);

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void finished(const QList<global_local_search_page::SearchRecord>& records, bool incomplete, int generation);

 private:
  QString root_setting_;
  int generation_;
  std::shared_ptr<const std::atomic<bool>> stop_;
};

class GlobalLocalSearchPage : public QWidget {
  Q_OBJECT

 public:
  GlobalLocalSearchPage(GlobalLocalSearchPageCallbacks callbacks, QWidget* parent = nullptr,
                        page_prompter::Prompter prompter = page_prompter::message_box_prompter());
  // Every walk still running is asked to stop and handed to the thread keeper.
  ~GlobalLocalSearchPage() override;

  // Reloads the account filter, builds the state part again when it is not current, searches,
  // and walks the root when needed.
  virtual void on_page_shown();
  // Makes the running walk's result void and asks its thread to quit, without waiting.
  virtual void cancel_scan();
  // Forgets the root the names were indexed for; the next showing walks the new root.
  virtual void on_cabinet_root_changed();
  // "Actualiser l'index local": the state part rebuilt and a new walk started.
  void refresh_index();

 protected:
  const GlobalLocalSearchPageCallbacks& callbacks() const { return callbacks_; }

 private:
  // What the state part was last built from, for a showing to tell that it is still current.
  struct StateBasis {
    QList<quint64> change_counts;
    QString root;
    QList<QPair<QString, QString>> accounts;
    bool operator==(const StateBasis&) const = default;
  };

  struct HeldWalk {
    std::unique_ptr<zorva_qt_managed_task::ManagedTaskSlots> slots;
    std::shared_ptr<std::atomic<bool>> stop;
  };

  void build_widgets();
  QComboBox* add_filter(const QString& label, const QList<QPair<QString, QVariant>>& items);
  // Returns the accounts listed.
  QList<QPair<QString, QString>> reload_account_filter();
  QString root_text() const;
  QList<SearchRecord> state_records();
  std::optional<StateBasis> current_state_basis(const QList<QPair<QString, QString>>& accounts) const;
  void rebuild_state_part();
  void start_walk(const QString& root_text);
  void on_walk_finished(const QList<SearchRecord>& records, bool incomplete, int generation);
  void run_search();
  void clear_search();
  void show_results(const SearchResult& result);
  std::optional<SearchRecord> selected_record() const;
  void update_buttons();
  bool can_open(const SearchRecord& record) const;
  std::optional<QString> record_folder(const SearchRecord& record) const;
  bool is_allowed(const QString& resolved_path, const SearchRecord& record) const;
  void open_record(const SearchRecord& record);
  void open_record_file(const SearchRecord& record);
  void open_record_folder(const SearchRecord& record);
  void open_folder_path(const QString& folder, const SearchRecord& record);
  // Runs an opener of the window; a failure is shown under "Ouverture impossible" with its message.
  void run_opener(const std::function<void()>& call);
  void inform(const QString& title, const QString& text);
  void warn(const QString& title, const QString& text);

  GlobalLocalSearchPageCallbacks callbacks_;
  page_prompter::Prompter prompter_;
  QList<SearchRecord> catalogue_;
  SearchTextIndex catalogue_texts_;  // rebuilt with the catalogue
  QList<SearchRecord> cabinet_records_;
  std::optional<StateBasis> state_basis_;  // none: the state part must be built again
  QString indexed_root_;
  int generation_ = 0;
  bool walk_pending_ = false;  // the last walk started has not reported yet
  std::map<int, HeldWalk> walks_;
  bool incomplete_ = false;
  QList<SearchRecord> displayed_;
  QTimer debounce_;

  QLineEdit* search_field_ = nullptr;
  QComboBox* status_combo_ = nullptr;
  QComboBox* account_combo_ = nullptr;
  QComboBox* period_combo_ = nullptr;
  QComboBox* type_combo_ = nullptr;
  QPushButton* clear_button_ = nullptr;
  QPushButton* refresh_button_ = nullptr;
  QLabel* results_label_ = nullptr;
  QLabel* index_label_ = nullptr;
  QLabel* empty_label_ = nullptr;
  QPushButton* open_button_ = nullptr;
  QPushButton* open_folder_button_ = nullptr;
  QTableWidget* table_ = nullptr;
};

}  // namespace global_local_search_page
