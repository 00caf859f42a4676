#include "installers/widgets/installation_window_kit.h"

#include "toolbox/frame/toolbox_dialog_base.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace installation_window_kit {

StageArea add_stage_area(QVBoxLayout* layout, const QStringList& consent_lines) {
  namespace base = toolbox_dialog_base;
  StageArea area;
  area.title = base::make_body_label(QStringLiteral("Analyse en cours…"), true);
  layout->addWidget(area.title);
  area.message = base::make_body_label({}, false, true);
  layout->addWidget(area.message);
  area.consent = new QFrame;
  area.consent->setFrameShape(QFrame::NoFrame);
  auto* consent_layout = new QVBoxLayout(area.consent);
  consent_layout->setContentsMargins(0, 0, 0, 0);
  for (const QString& line : consent_lines) consent_layout->addWidget(base::make_body_label(line, false, true));
  layout->addWidget(area.consent);
  area.busy = new QProgressBar;
  area.busy->setRange(0, 0);
  area.busy->hide();
  layout->addWidget(area.busy);
  return area;
}

QString with_lines(const QString& details, const QString& lines) {
  return details.isEmpty() ? lines : details + QLatin1Char('\n') + lines;
}

}  // namespace installation_window_kit
