#pragma once
// The document toolbox page. This first form holds the page's interface; its tools and the
// probe of the outside programs come with the toolbox's own work.

#include "toolbox/widgets/toolbox_create_pdf_dialog.h"
#include "toolbox/widgets/toolbox_tool_window_kit.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace toolbox_page {

// The installers' windows the tool windows open; an empty one: that tool offers no installation.
struct ToolboxInstallations {
  toolbox_create_pdf_dialog::LibreOfficeInstallation libreoffice{};
  toolbox_tool_window_kit::InstallationWindowOpener ghostscript{};
};

struct ToolboxPageOptions {
  std::function<QString()> primary_btn_style{};
  std::function<QString()> secondary_btn_style{};
  ToolboxInstallations installations{};
};

class ToolboxPage : public QWidget {
  Q_OBJECT

 public:
  ToolboxPage(QWidget* parent, ToolboxPageOptions options = {});

  // Stops a running probe (waiting up to 8000 ms) and closes the open tool windows.
  virtual void shutdown();

 protected:
  const ToolboxPageOptions& options() const { return options_; }

 private:
  ToolboxPageOptions options_;
};

}  // namespace toolbox_page
