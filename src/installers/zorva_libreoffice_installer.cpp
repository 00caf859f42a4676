// One installation attempt, step after step, each ending step returning its result, and the
// clean-up that follows every end: the image detached, the downloaded files and the owned working
// folder removed.
#include "installers/zorva_libreoffice_installer.h"

#include "documents/libreoffice_setup/zorva_libreoffice_setup.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <system_error>

namespace zorva_libreoffice_installer {

// Computed from the home folder during static initialisation, so static initialisers in other
// source files must not rely on it.
const QString APPLICATIONS_USER = QDir::homePath() + QStringLiteral("/Applications/LibreOffice.app");

// The order matters: install() treats the first candidate as the system folder and falls back to
// the second.
QStringList destination_candidates() { return {APPLICATIONS_SYSTEM, APPLICATIONS_USER}; }

// An unknown key is shown as it is instead of giving an empty label. A detail is added after one
// space.
QString stage_label(const QString& key, const QString& detail) {
  static const QMap<QString, QString> labels{
      {STAGE_CHECK_MAC, QStringLiteral("Vérification de votre Mac…")},
      {STAGE_PREPARE, QStringLiteral("Préparation du téléchargement…")},
      {STAGE_DOWNLOAD, QStringLiteral("Téléchargement gratuit de LibreOffice…")},
      {STAGE_VERIFY_DL, QStringLiteral("Vérification du téléchargement…")},
      {STAGE_INSTALL, QStringLiteral("Installation de LibreOffice…")},
      {STAGE_VERIFY_INSTALL, QStringLiteral("Vérification de l'installation…")},
      {STAGE_READY, QStringLiteral("LibreOffice est prêt.")},
  };
  const QString label = labels.value(key, key);
  return detail.isEmpty() ? label : label + QLatin1Char(' ') + detail;
}

namespace {

const QString APP_NAME = QStringLiteral("LibreOffice.app");
// The staging copy sits beside its destination, for example
// ~/Applications/LibreOffice.app.zorva_installing. Sharing the parent folder lets the last step be
// a rename within it, so a half-copied application doesn't appear under the final name.
const QString STAGING_SUFFIX = QStringLiteral(".zorva_installing");
const QString NO_ENTRY_MESSAGE = QStringLiteral("Aucune version LibreOffice validée n'est disponible pour votre Mac.");
const QString DOWNLOAD_MESSAGE = QStringLiteral("Le téléchargement de LibreOffice a échoué.");
const QString INVALID_PACKAGE_MESSAGE = QStringLiteral("Le paquet LibreOffice est invalide.");
const QString COPY_FAILED_MESSAGE = QStringLiteral("L'installation de LibreOffice a échoué.");
const QString UNUSABLE_COPY_MESSAGE =
    QStringLiteral("Une copie de LibreOffice est déjà présente mais incomplète. Supprimez-la puis réessayez.");

// These limits are in seconds. The signature checks get minutes because they read through a large
// application bundle, while a sysctl query is expected to answer almost at once.
constexpr double MOUNT_TIMEOUT_SEC = 180;
constexpr double SIGNATURE_TIMEOUT_SEC = 120;
constexpr double DETACH_TIMEOUT_SEC = 60;
constexpr double SYSCTL_TIMEOUT_SEC = 5;

InstallResult failure(const QString& code, const QString& message = {}) {
  return {.error_code = code, .user_message = message};
}

// The image is saved under the last part of the manifest's file name, never outside the working folder.
QString image_file_name(const QString& manifest_name) {
  // "a/b/office.dmg" gives "office.dmg". A name ending in a slash has an empty last part and, like
  // "." and "..", falls back to the fixed name.
  const QString name = QFileInfo(manifest_name).fileName();
  return name.isEmpty() || name == QStringLiteral("..") || name == QStringLiteral(".") ? QStringLiteral("LibreOffice.dmg")
                                                                                         : name;
}

// The link test comes first because isDir() follows links: without it, a link to a folder would
// have its target emptied. A path that doesn't exist is left alone.
void remove_folder(const QString& path) {
  const QFileInfo info(path);
  if (info.isSymLink() || info.isFile()) {
    QFile::remove(path);
  } else if (info.isDir()) {
    QDir(path).removeRecursively();
  }
}

// The state of one run: its collaborators with their defaults filled, and what it must undo.
class Attempt {
 public:
  Attempt(const LibreOfficeInstaller& installer, const CancelCheck& cancel_check, const ProgressCallback& progress)
      : in_(installer), cancel_(cancel_check), progress_(progress) {
    runner_ = in_.runner ? in_.runner
                         : CommandRunner([](const QStringList& argv, double timeout) {
                             return SubprocessRunner{}.run(argv, timeout);
                           });
    // exists() follows links and answers false for a broken one, so the link test is added to make
    // such a link count as an occupied destination.
    exists_ = in_.exists_fn ? in_.exists_fn : [](const QString& path) {
      return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
    };
    available_ = in_.detect_available_fn ? in_.detect_available_fn : zorva_libreoffice_setup::is_libreoffice_available;
    // A missing program path becomes an empty string, which the later steps read as "not
    // detected".
    detect_soffice_ = in_.detect_soffice_fn ? in_.detect_soffice_fn
                                            : [] { return zorva_libreoffice_setup::libreoffice_soffice_path().value_or(QString()); };
  }

