#pragma once
// The document toolbox page. This first form holds the page's interface; its tools and the
// probe of the outside programs come with the toolbox's own work.

#include <QString>
#include <QWidget>

#include <functional>

namespace toolbox_page {

struct ToolboxPageOptions {
  std::function<QString()> primary_btn_style{};
  std::function<QString()> secondary_btn_style{};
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
