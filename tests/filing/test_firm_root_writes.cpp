// Every road that writes into the firm's tree over link layouts: the conversion, the original
// copy, the filing of one attachment, the new subfolder and the advanced plan either write inside
// the root or refuse with the root's message, and never write outside it; a subfolder swapped
// for a link between the plan's preflight and its writes sends nothing outside either. The modes
// of the filed copies follow the umask.

#include "../tracking/tracking_fixture.h"
#include "filing_entry_fixture.h"
#include "filing/client_subfolders.h"
#include "filing/plan_rangement_execute_v0.h"
#include "filing/single_attachment_filing.h"
#include "foundation/firm_tree_write.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "pdf_factory.h"
#include "test_support.h"
#include "tracking/state/pending_queue.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using filing_records::FilingEntry;
using filing_records::FilingOutcome;
namespace bridge = ranging_pdf_bridge;
namespace plan = plan_rangement_execute_v0;

namespace {

const QString OUTSIDE = QString::fromUtf8(firm_tree_write::OUTSIDE_ROOT);

// Cancels every question: a refused piece must never get as far as one.
struct CancellingPrompter : single_attachment_filing::FilingPrompter {
  QString prompt_range_anyway_collision_v0(const QString&, bool) override { return filing_records::RANGE_ANYWAY_CANCEL_V0; }
  single_attachment_filing::ExistingChoice prompt_existing_client_file_choice_v0(
      const std::vector<single_attachment_filing::ExistingFileMatch>&) override {
    return {};
  }
};

QStringList files_below(const QString& folder) {
  QStringList files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
  files.sort();
  return files;
}

QStringList entries_below(const QString& folder) {
  QStringList entries;
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) entries << QDir(folder).relativeFilePath(it.next());
  entries.sort();
  return entries;
}

attachment_records::ScannedAttachment scan_of(const QString& full_name) {
  const qsizetype dot = full_name.lastIndexOf(QLatin1Char('.'));
  return tracking_fixture::scan_item(QStringLiteral("41"), full_name.left(dot), full_name.mid(dot + 1));
}

// A firm root and a folder outside it, with the layout's links:
//   client_link_out      root/Martin -> outside/ailleurs (the client folder itself)
//   subfolder_link_out   root/Martin/Actes -> outside/ailleurs
//   link_to_other_client root/Martin/Actes -> root/Durand
// The destination is root/Martin/Actes, or root/Martin/Actes/2024 for a new subfolder below it.
struct Layout {
  QTemporaryDir base;
  QString root = base.filePath(QStringLiteral("cabinet"));
  QString outside = base.filePath(QStringLiteral("ailleurs"));

  explicit Layout(const QString& kind) {
    QDir().mkpath(outside);
    QDir().mkpath(root + QStringLiteral("/Durand"));
    if (kind == QLatin1String("client_link_out")) {
      QDir().mkpath(outside + QStringLiteral("/Actes"));
      QFile::link(outside, root + QStringLiteral("/Martin"));
      return;
    }
    QDir().mkpath(root + QStringLiteral("/Martin"));
    if (kind == QLatin1String("subfolder_link_out")) QFile::link(outside, root + QStringLiteral("/Martin/Actes"));
    if (kind == QLatin1String("link_to_other_client")) QFile::link(root + QStringLiteral("/Durand"), root + QStringLiteral("/Martin/Actes"));
    if (kind == QLatin1String("plain")) QDir().mkpath(root + QStringLiteral("/Martin/Actes"));
  }
  QString client() const { return root + QStringLiteral("/Martin"); }
};

void add_layout_rows() {
  QTest::addColumn<QString>("layout");
  QTest::addColumn<QString>("below");  // the new subfolder under Actes, if any
  QTest::addColumn<bool>("inside");    // written inside the root, else refused
  QTest::newRow("plain folder") << "plain" << "" << true;
  QTest::newRow("client folder a link out") << "client_link_out" << "" << false;
  QTest::newRow("subfolder a link out") << "subfolder_link_out" << "" << false;
  QTest::newRow("link to another client inside") << "link_to_other_client" << "" << true;
  QTest::newRow("new subfolder below a link out") << "subfolder_link_out" << "2024" << false;
  QTest::newRow("new subfolder below an inside link") << "link_to_other_client" << "2024" << true;
}