  // The single way in and out of an attempt. Standard exceptions that steps() lets through become
  // a failure result, so the clean-up below runs for them as well.
  InstallResult run() {
    InstallResult result;
    try {
      result = steps();
    } catch (const std::exception&) {
      result = failure(QStringLiteral("unexpected_error"));
    }
    // Set after the handler so that a result built from an exception carries it too. It tells the
    // caller that copying had begun, whether or not it succeeded.
    if (copy_began_) result.copy_locked = true;
    clean_up();
    return result;
  }

 private:
  bool cancelled() const { return cancel_ && cancel_(); }

  void report(const QString& key, double fraction) {
    if (progress_) progress_(key, stage_label(key), fraction);
  }

  static InstallResult cancelled_result() {
    InstallResult result = failure(QStringLiteral("cancelled"));
    result.cancelled = true;
    return result;
  }

  // The destination stays empty when LibreOffice was found before a folder was chosen.
  InstallResult ready(const QString& soffice, const QString& destination = {}) {
    report(STAGE_READY, 1.0);
    return {.success = true, .soffice_path = soffice, .destination = destination};
  }

  // A copy already at the destination: ready when it holds its program, else the user must remove it.
  InstallResult existing_copy(const QString& destination) {
    const QString inside = in_.soffice_fn(destination);
    if (inside.isEmpty()) return failure(QStringLiteral("existing_copy_unusable"), UNUSABLE_COPY_MESSAGE);
    // The path found by the general detection is preferred, and the program inside this copy
    // serves when detection finds nothing.
    const QString detected = detect_soffice_();
    return ready(detected.isEmpty() ? inside : detected, destination);
  }

  // Each helper returns an empty optional to go on, or the result that ends the attempt. What
  // needs no network comes first, and nothing is written to a destination until the image and the
  // application in it have passed their checks.
  InstallResult steps() {
    report(STAGE_CHECK_MAC, 0.02);
    if (cancelled()) return cancelled_result();
    // Tested before the platform and the manifest, so an existing LibreOffice is accepted even on
    // a Mac for which the manifest has no entry.
    if (available_()) return ready(detect_soffice_());

    if (in_.platform_info) {
      platform_.emplace(*in_.platform_info);
    } else {
      platform_.emplace(zorva_macos_platform::detect_macos_platform(sysctl_runner()));
    }
    zorva_libreoffice_manifest::LibreOfficeManifestEntry entry;
    try {
      // A supplied entry bypasses the selection, and with it the require_validated setting.
      entry = in_.manifest_entry ? *in_.manifest_entry
                                 : zorva_libreoffice_manifest::select_manifest_entry(
                                       *platform_, {.manifest = in_.manifest, .require_validated = in_.require_validated});
    } catch (const zorva_libreoffice_manifest::ManifestError& error) {
      return failure(error.code(), NO_ENTRY_MESSAGE);
    } catch (const zorva_libreoffice_manifest::ManifestReadError&) {
      return failure(QStringLiteral("manifest_error"), NO_ENTRY_MESSAGE);
    }

    report(STAGE_PREPARE, 0.05);
    if (!prepare_work_dir()) return failure(QStringLiteral("unexpected_error"));
    // Stored before the download starts, so clean_up() can remove a partial file whichever step
    // ends the attempt.
    image_ = QDir(work_dir_).filePath(image_file_name(entry.filename));

    // The destination is settled before the download, so a Mac with no writable folder is told at
    // once instead of after a large transfer.
    const DestinationChoice choice = choose_writable_destination(exists_, {}, in_.candidates_fn());
    if (choice.error_code == QStringLiteral("already_exists")) return existing_copy(choice.destination);
    if (choice.destination.isEmpty()) {
      return failure(choice.error_code.isEmpty() ? QStringLiteral("no_writable_destination") : choice.error_code,
                     QStringLiteral("Impossible d'installer LibreOffice sans droits administrateur."));
    }

    if (const std::optional<InstallResult> end = download(entry)) return *end;
    if (const std::optional<InstallResult> end = verify_download(entry)) return *end;

    report(STAGE_INSTALL, 0.62);
    if (cancelled()) return cancelled_result();
    QString app;
    if (const std::optional<InstallResult> end = mount_and_check(entry, app)) return *end;

    // The download and the checks take time, and LibreOffice may have been installed by other
    // means meanwhile. Looking again avoids adding a second copy.
    if (available_()) {
      const QString detected = detect_soffice_();
      return ready(detected.isEmpty() ? in_.soffice_fn(choice.destination) : detected, choice.destination);
    }
    // Catches a copy that now occupies the destination although the general detection didn't
    // report it as available.
    if (exists_(choice.destination)) return existing_copy(choice.destination);
    return install(app, choice.destination);
  }

