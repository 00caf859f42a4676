#pragma once
// What the main window is given instead of reaching out itself: the boxes and choosers it
// shows, the factories of the hosted pages, the self-update hooks, the add-account wizard,
// the mail refresh worker, the opener of files and folders, the attachment fetch, the folder
// readability test, the danger test of the files the pages open and the worker of the ignore
// jobs. Each defaults to the real one.

#include "filing/rules/attachment_preview_rules.h"
#include "foundation/widgets/filing_busy_visuals.h"
#include "filing/filing_records.h"
#include "filing/widgets/plan_rangement_avance_dialog.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "mail/widgets/setup_wizard.h"
#include "pages/widgets/client_folders_page.h"
#include "pages/widgets/global_local_search_page.h"
#include "toolbox/widgets/toolbox_page.h"
#include "tracking/refresh/mail_refresh_workers.h"
#include "tracking/system_opener.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace zorva_pj_dashboard_prototype {

// Whether the folder can be read (listing its entries).
bool folder_is_readable(const QString& folder);

using MessageBoxPrompt = std::function<void(QWidget* parent, const QString& title, const QString& text)>;

struct DashboardPrompts {
  MessageBoxPrompt information;
  MessageBoxPrompt warning;
  MessageBoxPrompt critical;
  // A question with one accept button; true only when it was clicked.
  std::function<bool(QWidget* parent, const QString& title, const QString& text, const QString& accept_label)>
      labeled_question;
  // A question with three named buttons (accept, destructive, reject); the index of the button
  // clicked, closing the box counting as the last one; -1 when none was.
  std::function<int(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons)>
      three_way_question;
  // A folder chosen by the user, empty when cancelled.
  std::function<QString(QWidget* parent, const QString& title, const QString& start_folder)> choose_directory;

  DashboardPrompts();
};

// The self-update seen from the window. The default does nothing: no check, nothing armed.
class WindowsUpdaterHooks {
 public:
  virtual ~WindowsUpdaterHooks() = default;
  // Starts an update check (automatic or asked by the user) whose result the hooks show.
  virtual void start_check(QWidget* window, bool manual);
  virtual bool check_running() const;
  // Removes obsolete update temporary folders, keeping the armed setup; raises nothing.
  virtual void cleanup_obsolete_temps(const QString& armed_setup);
  // Verifies the armed setup again and launches it; false with a French error text otherwise.
  virtual bool launch_install(const QString& armed_setup, QString& error_fr);
  // The window has closed: nothing more is shown, work still running is let go.
  virtual void window_closed();
};

using ClientFoldersPageFactory = std::function<client_folders_page::ClientFoldersPage*(
    QWidget* parent, client_folders_page::ClientFoldersPageCallbacks callbacks)>;
using SearchPageFactory = std::function<global_local_search_page::GlobalLocalSearchPage*(
    QWidget* parent, global_local_search_page::GlobalLocalSearchPageCallbacks callbacks)>;
using ToolboxPageFactory =
    std::function<toolbox_page::ToolboxPage*(QWidget* parent, toolbox_page::ToolboxPageOptions options)>;
using WizardOpener = std::function<void(QWidget* parent, const mail_accounts_settings_ui::ColorPalette& colors,
                                        const std::function<void()>& on_added)>;
// The worker of one content-rule job of an ignore, not yet moved to its thread.
using IgnoreWorkerFactory = std::function<mail_refresh_workers::IgnoreContentRuleWorkerV0*(const boost::json::object& job)>;
// Filing from the pieces view: one entry filed (a failure of the piece is an outcome), the
// filing dialog run modally (its result code), the boxes that end a batch.
using RangeEntryOperation = std::function<filing_records::FilingOutcome(const filing_records::FilingEntry& entry)>;
using ModalDialogRunner = std::function<int(QDialog& dialog)>;
using FilingSuccessBox = std::function<void(QWidget* parent, const FilingSuccessCounts& counts)>;
// Opens the advanced filing plan modally (open_plan_rangement_avance_dialog_v0); whether it was accepted.
using PlanDialogOpener = std::function<bool(
    QWidget* parent, std::vector<attachment_records::Attachment> pieces, const QString& sender_name,
    const QString& sender_email, const QString& cabinet_root, plan_rangement_avance_dialog::PlanDialogOperations operations,
    bool prototype_only)>;

struct FilingBoxes {
  // Empty: the window's filing service over its own collaborators.
  RangeEntryOperation range_entry;
  ModalDialogRunner run_filing_dialog;
  // A window-modal warning, raised and activated, its text plain.
  MessageBoxPrompt batch_warning;
  FilingSuccessBox success_box;
  PlanDialogOpener open_plan_dialog;

  FilingBoxes();
};

// The worker of one mail refresh, built from a copy of the active account's entry, the number of
// mails and the tracking start date (ISO, "" for none); the window moves it to its thread.
using RefreshWorkerFactory = std::function<mail_refresh_workers::MailRefreshScanWorker*(
    const mail_accounts_registry::MailAccount& account, int max_mails, const QString& tracking_start_date)>;
// Fetches a scanned attachment read-only into a temporary file and returns its path; raises.
using AttachmentFetch = std::function<QString(const mail_scan_readonly_adapter::ReadonlyScannedAttachment& item)>;

struct DashboardWindowCollaborators {
  DashboardPrompts prompts{};
  ClientFoldersPageFactory client_folders_page_factory;
  SearchPageFactory search_page_factory;
  ToolboxPageFactory toolbox_page_factory;
  // The LibreOffice and Ghostscript installation windows, handed to the toolbox page and to the
  // LibreOffice check of the filing; empty by default (no window, a missing LibreOffice refuses).
  toolbox_create_pdf_dialog::LibreOfficeInstallation libreoffice_installation{};
  toolbox_tool_window_kit::InstallationWindowOpener install_ghostscript{};
  std::shared_ptr<WindowsUpdaterHooks> updater_hooks = std::make_shared<WindowsUpdaterHooks>();
  WizardOpener wizard_opener = [](QWidget* parent, const mail_accounts_settings_ui::ColorPalette& colors,
                                  const std::function<void()>& on_added) {
    mail_accounts_settings_ui::open_mail_account_setup_wizard(parent, colors, on_added);
  };
  RefreshWorkerFactory refresh_worker_factory = [](const mail_accounts_registry::MailAccount& account, int max_mails,
                                                   const QString& tracking_start_date) {
    return new mail_refresh_workers::MailRefreshScanWorker(account, max_mails, tracking_start_date);
  };
  system_opener::Opener opener = system_opener::open_with_default_application;
  AttachmentFetch attachment_fetch;
  // Whether a folder chosen as the firm root folder can be read.
  std::function<bool(const QString& folder)> folder_is_readable = zorva_pj_dashboard_prototype::folder_is_readable;
  // Whether the client folders and search pages must refuse to open a file of that name; a test
  // that is missing or raises refuses it.
  std::function<bool(const QString& file_name)> is_dangerous_file = is_dangerous_preview_extension;
  IgnoreWorkerFactory ignore_worker_factory;
  FilingBoxes filing{};

  DashboardWindowCollaborators();
};

}  // namespace zorva_pj_dashboard_prototype
