// The document toolbox page.

#include "toolbox/widgets/toolbox_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace toolbox_page {

ToolboxPage::ToolboxPage(QWidget* parent, ToolboxPageOptions options) : QWidget(parent), options_(std::move(options)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(QStringLiteral("Boîte à outils"), this);
  QFont font = title->font();
  font.setPointSize(16);
  font.setBold(true);
  title->setFont(font);
  layout->addWidget(title);
  layout->addWidget(new QLabel(QStringLiteral("Les outils de documents : fusion, découpe, conversion, OCR."), this));
  layout->addStretch(1);
}

void ToolboxPage::shutdown() {}

}  // namespace toolbox_page