  // Adapts the command runner to the type that platform detection expects. The runner is captured
  // by value, so the returned function doesn't depend on this object. The options passed in are
  // ignored in favour of the fixed sysctl limit.
  zorva_macos_platform::ProcessRunner sysctl_runner() const {
    return [runner = runner_](const QStringList& argv, const zorva_windows_external_process::ProcessRunOptions&) {
      const ProcessResult answer = runner(argv, SYSCTL_TIMEOUT_SEC);
      zorva_windows_external_process::ExternalProcessResultV0 result;
      result.returncode = answer.returncode;
      result.stdout_text = answer.stdout_text;
      result.stderr_text = answer.stderr_text;
      return result;
    };
  }

  // A folder given by the caller is created if needed but stays the caller's. Only a temporary
  // folder made here is marked as owned, and only after its creation succeeded, so clean_up()
  // deletes no other working folder.
  bool prepare_work_dir() {
    if (in_.work_dir) {
      work_dir_ = *in_.work_dir;
      return QDir().mkpath(work_dir_);
    }
    QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("zorva_lo_setup_XXXXXX")));
    if (!folder.isValid()) return false;
    // The local QTemporaryDir would otherwise delete the folder as soon as this method returns,
    // before the image is saved in it.
    folder.setAutoRemove(false);
    work_dir_ = folder.path();
    owns_work_dir_ = true;
    return true;
  }

  std::optional<InstallResult> download(const zorva_libreoffice_manifest::LibreOfficeManifestEntry& entry) {
    report(STAGE_DOWNLOAD, 0.1);
    const DownloadProgress on_progress = [this](qint64 done, qint64 total) {
      // The download fills the range from 0.1 to 0.55: half of the bytes give 0.1 + 0.45 * 0.5 =
      // 0.325. The upper limit holds when more bytes arrive than announced, and an unknown total
      // shows a steady 0.2.
      report(STAGE_DOWNLOAD, total > 0 ? std::min(0.55, 0.1 + 0.45 * double(done) / double(total)) : 0.2);
    };
    const DownloadResult result =
        in_.downloader ? in_.downloader(entry.url, image_, entry.size_max_bytes, cancel_, on_progress)
                       : HttpsDmgDownloader{}.download(entry.url, image_, entry.size_max_bytes, cancel_, on_progress);
    // Tested before success, so a cancelled transfer is not reported to the user as a failed one.
    if (result.cancelled) return cancelled_result();
    if (!result.success) {
      return failure(result.error_code.isEmpty() ? QStringLiteral("download_failed") : result.error_code, DOWNLOAD_MESSAGE);
    }
    return std::nullopt;
  }

