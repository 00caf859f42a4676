#pragma once
// The "Décompiler un PDF" window: one PDF, every page into its own file or a selection into one
// PDF, a prefix or a name, a destination, and the job run on the window's job thread through the
// split service; then the result opened or the extracted PDF handed to the compression tool.

#include "toolbox/frame/toolbox_dialog_base.h"
#include "toolbox/frame/toolbox_dialog_base_job_thread.h"
#include "toolbox/toolbox_pdf_split_service.h"
#include "toolbox/widgets/toolbox_tool_window_kit.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QRadioButton;

namespace toolbox_pdf_split_dialog {

using toolbox_pdf_split_service::CancelToken;
using toolbox_pdf_split_service::PdfSplitResult;
using toolbox_pdf_split_service::PdfSplitService;
using toolbox_pdf_split_service::SplitRequest;

using SplitServiceFactory = std::function<PdfSplitService()>;

// One split or extraction, run on the window's job thread. Signals: started, status and progress
// while it runs, then exactly one outcome, then finished.
class PdfSplitWorker : public QObject {
  Q_OBJECT

 public:
  // The request's token and callbacks are the worker's own.
  PdfSplitWorker(PdfSplitService service, SplitRequest request,
                 std::shared_ptr<CancelToken> cancel_token = std::make_shared<CancelToken>());

  void run();
  void request_cancel() { cancel_token_->request_cancel(); }

 Q_SIGNALS:
  void started();
  void status_changed(const QString& text);
  void progress(int current, int total);
  void succeeded(const toolbox_pdf_split_service::PdfSplitResult& result);
  void failed(const QString& message);
  void cancelled();
  void finished();

 private:
  PdfSplitService service_;
  SplitRequest request_;
  std::shared_ptr<CancelToken> cancel_token_;
};

class PdfSplitDialog : public toolbox_dialog_base::ToolDialogBase {
  Q_OBJECT

 public:
  explicit PdfSplitDialog(const toolbox_tool_window_kit::ToolWindowArgs& args,
                          SplitServiceFactory service_factory = [] { return PdfSplitService(); });

  const QString& internal_technical_details() const { return technical_details_; }
  const QString& mode() const { return mode_; }

  // Takes a PDF as the chooser or a drop would.
  void choose_source(const QString& path);
  void set_mode(const QString& mode);

 Q_SIGNALS:
  void request_compress_pdf(const QString& path);

 private:
  bool extraction() const;
  void build_content();
  void build_actions();
  void pick_source();
  void pick_folder();
  void remove_source();
  void on_invalid_drop(const QString& text);
  void apply_mode_texts();
  void update_summary();
  void on_selection_edited();
  void update_destination();
  void update_conflict_line();
  void set_name_text(const QString& text);
  void evaluate_form();
  bool form_valid() const;
  void start_job();
  void cancel_job();
  void on_started();
  void on_progress(int current, int total);
  void on_succeeded(const PdfSplitResult& result);
  void on_failed(const QString& message);
  void on_cancelled();
  void apply_controls() override;
  void open_result_file();
  void open_result_folder();
  void compress_result();
  void start_another();

  toolbox_tool_window_kit::ToolWindowArgs args_;
  SplitServiceFactory service_factory_;
  toolbox_dialog_base::ToolJobThread job_;
  std::shared_ptr<CancelToken> cancel_token_;

  QString mode_ = toolbox_pdf_split_service::MODE_SPLIT_ALL;
  std::optional<toolbox_pdf_merge_service::PdfSourceInfo> source_;
  QString parent_folder_;
  QString split_folder_;
  QString output_file_;
  bool name_customised_ = false;
  bool form_valid_ = false;
  std::optional<PdfSplitResult> last_result_;
  QString technical_details_;

  toolbox_tool_window_kit::PdfDropZone* drop_zone_ = nullptr;
  QPushButton* choose_button_ = nullptr;
  QPushButton* replace_button_ = nullptr;
  QPushButton* remove_button_ = nullptr;
  QLabel* source_name_label_ = nullptr;
  QLabel* source_path_label_ = nullptr;
  QLabel* source_size_label_ = nullptr;
  QLabel* source_pages_label_ = nullptr;
  QRadioButton* split_choice_ = nullptr;
  QRadioButton* extract_choice_ = nullptr;
  QLabel* summary_label_ = nullptr;
  QWidget* pages_section_ = nullptr;
  QLineEdit* pages_field_ = nullptr;
  QLabel* pages_count_label_ = nullptr;
  QLabel* pages_error_label_ = nullptr;
  toolbox_tool_window_kit::OutputNameSection name_;
  toolbox_tool_window_kit::DestinationSection destination_;
  toolbox_tool_window_kit::ToolOutcomePanels outcome_;
  toolbox_tool_window_kit::ToolActions actions_;
};

}  // namespace toolbox_pdf_split_dialog

Q_DECLARE_METATYPE(toolbox_pdf_split_service::PdfSplitResult)
