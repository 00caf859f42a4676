/*
 * Pairs a merge window with a worker object that carries out one merge, linked by signals and a
 * shared cancel token. The worker keeps its own copies of the service, the input paths and the
 * output path, so edits to the window's list cannot reach a merge already handed over. The window
 * stores a factory rather than a service, which leaves the choice of service to whoever opens it.
 * Cancelling goes the other way through the token, and the result type is registered at the end so
 * that it can travel in a signal.
 */
#pragma once
// The "Compiler PDF" window: PDFs gathered in a list, put in order, a final name and folder, and
// the merge run on the window's job thread through the merge service; then the result opened or
// handed to the compression tool.

#include "toolbox/frame/toolbox_dialog_base.h"
#include "toolbox/frame/toolbox_dialog_base_job_thread.h"
#include "toolbox/toolbox_pdf_merge_service.h"
#include "toolbox/widgets/toolbox_tool_window_kit.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

// A forward declaration is enough here because the class holds only a pointer; code that calls
// into the list needs the full Qt header.
class QListWidget;

namespace toolbox_pdf_merge_dialog {

using toolbox_pdf_merge_service::CancelToken;
using toolbox_pdf_merge_service::PdfMergeResult;
using toolbox_pdf_merge_service::PdfMergeService;

using MergeServiceFactory = std::function<PdfMergeService()>;

// One merge, run on the window's job thread. Signals: started, status and progress while it
// runs, then exactly one outcome, then finished.
class PdfMergeWorker : public QObject {
  Q_OBJECT

 public:
  // The default argument is evaluated at each call, so two workers built without a token get two
  // separate ones, and cancelling one leaves the other alone.
  PdfMergeWorker(PdfMergeService service, QStringList input_paths, QString output_path,
                 std::shared_ptr<CancelToken> cancel_token = std::make_shared<CancelToken>());

  void run();
  // Only sets the request on the token; the thread running the merge is neither stopped nor waited
  // for here.
  void request_cancel() { cancel_token_->request_cancel(); }
  // The reference lives as long as the worker. Copy the shared_ptr to keep the token beyond that.
  const std::shared_ptr<CancelToken>& cancel_token() const { return cancel_token_; }

 Q_SIGNALS:
  void started();
  void status_changed(const QString& text);
  void progress(int current, int total);
  void succeeded(const toolbox_pdf_merge_service::PdfMergeResult& result);
  void failed(const QString& message);
  void cancelled();
  void finished();

 private:
  PdfMergeService service_;
  QStringList input_paths_;
  QString output_path_;
  std::shared_ptr<CancelToken> cancel_token_;
};

class PdfMergeDialog : public toolbox_dialog_base::ToolDialogBase {
  Q_OBJECT

 public:
  // The default factory builds a plain PdfMergeService; a caller can pass another to supply a
  // service prepared differently.
  explicit PdfMergeDialog(const toolbox_tool_window_kit::ToolWindowArgs& args,
                          MergeServiceFactory service_factory = [] { return PdfMergeService(); });

  const QString& internal_technical_details() const { return technical_details_; }

  // Adds PDFs as a drop or the chooser would.
  void add_paths(const QStringList& paths);

 Q_SIGNALS:
  void request_compress_pdf(const QString& path);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_content();
  void build_actions();
  QStringList listed_paths() const;
  void choose_pdfs();
  void choose_folder();
  void on_invalid_drop(const QString& text);
  void move_selected(int offset);
  void remove_selected();
  void clear_all();
  void after_list_change();
  void renumber();
  void ensure_default_folder();
  void update_destination();
  void update_conflict_line();
  void update_move_buttons();
  void update_summary();
  void evaluate_form();
  bool form_valid() const;
  std::optional<QString> start_refusal() const;
  void start_merge();
  void cancel_merge();
  void on_started();
  void on_progress(int current, int total);
  void on_succeeded(const PdfMergeResult& result);
  void on_failed(const QString& message);
  void on_cancelled();
  void on_finished();
  void apply_controls() override;
  void open_result_file();
  void open_result_folder();
  void compress_result();
  void start_another();

  toolbox_tool_window_kit::ToolWindowArgs args_;
  MergeServiceFactory service_factory_;
  toolbox_dialog_base::ToolJobThread job_;
  std::shared_ptr<CancelToken> cancel_token_;

  QString output_folder_;
  QString output_path_;
  bool name_customised_ = false;
  bool form_valid_ = false;
  // Empty means there is no result to hold, which a default PdfMergeResult could not tell apart
  // from a real one.
  std::optional<PdfMergeResult> last_result_;
  QString technical_details_;

  toolbox_tool_window_kit::PdfDropZone* drop_zone_ = nullptr;
  QPushButton* add_button_ = nullptr;
  QPushButton* clear_button_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* up_button_ = nullptr;
  QPushButton* down_button_ = nullptr;
  QPushButton* remove_button_ = nullptr;
  QLabel* summary_label_ = nullptr;
  toolbox_tool_window_kit::OutputNameSection name_;
  toolbox_tool_window_kit::DestinationSection destination_;
  toolbox_tool_window_kit::ToolOutcomePanels outcome_;
  toolbox_tool_window_kit::ToolActions actions_;
};

}  // namespace toolbox_pdf_merge_dialog

// Has to stay at global scope and after the full definition of the type. Declaring the same type
// again in another header included alongside this one would not compile, as it specialises the
// same template twice.
Q_DECLARE_METATYPE(toolbox_pdf_merge_service::PdfMergeResult)
