// Pictures of the account selector and of the refresh states, written to screenshots/accounts
// beside the test program for a person to look at: the selector open with a row waiting for its
// activation and that row's tooltip, a refresh in progress, the failure text of an automatic
// refresh, the box "Analyse impossible", and the pieces page after a refresh of the private Dovecot.

#include "mailbox_refresh.h"
#include "refresh_fixture.h"

#include "foundation/mail_secrets_store.h"

#include "dovecot_server.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QToolTip>

using namespace refresh_fixture;
using test_support::DovecotServer;

namespace {

// Subfolder given to save_shot. The check at the end of the first test spells the same folder in
// its path, so both have to change together.
const QString FOLDER = QStringLiteral("accounts");

}  // namespace

// The pictures are not compared with anything. A test fails when the window does not reach the
// state to be photographed, so each shot comes after a wait or a step that establishes its state.
class TestAccountsScreenshots : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    reset_pieces_state();
    write_four_accounts();
    store_pending({piece_of(GMAIL_ID, "21", "convocation", "greffe@tribunal.test"),
                   piece_of(GMAIL_ID, "22", "jugement", "greffe@tribunal.test"),
                   piece_of(GMAIL_ID, "23", "note-honoraires", "comptable@cabinet.test")});
  }

  // The refreshes are answered by hand, so the window stays in each state until its picture is
  // taken. The order matters: the automatic refresh has to end before the manual one, whose
  // failure opens the warning box.
  void selector_and_refresh_states() {
    Harness harness;
    DashboardWindowCollaborators made = harness.made();
    made.prompts.warning = [](QWidget* parent, const QString& title, const QString& text) {
      // The box is shown with show() and not exec(), which would wait for a click. It disappears
      // at the end of the call, after its picture.
      QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
      box.show();
      save_shot(box, FOLDER, "analyse_impossible");
    };
    PJDashboardWindow window({.collaborators = made});
    window.resize(1250, 820);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window starts this refresh by itself; the answer below needs it to be there.
    QTRY_COMPARE(harness.refreshes.count(), 1);
    save_shot(window, FOLDER, "refresh_in_progress");
    harness.refreshes.answer({.error = "Échec lecture mail readonly : Connexion IMAP impossible."});
    QTRY_VERIFY(!window.mail_refresh_running());
    save_shot(window, FOLDER, "automatic_refresh_failed");

    QComboBox* combo = window.account_combo();
    combo->showPopup();
    // The list opens in a top-level window of its own, so a picture of the main window would not
    // contain it.
    QWidget* popup = combo->view()->window();
    QTRY_VERIFY(popup->isVisible());
    save_shot(*popup, FOLDER, "selector_open");
    const int waiting = combo->findData(PENDING_IMAP_ID);
    const QRect row = combo->view()->visualRect(combo->model()->index(waiting, 0));
    // No mouse hovers over the row: its tooltip text is read from the model and shown at the
    // centre of the row.
    QToolTip::showText(combo->view()->viewport()->mapToGlobal(row.center()),
                       combo->itemData(waiting, Qt::ToolTipRole).toString(), combo->view());
    QWidget* tooltip = nullptr;
    // The assignment is inside the condition so that each new attempt looks for the tooltip again
    // and keeps the one it finds.
    QTRY_VERIFY((tooltip = tooltip_widget()) != nullptr);
    save_shot(*tooltip, FOLDER, "selector_disabled_row_tooltip");
    QToolTip::hideText();
    combo->hidePopup();

    // A refresh asked for by hand: its failure goes through the replaced warning prompt, which
    // writes the picture checked below.
    window.run_real_readonly_test();
    harness.refreshes.answer({.error = "Échec lecture mail readonly : Mot de passe IMAP absent du Trousseau."});
    QTRY_VERIFY(!window.mail_refresh_running());
    QVERIFY(QFileInfo::exists(QCoreApplication::applicationDirPath() + "/screenshots/accounts/analyse_impossible.png"));
  }

  void pieces_page_after_a_dovecot_refresh() {
    DovecotServer dovecot;
    QVERIFY2(dovecot.start(), qPrintable(dovecot.error()));
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(dovecot.ca_certificate_path());
    write_accounts({{{"provider", "imap"}, {"email", "avocat@example.test"}, {"imap_host", DovecotServer::HOST},
                     {"imap_port", dovecot.plain_port()}, {"imap_ssl", false}, {"scan_status", "ready"}}},
                   IMAP_ID);
    // The password is kept in memory, under the account's id. The store is declared before the
    // window, so it outlives the window that uses it through the refresh factory.
    mail_secrets_store::InMemoryMailSecretsStore store;
    store.set_mail_password(IMAP_ID, QString::fromUtf8(DovecotServer::PASSWORD));
    Recorder recorder;
    DashboardWindowCollaborators made = collaborators(recorder);
    // Replaces the recorded refresh with one that really reads the mailbox of the server started
    // above.
    made.refresh_worker_factory =
        mailbox_refresh::refresh_factory({.store = &store, .engine = {.ca_certificates = ca, .socket_timeout_ms = 10000}});
    PJDashboardWindow window({.collaborators = made});
    window.resize(1250, 820);
    window.show();
    // A real exchange with the server takes longer than the default wait, hence 60 seconds, above
    // the 10 second limit of a socket.
    QTRY_VERIFY_WITH_TIMEOUT(window.analysis_status_label()->text().startsWith("Actualisation terminée"), 60000);
    save_shot(window, FOLDER, "pieces_after_dovecot_refresh");
  }

 private:
  // QTipLabel is a private class of Qt, so it is found by its class name among the top-level
  // windows. Hidden ones are passed over; null means that no tooltip is visible yet.
  static QWidget* tooltip_widget() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->inherits("QTipLabel") && widget->isVisible()) return widget;
    }
    return nullptr;
  }
};

QTEST_MAIN(TestAccountsScreenshots)
#include "test_accounts_screenshots.moc"
