#pragma once
// What the installation managers' runs share: the result that ends a run at a stage, with its
// error and the time the run took; the caller adds what is its own.

#include <QElapsedTimer>
#include <QString>

namespace installation_run_ending {

template <typename Result>
Result ended_at(decltype(Result::stage) stage, const QString& code, const QString& message, const QString& technical,
                const QElapsedTimer& clock) {
  Result result;
  result.stage = stage;
  result.error_code = code;
  result.user_message = message;
  result.technical_details = technical;
  result.duration_seconds = clock.nsecsElapsed() / 1e9;
  return result;
}

}  // namespace installation_run_ending
