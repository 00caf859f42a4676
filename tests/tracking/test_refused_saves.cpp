// The per-thread record of refused state-file saves: what a scope sees, nested scopes, and a
// scope on a worker thread.

#include "tracking_fixture.h"
#include "tracking/state/state_store.h"

#include <QTest>

using state_store::RefusedSavesScope;
using state_store::StateFile;

namespace {

// Loads the file while it is missing, lets another writer create it, then saves over it:
// the protected save refuses.
bool save_after_another_writer(StateFile file) {
  return state_store::with_state([file](state_store::StateAccess& access) {
    access.reset(file);
    boost::json::object document = access.load(file);
    tracking_fixture::write_document(state_store::state_file_name(file), {{"version", 1}});
    return access.save(file, document);
  });
}

bool save_normally(StateFile file) {
  return state_store::with_state([file](state_store::StateAccess& access) {
    boost::json::object document = access.load(file);
    return access.save(file, document);
  });
}

}  // namespace

class TestRefusedSaves : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { tracking_fixture::reset_state(); }

  void nested_scopes_see_their_own_refusals() {
    RefusedSavesScope outer;
    QVERIFY(save_normally(StateFile::PENDING));
    QVERIFY(!outer.any_refused());
    {
      RefusedSavesScope inner;
      QVERIFY(!save_after_another_writer(StateFile::FILED));
      QCOMPARE(inner.refused_files(), QStringList{"ranged_attachments_state.json"});
    }
    {
      RefusedSavesScope later;
      QVERIFY(!save_after_another_writer(StateFile::IGNORED));
      QCOMPARE(later.refused_files(), QStringList{"ignored_attachments_state.json"});
    }
    QCOMPARE(outer.refused_files(), (QStringList{"ranged_attachments_state.json", "ignored_attachments_state.json"}));
  }

  void scopes_belong_to_their_thread() {
    RefusedSavesScope gui_scope;
    QStringList seen_on_worker;
    tracking_fixture::on_worker([&seen_on_worker] {
      RefusedSavesScope worker_scope;
      save_after_another_writer(StateFile::PENDING);
      seen_on_worker = worker_scope.refused_files();
    });
    QCOMPARE(seen_on_worker, QStringList{"pending_attachments_state.json"});
    QVERIFY(!gui_scope.any_refused());
  }
};

QTEST_GUILESS_MAIN(TestRefusedSaves)
#include "test_refused_saves.moc"
