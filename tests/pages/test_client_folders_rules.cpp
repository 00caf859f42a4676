// The client-folder rules over real temporary trees with symbolic links: containment (links
// followed before comparing, components compared whole, missing tails accepted), link
// classification, both listings and their natural order, the display texts, and the refusals an
// unprivileged user meets (through the probe helper run under setpriv).

#include "pages/rules/client_folders_rules.h"
#include "test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace client_folders_page;

namespace {

// Creates or empties the file, then fills it with the wanted number of bytes, so that listings
// have a real size to read. The parent folder must exist already, since opening a file for writing
// does not create folders. A failed check leaves this helper at once and marks the running test as
// failed.
void touch(const QString& path, qint64 size = 0) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QVERIFY(file.write(QByteArray(size, 'x')) == size);
}

// Joins name and type label with a bar, as in "alpha.txt|Fichier (txt)", and keeps the order of
// the list, so that one comparison covers content, labels and order together.
QStringList names_of(const QList<BrowseEntry>& entries) {
  QStringList names;
  for (const BrowseEntry& entry : entries) names << entry.name + QLatin1Char('|') + entry_type_label(entry);
  return names;
}

}  // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row. The
// trees r/, cab/ and outside/ are built once and then shared, so a test that needs other entries
// makes its own folder, such as odd/, or its own temporary directory.
class ClientFoldersRulesTest : public QObject {
  Q_OBJECT

  QTemporaryDir base_;
  // Both texts stay empty until initTestCase sets them, because the name of the temporary folder
  // is chosen at run time.
  QString root_;     // the firm's root: r/
  QString outside_;  // a folder beside it

  // Joins without tidying: "r/a/../b" keeps its "..", which leaves that work to the rule under
  // test. An empty text gives the temporary folder itself.
  QString at(const QString& relative) const { return QDir(base_.path()).filePath(relative); }

  // cab/ is a firm root with clients, hidden names, files and each kind of link.
  void build_cabinet() {
    // mkpath creates missing parents too, so "cab/Alpha/A1" also makes cab and cab/Alpha.
    QDir base(base_.path());
    for (const char* folder : {"cab/Client10", "cab/client2", "cab/Client1", "cab/Bail", "cab/2024 Bail",
                               "cab/.cache_client", "cab/Alpha/A1", "cab/Alpha/A2", "cab/Alpha/A3", "cab/Alpha/.cache",
                               "cab/Browse/zeta", "cab/Browse/Beta"})
      QVERIFY(base.mkpath(folder));
    // A plain file directly in the firm root: the client listing must leave it out, and later
    // tests pass it where a folder is expected.
    touch(at("cab/fichier_racine.txt"));
    for (const char* file : {"cab/Alpha/f1.txt", "cab/Alpha/f2.PDF", "cab/Alpha/.cache_file"}) touch(at(file));
    QVERIFY(QFile::link(outside_, at("cab/Alpha/vers_dehors")));
    // QFile::link takes the target first and the link's own name second. Here boucle_a points to
    // boucle_b before that exists, which a symbolic link allows; the next line closes the loop.
    QVERIFY(QFile::link(at("cab/Alpha/boucle_b"), at("cab/Alpha/boucle_a")));
    QVERIFY(QFile::link(at("cab/Alpha/boucle_a"), at("cab/Alpha/boucle_b")));
    QVERIFY(QFile::link(outside_, at("cab/lien_dehors")));
    QVERIFY(QFile::link(at("cab/boucle_d"), at("cab/boucle_c")));
    QVERIFY(QFile::link(at("cab/boucle_c"), at("cab/boucle_d")));
    QVERIFY(QFile::link(at("cab/Bail"), at("cab/lien_interne")));
    // Leads from a client folder back up to the root. Together with lien_interne it gives a path
    // that crosses two links and still ends inside.
    QVERIFY(QFile::link(at("cab"), at("cab/Bail/lien_racine")));
    touch(at("cab/Browse/alpha.txt"), 1536);
    // The name ends in a dot with nothing after it, so its label must show no extension.
    touch(at("cab/Browse/archive."));
    touch(at("cab/Browse/Rapport.PDF"), 10);
    QVERIFY(QFile::link(outside_, at("cab/Browse/dehors")));
    QVERIFY(QFile::link(at("cab/Browse/boucle_f"), at("cab/Browse/boucle_e")));
    QVERIFY(QFile::link(at("cab/Browse/boucle_e"), at("cab/Browse/boucle_f")));
    // The next two links both lack a target, one inside the root and one outside. The
    // classification must tell them apart by where the target would lie.
    QVERIFY(QFile::link(at("cab/absent"), at("cab/Browse/absent_dedans")));
    QVERIFY(QFile::link(at("outside/absent"), at("cab/Browse/absent_dehors")));
    QVERIFY(QFile::link(at("cab/Bail"), at("cab/Browse/vers_bail")));
    // A named pipe is neither a folder nor a regular file. The expected listing of cab/Browse has
    // no "tube", so such an entry must be dropped.
    QCOMPARE(::mkfifo(QFile::encodeName(at("cab/Browse/tube")).constData(), 0600), 0);
    touch(at("cab/Browse/.cache"));
  }

