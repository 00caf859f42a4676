// The read-only page of the firm's client folders.

#include "pages/client_folders_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace client_folders_page {

// Builds a fixed page from a bold 16-point title, one line of text and a stretch that keeps both
// at the top; the callbacks are moved into the page, and Qt's parent ownership deletes the layout
// and labels along with it.
ClientFoldersPage::ClientFoldersPage(QWidget* parent, ClientFoldersPageCallbacks callbacks)
    : QWidget(parent), callbacks_(std::move(callbacks)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(QStringLiteral("Dossiers clients"), this);
  QFont font = title->font();
  font.setPointSize(16);
  font.setBold(true);
  title->setFont(font);
  layout->addWidget(title);
  layout->addWidget(new QLabel(QStringLiteral("Les dossiers clients du dossier principal cabinet."), this));
  layout->addStretch(1);
}

void ClientFoldersPage::on_page_shown() {}

bool ClientFoldersPage::navigate_to_relative_path(const QString&) { return false; }

}  // namespace client_folders_page
