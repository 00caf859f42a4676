// Pictures of the "Comptes mail" tab (the empty page, the list with accounts in every state) and
// of each dialog of its cards, saved under screenshots/accounts_tab beside the test program.
#include "tab_fixture.h"

#include "mail/widgets/account_dialogs.h"
#include "mail/widgets/account_removal.h"

#include <QApplication>
#include <QDir>

using namespace mail_accounts_settings_ui;
using namespace tab_fixture;
namespace registry = mail_accounts_registry;

namespace {

// Writes one picture, replacing an earlier one of the same name. The result of mkpath is not
// looked at: without the folder the image cannot be saved, and the false returned here fails the
// caller's QVERIFY.
bool save(QWidget& widget, const QString& name) {
  const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/accounts_tab");
  QDir().mkpath(folder);
  widget.show();
  // Lets the events queued by show() be handled, so that the widget is laid out before it is
  // grabbed.
  QCoreApplication::processEvents();
  return widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace

// The tests check that each picture could be written, not what it shows; the images are there to
// be looked at.
class TestAccountsTabScreenshots : public QObject {
  Q_OBJECT

  const Palette colors_;

  // Both optionals are read without a check, so the accounts must be saved in the registry before
  // this is called.
  static ReconnectContext context_of(const QString& account_id) {
    return *ReconnectContext::from_account(*registry::get_account_by_id(account_id));
  }

 private Q_SLOTS:
  void init() { QFile::remove(wizard_fixture::registry_path()); }

  void tab_pages() {
    {
      // Built while the registry file is absent, which gives the empty page. The block destroys it
      // before the accounts are saved.
      MailAccountsSettingsPanel tab(ColorPalette{}, {}, nullptr);
      tab.resize(760, 560);
      QVERIFY(save(tab, QStringLiteral("01_empty")));
    }
    save_accounts(six_accounts(), IMAP_ID);
    MailAccountsSettingsPanel tab(ColorPalette{}, {}, nullptr);
    // grab() takes the widget's own rectangle, so this height decides how much of the list is in
    // the picture.
    tab.resize(900, 1900);
    tab.card_for(IMAP_ID)->show_feedback(QStringLiteral("Compte actif mis à jour."), true);
    QVERIFY(save(tab, QStringLiteral("02_six_accounts")));
  }

  void dialogs() {
    save_accounts(six_accounts(), IMAP_ID);
    // The dialogs are shown by save() and not run with exec(), so nothing waits for an answer.
    MailAccountReconnectImapDialog imap(context_of(IMAP_ID), colors_);
    QVERIFY(save(imap, QStringLiteral("03_reconnect_imap")));
    MailAccountReconnectImapDialog proton(context_of(PROTON_ID), colors_);
    QVERIFY(save(proton, QStringLiteral("04_reconnect_proton")));
    MailAccountModifyImapDialog modify(context_of(IMAP_ID), colors_);
    QVERIFY(save(modify, QStringLiteral("05_modify_imap")));
    MailAccountModifyLabelDialog label(*registry::get_account_by_id(GMAIL_ID), colors_);
    QVERIFY(save(label, QStringLiteral("06_modify_label")));
    MailAccountReconnectProgressDialog progress(
        QStringLiteral("Reconnecter Gmail"),
        QStringLiteral("Connexion Google en cours. Choisissez le même compte Gmail dans le navigateur."), colors_,
        nullptr, true);
    // Replaces the first status, so the picture shows the step where the browser is open.
    progress.set_status(QStringLiteral("Navigateur ouvert. Terminez la connexion Google puis revenez ici."));
    QVERIFY(save(progress, QStringLiteral("07_gmail_progress")));
    // Each count is above zero, so no line is left out for want of entries.
    LocalDataEraseReviewDialog review(*registry::get_account_by_id(IMAP_ID),
                                      {.pending = 3, .pending_errors = 1, .ranged = 12, .ignored = 2, .ambiguous_kept = 1},
                                      colors_);
    QVERIFY(save(review, QStringLiteral("08_erase_review")));
    LocalDataEraseConfirmDialog confirm(*registry::get_account_by_id(IMAP_ID), colors_);
    QVERIFY(save(confirm, QStringLiteral("09_erase_confirm")));
  }
};

QTEST_MAIN(TestAccountsTabScreenshots)
#include "test_accounts_tab_screenshots.moc"
