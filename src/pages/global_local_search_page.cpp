// The local search page over the tracked pieces and the firm's folder names.

#include "pages/global_local_search_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace global_local_search_page {

// Builds a fixed search page from a bold 16-point title, one descriptive line and a stretch that
// takes the spare height below them; the callbacks are moved in for derived classes to reach, and
// the labels are deleted with the page as its Qt children.
GlobalLocalSearchPage::GlobalLocalSearchPage(GlobalLocalSearchPageCallbacks callbacks, QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(QStringLiteral("Recherche"), this);
  QFont font = title->font();
  font.setPointSize(16);
  font.setBold(true);
  title->setFont(font);
  layout->addWidget(title);
  layout->addWidget(new QLabel(QStringLiteral("Recherche locale dans les pièces suivies et les dossiers clients."), this));
  layout->addStretch(1);
}

void GlobalLocalSearchPage::on_page_shown() {}

void GlobalLocalSearchPage::cancel_scan() {}

void GlobalLocalSearchPage::on_cabinet_root_changed() {}

}  // namespace global_local_search_page