 private Q_SLOTS:
  // Qt Test calls this once before the tests, and runs none of them if a check in this function
  // fails.
  void initTestCase() {
    QVERIFY(base_.isValid());
    QDir base(base_.path());
    // "rx" begins with the text "r", so comparing leading characters instead of whole components
    // would place it inside r.
    for (const char* folder : {"r/client/Actes", "r/a", "r/b", "rx", "outside/deep"}) QVERIFY(base.mkpath(folder));
    root_ = at("r");
    outside_ = at("outside");
    QVERIFY(QFile::link(outside_, at("r/client/vers_dehors")));  // a link inside leading outside
    QVERIFY(QFile::link(at("r/client/Actes"), at("outside/vers_cabinet")));  // a link outside leading inside
    QVERIFY(QFile::link(at("r/boucle_b"), at("r/boucle_a")));  // a loop of links
    QVERIFY(QFile::link(at("r/boucle_a"), at("r/boucle_b")));
    QVERIFY(QFile::link(outside_, at("r/client_lien")));  // a client folder that is itself a link outside
    QFile file(at("r/fichier"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Comes after outside_ is set, because build_cabinet makes links that point to it.
    build_cabinet();
  }

  void containment_data() {
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("inside");
    QTest::newRow("the root itself") << "r" << "r" << true;
    QTest::newRow("the root with a trailing slash") << "r/" << "r" << true;
    QTest::newRow("a/../b inside") << "r/a/../b" << "r" << true;
    QTest::newRow("../x outside") << "r/../x" << "r" << false;
    QTest::newRow("rx is not inside r") << "rx" << "r" << false;
    // Containment goes one way: a folder does not lie inside its own subfolder.
    QTest::newRow("r is not inside r/client") << "r" << "r/client" << false;
    QTest::newRow("a missing tail") << "r/client/Nouveau/Sous" << "r" << true;
    // The missing folder still counts as a step. From r/client/Nouveau the three ".." lead to
    // r/client, then r, then the temporary folder, so x ends up beside r.
    QTest::newRow("a missing tail going up out") << "r/client/Nouveau/../../../x" << "r" << false;
    QTest::newRow("through a link leading outside") << "r/client/vers_dehors/deep" << "r" << false;
    QTest::newRow("a missing tail below a link leading outside") << "r/client/vers_dehors/absent" << "r" << false;
    // The place the link leads to decides, not the place where the link stands.
    QTest::newRow("a link outside leading into the root") << "outside/vers_cabinet" << "r" << true;
    QTest::newRow("a client folder that is a link outside") << "r/client_lien" << "r" << false;
    // A path that cannot be resolved is refused, even though its text begins with the root.
    QTest::newRow("a loop of links") << "r/boucle_a/x" << "r" << false;
    QTest::newRow("below a root that is a file") << "r/fichier/x" << "r/fichier" << true;
    QTest::newRow("beside a root that is a file") << "r/a" << "r/fichier" << false;
    QTest::newRow("an empty candidate") << "" << "r" << false;
  }
  void containment() {
    QFETCH(QString, candidate);
    QFETCH(QString, root);
    QFETCH(bool, inside);
    // An empty candidate is handed over unchanged, since at() would turn it into the temporary
    // folder and the row would test another case.
    QCOMPARE(is_path_inside_root(candidate.isEmpty() ? candidate : at(candidate), at(root)), inside);
  }

  void relative_paths_are_taken_from_the_working_folder() {
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root_));
    const bool inside = is_path_inside_root(QStringLiteral("client/Actes"), QStringLiteral("."));
    const bool outside = is_path_inside_root(QStringLiteral("../outside"), QStringLiteral("."));
    // The working folder belongs to the whole process. It is put back before the two results are
    // checked, because a failed QVERIFY returns at once and would leave the later tests in r/.
    QVERIFY(QDir::setCurrent(previous));
    QVERIFY(inside);
    QVERIFY(!outside);
  }

