#pragma once
// The read-only page of the firm's client folders. This first form holds the page's interface
// and its callbacks; the listing and browsing of the folders come with the page's own work.

#include <QString>
#include <QWidget>

#include <functional>

namespace client_folders_page {

struct ClientFoldersPageCallbacks {
  std::function<QString()> get_cabinet_root{};
  std::function<void(const QString&)> open_file{};    // raises on failure; the page reports it
  std::function<void(const QString&)> open_folder{};  // raises on failure; the page reports it
  std::function<void()> open_settings{};
  std::function<bool(const QString&)> is_dangerous{};
  std::function<QString()> primary_btn_style{};
  std::function<QString()> secondary_btn_style{};
};

class ClientFoldersPage : public QWidget {
  Q_OBJECT

 public:
  ClientFoldersPage(QWidget* parent, ClientFoldersPageCallbacks callbacks);

  // Reloads the page's data on the next event-loop turn.
  virtual void on_page_shown();
  // Selects the client folder of a path relative to the root folder; false while nothing is
  // loaded, and for a path that names nothing listed.
  virtual bool navigate_to_relative_path(const QString& relative_path);

 protected:
  const ClientFoldersPageCallbacks& callbacks() const { return callbacks_; }

 private:
  ClientFoldersPageCallbacks callbacks_;
};

}  // namespace client_folders_page
