/*
 * Turns one set of options into callables that open the installation windows on demand. Each call
 * builds a new dialog from the shared options, with the parent given at that moment. A dialog is
 * either run modally, blocking the caller, or shown at once with its end reported through a
 * callback. Dialogs are released with deleteLater, and a shown one closed in the middle of a run
 * is kept, since its run still reports to it.
 */
#include "installers/widgets/installation_windows.h"

#include "installers/widgets/ghostscript_installation_dialog.h"
#include "installers/widgets/libreoffice_installation_dialog.h"

#include <QPointer>

namespace installation_windows {

using installation_platform::InstallationPlatform;
using libreoffice_setup_dialog::LibreOfficeSetupDialog;
using toolbox_ghostscript_installation_dialog::GhostscriptInstallationDialog;
using toolbox_libreoffice_installation_dialog::LibreOfficeInstallationDialog;

namespace {

// A dialog run modally for one call, then released; a run it still holds goes on, on the thread
// keeper.
class ModalRun final : public zorva_libreoffice_setup::InstallationWindow {
 public:
  explicit ModalRun(QDialog* dialog) : dialog_(dialog) {}
  ~ModalRun() override {
    // Deferred deletion lets events already under way for the dialog finish first.
    if (dialog_) dialog_->deleteLater();
  }
  // False also covers a dialog that has already been destroyed.
  bool run_modal() override { return dialog_ && dialog_->exec() == QDialog::Accepted; }

 private:
  // Goes null if the parent destroys the dialog first, which prevents a second deletion.
  QPointer<QDialog> dialog_;
};

template <typename Manager>
std::shared_ptr<Manager> manager_from(const std::function<std::shared_ptr<Manager>()>& make) {
  // Called once for each window built; an unset factory gives null, which leaves the choice of
  // manager to the dialog.
  return make ? make() : nullptr;
}

QDialog* libreoffice_window(const InstallationWindowsOptions& options, QWidget* parent) {
  if (options.platform == InstallationPlatform::windows) {
    return new LibreOfficeInstallationDialog({.manager = manager_from(options.libreoffice_manager),
                                              .parent = parent,
                                              .primary_btn_style = options.primary_btn_style,
                                              .secondary_btn_style = options.secondary_btn_style});
  }
  // A copy, because the shared options are const and serve later windows too; its parent and
  // platform are overwritten for this call.
  libreoffice_setup_dialog::SetupDialogOptions setup = options.setup;
  setup.parent = parent;
  setup.platform = options.platform;
  return new LibreOfficeSetupDialog(std::move(setup));
}

// Shows the Windows window without blocking: it calls back at the end of each run and when it
// closes, and is released once closed with no run left.
void show_libreoffice_window(LibreOfficeInstallationDialog* window, std::function<void()> on_end) {
  const QPointer<LibreOfficeInstallationDialog> guarded(window);
  // Closing and the end of a run can come in either order, and the later of the two releases the
  // window. Here a window still visible is kept for its user, and the close handler below deletes
  // it afterwards.
  QObject::connect(window, &LibreOfficeInstallationDialog::installation_finished, window, [guarded, on_end] {
    on_end();
    // Tested after the callback, which may itself have destroyed the window.
    if (guarded && !guarded->isVisible()) guarded->deleteLater();
  });
  QObject::connect(window, &QDialog::finished, window, [guarded, on_end] {
    on_end();
    // Closed during a run: the window stays alive, hidden, until the handler above hears the run
    // end. The callback therefore runs once at the close and again at that end.
    if (guarded && !guarded->installation_running()) guarded->deleteLater();
  });
  window->show();
}

}  // namespace

LibreOfficeInstallationWindows libreoffice_installation_windows(InstallationWindowsOptions options) {
  // Both callables hold the same read-only options, which live as long as either of them does.
  auto shared = std::make_shared<const InstallationWindowsOptions>(std::move(options));
  LibreOfficeInstallationWindows windows;
  windows.modal_window = [shared](QWidget* parent) -> std::unique_ptr<zorva_libreoffice_setup::InstallationWindow> {
    return std::make_unique<ModalRun>(libreoffice_window(*shared, parent));
  };
  windows.open = [shared](QWidget* parent, std::function<void()> on_end) {
    QDialog* window = libreoffice_window(*shared, parent);
    // The cast tells which dialog was built: it succeeds for the Windows one and gives null for
    // the setup dialog, which takes the blocking road below.
    if (auto* windows_window = qobject_cast<LibreOfficeInstallationDialog*>(window)) {
      show_libreoffice_window(windows_window, std::move(on_end));
      return;
    }
    // The temporary schedules the dialog's deletion at the end of this statement, before the
    // callback, which runs whether the dialog was accepted or not.
    ModalRun(window).run_modal();
    on_end();
  };
  return windows;
}

InstallationOpener ghostscript_installation_window(InstallationWindowsOptions options) {
  auto shared = std::make_shared<const InstallationWindowsOptions>(std::move(options));
  return [shared](QWidget* parent, std::function<void()> on_installed) {
    auto* window = new GhostscriptInstallationDialog({.manager = manager_from(shared->ghostscript_manager),
                                                      .parent = parent,
                                                      .primary_btn_style = shared->primary_btn_style,
                                                      .secondary_btn_style = shared->secondary_btn_style,
                                                      .platform = shared->platform,
                                                      .prompts = shared->prompts});
    const QPointer<GhostscriptInstallationDialog> guarded(window);
    // The window is the context object, so the connection, and the callback it holds, go away with
    // it.
    QObject::connect(window, &GhostscriptInstallationDialog::installation_finished, window,
                     [on_installed = std::move(on_installed)] { on_installed(); });
    // A window closed during a run stays with its parent until the parent goes.
    QObject::connect(window, &QDialog::finished, window, [guarded] {
      if (guarded && !guarded->run_active()) guarded->deleteLater();
    });
    window->show();
  };
}

}  // namespace installation_windows
