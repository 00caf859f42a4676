/*
 * Builds the widgets that the installation windows have in common and hands back plain structs of
 * pointers to them. The caller passes its layout or window, keeps the returned struct and later
 * shows, hides or rewrites the parts as the stage changes. Nothing here tracks a stage: the
 * functions only set the state a window has when it opens.
 */
#include "installers/widgets/installation_window_kit.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace installation_window_kit {

StageArea add_stage_area(QVBoxLayout* layout, const QStringList& consent_lines) {
  namespace base = toolbox_dialog_base;
  StageArea area;
  area.title = base::make_body_label(QStringLiteral("Analyse en cours…"), true);
  layout->addWidget(area.title);
  area.message = base::make_body_label({}, false, true);
  layout->addWidget(area.message);
  // The consent lines sit in a frame of their own, so that hiding the frame hides them all at
  // once.
  area.consent = new QFrame;
  area.consent->setFrameShape(QFrame::NoFrame);
  auto* consent_layout = new QVBoxLayout(area.consent);
  consent_layout->setContentsMargins(0, 0, 0, 0);
  for (const QString& line : consent_lines) consent_layout->addWidget(base::make_body_label(line, false, true));
  layout->addWidget(area.consent);
  area.busy = new QProgressBar;
  // Equal bounds of 0 put a QProgressBar in its moving busy state, with no percentage.
  area.busy->setRange(0, 0);
  area.busy->hide();
  layout->addWidget(area.busy);
  return area;
}

void prepare_window(toolbox_dialog_base::ToolDialogBase& window) {
  window.setWindowModality(Qt::WindowModal);
  window.status_label()->hide();
  window.details_toggle()->show();
}

void append_technical_details(toolbox_dialog_base::ToolDialogBase& window, const QString& lines) {
  // The label's present text is the base: with "a" there, the lines "b" pass on "a\nb" as the
  // whole new text.
  const QString details = window.details_label()->text();
  window.set_technical_details(details.isEmpty() ? lines : details + QLatin1Char('\n') + lines);
}

InstallationButtons add_installation_buttons(toolbox_dialog_base::ToolDialogBase& window, const ButtonTexts& texts) {
  InstallationButtons buttons;
  buttons.install = new QPushButton(texts.install);
  buttons.cancel = new QPushButton(texts.cancel);
  buttons.retry = new QPushButton(texts.retry);
  // Without a text the pointer stays null, so callers must test it before use; the loop below
  // skips it.
  if (!texts.recheck.isEmpty()) buttons.recheck = new QPushButton(texts.recheck);
  buttons.page = new QPushButton(texts.page);
  const std::pair<QPushButton*, int> orders[] = {
      {buttons.install, 10}, {buttons.cancel, 20}, {buttons.retry, 30}, {buttons.recheck, 40}, {buttons.page, 50}};
  for (const auto& [button, order] : orders) {
    if (!button) continue;
    if (button != buttons.install) button->hide();
    window.action_bar()->add_button(button, order);
  }
  return buttons;
}

}  // namespace installation_window_kit