  std::optional<InstallResult> verify_download(const zorva_libreoffice_manifest::LibreOfficeManifestEntry& entry) {
    report(STAGE_VERIFY_DL, 0.58);
    const QFileInfo image(image_);
    if (!image.isFile()) return failure(QStringLiteral("download_incomplete"));
    // Both bounds are inclusive. This cheap test comes before the digest, which has to read the
    // whole file.
    if (image.size() < entry.size_min_bytes || image.size() > entry.size_max_bytes) {
      return failure(QStringLiteral("size_aberrant"), QStringLiteral("Le fichier téléchargé a une taille incorrecte."));
    }
    // Hexadecimal digits may be written in either case, so a manifest digest in capitals still
    // matches.
    if (in_.sha256_fn(image_).compare(entry.sha256, Qt::CaseInsensitive) != 0) {
      return failure(QStringLiteral("hash_mismatch"), QStringLiteral("La vérification du téléchargement a échoué."));
    }
    return std::nullopt;
  }

  // The usual place at the top of the image is tried first, then the subfolders. The walk doesn't
  // follow links, so a shortcut to the Applications folder inside the image is not searched.
  QString find_app() const {
    const QString top = QDir(mount_point_).filePath(APP_NAME);
    if (QFileInfo(top).isDir()) return top;
    QDirIterator walk(mount_point_, {APP_NAME}, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    return walk.hasNext() ? walk.next() : QString();
  }

  // Mounts the image, then checks the application from the quick tests to the slow ones:
  // identifier, program, architecture, signature, system policy. The application path is handed
  // back through app, and it is usable only while the image stays mounted.
  std::optional<InstallResult> mount_and_check(const zorva_libreoffice_manifest::LibreOfficeManifestEntry& entry,
                                               QString& app) {
    mount_point_ = QDir(work_dir_).filePath(QStringLiteral("mnt"));
    QDir().mkpath(mount_point_);
    // The image is attached read-only, kept out of the Finder and placed at a chosen mount point,
    // so its path is known without parsing the command's output.
    const ProcessResult attach = runner_({QStringLiteral("hdiutil"), QStringLiteral("attach"), QStringLiteral("-readonly"),
                                          QStringLiteral("-nobrowse"), QStringLiteral("-mountpoint"), mount_point_, image_},
                                         MOUNT_TIMEOUT_SEC);
    if (attach.returncode != 0) {
      return failure(QStringLiteral("mount_failed"), QStringLiteral("Impossible de préparer l'installation LibreOffice."));
    }
    // Set as soon as the attach succeeds, so that each later return leads to a detach in
    // clean_up().
    mounted_ = true;

    app = find_app();
    if (app.isEmpty()) return failure(QStringLiteral("app_missing_in_dmg"), INVALID_PACKAGE_MESSAGE);
    QString bundle_id;
    try {
      bundle_id = in_.read_bundle_id_fn(app);
    } catch (const std::exception&) {
      return failure(QStringLiteral("plist_invalid"));
    }
    if (bundle_id != entry.bundle_id) return failure(QStringLiteral("bundle_invalid"), INVALID_PACKAGE_MESSAGE);
    if (in_.soffice_fn(app).isEmpty()) return failure(QStringLiteral("soffice_absent"));
    if (!app_matches_architecture(runner_, app, platform_->architecture)) {
      return failure(QStringLiteral("bad_architecture"), QStringLiteral("Cette version de LibreOffice ne correspond pas à votre Mac."));
    }
    // codesign tells whether the bundle and its nested code still match their signature.
    if (runner_({QStringLiteral("codesign"), QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), app},
                SIGNATURE_TIMEOUT_SEC)
            .returncode != 0) {
      return failure(QStringLiteral("codesign_invalid"), QStringLiteral("La signature LibreOffice est invalide."));
    }
    // A valid signature is not enough for macOS to let an application run, so the system policy is
    // asked separately.
    if (runner_({QStringLiteral("spctl"), QStringLiteral("--assess"), QStringLiteral("--type"), QStringLiteral("execute"), app},
                SIGNATURE_TIMEOUT_SEC)
            .returncode != 0) {
      return failure(QStringLiteral("spctl_invalid"), QStringLiteral("macOS a refusé la vérification de LibreOffice."));
    }
    return std::nullopt;
  }

  // "appeared" means that something else took the destination during the copy. It is kept apart
  // from a failure because that copy may be usable.
  enum class Placement { placed, appeared, failed };

