// Client folders and their subfolders over real temporary trees with symbolic links, the
// dialog's choices turned into paths, and the creation of a subfolder with its refusals.

#include "filing/client_subfolders.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace subfolders = client_subfolders;
using subfolders::DIRECT_CLIENT_SUBFOLDER;
using subfolders::NEW_SUBFOLDER_CHOICE;

namespace {

// Folders ("a/b/"), files ("a/f") and links ("name -> target", target relative to the tree's
// base or absolute) below `base`.
void make_tree(const QString& base, const QStringList& items) {
  // Items are created in list order. The arrow is looked for first, so a link whose target ends in
  // a slash is not taken for a folder. Parents of links and files are created on the way.
  for (const QString& item : items) {
    if (item.contains(" -> ")) {
      const QString link = QDir(base).filePath(item.section(" -> ", 0, 0));
      const QString target = item.section(" -> ", 1);
      QDir().mkpath(QFileInfo(link).path());
      // The target need not exist: "perdu -> absent" gives a dangling link, which the listings
      // must leave out.
      QVERIFY(QFile::link(QDir::isAbsolutePath(target) ? target : QDir(base).filePath(target), link));
    } else if (item.endsWith('/')) {
      QVERIFY(QDir(base).mkpath(item));
    } else {
      QDir().mkpath(QFileInfo(QDir(base).filePath(item)).path());
      QVERIFY(test_support::write_file(QDir(base).filePath(item), "x"));
    }
  }
}

// Builds a path with one folder per level: chain(3) is "n1/n2/n3".
QString chain(int levels) {
  QStringList parts;
  for (int level = 1; level <= levels; ++level) parts << QStringLiteral("n%1").arg(level);
  return parts.join('/');
}

}  // namespace

