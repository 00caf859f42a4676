// The client-folder template file and its kept copy over the real storage runtime: the normal
// form of what is read, hostile files, the saved text, additions that write nothing, and saves
// that fail (a read-only state folder for an unprivileged run, a state path that is a file), and
// the temporary file of a save killed before its rename.

#include "filing/client_folder_template_model.h"
#include "foundation/zorva_storage_runtime.h"
#include "test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

using namespace client_folder_template_model;

namespace {

QString template_path() {
  return zorva_storage_runtime::write_path_for_managed_file(QString::fromLatin1(TEMPLATE_FILE_NAME));
}

QString state_folder() { return QFileInfo(template_path()).absolutePath(); }

void write_template_bytes(const QByteArray& bytes) {
  QDir().mkpath(state_folder());
  QVERIFY(test_support::write_file(template_path(), bytes));
}

// Sets the mode of every folder from the home folder down to the state folder.
void set_folder_modes(QFileDevice::Permissions permissions, QFileDevice::Permissions state_permissions) {
  const QString home = QDir::homePath();
  for (QString folder = QFileInfo(state_folder()).absolutePath(); folder.startsWith(home) && folder.size() >= home.size();
       folder = QFileInfo(folder).absolutePath()) {
    QFile::setPermissions(folder, permissions);
    if (folder == home) break;
  }
  QFile::setPermissions(state_folder(), state_permissions);
}

}  // namespace

class ClientFolderTemplateTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs first: the kept copy is read from a damaged file, then the file is replaced.
  void a_damaged_file_reads_as_empty_and_is_replaced_at_the_next_save() {
    write_template_bytes("{\"version\": 1, \"subfolders\": [\"Actes\"");
    QCOMPARE(load_client_folder_template_v0(), ClientFolderTemplate{});
    QCOMPARE(set_template_subfolders_v0({" Actes ", "Pièces"}), (QStringList{"Actes", "Pièces"}));
    QCOMPARE(read_client_folder_template_file().subfolders, (QStringList{"Actes", "Pièces"}));
  }

  void reading_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("updated_at");
    QTest::newRow("normal form") << QByteArray(R"({"version": 7, "subfolders": ["Actes", " actes ", "", "Pièces"],)"
                                               R"( "updated_at": " 2025-03-14T09:26:53 "})")
                                 << QStringList{"Actes", "Pièces"} << "2025-03-14T09:26:53";
    QTest::newRow("zero bytes") << QByteArray() << QStringList{} << "";
    QTest::newRow("invalid UTF-8") << QByteArray("{\"subfolders\": [\"Act\xff\"]}") << QStringList{} << "";
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf{\"subfolders\": [\"Actes\"]}") << QStringList{} << "";
    QTest::newRow("array root") << QByteArray("[\"Actes\"]") << QStringList{} << "";
    QTest::newRow("subfolders as a text") << QByteArray("{\"subfolders\": \"Actes\"}") << QStringList{} << "";
    QTest::newRow("numbers, objects and null")
        << QByteArray(R"({"subfolders": [12, {"a": 1}, null, true, "Actes"]})")
        << QStringList{"12", "{\"a\":1}", "True", "Actes"} << "";
    QTest::newRow("slash and dots kept") << QByteArray(R"({"subfolders": ["a/b", "..", "Actes"]})")
                                         << QStringList{"a/b", "..", "Actes"} << "";
  }
  void reading() {
    QFETCH(QByteArray, bytes);
    write_template_bytes(bytes);
    const ClientFolderTemplate record = read_client_folder_template_file();
    QCOMPARE(record.version, 1);
    QTEST(record.subfolders, "names");
    QTEST(record.updated_at, "updated_at");
  }

  void large_files_read_whole() {
    QStringList names;
    QByteArray bytes = "{\"subfolders\": [";
    for (int index = 0; index < 10000; ++index) {
      names << QStringLiteral("Dossier %1").arg(index);
      bytes += (index ? ", \"" : "\"") + names.last().toUtf8() + "\"";
    }
    bytes += "], \"pad\": \"" + QByteArray(5 * 1024 * 1024, 'x') + "\"}";
    write_template_bytes(bytes);
    QCOMPARE(read_client_folder_template_file().subfolders, names);
  }

  void a_folder_at_the_path_reads_as_empty() {
    QFile::remove(template_path());
    QVERIFY(QDir().mkpath(template_path()));
    QCOMPARE(read_client_folder_template_file(), ClientFolderTemplate{});
    QVERIFY(QDir(template_path()).removeRecursively());
  }

  // The kept copy is not the file: a change made by someone else is not seen, a save replaces it.
  void saved_text_and_kept_copy() {
    const QStringList saved = set_template_subfolders_v0({"Correspondances", "correspondances", "Pièces é"});
    QCOMPARE(saved, (QStringList{"Correspondances", "Pièces é"}));
    const ClientFolderTemplate kept = load_client_folder_template_v0();
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")).match(kept.updated_at).hasMatch());
    const QByteArray expected = "{\n  \"version\": 1,\n  \"subfolders\": [\n    \"Correspondances\",\n"
                                "    \"Pièces é\"\n  ],\n  \"updated_at\": \"" + kept.updated_at.toUtf8() + "\"\n}\n";
    QCOMPARE(test_support::read_file(template_path()), expected);

    write_template_bytes(R"({"subfolders": ["Autre"]})");
    QCOMPARE(list_template_subfolders_v0(), saved);
  }

  void additions() {
    QCOMPARE(set_template_subfolders_v0({"Actes", "pièces"}), (QStringList{"Actes", "pièces"}));
    const QByteArray before = test_support::read_file(template_path());
    const QDateTime modified = QFileInfo(template_path()).lastModified();
    QCOMPARE(add_template_subfolder_v0(QStringLiteral(" Pièces ")), (QStringList{"Actes", "pièces"}));
    QCOMPARE(add_template_subfolder_v0(QStringLiteral("   ")), (QStringList{"Actes", "pièces"}));
    QCOMPARE(test_support::read_file(template_path()), before);
    QCOMPARE(QFileInfo(template_path()).lastModified(), modified);
    QCOMPARE(add_template_subfolder_v0(QStringLiteral(" Expertises ")), (QStringList{"Actes", "pièces", "Expertises"}));
    QCOMPARE(read_client_folder_template_file().subfolders, (QStringList{"Actes", "pièces", "Expertises"}));
  }

  // An unprivileged run cannot write into a read-only state folder: its save raises, the file
  // stays byte for byte, and its kept copy is the one it loaded.
  void a_save_refused_by_the_system_raises_and_changes_nothing() {
    QCOMPARE(set_template_subfolders_v0({"Actes", "Pièces"}), (QStringList{"Actes", "Pièces"}));
    const QByteArray before = test_support::read_file(template_path());
    set_folder_modes(QFileDevice::Permissions(0x7755), QFileDevice::Permissions(0x5555));
    QFile::setPermissions(template_path(), QFileDevice::Permissions(0x6644));
    QByteArray output;
    const int code = test_support::run_program(
        QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
         test_support::helper_program(QStringLiteral("helper_template_save"))},
        &output);
    set_folder_modes(QFileDevice::Permissions(0x7700), QFileDevice::Permissions(0x7700));
    QCOMPARE(code, 0);
    QCOMPARE(QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts),
             (QStringList{"Actes|Pièces", "raised", "Actes|Pièces"}));
    QCOMPARE(test_support::read_file(template_path()), before);
  }

  // No lock guards the template: a killed save's temporary file stays while a save could still be
  // running, and the first save once it is older than any save removes it.
  void a_killed_save_leaves_nothing_once_older_than_any_save() {
    QVERIFY(test_support::kill_paused_writer(QStringLiteral("helper_template_write_paused"), {}));
    const QStringList left = test_support::temporary_files_of(template_path());
    QVERIFY(!left.isEmpty());
    QCOMPARE(set_template_subfolders_v0({"Actes"}), QStringList{"Actes"});
    QCOMPARE(test_support::temporary_files_of(template_path()), left);
    const zorva_storage_runtime::LeftoverAge later{
        .now = [] { return QDateTime::currentDateTimeUtc().addSecs(10 * 60 + 1); }};
    save_client_folder_template_v0(load_client_folder_template_v0(), later);
    QCOMPARE(test_support::temporary_files_of(template_path()), QStringList());
  }

  void a_state_path_that_is_a_file_raises() {
    const QStringList kept = list_template_subfolders_v0();
    const QString aside = state_folder() + QStringLiteral(".aside");
    QVERIFY(QDir().rename(state_folder(), aside));
    QVERIFY(test_support::write_file(state_folder(), "un fichier"));
    QVERIFY_THROWS_EXCEPTION(std::exception, set_template_subfolders_v0({"Nouveau"}));
    QCOMPARE(list_template_subfolders_v0(), kept);
    QVERIFY(QFile::remove(state_folder()));
    QVERIFY(QDir().rename(aside, state_folder()));
  }
};

QTEST_GUILESS_MAIN(ClientFolderTemplateTest)
#include "test_client_folder_template.moc"
