#pragma once
// The "OCR d'un fichier" window: one PDF or image chosen or dropped, analysed at once on a thread
// of the window's own, a diagnostic, a proposed name beside the source, the document's language,
// then the OCR job run on the window's job thread with a progress bar and a cancel; the result
// opened, or handed to the compression tool. When the OCR runtime is missing the window says so.

#include "documents/ocr_runtime_resolver.h"
#include "toolbox/frame/toolbox_dialog_base.h"
#include "toolbox/frame/toolbox_dialog_base_job_thread.h"
#include "toolbox/toolbox_ocr_file_service.h"
#include "toolbox/widgets/toolbox_tool_window_kit.h"

#include <QFrame>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;

namespace toolbox_ocr_file_dialog {

using toolbox_ocr_file_service::CancelToken;
using toolbox_ocr_file_service::OcrAnalysisResult;
using toolbox_ocr_file_service::OcrFileResult;
using toolbox_tool_window_kit::DependencyMap;

using toolbox_tool_window_kit::DISABLED_BTN_QSS;
using toolbox_tool_window_kit::LOCAL_NOTICE;
inline const QString OCR_BUSY_STATUS = QStringLiteral("OCR en cours…");
inline const QString FILE_FILTER = QStringLiteral("Documents compatibles (*.pdf *.png *.jpg *.jpeg *.heic)");

// The drop zone: one local, supported, non-empty file; its look follows the mouse and the drag.
class DropFrame : public toolbox_tool_window_kit::SingleFileDropZone {
  Q_OBJECT

 public:
  DropFrame(std::function<bool()> heic_ok, QWidget* parent = nullptr);
  std::optional<QString> refusal(const QList<QUrl>& urls) const override;
  bool accepts_drag(const QList<QUrl>& urls) const override { return urls.size() == 1 && !refusal(urls); }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void drag_activity(bool active) override;

 private:
  enum class Look { Normal, Hover, Active };
  void set_look(Look look);

  std::function<bool()> heic_ok_;
  bool mouse_inside_ = false;
};

// The analysis of one source, run on the window's analysis thread.
class AnalysisWorker : public QObject {
  Q_OBJECT

 public:
  AnalysisWorker(toolbox_ocr_file_service::AnalyzeFunction analyze, QString source_path, int token);
  void run();

 Q_SIGNALS:
  void completed(const toolbox_ocr_file_service::OcrAnalysisResult& analysis, int token);
  void failed(const QString& text, int token);

 private:
  toolbox_ocr_file_service::AnalyzeFunction analyze_;
  QString source_path_;
  int token_;
};

// One OCR job, run on the window's job thread.
class OcrWorker : public QObject {
  Q_OBJECT

 public:
  OcrWorker(toolbox_ocr_file_service::OcrFileService service, toolbox_ocr_file_service::OcrJobOptions options,
            std::shared_ptr<CancelToken> cancel_token);
  void run();

 Q_SIGNALS:
  void status_changed(const QString& text);
  void progress(int current, int total);
  void succeeded(const toolbox_ocr_file_service::OcrFileResult& result);
  void failed(const toolbox_ocr_file_service::OcrFileResult& result);
  void cancelled();

 private:
  toolbox_ocr_file_service::OcrFileService service_;
  toolbox_ocr_file_service::OcrJobOptions options_;
  std::shared_ptr<CancelToken> cancel_token_;
};

struct OcrWindowServices {
  // The OCR runtime resolution (Tesseract, its languages, the language data).
  std::function<ocr_runtime_resolver::OcrRuntimeResolution()> resolve_runtime = [] {
    return ocr_runtime_resolver::resolve_ocr_runtime();
  };
  toolbox_ocr_file_service::AnalyzeFunction analyze = toolbox_ocr_file_service::analyze_document;
  toolbox_ocr_file_service::OcrCollaborators job_collaborators{};
};

class OcrFileDialog : public toolbox_dialog_base::ToolDialogBase {
  Q_OBJECT

 public:
  explicit OcrFileDialog(const toolbox_tool_window_kit::ToolWindowArgs& args, OcrWindowServices services = {});

  const QString& internal_technical_details() const { return technical_details_; }
  const ocr_runtime_resolver::OcrRuntimeResolution& ocr_resolution() const { return resolution_; }
  QString selected_language_code() const;
  // Loads a file as the chooser or a drop would.
  void load_source(const QString& path);

 Q_SIGNALS:
  void request_compress_pdf(const QString& path);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_component_panel();
  void build_source_zone();
  void build_options_zone();
  void build_outcome_zone();
  void build_actions();
  // The readiness of the OCR runtime, resolved at most once per turn of the event loop.
  std::pair<bool, QString> runtime_ready();
  void remember_readiness(const ocr_runtime_resolver::OcrRuntimeResolution& resolution);
  bool heic_ok() const;
  void fill_language_list();
  void refresh_component_panel();
  void recheck_runtime();
  void supersede_analysis();
  void choose_file();
  void choose_folder();
  void clear_source();
  void write_name(const QString& name);
  void on_name_edited();
  void sync_destination();
  bool form_valid();
  void refresh_form();
  void on_analysis_completed(const OcrAnalysisResult& analysis, int token);
  void on_analysis_failed(const QString& text, int token);
  void start_job();
  void on_progress(int current, int total);
  void on_succeeded(const OcrFileResult& result);
  void on_failed(const OcrFileResult& result);
  void on_cancelled();
  void apply_controls() override;
  void ocr_another();

  toolbox_tool_window_kit::ToolWindowArgs args_;
  OcrWindowServices services_;
  DependencyMap dependencies_;
  ocr_runtime_resolver::OcrRuntimeResolution resolution_;
  std::optional<std::pair<bool, QString>> readiness_this_turn_;
  toolbox_dialog_base::ToolJobThread analysis_job_;
  toolbox_dialog_base::ToolJobThread ocr_job_;
  std::shared_ptr<CancelToken> cancel_token_;
  int analysis_token_ = 0;

  QString source_path_;
  QString output_folder_;
  QString output_path_;
  std::optional<OcrAnalysisResult> analysis_;
  bool name_customised_ = false;
  bool updating_fields_ = false;
  std::optional<OcrFileResult> last_result_;
  QString technical_details_;

  toolbox_tool_window_kit::ResultPanel component_panel_;
  QPushButton* recheck_button_ = nullptr;
  DropFrame* drop_frame_ = nullptr;
  QPushButton* choose_button_ = nullptr;
  QPushButton* replace_button_ = nullptr;
  QPushButton* remove_button_ = nullptr;
  QLabel* name_label_ = nullptr;
  QLabel* path_label_ = nullptr;
  QLabel* format_label_ = nullptr;
  QLabel* size_label_ = nullptr;
  QLabel* pages_label_ = nullptr;
  toolbox_tool_window_kit::ResultPanel diagnostic_panel_;
  QComboBox* language_list_ = nullptr;
  toolbox_tool_window_kit::OutputNameSection name_;
  toolbox_tool_window_kit::DestinationSection destination_;
  toolbox_tool_window_kit::ToolOutcomePanels outcome_;
  toolbox_tool_window_kit::ToolActions actions_;
};

}  // namespace toolbox_ocr_file_dialog

Q_DECLARE_METATYPE(toolbox_ocr_file_service::OcrAnalysisResult)
Q_DECLARE_METATYPE(toolbox_ocr_file_service::OcrFileResult)
