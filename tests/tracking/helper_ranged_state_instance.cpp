// A second running instance: loads the filed state, adds one entry and saves it.

#include "tracking/state/state_store.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString key = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("other");
  const bool written = state_store::with_state([&](state_store::StateAccess& access) {
    boost::json::object& state = access.load_ranged_state_v0();
    access.put_item(state_store::StateFile::FILED, "items", key, boost::json::object{{"status", "ranged"}});
    return access.save_ranged_state_v0(state);
  });
  return written ? 0 : 1;
}