  void windows_containment_data() {
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("inside");
    QTest::newRow("letter case ignored") << R"(C:\Cabinet\Client)" << R"(c:\cabinet)" << true;
    QTest::newRow("forward and back slashes") << R"(c:/cabinet\Client/Actes)" << R"(C:\Cabinet\)" << true;
    QTest::newRow("another drive") << R"(D:\Cabinet\Client)" << R"(C:\Cabinet)" << false;
    // As text, C:\a\bc begins with C:\a\b, but the last components "bc" and "b" differ.
    QTest::newRow("components compared whole") << R"(C:\a\bc)" << R"(C:\a\b)" << false;
    // The ".." is worked out before the comparison: C:\Cabinet\..\Autre means C:\Autre.
    QTest::newRow("going up out") << R"(C:\Cabinet\..\Autre)" << R"(C:\Cabinet)" << false;
  }
  void windows_containment() {
    QFETCH(QString, candidate);
    QFETCH(QString, root);
    QFETCH(bool, inside);
    // The paths go in as written, without at(), because drive letters name nothing in the
    // temporary tree.
    QCOMPARE(is_path_inside_root(candidate, root, PathStyle::windows), inside);
  }

  void cabinet_root_setting_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("expected");  // "" for none, "~" replaced by the home folder
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank") << "  \t " << "";
    QTest::newRow("below home") << " ~/Cabinet " << "~/Cabinet";
    // A root that does not exist is still returned, so a setting is not lost when its folder is
    // absent.
    QTest::newRow("missing folder kept") << "/nulle/part/Cabinet" << "/nulle/part/Cabinet";
  }
  void cabinet_root_setting() {
    QFETCH(QString, setting);
    QFETCH(QString, expected);
    const auto resolved = resolve_cabinet_root(setting);
    if (expected.isEmpty()) {
      QCOMPARE(resolved, std::nullopt);
      return;
    }
    // The home folder is resolved as well, because the result has its links followed: with a home
    // that is itself a link, the plain text would not match.
    expected.replace(QLatin1Char('~'), *resolve_path(QDir::homePath()));
    QCOMPARE(resolved, expected);
  }

  void link_classification_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("accessible");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a link") << "cab/Bail" << true << "";
    // What does not exist is not a link, so it gets the same answer as an ordinary folder:
    // accessible, with no reason.
    QTest::newRow("missing entry") << "cab/personne" << true << "";
    QTest::newRow("internal") << "cab/lien_interne" << true << "internal";
    QTest::newRow("to the root itself") << "cab/Bail/lien_racine" << true << "internal";
    QTest::newRow("external") << "cab/lien_dehors" << false << "external";
    QTest::newRow("dangling inside") << "cab/Browse/absent_dedans" << true << "internal";
    QTest::newRow("dangling outside") << "cab/Browse/absent_dehors" << false << "external";
    QTest::newRow("loop") << "cab/boucle_c" << false << "broken";
  }
  void link_classification() {
    QFETCH(QString, entry);
    QFETCH(bool, accessible);
    QFETCH(QString, reason);
    QCOMPARE(classify_symlink(at(entry), at("cab")), std::pair(accessible, reason));
  }

  void a_link_with_an_unresolvable_root_is_broken() {
    // The link itself leads to cab/Bail without trouble. The root is the part that loops, and with
    // no root to compare against the answer must be a refusal.
    QCOMPARE(classify_symlink(at("cab/lien_interne"), at("r/boucle_a")), std::pair(false, QStringLiteral("broken")));
  }

  void client_folders_are_visible_folders_in_natural_order() {
    QStringList listed;
    for (const ClientFolderEntry& client : list_client_folders(at("cab"))) {
      listed << client.name;
      // The root part has its links followed but the client's own name is kept: lien_interne is
      // listed under cab/lien_interne, not under cab/Bail.
      QCOMPARE(client.path, *resolve_path(at("cab")) + QLatin1Char('/') + client.name);
      QVERIFY(client.mtime > 0);
    }
    // The numbers 1, 2 and 10 sort by value and letter case is ignored. Of the links, lien_interne
    // alone stays; lien_dehors and the loop boucle_c and boucle_d are missing, as are the hidden
    // folder and the root's file.
    QCOMPARE(listed, (QStringList{"2024 Bail", "Alpha", "Bail", "Browse", "Client1", "client2", "Client10",
                                  "lien_interne"}));
  }

  void counts_skip_hidden_names_and_links_that_may_not_be_followed() {
    for (const ClientFolderEntry& client : list_client_folders(at("cab"))) {
      if (client.name == QLatin1String("Alpha")) {
        // Alpha holds A1, A2 and A3, then f1.txt and f2.PDF. The hidden folder and file, the link
        // outside and the two looping links add nothing to either count.
        QCOMPARE(std::pair(client.subdir_count, client.file_count), std::pair(3, 2));
        return;
      }
    }
    // Without this the test would pass if Alpha were missing, since the check stands inside the
    // loop.
    QFAIL("Alpha not listed");
  }

  void client_listing_of_an_unusable_root_is_empty_data() {
    QTest::addColumn<QString>("root");
    QTest::newRow("missing") << "cab/absent";
    QTest::newRow("a file") << "cab/fichier_racine.txt";
    QTest::newRow("a loop") << "cab/boucle_c";
  }
  void client_listing_of_an_unusable_root_is_empty() {
    QFETCH(QString, root);
    QVERIFY(list_client_folders(at(root)).isEmpty());
  }

  void entries_list_folders_first_and_links_by_reason() {
    // An internal link to a folder sorts among the folders, while refused links sort among the
    // files. Hidden names, the pipe and absent_dedans, an inside link with no target, do not
    // appear.
    QCOMPARE(names_of(list_directory_entries(at("cab/Browse"), at("cab"))),
             (QStringList{"Beta|Dossier", "vers_bail|Dossier", "zeta|Dossier", "absent_dehors|Lien (hors racine)",
                          "alpha.txt|Fichier (txt)", "archive.|Fichier", "boucle_e|Lien (brisé)",
                          "boucle_f|Lien (brisé)", "dehors|Lien (hors racine)", "Rapport.PDF|Fichier (pdf)"}));
  }

  void entries_keep_the_callers_path_and_read_sizes() {
    // This path goes from lien_interne to Bail, and from lien_racine back to cab. The entries must
    // carry it as given and not in its resolved form.
    const QString through_link = at("cab/lien_interne/lien_racine/Browse");
    for (const BrowseEntry& entry : list_directory_entries(through_link, at("cab"))) {
      QCOMPARE(entry.path, through_link + QLatin1Char('/') + entry.name);
      if (entry.name == QLatin1String("alpha.txt")) QCOMPARE(entry.size_bytes, qint64(1536));
      if (entry.is_dir || !entry.accessible) QCOMPARE(entry.size_bytes, std::nullopt);
      if (!entry.accessible) QCOMPARE(entry.extension, QString());
    }
  }

  void entries_outside_the_root_or_missing_are_empty_data() {
    QTest::addColumn<QString>("folder");
    QTest::newRow("outside") << "outside";
    QTest::newRow("through a link leading outside") << "cab/lien_dehors";
    QTest::newRow("missing") << "cab/absent";
    QTest::newRow("a file") << "cab/fichier_racine.txt";
  }
  void entries_outside_the_root_or_missing_are_empty() {
    QFETCH(QString, folder);
    QVERIFY(list_directory_entries(at(folder), at("cab")).isEmpty());
  }

  void natural_order_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("order");  // -1, 0 or 1
    QTest::newRow("Client1 < client2") << "Client1" << "client2" << -1;
    QTest::newRow("client2 < Client10") << "client2" << "Client10" << -1;
    QTest::newRow("a number before text") << "2024 Bail" << "Bail" << -1;
    QTest::newRow("leading zeros") << "Dossier 007" << "Dossier 7" << 0;
    QTest::newRow("full folding") << "Straße" << "STRASSE" << 0;
    QTest::newRow("a leading part first") << "Client" << "Client 1" << -1;
    // Forty nines against a one followed by forty zeros: the values differ by one and neither fits
    // in 64 bits, so the numbers cannot be compared as built-in integers.
    QTest::newRow("huge numbers by value") << "n" + QString(40, '9') << "n1" + QString(40, '0') << -1;
    QTest::newRow("empty first") << "" << "a" << -1;
  }
  void natural_order() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, order);
    const auto compared = natural_sort_key(first) <=> natural_sort_key(second);
    // Reduces the ordering to -1, 0 or 1 so that it can be compared with the row's number.
    QCOMPARE(compared < 0 ? -1 : compared > 0 ? 1 : 0, order);
  }

  void sizes_data() {
    QTest::addColumn<qint64>("bytes");  // -1 for none
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(-1) << "—";
    QTest::newRow("0") << qint64(0) << "0 o";
    QTest::newRow("1023") << qint64(1023) << "1023 o";
    QTest::newRow("1024") << qint64(1024) << "1.0 Ko";
    QTest::newRow("1536") << qint64(1536) << "1.5 Ko";
    // 1048535 / 1024 is about 1023.96. The unit is chosen before rounding, so the text reads
    // 1024.0 Ko and does not move up to Mo.
    QTest::newRow("1 048 535") << qint64(1048535) << "1024.0 Ko";
    QTest::newRow("1 GiB") << qint64(1073741824) << "1.0 Go";
    // To is the last unit, so larger sizes keep it and the number goes on growing.
    QTest::newRow("beyond To") << qint64(1) * 1024 * 1024 * 1024 * 1024 * 2048 << "2048.0 To";
  }
  void sizes() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(format_size(bytes < 0 ? std::nullopt : std::optional<qint64>(bytes)), text);
  }

  void times() {
    const test_support::ScopedTimeZone zone("Europe/Paris");
    QCOMPARE(format_mtime(0), QStringLiteral("—"));
    QCOMPARE(format_mtime(-5), QStringLiteral("—"));
    QCOMPARE(format_mtime(std::nan("")), QStringLiteral("—"));
    QCOMPARE(format_mtime(1e300), QStringLiteral("—"));
    // 14:07:59.5 gives 14:07: seconds and fractions are dropped, not rounded up to the next
    // minute.
    QCOMPARE(format_mtime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 59)).toSecsSinceEpoch() + 0.5),
             QStringLiteral("05/03/2024 14:07"));
  }

  void relative_texts_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    QTest::newRow("the root") << "cab" << ".";
    QTest::newRow("below") << "cab/Alpha/A1" << "Alpha/A1";
    // The link is followed first, so the text names the folder it leads to and not the link.
    QTest::newRow("through an internal link") << "cab/lien_interne" << "Bail";
    QTest::newRow("outside: last component") << "outside/deep" << "deep";
    // Resolves to outside/deep, which has no path relative to the root, so the last component
    // alone is shown.
    QTest::newRow("through a link leading outside") << "cab/lien_dehors/deep" << "deep";
  }
  void relative_texts() {
    QFETCH(QString, path);
    QFETCH(QString, text);
    QCOMPARE(relative_display(at(path), at("cab")), text);
  }

  void relative_texts_without_a_component() {
    QCOMPARE(relative_display(QString(), at("cab")), QStringLiteral("—"));
    QCOMPARE(relative_display(QStringLiteral("/"), at("cab")), QStringLiteral("—"));
    // The root matches in spite of its lower case and forward slash, and the remaining part keeps
    // the path's own case and backslashes.
    QCOMPARE(relative_display(QStringLiteral(R"(C:\Cabinet\Client\2024)"), QStringLiteral("c:/cabinet"), PathStyle::windows),
             QStringLiteral(R"(Client\2024)"));
  }

  void type_labels_data() {
    QTest::addColumn<bool>("accessible");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("is_dir");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("label");
    QTest::newRow("external") << false << "external" << false << "" << "Lien (hors racine)";
    QTest::newRow("broken") << false << "broken" << false << "" << "Lien (brisé)";
    QTest::newRow("permission") << false << "permission" << false << "" << "Inaccessible";
    // A reason outside the three known ones must still give a label.
    QTest::newRow("other reason") << false << "autre" << false << "" << "Non accessible";
    QTest::newRow("folder") << true << "" << true << "" << "Dossier";
    QTest::newRow("file with extension") << true << "" << false << "pdf" << "Fichier (pdf)";
    QTest::newRow("file without") << true << "" << false << "" << "Fichier";
  }
  void type_labels() {
    QFETCH(bool, accessible);
    QFETCH(QString, reason);
    QFETCH(bool, is_dir);
    QFETCH(QString, extension);
    QFETCH(QString, label);
    QCOMPARE(entry_type_label({.is_dir = is_dir, .accessible = accessible, .reason = reason, .extension = extension}),
             label);
  }

  // Names are bytes on Linux: a line break, a leading blank, "%" and 254 bytes are listed without
  // harm; a name that is not UTF-8 is left out by the system listing (no decoded name of it could
  // open it, nor another file); each trace line stays one line.
  void hostile_names_are_listed_and_traced_on_one_line() {
    QDir base(base_.path());
    QVERIFY(base.mkpath("odd/Client"));
    const QByteArray folder = QFile::encodeName(at("odd/Client"));
    // 250 letters and ".pdf" make 254 bytes, one below the 255 that Linux file systems commonly
    // allow for a name.
    for (const QByteArray& name : {QByteArray("ligne\nrompue"), QByteArray(" blanc"), QByteArray("100%.txt"),
                                   QByteArray(250, 'n') + ".pdf", QByteArray("octets\xff\xfe.txt")}) {
      const QByteArray path = folder + '/' + name;
      // creat takes raw bytes, which lets the test write a name that is not UTF-8. If it fails it
      // returns -1, close(-1) fails too, and the check catches both.
      QVERIFY(::close(::creat(path.constData(), 0644)) == 0);
    }
    // Stands beside the client folder and leads outside, so the client listing skips it and writes
    // a trace line holding a name with a line break.
    QVERIFY(QFile::link(outside_, at("odd/ligne\nexterne")));
    QStringList names;
    QStringList inaccessible;
    for (const BrowseEntry& entry : list_directory_entries(at("odd/Client"), at("odd"))) {
      names << entry.name;
      if (!entry.accessible) inaccessible << entry_type_label(entry);
    }
    // The name that is not valid UTF-8 cannot be opened: listed as inaccessible.
    QCOMPARE(names, (QStringList{"100%.txt", " blanc", "ligne\nrompue", QString(250, 'n') + ".pdf",
                                 QFile::decodeName(QByteArray("octets\xff\xfe.txt"))}));
    QCOMPARE(inaccessible, QStringList{"Inaccessible"});
    QStringList lines;
    QLoggingCategory::setFilterRules(QStringLiteral("zorva.client_folders.info=true"));
    // A message handler is a plain function pointer, so the lambda may not capture anything. It
    // reaches the local list through this static pointer instead.
    static QStringList* captured = nullptr;
    captured = &lines;
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      captured->append(text);
    });
    const auto clients = list_client_folders(at("odd"));
    // The handler is put back before the checks: a failed one returns at once, and the handler
    // would go on writing to a list that no longer exists.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(clients.size(), 1);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().startsWith(QLatin1String(LOG_PREFIX) + QStringLiteral(" skip external/broken symlink name=ligne")));
    QVERIFY(!lines.first().contains(QLatin1Char('\n')));
  }

  // Tests run as root, whom permission bits do not stop: an unprivileged run of the probe meets
  // the refusals.
  void refusals_met_by_an_unprivileged_user_data() {
    // The first argument is the probe's command; the others are paths relative to the shared
    // folder, completed in the test.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("a root that cannot be listed") << QStringList{"clients", "locked"} << QStringList{};
    QTest::newRow("a folder that cannot be listed") << QStringList{"entries", "open/Fermé", "open"} << QStringList{};
    // Mode 0444 on a folder lets its names be read but not its entries be examined, so both names
    // appear, marked inaccessible.
    QTest::newRow("entries that cannot be examined")
        << QStringList{"entries", "open/Lisible", "open"} << QStringList{"doc.pdf|Inaccessible", "sous|Inaccessible"};
    QTest::newRow("a link that cannot be told") << QStringList{"classify", "open/Lisible/sous", "open"}
                                                << QStringList{"false|permission"};
    // Fermé holds a folder, but its content cannot be read and both counts are zero. Lisible still
    // gives one and one, since reading the names is enough.
    QTest::newRow("counts of a client that cannot be listed")
        << QStringList{"clients", "open"} << QStringList{"Fermé|0|0", "Lisible|1|1"};
  }
  void refusals_met_by_an_unprivileged_user() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, lines);
    QTemporaryDir shared(QDir::tempPath() + QStringLiteral("/zorva_perm_XXXXXX"));
    QVERIFY(shared.isValid());
    // QTemporaryDir makes a folder for its owner alone. These flags amount to mode 0755, which
    // lets the other user pass through.
    QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7755));
    QDir base(shared.path());
    for (const char* folder : {"locked/Client", "open/Fermé/x", "open/Lisible/sous"}) QVERIFY(base.mkpath(QString::fromUtf8(folder)));
    touch(shared.path() + QStringLiteral("/open/Lisible/doc.pdf"));
    QFile::setPermissions(shared.path() + QStringLiteral("/open"), QFileDevice::Permissions(0x7755));
    QCOMPARE(::chmod(QFile::encodeName(shared.path() + QStringLiteral("/locked")).constData(), 0), 0);
    QCOMPARE(::chmod(QFile::encodeName(shared.path() + QStringLiteral("/open/Fermé")).constData(), 0), 0);
    QCOMPARE(::chmod(QFile::encodeName(shared.path() + QStringLiteral("/open/Lisible")).constData(), 0444), 0);
    // Starts at 1 to leave the command word as it is.
    for (int index = 1; index < arguments.size(); ++index) arguments[index] = shared.path() + QLatin1Char('/') + arguments[index];
    QByteArray output;
    // Runs the probe under another user and group, and without the extra groups, any of which
    // could otherwise still grant access.
    const int code = test_support::run_program(
        QStringLiteral("setpriv"),
        QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                    test_support::helper_program(QStringLiteral("helper_client_folders_probe"))} + arguments,
        &output);
    // Access is given back before the results are checked, so that the temporary folder can be
    // emptied even when a check fails and returns.
    for (const char* folder : {"locked", "open/Fermé", "open/Lisible"})
      QFile::setPermissions(shared.path() + QLatin1Char('/') + QString::fromUtf8(folder), QFileDevice::Permissions(0x7700));
    QCOMPARE(code, 0);
    QStringList printed = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    printed.sort();
    QCOMPARE(printed, lines);
  }

  void resolution_follows_links_and_keeps_missing_tails() {
    // The link leads to r/client/Actes, "absent" is kept though it does not exist, and "./x/.."
    // cancels out.
    QCOMPARE(resolve_path(at("outside/vers_cabinet/absent/./x/..")), QDir::cleanPath(at("r/client/Actes/absent")));
    QCOMPARE(resolve_path(at("r/boucle_a")), std::nullopt);
  }
};

// Provides a main without a graphical application. The class is declared in a source file, so its
// moc output has to be included below it.
QTEST_GUILESS_MAIN(ClientFoldersRulesTest)
#include "test_client_folders_rules.moc"
