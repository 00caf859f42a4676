#pragma once
// What the toolbox's tool windows share beside their frame: the collaborators they take (file and
// folder choosers, message boxes, the opener), the PDF drop zone, the name field with its
// first-focus selection, the result panels, the button styling by role, the return to the front
// after a chooser, and the hand-over of a produced PDF to the compression tool.

#include "toolbox/detection/toolbox_dependency_manager.h"
#include "toolbox/frame/toolbox_dialog_base.h"
#include "toolbox/frame/toolbox_dialog_base_job_thread.h"
#include "tracking/system_opener.h"

#include <QFrame>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace toolbox_dependency_manager {
class ToolboxDependencyManager;
}

namespace toolbox_tool_window_kit {

using toolbox_dialog_base::StyleProvider;

inline const QString LOCAL_NOTICE = QStringLiteral("Traitement local — aucun document n'est envoyé en ligne.");
inline const QString COMPRESS_TITLE = QStringLiteral("Compresser PDF");
inline constexpr int COMPRESS_REENABLE_MS = 400;

using FilesChooser = std::function<QStringList(QWidget* parent, const QString& title, const QString& folder,
                                               const QString& filter)>;
using FileChooser = std::function<QString(QWidget* parent, const QString& title, const QString& folder,
                                          const QString& filter)>;
using FolderChooser = std::function<QString(QWidget* parent, const QString& title, const QString& folder)>;
// A save chooser: the path typed or picked, empty when cancelled.
using SaveFileChooser = std::function<QString(QWidget* parent, const QString& title, const QString& start,
                                              const QString& filter)>;
using MessageBox = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
// Yes / No with No as the default; true for Yes.
using YesNoQuestion = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;

QStringList choose_files_with_dialog(QWidget* parent, const QString& title, const QString& folder, const QString& filter);
QString choose_file_with_dialog(QWidget* parent, const QString& title, const QString& folder, const QString& filter);
QString choose_folder_with_dialog(QWidget* parent, const QString& title, const QString& folder);
QString choose_save_file_with_dialog(QWidget* parent, const QString& title, const QString& start, const QString& filter);
void show_information_box(QWidget* parent, const QString& title, const QString& text);
void show_warning_box(QWidget* parent, const QString& title, const QString& text);
bool ask_yes_no_box(QWidget* parent, const QString& title, const QString& text);

struct ToolWindowCollaborators {
  FilesChooser choose_files = choose_files_with_dialog;
  FileChooser choose_file = choose_file_with_dialog;
  FolderChooser choose_folder = choose_folder_with_dialog;
  SaveFileChooser choose_save_file = choose_save_file_with_dialog;
  MessageBox information = show_information_box;
  MessageBox warning = show_warning_box;
  YesNoQuestion ask_yes_no = ask_yes_no_box;
  system_opener::Opener opener = system_opener::open_with_default_application;
};

using DependencyMap = QMap<QString, toolbox_dependency_manager::DependencyInfo>;

// What the toolbox page hands to every tool window.
struct ToolWindowArgs {
  DependencyMap dependencies{};
  toolbox_dependency_manager::ToolboxDependencyManager* manager = nullptr;
  QWidget* parent = nullptr;
  StyleProvider primary_btn_style{};
  StyleProvider secondary_btn_style{};
  ToolWindowCollaborators collaborators{};
};

// The drop zone of a PDF tool: a white frame with a dashed border that turns blue on hover.
class PdfDropZone : public QFrame {
  Q_OBJECT

 public:
  enum class Accepts { SeveralPdfs, OnePdf };

  PdfDropZone(const QString& title, const QString& subtitle, Accepts accepts, QWidget* parent = nullptr);

  // The drop's French refusal, or the files it brings (several: every local PDF; one: its path).
  struct Examined {
    QStringList paths;
    QString refusal;
  };
  Examined examine(const QList<QUrl>& urls) const;
  bool accepts_drag(const QList<QUrl>& urls) const;
  // The refusal of a dropped folder ("Les dossiers ne sont pas acceptés." unless set).
  void set_folder_refusal(const QString& text) { folder_refusal_ = text; }
  // The frame's object name and corner radius (its style sheet follows).
  void set_look(const QString& object_name, int radius);

 Q_SIGNALS:
  void files_dropped(const QStringList& paths);
  void invalid_drop(const QString& text);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  Accepts accepts_;
  QString folder_refusal_ = QStringLiteral("Les dossiers ne sont pas acceptés.");
};

// A drop zone for one file: a drag is taken when `accepts_drag` says so (no refusal by default);
// a drop gives the file, or the refusal's text. Subclasses tell the refusals.
class SingleFileDropZone : public QFrame {
  Q_OBJECT

 public:
  using QFrame::QFrame;
  // The drop's French refusal, or none when it brings one usable file.
  virtual std::optional<QString> refusal(const QList<QUrl>& urls) const = 0;
  virtual bool accepts_drag(const QList<QUrl>& urls) const { return !refusal(urls); }

