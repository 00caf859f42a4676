// The erasure of one account's local data rewrites the state files behind the state store's
// back: a slot loaded before it must refuse its next save, so the erased entries never return.

#include "account_entries.h"
#include "mail/accounts/mail_account_local_data_service.h"
#include "output_capture.h"
#include "tracking/state/state_store.h"
#include "test_support.h"
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_runtime.h"

#include <QTest>

#include <boost/json/parse.hpp>

using state_store::StateAccess;
using state_store::StateFile;
using state_store::with_state;

namespace {

const char* const ACCOUNT =
    R"({"account_id":"imap:avocat@cabinet.fr","account_scope":"imap:avocat@cabinet.fr","provider":"imap",
        "email":"avocat@cabinet.fr"})";

QString filed_path() {
  return zorva_storage_runtime::production_path_for(QStringLiteral("ranged_attachments_state.json"));
}

}  // namespace

class TestErasureAndStateSlots : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void slot_loaded_before_an_erasure_refuses_its_next_save() {
    QVERIFY(test_support::write_file(filed_path(), zorva_json_text::dumps(boost::json::parse(R"({
      "version": 1,
      "items": {
        "erased": {"account_scope": "imap:avocat@cabinet.fr", "target": "Clients/Durand"},
        "kept": {"account_scope": "imap|autre@cabinet.fr", "target": "Clients/Martin"}
      }})"))));

    // The window had the filed state loaded when the user erased the account's data.
    with_state([](StateAccess& access) { QVERIFY(access.load_ranged_state_v0().contains("items")); });

    const auto result = mail_account_local_data_service::erase_local_data_for_account(account_entries::account_of(ACCOUNT));
    QVERIFY2(result.success, qUtf8Printable(result.error_message));
    const QByteArray erased = test_support::read_file(filed_path());
    QVERIFY(!erased.contains("\"erased\""));

    test_support::OutputCapture capture;
    const bool written = with_state([](StateAccess& access) {
      boost::json::object& state = access.load_ranged_state_v0();
      access.put_item(StateFile::FILED, "items", "new", boost::json::object{{"target", "Clients/Leroy"}});
      return access.save_ranged_state_v0(state);
    });
    const QByteArray console = capture.finish();

    QVERIFY(!written);
    QVERIFY2(console.contains("save conflict (not overwritten)"), console.constData());
    QCOMPARE(test_support::read_file(filed_path()), erased);
    // The refused change was dropped: the next load reads the erased file.
    with_state([](StateAccess& access) {
      const boost::json::object& items = access.load_ranged_state_v0().at("items").as_object();
      QVERIFY(!items.contains("erased"));
      QVERIFY(items.contains("kept"));
    });
  }
};

QTEST_GUILESS_MAIN(TestErasureAndStateSlots)
#include "test_erasure_and_state_slots.moc"