// Most tests build their own temporary trees, so rows and tests do not depend on each other.
// unreadable_folders is the exception: it works below the home folder and has to clean up after
// itself.
class TestClientSubfolders : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // At this level a link to a folder counts as a client, while hidden folders, files and dangling
  // links do not. Capitals sort before small letters here ("Zeta" before "beta"), unlike in the
  // recursive listing.
  void client_folders_of_a_root() {
    QTemporaryDir root;
    QTemporaryDir elsewhere;
    make_tree(root.path(), {"beta/", "Alpha/", ".cache/", "notes.txt", "Zeta -> " + elsewhere.path(), "perdu -> absent"});
    QCOMPARE(subfolders::list_immediate_subdirs(root.path()), (QStringList{"Alpha", "Zeta", "beta"}));
    QCOMPARE(subfolders::list_immediate_subdirs(root.filePath("notes.txt")), QStringList());
    // An empty path gives an empty list, not the folders of the current directory.
    QCOMPARE(subfolders::list_immediate_subdirs(QString()), QStringList());
  }

  void subfolder_listing_data() {
    QTest::addColumn<QStringList>("tree");  // below base/Client; "@" stands for a folder outside it
    QTest::addColumn<QStringList>("listed");
    // Unlike in the list of clients, a link to a folder outside is not shown here.
    QTest::newRow("technical, hidden and linked folders") << QStringList{"Factures/", ".git/", "PDF/", "orig/",
                                                                         "Archives -> @"}
                                                          << QStringList{"Factures"};
    // A folder comes directly before its own subfolders, and these before its next sibling:
    // "alpha", "alpha/x", "Beta".
    QTest::newRow("order ignoring case") << QStringList{"Beta/", "alpha/x/"} << QStringList{"alpha", "alpha/x", "Beta"};
    // The technical name is compared with its case: "mail_source" disappears with all it holds,
    // "Mail_Source" is an ordinary folder. The row needs a file system that keeps the two apart.
    QTest::newRow("nothing below a skipped folder") << QStringList{"mail_source/a/", "Mail_Source/b/", ".x/y/"}
                                                    << QStringList{"Mail_Source", "Mail_Source/b"};
    // Both links lead back to a folder above them. Following them would repeat "a" and "a/b" under
    // ever longer paths.
    QTest::newRow("loop of links ends") << QStringList{"a/", "a/retour -> Client", "a/b/boucle -> Client/a"}
                                        << QStringList{"a", "a/b"};
    QTest::newRow("dangling link and files") << QStringList{"a/", "perdu -> Client/absent", "note.pdf"}
                                             << QStringList{"a"};
    // The line break must survive inside the name. 255 bytes is the longest name common Linux file
    // systems accept.
    QTest::newRow("line break and 255-byte names") << QStringList{"ligne\nsuite/", QString(255, 'n') + "/"}
                                                   << QStringList{"ligne\nsuite", QString(255, 'n')};
  }

  // Turns the row's short notation into a real tree, then compares names and order in one step.
  void subfolder_listing() {
    QFETCH(QStringList, tree);
    QFETCH(QStringList, listed);
    QTemporaryDir base;
    QTemporaryDir outside;
    // Gives the outside folder a child, so a listing that followed the link would also show
    // "Archives/Dedans".
    make_tree(outside.path(), {"Dedans/"});
    QVERIFY(QDir(base.path()).mkpath("Client"));
    for (QString& item : tree) item.replace("@", outside.path()).prepend("Client/");
    // Matches the text after the arrow alone, so the link's own "Client/" prefix stays:
    // "Client/a/retour -> Client" keeps its left side and gets the absolute client folder as its
    // target.
    for (QString& item : tree) item.replace(" -> Client", " -> " + base.filePath("Client"));
    make_tree(base.path(), tree);
    QCOMPARE(subfolders::list_client_subfolders_recursive(base.filePath("Client")), listed);
  }

  // A chain 40 levels deep lists its first 31; the client folder given through a link is
  // listed under its real path.
  void depth_bound() {
    QTemporaryDir base;
    make_tree(base.path(), {"Client/" + chain(40) + "/", "Lien -> Client"});
    const QStringList listed = subfolders::list_client_subfolders_recursive(base.filePath("Lien"));
    // The chain has one folder per level, so the number of entries is the depth reached, and the
    // last entry is the deepest.
    QCOMPARE(listed.size(), 31);
    QCOMPARE(listed.last(), chain(31));
    QVERIFY(!listed.contains(chain(32)));
    QCOMPARE(subfolders::list_client_subfolders_recursive(base.filePath("absent")), QStringList());
  }

  // An unprivileged user: an unreadable subfolder shows but lists nothing; an unreadable root
  // has no client folders.
  void unreadable_folders() {
    // The tree lies below the home folder because another user must be able to walk down to it,
    // and a QTemporaryDir is open to its owner alone.
    const QString base = QDir::homePath() + "/arbre";
    make_tree(base, {"Cabinet/Client/Lisible/x/", "Cabinet/Client/Secret/y/", "Ferme/Dupont/"});
    // Opens the tree's base and each folder above it up to the home folder, then stops. Folders
    // above the home folder are left as they are and must already let others through.
    for (QString folder = base; folder.startsWith(QDir::homePath()); folder = QFileInfo(folder).absolutePath()) {
      QFile::setPermissions(folder, QFileDevice::Permissions(0x7755));
      if (folder == QDir::homePath()) break;
    }
    // Modes are set one by one so that the result does not depend on the umask of the run.
    for (const char* folder : {"Cabinet", "Cabinet/Client", "Cabinet/Client/Lisible", "Cabinet/Client/Lisible/x"})
      QFile::setPermissions(QDir(base).filePath(folder), QFileDevice::Permissions(0x7755));
    // Others get no access to Secret itself. Its name still shows, because reading names needs
    // rights on the parent, but "y" below it stays out of reach.
    QFile::setPermissions(QDir(base).filePath("Cabinet/Client/Secret"), QFileDevice::Permissions(0x7700));
    // Others may pass through this folder but not read its names, so Dupont cannot be found.
    QFile::setPermissions(QDir(base).filePath("Ferme"), QFileDevice::Permissions(0x7711));
    QByteArray output;
    // The mode bits would not hold back a privileged test process, so the listing runs in a helper
    // under another user and group, with the extra groups dropped. Switching users this way needs
    // a privileged test run.
    const int code = test_support::run_program(
        "setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", test_support::helper_program("helper_list_subfolders"),
                    QDir(base).filePath("Ferme"), QDir(base).filePath("Cabinet/Client")},
        &output);
    QCOMPARE(code, 0);
    // The first empty text is the line for Ferme; the last one follows the final line break, since
    // split keeps empty parts.
    QCOMPARE(QString::fromUtf8(output).split('\n'), (QStringList{"", "Lisible|Lisible/x|Secret", ""}));
    QDir(base).removeRecursively();
  }

  void choices_to_paths_data() {
    QTest::addColumn<bool>("is_new");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("relative");
    QTest::newRow("typed below the chosen subfolder") << false << "Conclusions" << "Procédure" << "Procédure/Conclusions";
    // The list holds the "new subfolder" entry itself, not a folder, so the typed name goes
    // directly below the client.
    QTest::newRow("new subfolder entry") << true << "Conclusions" << NEW_SUBFOLDER_CHOICE << "Conclusions";
    QTest::newRow("new subfolder entry, empty field") << true << "  " << NEW_SUBFOLDER_CHOICE << "";
    QTest::newRow("direct in the client folder") << false << "" << DIRECT_CLIENT_SUBFOLDER << "";
    // A name still in the field counts even with the direct choice: the result is "Factures", not
    // the client folder.
    QTest::newRow("direct, a name left in the field") << false << "Factures" << DIRECT_CLIENT_SUBFOLDER << "Factures";
    // Backslashes from the list separate levels, whereas in the next row a slash typed in the
    // field becomes a dash and cannot add a level.
    QTest::newRow("backslashes of the list") << false << "" << " Procédure\\Appel " << "Procédure/Appel";
    QTest::newRow("typed name cleaned") << false << " a/b " << "Procédure" << "Procédure/a-b";
  }

  // Checks each row twice, as a relative path and as a full destination, so the two functions
  // cannot drift apart.
  void choices_to_paths() {
    QFETCH(bool, is_new);
    QFETCH(QString, edit);
    QFETCH(QString, combo);
    QFETCH(QString, relative);
    QCOMPARE(subfolders::resolve_ranging_subfolder_name_v0(is_new, edit, combo), relative);
    QString expected = "/cabinet/Dupont";
    // Skipping empty parts makes an empty relative path end at "/cabinet/Dupont" without a
    // trailing slash.
    for (const QString& part : relative.split('/', Qt::SkipEmptyParts)) expected += "/" + part;
    QCOMPARE(subfolders::resolve_ranging_destination_folder_v0("/cabinet", " Dupont ", is_new, edit, combo), expected);
    // A blank client gives no destination at all, whatever subfolder was chosen; otherwise files
    // could land in the firm's root.
    QCOMPARE(subfolders::resolve_ranging_destination_folder_v0("/cabinet", "  ", is_new, edit, combo), QString());
    QCOMPARE(subfolders::ranging_new_subfolder_widget_visible_v0(is_new), is_new);
  }

  // A real choice in the list replaces the remembered parent, the "new subfolder" entry falls back
  // to it, and the direct or empty choice clears it.
  void remembered_parent_and_texts() {
    QCOMPARE(subfolders::ranging_remembered_parent_path_v0(" Procédure/ ", "Ancien"), QString("Procédure"));
    QCOMPARE(subfolders::ranging_remembered_parent_path_v0(NEW_SUBFOLDER_CHOICE, "/Procédure\\Appel/"),
             QString("Procédure/Appel"));
    QCOMPARE(subfolders::ranging_remembered_parent_path_v0(DIRECT_CLIENT_SUBFOLDER, "Procédure"), QString());
    QCOMPARE(subfolders::ranging_remembered_parent_path_v0("", "Procédure"), QString());
    QCOMPARE(subfolders::new_subfolder_parent_display_v0(" Dupont ", "/Procédure/"), QString("Procédure"));
    QCOMPARE(subfolders::new_subfolder_parent_display_v0(" Dupont ", ""), QString("Dupont"));
    QCOMPARE(subfolders::new_subfolder_parent_display_v0("", ""), QString("dossier client"));
    QCOMPARE(subfolders::new_subfolder_dialog_prompt_v0("Dupont"),
             QString("Nom du nouveau sous-dossier dans « Dupont » :"));
    QCOMPARE(subfolders::join_ranging_subfolder_relative_v0("\\Procédure\\", " Conclusions "),
             QString("Procédure/Conclusions"));
    // A blank name gives an empty result, not the parent's path, so the parent cannot pass for the
    // new subfolder.
    QCOMPARE(subfolders::join_ranging_subfolder_relative_v0("Procédure", "  "), QString());
    QCOMPARE(subfolders::join_ranging_subfolder_relative_v0("", "Factures"), QString("Factures"));
  }

  void creation_data() {
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("result");  // the relative path, or "!" and the refusal
    // creation() builds this same chain below Dupont, so the parent exists and the refusal comes
    // from its depth, not from a missing folder.
    const QString deep = chain(30);
    QTest::newRow("no client") << " " << "" << "Factures" << "!Choisissez un client existant avant de créer un sous-dossier.";
    QTest::newRow("client not yet created") << "Nouveau" << "" << "Factures"
                                            << "!Le dossier client n'existe pas encore. Choisissez un client existant.";
    QTest::newRow("separator") << "Dupont" << "" << "a/b" << "!Nom du sous-dossier contient des caractères non autorisés.";
    QTest::newRow("only blanks") << "Dupont" << "" << "   " << "!Nom du sous-dossier ne peut pas être vide.";
    // Dots are stripped before the check for emptiness, which is why ".." gets the same message as
    // blanks.
    QTest::newRow("dots only") << "Dupont" << "" << ".." << "!Nom du sous-dossier ne peut pas être vide.";
    QTest::newRow("technical PDF") << "Dupont" << "" << "PDF" << "!Ce nom de dossier n'est pas autorisé.";
    QTest::newRow("technical orig") << "Dupont" << "" << "orig" << "!Ce nom de dossier n'est pas autorisé.";
    // Two steps up from Procédure end in the firm's root, outside Dupont.
    QTest::newRow("parent climbing out") << "Dupont" << "Procédure/../.." << "Factures" << "!Le dossier parent est invalide.";
    QTest::newRow("parent of 30 components") << "Dupont" << deep << "Factures"
                                             << "!La profondeur maximale de sous-dossiers est atteinte.";
    QTest::newRow("missing parent") << "Dupont" << "Absent" << "Factures" << "!Le dossier parent n'existe pas.";
    QTest::newRow("already there") << "Dupont" << "" << "Factures" << "!Ce sous-dossier existe déjà.";
    // "!~" asks for a refusal with some text but leaves the wording open. Here a file already
    // holds the name.
    QTest::newRow("a file in the way") << "Dupont" << "" << "note" << "!~";
    QTest::newRow("300 characters") << "Dupont" << "" << QString(300, 'c') << "!~";
    // The result differs from the typed name, so a caller must go on with the returned path:
    // "Appel." becomes "Appel".
    QTest::newRow("trailing dot stripped") << "Dupont" << "Procédure" << "Appel." << "Procédure/Appel";
    QTest::newRow("device name allowed here") << "Dupont" << "" << "CON" << "CON";
    QTest::newRow("below the remembered parent") << "Dupont" << "\\Procédure\\" << " Conclusions " << "Procédure/Conclusions";
  }

  // Creates one subfolder in a fresh tree and checks the answer against the disk: a refusal must
  // leave the tree as it was, a success must leave a real folder.
  void creation() {
    QFETCH(QString, client);
    QFETCH(QString, parent);
    QFETCH(QString, name);
    QFETCH(QString, result);
    QTemporaryDir cabinet;
    make_tree(cabinet.path(), {"Dupont/Factures/", "Dupont/Procédure/", "Dupont/note", "Dupont/" + chain(30) + "/"});
    // Holds paths, not contents, in the order the disk returns them; the same walk after a refusal
    // must give the same list.
    QStringList before;
    for (QDirIterator it(cabinet.path(), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();)
      before << it.next();
    const subfolders::SubfolderCreation created =
        subfolders::create_client_subfolder_under_parent_v0(cabinet.path(), client, parent, name);
    // Exactly one of the two is set, so a caller can test either one.
    QVERIFY(created.relative_path.has_value() != created.error.has_value());
    if (result.startsWith('!')) {
      QVERIFY(created.error.has_value());
      if (result != "!~") QCOMPARE(*created.error, result.mid(1));
      QVERIFY(!created.error->isEmpty());
      QStringList after;
      for (QDirIterator it(cabinet.path(), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
           it.hasNext();)
        after << it.next();
      QCOMPARE(after, before);
    } else {
      // The refusal text stands in for a missing path, so a failing row shows why the creation was
      // refused.
      QCOMPARE(created.relative_path.value_or("(refus : " + created.error.value_or("") + ")"), result);
      // The returned path is relative to the client folder, not to the firm's root.
      QVERIFY(QFileInfo(QDir(cabinet.filePath("Dupont")).filePath(result)).isDir());
    }
  }
};

// Runs under a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestClientSubfolders)
#include "test_client_subfolders.moc"
