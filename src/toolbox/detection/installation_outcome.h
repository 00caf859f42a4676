#pragma once
// What the Ghostscript and the LibreOffice installations share: the end of a run (success or
// cancel, the stage it ended at, its error and the time it took), the probe of an installed
// program, and the clock of one run. Each installation's records are thin types over these that
// name its own stage enumeration and add what is its own; every field has a default, so that a
// record built empty knows nothing yet.

#include <QElapsedTimer>
#include <QString>

namespace installation_outcome {

template <typename Stage>
struct InstallationOutcome {
  bool success = false;
  bool cancelled = false;
  Stage stage = Stage::CHECKING;
  QString error_code;  // snake_case
  QString user_message;
  QString technical_details;
  double duration_seconds = 0.0;  // on the monotonic clock since the run started
};

struct ProgramProbe {
  bool installed = false;
  bool working = false;  // it answered with a version
  QString executable_path;
  QString version;
  QString source;
  QString message;
  QString technical_details;
};

// Started with a run; builds the result that ends it at a stage, with its error and the time the
// run took. The caller adds what is its own.
class RunClock {
 public:
  RunClock() { clock_.start(); }

  template <typename Result>
  Result ended_at(decltype(Result::stage) stage, const QString& code, const QString& message,
                  const QString& technical) const {
    Result result;
    result.stage = stage;
    result.error_code = code;
    result.user_message = message;
    result.technical_details = technical;
    result.duration_seconds = clock_.nsecsElapsed() / 1e9;
    return result;
  }

 private:
  QElapsedTimer clock_;
};

}  // namespace installation_outcome
