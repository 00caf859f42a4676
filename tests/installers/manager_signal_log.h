#pragma once
// The signals of an installation manager's run, in the order they came: "stage:<value>",
// "status:<text>", "log:<text>" and "finished".

#include <QObject>
#include <QStringList>

namespace manager_signal_log {

template <typename Manager>
class SignalLog : public QObject {
 public:
  explicit SignalLog(Manager& manager) {
    connect(&manager, &Manager::stage_changed, this, [this](const QString& value) { lines << "stage:" + value; });
    connect(&manager, &Manager::status_changed, this, [this](const QString& text) { lines << "status:" + text; });
    connect(&manager, &Manager::log_line, this, [this](const QString& text) { lines << "log:" + text; });
    connect(&manager, &Manager::finished, this, [this] { lines << QStringLiteral("finished"); });
  }

  // The stages entered, a stage entered twice in a row counted once.
  QStringList stages() const {
    QStringList result;
    for (const QString& line : lines) {
      if (line.startsWith(QLatin1String("stage:")) && (result.isEmpty() || result.last() != line.mid(6))) result << line.mid(6);
    }
    return result;
  }

  QStringList lines;
};

}  // namespace manager_signal_log
