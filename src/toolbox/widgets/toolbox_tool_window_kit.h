#pragma once
// What the toolbox's tool windows share beside their frame: the collaborators they take (file and
// folder choosers, message boxes, the opener), the PDF drop zone, the output-name field with its
// first-focus selection, the sections of the form (name, destination, missing component), the
// outcome area with its result panels, the action buttons, the worker's outcome, the button
// styling by role, the return to the front after a chooser, and the hand-over of a produced PDF
// to the compression tool.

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

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace toolbox_dependency_manager {
class ToolboxDependencyManager;
}

namespace toolbox_tool_window_kit {

using toolbox_dialog_base::StyleProvider;

inline const QString LOCAL_NOTICE = QStringLiteral("Traitement local — aucun document n'est envoyé en ligne.");
// The look of a start button that cannot start yet, with the primary button's padding and font
// size so that its label keeps its room.
inline const QString DISABLED_BTN_QSS = QStringLiteral(
    "QPushButton { background: #E8EDF4; color: #8A96A8; border: 1px solid #D8E2F0; border-radius: 8px; "
    "padding: 8px 16px; font-size: 13px; font-weight: 600; }");
inline const QString NO_FILE_SELECTED = QStringLiteral("Aucun fichier sélectionné.");
inline const QString NO_FOLDER_PROPOSED = QStringLiteral("Aucun dossier proposé.");
inline const QString NO_DESTINATION_PROPOSED = QStringLiteral("Aucune destination proposée.");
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

// The output-name field of a tool: on its first focus (and again once re-armed) it selects the
// name, without its ".pdf" when the field strips it; Return and Enter only take the focus away.
class OutputNameLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit OutputNameLineEdit(QWidget* parent = nullptr);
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

inline const QString HELP_LINE_QSS = QStringLiteral("font-size: 12px; color: #5E6B7A;");
inline const QString ERROR_LINE_QSS = QStringLiteral("font-size: 13px; color: #8B2E2E;");
inline const QString WARNING_LINE_QSS = QStringLiteral("font-size: 13px; color: #5E4A1A;");

// A word-wrapped label in its own style.
QLabel* styled_label(const QString& text, const QString& style);

// "Nom du PDF final" and its kin: the bold heading with the "✎ Modifiable" hint beside it (or
// at the far right), the name field, the help line and the error line (hidden).
struct OutputNameSection {
  QLabel* heading = nullptr;
  OutputNameLineEdit* field = nullptr;
  QLabel* help = nullptr;
  QLabel* error = nullptr;
  // The error's text, the line shown only with one.
  void show_error(const std::optional<QString>& error_text) const;
};
enum class HintPlace { BesideHeading, FarRight };
OutputNameSection add_output_name_section(QVBoxLayout* layout, const QString& heading, const QString& help,
                                          HintPlace hint_place = HintPlace::BesideHeading);

// The destination of a tool: its bold heading, its chooser button in a row of its own, the line
// that tells the destination (`empty_text` while there is none) and the conflict line.
struct DestinationSection {
  QPushButton* button = nullptr;
  QLabel* line = nullptr;
  QLabel* conflict = nullptr;
};
DestinationSection add_destination_section(QVBoxLayout* layout, const QString& heading, const QString& button_text,
                                           const QString& empty_text);

// The panel of a missing component, in the shared look of its kind: its title and body under
// object names of their own, its install button in the primary look and "Vérifier à nouveau"
// beside it.
struct ComponentPanelLook {
  PanelKind kind = PanelKind::Information;
  QString title;
  QString title_object_name;
  QString body;
  QString body_object_name;
  QString install_text;
  bool styled_body = true;  // the body in its kind's style, else in the window's
  int spacing = -1;         // the layout's own spacing when negative
};
struct ComponentPanel {
  QFrame* frame = nullptr;
  QPushButton* install = nullptr;
  QPushButton* recheck = nullptr;
};
ComponentPanel make_component_panel(const ComponentPanelLook& look, const StyleProvider& primary_style,
                                    const StyleProvider& secondary_style);

struct ResultPanel {
  QFrame* frame = nullptr;
  QLabel* title = nullptr;
  QLabel* body = nullptr;
  void show_texts(const QString& title_text, const QString& body_text) const;
};
// A hidden panel in the shared result styles, under its own object name when given.
ResultPanel make_result_panel(PanelKind kind, const QString& title, const QString& object_name = {},
                              QWidget* parent = nullptr);

// Where the outcome area of a tool differs: its panels' titles and names, a warning line in the
// success panel, an information panel.
struct OutcomeLook {
  QString success_title;
  QString success_object_name{};
  QString error_object_name{};
  bool success_warning = false;
  bool information = false;
};

// A tool's busy visuals and its result panels (the information panel only for the tools that
// have one): every outcome stops the busy visuals, hides the panels and shows the one it needs.
struct ToolOutcomePanels {
  QPointer<QProgressBar> progress;
  QPointer<QLabel> runtime_status;
  ResultPanel success;
  ResultPanel error;
  ResultPanel information{};
  QLabel* success_warning = nullptr;

