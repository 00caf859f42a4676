// The real collaborators of the main window.

#include "dashboard/dashboard_window_collaborators.h"

#include "foundation/widgets/zorva_qt_french.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace zorva_pj_dashboard_prototype {
namespace {

// The first button accepts, the last one rejects (Escape and closing the box press it), any
// between them is destructive.
int run_three_way_question(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  QList<QPushButton*> added;
  for (qsizetype index = 0; index < buttons.size(); ++index) {
    // The first matching test wins, so a lone label becomes an accept button. Three labels give
    // accept, destructive, reject for indexes 0, 1, 2; two give accept and reject.
    const QMessageBox::ButtonRole role = index == 0                    ? QMessageBox::AcceptRole
                                         : index == buttons.size() - 1 ? QMessageBox::RejectRole
                                                                       : QMessageBox::DestructiveRole;
    // Qt lays buttons out by role and platform, so the order on screen can differ from the list.
    // The returned index relies on added keeping the caller's order.
    added << box.addButton(buttons[index], role);
  }
  // last() needs a non-empty list. With two labels or more, the button preselected for Enter is
  // the rejecting one.
  if (!added.isEmpty()) {
    box.setDefaultButton(added.last());
    box.setEscapeButton(added.last());
  }
  box.exec();
  // A click on the middle of three buttons returns 1. When the clicked button is not in added, or
  // is null, indexOf gives -1.
  return static_cast<int>(added.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
}

// Names and folders shown come from mail and from the firm's folders: never read as markup.
// A window-modal box is raised and activated over its window (a filing dialog, say).
MessageBoxPrompt plain_text_box(QMessageBox::Icon icon, bool window_modal = false) {
  // Captured by value, because the returned function outlives this call.
  return [icon, window_modal](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    if (window_modal) {
      // Modality must be set before show(), since Qt ignores a change made on a visible window.
      // exec() then waits on the box already open.
      box.setWindowModality(Qt::WindowModal);
      box.show();
      box.raise();
      box.activateWindow();
    }
    box.exec();
  };
}

}  // namespace

// A folder that does not exist counts as unreadable.
bool folder_is_readable(const QString& folder) { return QDir(folder).isReadable(); }

DashboardPrompts::DashboardPrompts()
    : information(plain_text_box(QMessageBox::Information)),
      warning(plain_text_box(QMessageBox::Warning)),
      critical(plain_text_box(QMessageBox::Critical)),
      labeled_question(zorva_qt_french::run_labeled_question),
      three_way_question(run_three_way_question),
      choose_directory([](QWidget* parent, const QString& title, const QString& start_folder) {
        // Returns an empty string on cancel. A symbolic link that was chosen keeps its own path
        // instead of becoming its target's.
        return QFileDialog::getExistingDirectory(parent, title, start_folder,
                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
      }) {}

// range_entry is not set here and stays empty. Calling an empty std::function throws
// std::bad_function_call, so test it first.
FilingBoxes::FilingBoxes()
    : run_filing_dialog([](QDialog& dialog) { return dialog.exec(); }),
      batch_warning(plain_text_box(QMessageBox::Warning, true)),
      success_box(show_ranging_success_dialog_v0),
      open_plan_dialog([](QWidget* parent, std::vector<attachment_records::Attachment> pieces, const QString& sender_name,
                          const QString& sender_email, const QString& cabinet_root,
                          plan_rangement_avance_dialog::PlanDialogOperations operations, bool prototype_only) {
        // The operations are unpacked one by one in the order of the function's parameters. A
        // field added to PlanDialogOperations does not reach the dialog until it is passed here
        // too.
        return plan_rangement_avance_dialog::open_plan_rangement_avance_dialog_v0(
            parent, std::move(pieces), sender_name, sender_email, cabinet_root, std::move(operations.list_clients),
            std::move(operations.list_subfolders), std::move(operations.propose_client_name),
            std::move(operations.match_client), std::move(operations.open_attachment), std::move(operations.execute),
            prototype_only);
      }) {}

void WindowsUpdaterHooks::start_check(QWidget*, bool) {}

bool WindowsUpdaterHooks::check_running() const { return false; }

void WindowsUpdaterHooks::cleanup_obsolete_temps(const QString&) {}

// Always refuses, and error_fr keeps whatever the caller had put in it.
bool WindowsUpdaterHooks::launch_install(const QString&, QString&) { return false; }

// Sets just the fields that have no default initializer in the class; the others take theirs from
// the declaration.
DashboardWindowCollaborators::DashboardWindowCollaborators()
    : client_folders_page_factory([](QWidget* parent, client_folders_page::ClientFoldersPageCallbacks callbacks) {
        return new client_folders_page::ClientFoldersPage(parent, std::move(callbacks));
      }),
      search_page_factory([](QWidget* parent, global_local_search_page::GlobalLocalSearchPageCallbacks callbacks) {
        // This page takes its callbacks first and its parent second, the reverse of the two other
        // pages.
        return new global_local_search_page::GlobalLocalSearchPage(std::move(callbacks), parent);
      }),
      toolbox_page_factory([](QWidget* parent, toolbox_page::ToolboxPageOptions options) {
        return new toolbox_page::ToolboxPage(parent, std::move(options));
      }),
      attachment_fetch([](const mail_scan_readonly_adapter::ReadonlyScannedAttachment& item) {
        return mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item);
      }),
      ignore_worker_factory([](const boost::json::object& job) {
        // Created without a parent, because Qt cannot move an object that has one to another
        // thread.
        return new mail_refresh_workers::IgnoreContentRuleWorkerV0(job);
      }) {}

}  // namespace zorva_pj_dashboard_prototype