 Q_SIGNALS:
  void file_dropped(const QString& path);
  void invalid_drop(const QString& text);

 protected:
  // An acceptable drag entered (true), or left or was dropped (false).
  virtual void drag_activity(bool /*active*/) {}
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

// The name field of a tool: on its first focus (and again once re-armed) it selects the name,
// without its ".pdf" when the field strips it; Return and Enter only take the focus away.
class ToolNameField : public QLineEdit {
  Q_OBJECT

 public:
  explicit ToolNameField(QWidget* parent = nullptr);
  void set_strip_pdf(bool strip) { strip_pdf_ = strip; }
  bool strip_pdf() const { return strip_pdf_; }
  void rearm_selection() { select_on_focus_ = true; }

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool strip_pdf_ = true;
  bool select_on_focus_ = true;
};

enum class PanelKind { Success, Error, Information };

struct ResultPanel {
  QFrame* frame = nullptr;
  QLabel* title = nullptr;
  QLabel* body = nullptr;
  void show_texts(const QString& title_text, const QString& body_text) const;
};
// A hidden panel in the shared result styles, under its own object name when given.
ResultPanel make_result_panel(PanelKind kind, const QString& title, const QString& object_name = {},
                              QWidget* parent = nullptr);

// A tool's busy visuals and its result panels (the information panel only for the tools that
// have one): every outcome stops the busy visuals, hides the panels and shows the one it needs.
struct ToolOutcomePanels {
  QPointer<QProgressBar> progress;
  QPointer<QLabel> runtime_status;
  ResultPanel success;
  ResultPanel error;
  ResultPanel information{};

  void hide() const;
  void show_success(const QString& title, const QStringList& lines) const;
  void show_error(const QString& title, const QString& body) const;
  void show_information(const QString& title, const QString& body) const;
};

// The produced file, or its folder, opened with the desktop's default application; gone, a
// warning titled with the tool's name ("Le fichier résultat est introuvable.", "Le dossier est
// introuvable.").
void open_result_file(QWidget* window, const QString& title, const QString& path,
                      const ToolWindowCollaborators& collaborators);
void open_result_folder(QWidget* window, const QString& title, const QString& path,
                        const ToolWindowCollaborators& collaborators);

inline const QString DESTINATION_EXISTS_WARNING =
    QStringLiteral("Ce fichier existe déjà. Choisissez un autre nom pour éviter tout écrasement.");
// The conflict line under a destination: empty while nothing exists there.
QString destination_conflict_text(const QString& destination);

// "Choisir la destination": the save chooser titled so from `start`, filter "Documents PDF
// (*.pdf)"; ".pdf" appended when the name lacks it in any case; an existing file, or the
// refusal of `validate`, is a warning titled `title`. The absolute path, or nothing (after a
// cancel the window comes back to the front).
std::optional<QString> choose_pdf_destination(QWidget* window, const QString& title, const QString& start,
                                              const ToolWindowCollaborators& collaborators,
                                              const std::function<std::optional<QString>(const QString&)>& validate);

// Closing through the title bar while a job runs: the Yes / No question; No keeps the window
// (false). Yes cancels through `cancel` and waits up to 5 s for the job's thread; a thread still
// running then goes to the keeper and `on_released` shows the job as ended.
bool confirm_close_during_job(QWidget* window, const QString& title, const QString& question,
                              const ToolWindowCollaborators& collaborators, toolbox_dialog_base::ToolJobThread& job,
                              const std::function<void()>& cancel, const std::function<void()>& on_released);
inline constexpr int CLOSE_WAIT_MS = 5000;

// Opens a component's installation window over the parent, without blocking; `on_installed`
// runs when it reports a finished installation.
using InstallationWindowOpener = std::function<void(QWidget* parent, std::function<void()> on_installed)>;

// A new button in the toolbox secondary look (the shared sheet, whatever the window's providers).
QPushButton* toolbox_secondary_button(const QString& text);

// The primary or the secondary look, from the window's providers (the shared sheets without one).
void style_button(QPushButton* button, bool primary, const StyleProvider& primary_style,
                  const StyleProvider& secondary_style);

// On the next turn of the event loop: the window un-minimised, raised, activated, and focused
// when none of its widgets has the focus.
void bring_back_to_front_later(QWidget* window);

// "Compresser ce PDF": the produced path checked; a refusal is a warning titled "Compresser PDF";
// otherwise the button is disabled, `emit_request` gets the resolved path, and 400 ms later the
// button is enabled again when it still exists and `still_success` holds.
void hand_over_to_compression(QWidget* window, QPushButton* button, const QString& produced_path,
                              const MessageBox& warning, const std::function<void(const QString&)>& emit_request,
                              const std::function<bool()>& still_success);

}  // namespace toolbox_tool_window_kit
