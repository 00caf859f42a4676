#pragma once
// The "Compresser PDF" window: one PDF chosen, dropped or handed over by another tool, one of
// the three compression levels, a destination proposed beside the source, and the compression
// run on the window's job thread through the compression service; then the sizes and the gain,
// or why nothing was kept. Without a usable Ghostscript the form stays disabled under a panel
// that checks again and, when an installation window is given, opens it.

#include "toolbox/frame/toolbox_dialog_base.h"
#include "toolbox/frame/toolbox_dialog_base_job_thread.h"
#include "toolbox/toolbox_pdf_compression_service.h"
#include "toolbox/widgets/toolbox_tool_window_kit.h"

#include <QObject>

#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QRadioButton;

namespace toolbox_pdf_compression_dialog {

using toolbox_pdf_compression_service::CancelToken;
using toolbox_pdf_compression_service::DependencyInfo;
using toolbox_pdf_compression_service::PdfCompressionResult;

// One compression, run on the window's job thread with a service of its own.
class PdfCompressionWorker : public QObject {
  Q_OBJECT

 public:
  PdfCompressionWorker(std::optional<DependencyInfo> ghostscript, toolbox_pdf_compression_service::CompressRequest request,
                       std::shared_ptr<CancelToken> cancel_token);
  void run();

 Q_SIGNALS:
  void progress(int done, int total);
  void status_changed(const QString& text);
  void succeeded(const toolbox_pdf_compression_service::PdfCompressionResult& result);
  void failed(const QString& message);
  void cancelled();

 private:
  std::optional<DependencyInfo> ghostscript_;
  toolbox_pdf_compression_service::CompressRequest request_;
  std::shared_ptr<CancelToken> cancel_token_;
};

struct CompressionWindowServices {
  // The Ghostscript installation window; none: the panel only checks again.
  toolbox_tool_window_kit::InstallationWindowOpener install_ghostscript{};
};

class PdfCompressionDialog : public toolbox_dialog_base::ToolDialogBase {
  Q_OBJECT

 public:
  // The Ghostscript record is the "ghostscript" entry of the arguments' components.
  explicit PdfCompressionDialog(const toolbox_tool_window_kit::ToolWindowArgs& args, const QString& initial_pdf_path = {},
                                CompressionWindowServices services = {});

  const QString& internal_technical_details() const { return technical_details_; }
  // Loads a PDF without compressing it: false while a compression runs or when it is refused.
  bool set_initial_pdf(const QString& path);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_ghostscript_panel();
  void build_form();
  void build_actions();
  bool ghostscript_usable() const;
  void apply_ghostscript_state();
  bool load_source(const QString& path);
  void choose_source();
  void clear_source();
  void choose_destination();
  bool form_valid() const;
  void refresh_form();
  QString selected_profile_id() const;
  void start_compression();
  void recheck_ghostscript();
  void install_ghostscript();
  void on_progress(int done, int total);
  void on_succeeded(const PdfCompressionResult& result);
  void on_failed(const QString& message);
  void on_cancelled();
  void on_thread_ended();
  void apply_controls() override;
  void compress_another();

  toolbox_tool_window_kit::ToolWindowArgs args_;
  CompressionWindowServices services_;
  std::optional<DependencyInfo> ghostscript_;
  toolbox_dialog_base::ToolJobThread job_;
  std::shared_ptr<CancelToken> cancel_token_;

  QString input_path_;
  QString output_path_;
  std::optional<PdfCompressionResult> last_result_;
  QString technical_details_;

  toolbox_tool_window_kit::ComponentPanel ghostscript_panel_;
  QWidget* form_ = nullptr;
  toolbox_tool_window_kit::PdfDropZone* drop_zone_ = nullptr;
  QPushButton* choose_button_ = nullptr;
  QPushButton* remove_button_ = nullptr;
  QLabel* name_label_ = nullptr;
  QLabel* path_label_ = nullptr;
  QLabel* size_label_ = nullptr;
  QButtonGroup* profiles_ = nullptr;
  toolbox_tool_window_kit::DestinationSection destination_;
  QCheckBox* keep_only_smaller_ = nullptr;
  toolbox_tool_window_kit::ToolOutcomePanels outcome_;
  toolbox_tool_window_kit::ToolActions actions_;
};

}  // namespace toolbox_pdf_compression_dialog

Q_DECLARE_METATYPE(toolbox_pdf_compression_service::PdfCompressionResult)