QString destination_of(const Layout& layout, const QString& below) {
  const QString actes = layout.client() + QStringLiteral("/Actes");
  return below.isEmpty() ? actes : actes + QLatin1Char('/') + below;
}

int mode_of(const QString& path) {
  struct stat status {};
  if (::stat(QFile::encodeName(path).constData(), &status) != 0) return -1;
  return static_cast<int>(status.st_mode & 07777);
}

}  // namespace

class TestFirmRootWrites : public QObject {
  Q_OBJECT

  QTemporaryDir fixtures_;
  QString pdf_;
  QString zip_;

  // The filing of one attachment whose fetch copies `source` into the preview cache.
  FilingOutcome file_one(const QString& full_name, const QString& source, const FilingEntry& entry) {
    const attachment_records::ScannedAttachment scan = scan_of(full_name);
    pending_queue::register_attachment_pending_v0(scan);
    single_attachment_filing::FilingCollaborators collaborators;
    collaborators.ensure_libreoffice = [](const QString&) { return true; };
    collaborators.fetch = [source](const mail_scan_readonly_adapter::ReadonlyScannedAttachment& item) {
      const QString path = QDir(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR())
                               .filePath(QStringLiteral("0123456789_20261201093000_") + item.filename + QLatin1Char('.') +
                                         item.file_ext);
      QDir().mkpath(QFileInfo(path).path());
      QFile::copy(source, path);
      QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);  // as the private cache
      return path;
    };
    CancellingPrompter prompter;
    single_attachment_filing::SingleAttachmentFiling filing(
        [](const attachment_records::Attachment& shown) {
          return std::optional(scan_of(shown.full_name()));
        },
        prompter, collaborators);
    return filing.range_single_attachment_entry(entry);
  }

  FilingEntry entry_for(const QString& full_name, const Layout& layout, const QString& destination) {
    const attachment_records::Attachment attachment =
        attachment_records::scanned_attachment_to_attachment(scan_of(full_name), true);
    return filing_entry_fixture::dialog_entry(attachment, layout.root, QStringLiteral("Martin"), destination);
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(fixtures_.isValid());
    pdf_ = fixtures_.filePath(QStringLiteral("acte.pdf"));
    zip_ = fixtures_.filePath(QStringLiteral("archive.zip"));
    QVERIFY(pdf_factory::write_text_pdf(pdf_, {QStringLiteral("Acte de vente Martin")}));
    QVERIFY(test_support::write_file(zip_, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0')));
  }

  // The conversion and the original copy, called as the filing step calls them.
  void conversion_and_original_copy_data() { add_layout_rows(); }
  void conversion_and_original_copy() {
    QFETCH(QString, layout);
    QFETCH(QString, below);
    QFETCH(bool, inside);
    const Layout tree(layout);
    const QString destination = destination_of(tree, below);
    const bridge::ConversionResult converted = bridge::convert_file_to_pdf_v0(
        pdf_, destination + QStringLiteral("/acte.pdf"),
        {.original_filename = QStringLiteral("acte.pdf"), .allow_real_target = true, .search_scope_root = tree.client(),
         .auto_reuse_documentary = false, .firm_root = tree.root});
    const bridge::ConversionResult copied = bridge::copy_original_file_for_ranging_v0(
        zip_, destination + QStringLiteral("/archive.zip"),
        {.original_filename = QStringLiteral("archive.zip"), .allow_real_target = true, .search_scope_root = tree.client(),
         .firm_root = tree.root});
    for (const bridge::ConversionResult& result : {converted, copied}) {
      QCOMPARE(result.ok(), inside);
      if (!inside) QVERIFY2(result.error().value_or(QString()).startsWith(OUTSIDE), qPrintable(result.error().value_or(QString())));
    }
    QCOMPARE(entries_below(tree.outside), layout == QLatin1String("client_link_out") ? QStringList{"Actes"} : QStringList());
    if (inside) QCOMPARE(files_below(tree.root).size(), 2);
  }

  // The filing of one attachment from its entry, as the per-sender dialog and the plan build it.
  void filing_one_attachment_data() { add_layout_rows(); }
  void filing_one_attachment() {
    QFETCH(QString, layout);
    QFETCH(QString, below);
    QFETCH(bool, inside);
    const Layout tree(layout);
    const QString destination = destination_of(tree, below);
    for (const auto& [name, source] : {std::pair{QStringLiteral("acte.pdf"), pdf_}, std::pair{QStringLiteral("archive.zip"), zip_}}) {
      const FilingOutcome outcome = file_one(name, source, entry_for(name, tree, destination));
      QCOMPARE(outcome.ok, inside);
      if (!inside) QVERIFY2(outcome.error.contains(OUTSIDE), qPrintable(outcome.error));
    }
    QCOMPARE(entries_below(tree.outside), layout == QLatin1String("client_link_out") ? QStringList{"Actes"} : QStringList());
    if (inside) QCOMPARE(files_below(tree.root).size(), 2);
  }

  // "➕ Sous-dossier…": a new folder under the remembered parent Actes.
  void new_subfolder_data() { add_layout_rows(); }
  void new_subfolder() {
    QFETCH(QString, layout);
    QFETCH(QString, below);
    QFETCH(bool, inside);
    const Layout tree(layout);
    const client_subfolders::SubfolderCreation created = client_subfolders::create_client_subfolder_under_parent_v0(
        tree.root, QStringLiteral("Martin"), QStringLiteral("Actes"), below.isEmpty() ? QStringLiteral("Nouveau") : below);
    QCOMPARE(created.relative_path.has_value(), inside);
    if (!inside) QVERIFY2(created.error.value_or(QString()).startsWith(OUTSIDE), qPrintable(created.error.value_or(QString())));
    QCOMPARE(entries_below(tree.outside), layout == QLatin1String("client_link_out") ? QStringList{"Actes"} : QStringList());
  }

  // The advanced plan: its folder step and its filings through the real filing step.
  void advanced_plan_data() { add_layout_rows(); }
  void advanced_plan() {
    QFETCH(QString, layout);
    QFETCH(QString, below);
    QFETCH(bool, inside);
    const Layout tree(layout);
    const QString rel = below.isEmpty() ? QStringLiteral("Actes") : QStringLiteral("Actes/") + below;
    plan::PlanExecutePiece piece{.key = QStringLiteral("1"), .action = plan::ACTION_RANGER, .destination_rel = rel,
                                 .pending_create = !below.isEmpty(), .filename = QStringLiteral("acte"),
                                 .extension = QStringLiteral("pdf")};
    piece.attachment = attachment_records::scanned_attachment_to_attachment(scan_of(QStringLiteral("acte.pdf")), true);
    const plan::PlanExecuteRequest request{.cabinet_root = tree.root, .client_name = QStringLiteral("Martin"),
                                           .pieces = {piece}};
    const plan::PlanExecuteResult result = plan::execute_plan_rangement_v0(
        request, [&](const FilingEntry& entry) { return file_one(QStringLiteral("acte.pdf"), pdf_, entry); },
        [](const auto&) { return std::optional<QString>(); }, [](const auto&) { return std::optional<QString>(); },
        [](const QString&) {});
    // The other client's folder is outside this client's: the plan's own, stricter rule.
    const bool expected = inside && layout != QLatin1String("link_to_other_client");
    QCOMPARE(result.ok, expected);
    QCOMPARE(entries_below(tree.outside), layout == QLatin1String("client_link_out") ? QStringList{"Actes"} : QStringList());
    QCOMPARE(files_below(tree.root).size(), expected ? 1 : 0);
  }

  // A subfolder checked by the preflight, then swapped for a link out: before the folder step
  // (a new folder below it is refused), or once the filing entries are built, right before the
  // filing step writes into it (the PDF is refused); nothing lands outside.
  void swap_between_preflight_and_write_data() {
    QTest::addColumn<bool>("new_subfolder");
    QTest::newRow("new folder below the swapped folder, swapped before the folder step") << true;
    QTest::newRow("file into the swapped folder, swapped right before the filing") << false;
  }
  void swap_between_preflight_and_write() {
    QFETCH(bool, new_subfolder);
    const Layout tree(QStringLiteral("plain"));
    const QString rel = new_subfolder ? QStringLiteral("Actes/2024") : QStringLiteral("Actes");
    plan::PlanExecutePiece piece{.key = QStringLiteral("1"), .action = plan::ACTION_RANGER, .destination_rel = rel,
                                 .pending_create = new_subfolder, .filename = QStringLiteral("acte"),
                                 .extension = QStringLiteral("pdf")};
    piece.attachment = attachment_records::scanned_attachment_to_attachment(scan_of(QStringLiteral("acte.pdf")), true);
    const plan::PlanExecuteRequest request{.cabinet_root = tree.root, .client_name = QStringLiteral("Martin"),
                                           .pieces = {piece}};
    int swaps = 0;
    const auto swap = [&] {
      const QString actes = tree.client() + QStringLiteral("/Actes");
      swaps += QDir(actes).removeRecursively() && QFile::link(tree.outside, actes) ? 1 : 0;
    };
    const plan::PlanExecuteResult result = plan::execute_plan_rangement_v0(
        request,
        [&](const FilingEntry& entry) {
          if (!new_subfolder) swap();
          return file_one(QStringLiteral("acte.pdf"), pdf_, entry);
        },
        [](const auto&) { return std::optional<QString>(); }, [](const auto&) { return std::optional<QString>(); },
        [](const QString&) {}, {.after_preflight_fn = [&] {
          if (new_subfolder) swap();
        }});
    QCOMPARE(swaps, 1);
    QVERIFY(!result.ok);
    QCOMPARE(result.aborted_preflight, new_subfolder);
    const QString error = new_subfolder ? result.message : result.results.at(0).error;
    QVERIFY2(error.contains(OUTSIDE), qPrintable(error));
    QCOMPARE(entries_below(tree.outside), QStringList());
    QCOMPARE(files_below(tree.root), QStringList());
  }

  // A filed PDF copy and a kept original take 0666 less the umask, whatever the private mode of
  // the fetched copy.
  void filed_copies_follow_the_umask_data() {
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 027") << 027;
  }
  void filed_copies_follow_the_umask() {
    QFETCH(int, mask);
    const mode_t previous = ::umask(static_cast<mode_t>(mask));
    const Layout tree(QStringLiteral("plain"));
    const QString destination = tree.client() + QStringLiteral("/Actes");
    const FilingOutcome pdf = file_one(QStringLiteral("acte.pdf"), pdf_, entry_for(QStringLiteral("acte.pdf"), tree, destination));
    const FilingOutcome zip =
        file_one(QStringLiteral("archive.zip"), zip_, entry_for(QStringLiteral("archive.zip"), tree, destination));
    ::umask(previous);
    QVERIFY2(pdf.ok, qPrintable(pdf.error));
    QVERIFY2(zip.ok, qPrintable(zip.error));
    QCOMPARE(mode_of(destination + QStringLiteral("/acte.pdf")), 0666 & ~mask);
    QCOMPARE(mode_of(destination + QStringLiteral("/archive.zip")), 0666 & ~mask);
  }
};

QTEST_MAIN(TestFirmRootWrites)
#include "test_firm_root_writes.moc"