  // The copy into the staging folder, then the rename into place when the destination is still absent.
  Placement place(const QString& app, const QString& destination) {
    const QString staging = destination + STAGING_SUFFIX;
    // An interrupted earlier run may have left a staging folder, and its old files must not mix
    // with the new copy.
    remove_folder(staging);
    try {
      in_.copytree_fn(app, staging);
    } catch (const std::system_error&) {
      remove_folder(staging);
      return Placement::failed;
    }
    // The copy is long enough for another installer to fill the destination. In that case the
    // staging folder is dropped and the other copy is left untouched.
    if (exists_(destination)) {
      remove_folder(staging);
      return Placement::appeared;
    }
    // Something can still appear between the test above and this rename. The rename then reports
    // that the target exists, which is handled like the earlier case.
    const no_replace_rename::RenameResult moved = in_.replace_fn(staging, destination);
    if (moved.moved()) return Placement::placed;
    remove_folder(staging);
    return moved.outcome == no_replace_rename::RenameOutcome::target_exists ? Placement::appeared : Placement::failed;
  }

  // The destination is taken by value because a failed copy to the system folder may switch it to
  // the user's folder.
  InstallResult install(const QString& app, QString destination) {
    // From here on a cancel is no longer looked at, so the copy is either finished or undone by
    // place().
    copy_began_ = true;
    report(STAGE_INSTALL, 0.78);
    Placement placement = place(app, destination);
    // The first candidate is the system folder, the second the user's own.
    const QStringList candidates = in_.candidates_fn();
    // Only a failed copy to the first candidate is retried. One that "appeared" is not, since a
    // copy is then already there to be examined.
    if (placement == Placement::failed && destination == candidates.value(0) && candidates.size() > 1) {
      const QString user_folder = candidates.value(1);
      // The user's folder is taken as writable without a test, and the copy itself then shows
      // whether that holds. The other candidates still go through the normal test.
      const DestinationChoice again = choose_writable_destination(
          exists_,
          [&user_folder](const QString& candidate) {
            return candidate == user_folder || parent_folder_writable(candidate);
          },
          candidates);
      // The choice may come back to the folder that just failed or to one already occupied. The
      // first failure then stands, and no second copy is tried.
      if (!again.destination.isEmpty() && again.destination != destination && !exists_(again.destination)) {
        destination = again.destination;
        placement = place(app, destination);
      }
    }
    if (placement == Placement::failed) return failure(QStringLiteral("copy_failed"), COPY_FAILED_MESSAGE);
    if (placement == Placement::appeared) return existing_copy(destination);

    report(STAGE_VERIFY_INSTALL, 0.92);
    const QString program = in_.soffice_fn(destination);
    if (program.isEmpty()) {
      InstallResult incomplete =
          failure(QStringLiteral("soffice_absent_after_copy"), QStringLiteral("LibreOffice installé est incomplet."));
      // The incomplete copy remains on disk, so its place is passed on to let the caller say where
      // it is.
      incomplete.destination = destination;
      return incomplete;
    }
    return ready(program, destination);
  }

  // The order matters: the mount point lies inside the working folder, so the image must be
  // detached before that folder is removed. The outcome of each step is ignored, as the result of
  // the attempt is already decided.
  void clean_up() {
    if (mounted_) {
      runner_({QStringLiteral("hdiutil"), QStringLiteral("detach"), mount_point_, QStringLiteral("-force")}, DETACH_TIMEOUT_SEC);
    }
    if (!image_.isEmpty()) {
      QFile::remove(image_);
      QFile::remove(image_ + QStringLiteral(".part"));
    }
    if (owns_work_dir_) QDir(work_dir_).removeRecursively();
  }

  // Held by reference, so the installer must outlive the attempt.
  const LibreOfficeInstaller& in_;
  CancelCheck cancel_;
  ProgressCallback progress_;
  CommandRunner runner_;
  PathTest exists_;
  std::function<bool()> available_;
  std::function<QString()> detect_soffice_;
  // Empty until steps() fills it; mount_and_check() reads it without a test and must therefore run
  // later.
  std::optional<zorva_macos_platform::MacPlatformInfo> platform_;
  QString work_dir_;
  bool owns_work_dir_ = false;
  QString image_;
  QString mount_point_;
  bool mounted_ = false;
  bool copy_began_ = false;
};

}  // namespace

// Each call gets a fresh attempt, so nothing from an earlier run, such as a mounted image or an
// owned folder, carries over into the next.
InstallResult LibreOfficeInstaller::run(const CancelCheck& cancel_check, const ProgressCallback& progress_callback) const {
  return Attempt(*this, cancel_check, progress_callback).run();
}

}  // namespace zorva_libreoffice_installer
