// The preview controller on its own, over stand-in boxes, fetch and opener: the name of a piece
// decides between a refusal, a question and a direct preview; a fetched copy whose own name is
// dangerous is removed unopened; a firm root folder is taken only when it exists and can be
// read, and then saved for the next start.

#include "pieces_fixture.h"

#include "dashboard/preview_controller.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace pieces_fixture;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;

namespace {

// The controller and what it asked of the boxes, the fetch and the opener.
struct Preview {
  // Members are destroyed in reverse order, so the controller, declared last, goes before the
  // frame, the folder and the lists that its hooks refer to.
  QFrame frame;
  QTemporaryDir fetched;
  // Left empty, the fetched file takes the piece's own name, "rapport" and "pdf" giving
  // rapport.pdf. Set, it replaces the whole name.
  QString fetched_name;
  bool answer = false;
  bool readable = true;
  QString chosen_folder;
  QStringList questions;
  QStringList warnings;
  QStringList fetches;
  QStringList opened;
  int root_changes = 0;
  std::unique_ptr<PreviewController> controller;

  // The hooks capture this object's address, so it has to stay where it was built. They read the
  // answer, the readability and the chosen folder when called, which lets a test set these after
  // construction.
  Preview() {
    PreviewHooks hooks{.active_sender_email = [] { return QStringLiteral("durand@cabinet.test"); },
                       .readonly_item_for_attachment =
                           [](const Attachment& piece) -> std::optional<ReadonlyScannedAttachment> {
                         // The lookup succeeds for any piece and carries over only its name and
                         // extension, so a refusal in these tests comes from the name and not from
                         // a missing scan result.
                         ReadonlyScannedAttachment item;
                         item.filename = piece.filename;
                         item.file_ext = piece.extension;
                         return item;
                       },
                       .cabinet_root_changed = [this] { ++root_changes; },
                       .prompts = {},
                       .attachment_fetch =
                           [this](const ReadonlyScannedAttachment& item) {
                             // Noted before the file is written, so the list tells what was asked
                             // for whether or not the writing succeeds.
                             fetches << item.filename;
                             const QString path = fetched.filePath(
                                 fetched_name.isEmpty() ? item.filename + "." + item.file_ext : fetched_name);
                             QFile file(path);
                             if (!file.open(QIODevice::WriteOnly) || file.write("%PDF-1.4") < 0) {
                               throw std::runtime_error("écriture impossible");
                             }
                             // The local QFile closes on return, so the content is on disk before
                             // the controller receives the path.
                             return path;
                           },
                       .opener = [this](const QString& path) { opened << QFileInfo(path).fileName(); },
                       .folder_is_readable = [this](const QString&) { return readable; },
                       .dialog_parent = &frame};
    hooks.prompts.warning = [this](QWidget*, const QString& title, const QString&) { warnings << title; };
    hooks.prompts.information = [](QWidget*, const QString&, const QString&) {};
    hooks.prompts.labeled_question = [this](QWidget*, const QString& title, const QString&, const QString&) {
      questions << title;
      return answer;
    };
    hooks.prompts.choose_directory = [this](QWidget*, const QString&, const QString&) { return chosen_folder; };
    // The hooks are moved into the controller, so each prompt has to be set before this line.
    controller = std::make_unique<PreviewController>(std::move(hooks));
  }
};

Attachment named(const QString& filename, const QString& extension) {
  Attachment piece;
  piece.filename = filename;
  piece.extension = extension;
  return piece;
}

}  // namespace

// Each test drives one controller through the Preview struct and then compares what was asked,
// fetched, opened and warned about.
class TestPreviewController : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { reset_pieces_state(); }

  void name_decides_refusal_question_or_preview_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("fetched_name");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("fetched");
    QTest::addColumn<bool>("opened");
    QTest::newRow("pdf") << "pdf" << false << QString() << false << true << true;
    // The answer would be yes, yet no question is expected: a program is refused outright and
    // nothing is fetched.
    QTest::newRow("program") << "exe" << true << QString() << false << false << false;
    QTest::newRow("archive, declined") << "zip" << false << QString() << true << false << false;
    QTest::newRow("archive, accepted") << "zip" << true << QString() << true << true << true;
    // The piece's own name passes without a question, so only a second check, on the name of the
    // fetched file, can stop it from being opened.
    QTest::newRow("pdf fetched under a program's name") << "pdf" << false << "rapport.exe" << false << true << false;
  }
  void name_decides_refusal_question_or_preview() {
    QFETCH(QString, extension);
    QFETCH(bool, answer);
    QFETCH(QString, fetched_name);
    QFETCH(bool, asked);
    QFETCH(bool, fetched);
    QFETCH(bool, opened);
    Preview preview;
    preview.answer = answer;
    preview.fetched_name = fetched_name;
    preview.controller->preview_real_attachment(named(QStringLiteral("rapport"), extension));
    QCOMPARE(preview.questions, asked ? QStringList{"Aperçu à risque"} : QStringList{});
    QCOMPARE(preview.fetches, fetched ? QStringList{"rapport"} : QStringList{});
    QCOMPARE(preview.opened.size(), opened ? 1 : 0);
    // A warning is due when the controller itself refuses. It is absent when the file was opened
    // and when the user declined: "exe" gives false || false, hence a warning, while the declined
    // archive gives true.
    QCOMPARE(preview.warnings.isEmpty(), opened || (asked && !answer));
    // Nothing refused stays on disk.
    if (!opened) QVERIFY(QDir(preview.fetched.path()).isEmpty());
  }

  void root_folder_taken_only_when_it_can_be_read_data() {
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("taken");
    QTest::newRow("readable") << true << true << true;
    QTest::newRow("unreadable") << true << false << false;
    QTest::newRow("none chosen") << false << true << false;
  }
  void root_folder_taken_only_when_it_can_be_read() {
    QFETCH(bool, chosen);
    QFETCH(bool, readable);
    QFETCH(bool, taken);
    QTemporaryDir cabinet;
    Preview preview;
    preview.readable = readable;
    if (chosen) preview.chosen_folder = cabinet.path();
    QCOMPARE(preview.controller->ensure_cabinet_root_folder(), taken);
    // Only a folder that was chosen and cannot be read brings a warning; choosing none ends
    // quietly.
    QCOMPARE(preview.warnings, chosen && !readable ? QStringList{"Dossier invalide"} : QStringList{});
    // The folder is expected in the form cleanPath() gives, so the comparison does not depend on
    // how the dialog wrote the path.
    const QString expected = taken ? QDir::cleanPath(cabinet.path()) : QString();
    QCOMPARE(preview.controller->cabinet_root_folder(), expected);
    // The rest of the window is told once for a folder taken and not at all for one refused.
    QCOMPARE(preview.root_changes, taken ? 1 : 0);
    // The next start finds it again.
    Preview next;
    // A second controller stands for the next start: the two share only what was saved. Its folder
    // check answers yes by default, so in the unreadable row it finds nothing because nothing was
    // saved.
    next.controller->restore_cabinet_root_folder();
    QCOMPARE(next.controller->cabinet_root_folder(), expected);
    // Once set, no question is asked again.
    if (taken) {
      // No folder was set for this controller's dialog to return, so success has to come from the
      // restored one. Restoring it does not count as a change either.
      QVERIFY(next.controller->ensure_cabinet_root_folder());
      QCOMPARE(next.root_changes, 0);
    }
  }
};

QTEST_MAIN(TestPreviewController)
#include "test_preview_controller.moc"