  // The hidden progress bar, the runtime status line, the success, information and error panels,
  // appended to the layout in that order.
  static ToolOutcomePanels add_to(QVBoxLayout* layout, const OutcomeLook& look);

  void hide() const;
  // A job starts: the panels hidden, the bar shown (indeterminate for a maximum of 0) and the
  // busy text, painted before the heavy work begins.
  void show_busy(const QString& text, int maximum = 0) const;
  // The end of a job's thread: the bar hidden.
  void hide_progress() const;
  void show_success(const QString& title, const QStringList& lines) const;
  // The success warning line, shown only with a text.
  void show_success_warning(const QString& text) const;
  void show_error(const QString& title, const QString& body) const;
  void show_information(const QString& title, const QString& body) const;
};

// The action buttons of a tool, in the bar with the orders 10 (the primary action), 20
// ("Annuler"), 30 ("Ouvrir le PDF"), 40 ("Ouvrir le dossier"), 50 ("Compresser ce PDF", for
// the tools that hand their PDF over) and 60 (the button that starts another job), all at least
// 36 px high and hidden but the primary one; "Fermer" stays last.
struct ToolActions {
  QPushButton* primary = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* open_pdf = nullptr;
  QPushButton* open_folder = nullptr;
  QPushButton* compress = nullptr;
  QPushButton* another = nullptr;

  struct Shown {
    bool running = false;
    bool success = false;
    bool primary_enabled = false;
    bool open_pdf = true;
    bool compress = false;
    bool another_without_success = false;  // the other-job button also shown outside a success
  };
  // The primary action only outside "running" and "success", "Annuler" only while running, the
  // result buttons as told, the other-job button after a success, "Fermer" usable but while running.
  void apply(const toolbox_dialog_base::ToolDialogBase& window, const Shown& shown) const;
  // The result buttons and the other-job button hidden.
  void hide_results() const;
  // The primary action in the primary look, the others and "Fermer" in the secondary one.
  void style(const toolbox_dialog_base::ToolDialogBase& window) const;
};
struct ToolActionTexts {
  QString primary;
  QString another;
  bool compress = true;
};
ToolActions add_tool_actions(toolbox_dialog_base::ToolDialogBase& window, const ToolActionTexts& texts, int wrap_after);

// Runs a job on its worker thread: an unexpected exception becomes `failed` with "Erreur
// inattendue." followed by an empty line and its text.
QString unexpected_error_text(const std::exception& error);
template <typename Worker, typename Job>
void run_reporting_exceptions(Worker* worker, Job&& job) {
  try {
    job();
  } catch (const std::exception& error) {
    Q_EMIT worker->failed(unexpected_error_text(error));
  }
}

// A service's result as the worker's one outcome: `cancelled`, `succeeded`, or `failed` with the
// result's message (`fallback` without one).
template <typename Worker, typename Result>
void emit_outcome(Worker* worker, const Result& result, const QString& fallback) {
  if (result.cancelled)
    Q_EMIT worker->cancelled();
  else if (result.success)
    Q_EMIT worker->succeeded(result);
  else
    Q_EMIT worker->failed(result.user_message.isEmpty() ? fallback : result.user_message);
}

// "Annuler": the job's token set, when a job was started.
template <typename Token>
void request_cancel(const std::shared_ptr<Token>& token) {
  if (token) token->request_cancel();
}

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

// A file chooser titled `title` that starts at the current file (the home folder without one):
// the chosen file, or nothing after a cancel, when the window comes back to the front.
std::optional<QString> choose_one_file(QWidget* window, const QString& title, const QString& current,
                                       const QString& filter, const ToolWindowCollaborators& collaborators);
// "Choisir le dossier de destination" from `start` (the home folder when empty): the chosen
// folder made absolute, or nothing after a cancel, when the window comes back to the front.
std::optional<QString> choose_destination_folder(QWidget* window, const QString& start,
                                                 const ToolWindowCollaborators& collaborators);

// Closing through the title bar while the job runs (`running`): the Yes / No question; No
// ignores the event and keeps the window (false). Yes cancels through `cancel` and waits up to
// 5 s for the job's thread; a thread still running then goes to the keeper and `on_released`
// shows the job as ended. True: the close goes on.
struct JobClose {
  QString title;
  QString question;
  std::function<void()> cancel;
  std::function<void()> on_released;
};
bool confirm_close_during_job(QCloseEvent* event, bool running, QWidget* window, const JobClose& close,
                              const ToolWindowCollaborators& collaborators, toolbox_dialog_base::ToolJobThread& job);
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
