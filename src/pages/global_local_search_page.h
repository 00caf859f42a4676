#pragma once
// The local search page over the tracked pieces and the firm's folder names. This first form
// holds the page's interface, its callbacks and the search record; the catalogue, the search
// and the folder scan come with the page's own work.

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

#include <boost/json/object.hpp>

#include <functional>

namespace global_local_search_page {

struct SearchRecord {
  QString record_id;  // "pending:{fingerprint}" for a pending piece
};

struct GlobalLocalSearchPageCallbacks {
  std::function<boost::json::object()> load_pending_items{};
  std::function<boost::json::object()> load_ranged_items{};
  std::function<boost::json::object()> load_ignored_items{};
  std::function<QString()> get_cabinet_root{};
  std::function<QList<QPair<QString, QString>>()> list_account_scopes{};  // (scope, label)
  std::function<void(const SearchRecord&)> open_pending_result{};         // optional
  std::function<void(const QString&)> open_file{};    // raises on failure; the page reports it
  std::function<void(const QString&)> open_folder{};  // raises on failure; the page reports it
  std::function<bool(const QString&)> is_dangerous{};
  std::function<void(const QString&)> on_show_client_folders{};  // optional
  std::function<QString()> primary_btn_style{};
  std::function<QString()> secondary_btn_style{};
};

class GlobalLocalSearchPage : public QWidget {
  Q_OBJECT

 public:
  GlobalLocalSearchPage(GlobalLocalSearchPageCallbacks callbacks, QWidget* parent = nullptr);

  // Reloads the account filter and the catalogue, and starts the folder scan.
  virtual void on_page_shown();
  // Drops a late scan result and asks the scan thread to quit without waiting.
  virtual void cancel_scan();
  // Forgets the root folder the name index was built for.
  virtual void on_cabinet_root_changed();

 protected:
  const GlobalLocalSearchPageCallbacks& callbacks() const { return callbacks_; }

 private:
  GlobalLocalSearchPageCallbacks callbacks_;
};

}  // namespace global_local_search_page
