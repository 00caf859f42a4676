#pragma once
// The "Créer PDF" window: one document or image dropped or chosen, its type, size and the engine
// that will convert it, the proposed destination, and the conversion run on the window's job
// thread through the create-PDF service; then the PDF opened or handed to the compression tool.
// When LibreOffice is missing the window says so and offers its installation.

#include "documents/libreoffice_setup/zorva_libreoffice_setup.h"
#include "toolbox/frame/toolbox_dialog_base.h"
#include "toolbox/frame/toolbox_dialog_base_job_thread.h"
#include "toolbox/toolbox_create_pdf_service.h"
#include "toolbox/widgets/toolbox_tool_window_kit.h"

#include <QFrame>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace toolbox_create_pdf_dialog {

using toolbox_create_pdf_service::CancelToken;
using toolbox_create_pdf_service::CreatePdfResult;
using toolbox_create_pdf_service::CreatePdfService;
using toolbox_tool_window_kit::DependencyMap;

inline const QString CREATE_PDF_BUSY_STATUS = QStringLiteral("Création du PDF en cours…");
using toolbox_tool_window_kit::LOCAL_NOTICE;

// "Documents compatibles (*.csv *.doc …)": the accepted extensions, sorted.
QString file_chooser_filter();

// The drop zone: a drag is taken only for exactly one existing local file of an accepted format.
class DropFrame : public toolbox_tool_window_kit::SingleFileDropZone {
  Q_OBJECT

 public:
  explicit DropFrame(QWidget* parent = nullptr);
  std::optional<QString> refusal(const QList<QUrl>& urls) const override;
  bool accepts_drag(const QList<QUrl>& urls) const override;
};

// One conversion, run on the window's job thread.
class CreatePdfWorker : public QObject {
  Q_OBJECT

 public:
  CreatePdfWorker(CreatePdfService service, QString input_path, QString output_path,
                  std::shared_ptr<CancelToken> cancel_token);
  void run();

 Q_SIGNALS:
  void status_changed(const QString& text);
  void succeeded(const toolbox_create_pdf_service::CreatePdfResult& result);
  void failed(const QString& message);
  void cancelled();

 private:
  CreatePdfService service_;
  QString input_path_;
  QString output_path_;
  std::shared_ptr<CancelToken> cancel_token_;
};

using CreateServiceFactory = std::function<CreatePdfService(const DependencyMap& dependencies)>;
// Whether a LibreOffice conversion of that file may go on, offering the installation through
// the factory's window when LibreOffice is missing.
using LibreOfficeGate = std::function<bool(QWidget* parent, const QString& filename,
                                          const zorva_libreoffice_setup::WindowFactory& factory)>;

// The platform's LibreOffice installation windows.
struct LibreOfficeInstallation {
  // The modal window the gate runs.
  zorva_libreoffice_setup::WindowFactory modal_window{};
  // Opens the installation over the parent; `on_end` runs when it finishes or closes. None: the
  // window offers no installation button.
  std::function<void(QWidget* parent, std::function<void()> on_end)> open{};
};

struct CreatePdfWindowServices {
  CreateServiceFactory service_factory = [](const DependencyMap& dependencies) {
    return CreatePdfService(dependencies);
  };
  LibreOfficeGate libreoffice_gate = [](QWidget* parent, const QString& filename,
                                        const zorva_libreoffice_setup::WindowFactory& factory) {
    return zorva_libreoffice_setup::ensure_libreoffice_for_filename(parent, filename, factory);
  };
  LibreOfficeInstallation installation{};
};

class CreatePdfDialog : public toolbox_dialog_base::ToolDialogBase {
  Q_OBJECT

 public:
  explicit CreatePdfDialog(const toolbox_tool_window_kit::ToolWindowArgs& args, CreatePdfWindowServices services = {});

  const QString& internal_technical_details() const { return technical_details_; }

  // Selects a file as a drop or the chooser would.
  void select_file(const QString& path);

 Q_SIGNALS:
  void request_compress_pdf(const QString& path);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_content();
  void build_actions();
  bool libreoffice_installed() const;
  void choose_file();
  void remove_file();
  void choose_destination();
  void update_libreoffice_panel();
  void update_compatibility();
  void update_conflict_line();
  bool form_complete() const;
  bool libreoffice_needed() const;
  bool form_valid() const;
  void refresh_form();
  void start_creation();
  void recheck_components();
  void install_libreoffice();
  void on_succeeded(const CreatePdfResult& result);
  void on_failed(const QString& message);
  void on_cancelled();
  void on_thread_ended();
  void apply_controls() override;
  void open_result_file();
  void open_result_folder();
  void compress_result();
  void convert_another();

  toolbox_tool_window_kit::ToolWindowArgs args_;
  CreatePdfWindowServices services_;
  DependencyMap dependencies_;
  toolbox_dialog_base::ToolJobThread job_;
  std::shared_ptr<CancelToken> cancel_token_;

  QString input_path_;
  QString output_path_;
  std::optional<CreatePdfResult> last_result_;
  QString technical_details_;

  toolbox_tool_window_kit::ComponentPanel libreoffice_panel_;
  DropFrame* drop_frame_ = nullptr;
  QPushButton* choose_button_ = nullptr;
  QPushButton* remove_button_ = nullptr;
  QLabel* name_label_ = nullptr;
  QLabel* path_label_ = nullptr;
  QLabel* type_label_ = nullptr;
  QLabel* size_label_ = nullptr;
  QLabel* engine_label_ = nullptr;
  QLabel* readiness_label_ = nullptr;
  QPushButton* recheck_button_ = nullptr;
  toolbox_tool_window_kit::DestinationSection destination_;
  toolbox_tool_window_kit::ToolOutcomePanels outcome_;
  toolbox_tool_window_kit::ToolActions actions_;
};

}  // namespace toolbox_create_pdf_dialog

Q_DECLARE_METATYPE(toolbox_create_pdf_service::CreatePdfResult)
