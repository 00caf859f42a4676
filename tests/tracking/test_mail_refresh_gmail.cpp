// A refresh of a Gmail registry account over real state files, against the Google stand-in:
// its pieces come "À ranger", the pending piece whose mail lies outside the scan is probed, and
// the whole refresh (readiness, listing, probes) costs one token refresh.
#include "mail/accounts/mail_accounts_registry.h"
#include "tracking/refresh/mail_refresh_preparation.h"
#include "tracking/state/pending_queue.h"
#include "connector_collaborators.h"
#include "tracking_fixture.h"

#include "mail/connectors/gmail_fixture.h"

#include <QTest>

using attachment_records::ScannedAttachment;
using gmail_fixture::ACCOUNT;
using gmail_fixture::EMAIL;
using gmail_fixture::part;

namespace {

constexpr int MAIL_LIMIT = 3;
const QString START_DATE = QStringLiteral("2026-12-08");

test_support::StandInMessage gmail_message(const QString& id, const QString& date) {
  // Each mail has a text body and one PDF, so it yields exactly one piece, which lets the number
  // of pieces be compared with the number of mails.
  boost::json::object payload =
      part("multipart/mixed", {}, {}, {},
           {part("text/plain", {}, {}, "Bonjour"), part("application/pdf", "acte-" + id + ".pdf", "ATT-" + id, "PDF")});
  payload["headers"] = boost::json::array{{{"name", "Subject"}, {"value", "Dossier " + id.toStdString()}},
                                          {{"name", "From"}, {"value", "Client <client@example.test>"}},
                                          {{"name", "Date"}, {"value", date.toStdString()}}};
  return {.id = id, .payload = gmail_fixture::json_text(payload)};
}

}  // namespace

class TestMailRefreshGmail : public QObject {
  Q_OBJECT

  std::unique_ptr<test_support::GoogleStandIn> google_;
  // Kept as a member because QTemporaryDir deletes its folder when destroyed, and the registry,
  // credentials and state must last for the whole run.
  std::unique_ptr<QTemporaryDir> home_;

  // Dereferences the server, so it can be called only once initTestCase has started it.
  mail_refresh_preparation::RefreshCollaborators collaborators() const {
    const mail_scan_readonly_adapter::ConnectorEnvironment env{.google = gmail_fixture::endpoints_of(*google_)};
    return connector_collaborators::in_environment(env);
  }

 private Q_SLOTS:
  void initTestCase() {
    // The server comes first because the home is built from it; the state is reset last, once that
    // home is in place.
    QVERIFY((google_ = gmail_fixture::started_google()));
    home_ = gmail_fixture::fresh_home(*google_);
    tracking_fixture::reset_state();
  }

  void a_refresh_costs_one_token_refresh() {
    boost::json::object registry = mail_accounts_registry::empty_registry();
    registry["accounts"].as_array().push_back(gmail_fixture::gmail_entry(EMAIL));
    registry["active_account_id"] = ACCOUNT.toStdString();
    mail_accounts_registry::save_registry(registry);
    // The last argument says whether the access token has expired. It is false here, so the
    // preparatory scan below works with a valid one.
    mail_gmail_account_service::write_gmail_credentials_atomically(
        ACCOUNT, gmail_fixture::stand_in_credentials(*google_, EMAIL, false));
    google_->set_messages({gmail_message("g3", "Thu, 24 Dec 2026 10:00:00 +0100"),
                           gmail_message("g2", "Wed, 23 Dec 2026 10:00:00 +0100"),
                           gmail_message("g1", "Tue, 22 Dec 2026 10:00:00 +0100"),
                           gmail_message("g0", "Mon, 21 Dec 2026 10:00:00 +0100")});
    const mail_accounts_registry::MailAccount account = *mail_accounts_registry::get_account_by_id(ACCOUNT);

    // The piece of the oldest mail waits in the queue, from an earlier refresh.
    const auto all = mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(
        account, {.max_messages = 10, .environment = {.google = gmail_fixture::endpoints_of(*google_)}});
    const auto items = mail_refresh_preparation::readonly_items_to_scan_results_v0(
        all.items, mail_account_identity::resolve_scan_account_identity_from_account(account));
    const auto oldest = std::find_if(items.begin(), items.end(), [](const ScannedAttachment& item) {
      return item.mail.message_id == QLatin1String("g0");
    });
    QVERIFY(oldest != items.end());
    QVERIFY(pending_queue::register_attachment_pending_v0(*oldest));

    // Now with an expired access token.
    mail_gmail_account_service::write_gmail_credentials_atomically(
        ACCOUNT, gmail_fixture::stand_in_credentials(*google_, EMAIL, true));
    // Clears the requests made by the preparatory scan, so that the single token request checked
    // below belongs to the refresh alone.
    google_->server().reset_counts();
    // Opened before the preparation and held to the end of the test, so that the whole refresh
    // runs inside one context.
    const auto scope = zorva_refresh_execution_context::refresh_execution_context(QStringLiteral("gmail"));
    const auto payload =
        mail_refresh_preparation::prepare_mail_refresh_payload_v0(account, MAIL_LIMIT, START_DATE, collaborators());
    QCOMPARE(payload.provider, QStringLiteral("gmail"));
    QCOMPARE(payload.result_account_id, ACCOUNT);
    int to_file = 0;
    for (const ScannedAttachment& item : payload.scan_results) {
      // g0 comes from the queue and not from the scan, so it is left out of the count. The others
      // are g3, g2 and g1 with one PDF each, which makes 3, the value of MAIL_LIMIT.
      if (item.mail.message_id != QLatin1String("g0")) {
        QCOMPARE(item.status, piece_status::PieceStatus::A_RANGER);
        ++to_file;
      }
    }
    QCOMPARE(to_file, MAIL_LIMIT);
    QCOMPARE(google_->token_requests(), 1);
    // The pending piece's mail was probed, minimally.
    bool probed = false;
    // One request for g0 with the minimal format is enough; other requests for the same mail would
    // not fail the test.
    for (const auto& request : google_->gmail_requests(QStringLiteral("/gmail/v1/users/me/messages/g0"))) {
      probed = probed || request.query().value(QStringLiteral("format")) == QLatin1String("minimal");
    }
    QVERIFY(probed);
  }
};

QTEST_GUILESS_MAIN(TestMailRefreshGmail)
#include "test_mail_refresh_gmail.moc"
