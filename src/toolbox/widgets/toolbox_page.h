#pragma once
// The "Boîte à outils" page of the main window: the five document tools as cards in a grid that
// follows the page's width, each telling whether the outside components it needs were found (the
// page probes them again each time it is shown, on the shared detection manager's thread), the
// tools' windows opened from the cards, and a PDF produced by one tool handed on to the
// compression window. The page does no document work itself.

#include "documents/libreoffice_setup/zorva_libreoffice_setup.h"
#include "toolbox/detection/toolbox_dependency_manager.h"
#include "toolbox/widgets/toolbox_create_pdf_dialog.h"
#include "toolbox/widgets/toolbox_tool_window_kit.h"

#include <QDialog>
#include <QFrame>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;

namespace toolbox_dependency_manager {
class ToolboxDependencyManager;
}

namespace toolbox_page {

using toolbox_dependency_manager::DependencyInfo;
using DependencyMap = QMap<QString, DependencyInfo>;

inline constexpr int CARD_MIN_WIDTH = 220;
inline constexpr int CARD_MIN_HEIGHT = 200;
inline constexpr int GRID_SPACING = 12;
inline constexpr int TWO_COLUMN_MIN_WIDTH = 600;

struct ToolDefinition {
  QString tool_id;
  QString title;
  QString description;
  QString formats;
  QString category;
  QStringList dependency_ids;
  QString dialog_key;
};

// The five tools in the order of the cards.
const std::vector<ToolDefinition>& TOOL_DEFINITIONS();
int toolbox_definitions_count();

// "component_required", "unavailable" and "preparing" show their message in a badge.
bool should_show_status_badge(const QString& status_key);
// (status key, message) of one tool from the manager's records.
std::pair<QString, QString> compute_tool_status(const ToolDefinition& tool, const DependencyMap& components, bool checking);
int columns_for_width(int width, int minimum_card_width = CARD_MIN_WIDTH);

class ToolCard : public QFrame {
  Q_OBJECT

 public:
  ToolCard(const ToolDefinition& tool, const std::function<QString()>& primary_btn_style, QWidget* parent = nullptr);

  const ToolDefinition& tool() const { return tool_; }
  void update_status(const QString& status_key, const QString& message);
  void set_open_button_style(const QString& style_sheet);
  QLabel* badge() const { return badge_; }
  QPushButton* open_button() const { return open_button_; }
  // The height the card needs at that width, at least CARD_MIN_HEIGHT.
  int natural_height_for_width(int width) const;

 Q_SIGNALS:
  void open_requested(const QString& tool_id);

 private:
  ToolDefinition tool_;
  QLabel* badge_ = nullptr;
  QPushButton* open_button_ = nullptr;
};

// The cards in as many columns as the width allows, every row as tall as its tallest card.
class ToolCardsGrid : public QWidget {
  Q_OBJECT

 public:
  explicit ToolCardsGrid(QWidget* parent = nullptr);
  void set_cards(const QList<ToolCard*>& cards);
  // Coalesced: one relayout per turn of the event loop.
  void schedule_relayout();
  int column_count() const { return columns_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();
  void harmonize_row_heights();

  QGridLayout* grid_ = nullptr;
  QList<ToolCard*> cards_;
  int columns_ = 0;
  bool pending_ = false;
  bool relayouting_ = false;
};

// A tool window the page opened, with what the page asks of a compression window.
struct OpenedToolWindow {
  QPointer<QDialog> window;
  std::function<toolbox_dialog_base::ToolJobState()> dialog_state{};
  std::function<bool(const QString& path)> set_initial_pdf{};
};

// What a tool window is built with.
struct ToolWindowRequest {
  QString tool_id;
  toolbox_tool_window_kit::ToolWindowArgs args;  // every record for all but compression
  std::optional<DependencyInfo> ghostscript;       // compression only
  QString initial_pdf;                             // compression only
  // To connect to the window's request_compress_pdf (all but compression).
  std::function<void(const QString& path, QWidget* source)> request_compress_pdf;
};

using ToolWindowFactory = std::function<OpenedToolWindow(const ToolWindowRequest& request)>;

struct ToolboxPageCollaborators {
  // The installers' windows, handed to the create-PDF and compression windows; none until built.
  toolbox_create_pdf_dialog::LibreOfficeInstallation libreoffice_installation{};
  toolbox_tool_window_kit::InstallationWindowOpener install_ghostscript{};
  // The five real windows unless replaced.
  ToolWindowFactory window_factory{};
  toolbox_tool_window_kit::ToolWindowCollaborators window_collaborators{};
  toolbox_tool_window_kit::MessageBox information = toolbox_tool_window_kit::show_information_box;
  toolbox_tool_window_kit::MessageBox warning = toolbox_tool_window_kit::show_warning_box;
};

struct ToolboxPageOptions {
  std::function<QString()> primary_btn_style{};
  std::function<QString()> secondary_btn_style{};
  // The shared detection manager; none: the page makes its own.
  toolbox_dependency_manager::ToolboxDependencyManager* manager = nullptr;
  ToolboxPageCollaborators collaborators{};
};

// The real tool windows, built as the page's request says.
OpenedToolWindow open_real_tool_window(const ToolWindowRequest& request, const ToolboxPageCollaborators& collaborators);

class ToolboxPage : public QWidget {
  Q_OBJECT

 public:
  ToolboxPage(QWidget* parent, ToolboxPageOptions options = {});

  // Every card "checking", then a probe on the manager's thread.
  void refresh_dependencies();
  // Stops a running probe (waiting up to 8000 ms) and closes the open tool windows.
  virtual void shutdown();

  toolbox_dependency_manager::ToolboxDependencyManager* manager() const { return manager_; }
  ToolCard* card(const QString& tool_id) const { return cards_.value(tool_id); }
  ToolCardsGrid* grid() const { return grid_; }
  QList<QDialog*> open_windows() const;

 protected:
  const ToolboxPageOptions& options() const { return options_; }
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void update_cards();
  void open_tool_dialog(const QString& tool_id);
  void on_request_compress_pdf(const QString& path, QWidget* source);
  void open_compression_window(const QString& path);
  void keep(OpenedToolWindow opened);
  DependencyMap cached_components() const;
  ToolWindowRequest request_for(const QString& tool_id) const;

  ToolboxPageOptions options_;
  toolbox_dependency_manager::ToolboxDependencyManager* manager_ = nullptr;
  QMap<QString, ToolCard*> cards_;
  ToolCardsGrid* grid_ = nullptr;
  QList<OpenedToolWindow> open_windows_;
};

}  // namespace toolbox_page
