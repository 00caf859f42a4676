// How many of the newest mails a refresh analyses: the setting read, bounded and written.
#include "dashboard/mail_limit/dashboard_mail_limit.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace dashboard_mail_limit {
namespace {

// The value as an integer the way a stored setting is read: integers as they are, numbers
// with a fraction truncated, texts holding an optionally signed decimal integer.
std::optional<long long> as_integer(const boost::json::value& stored) {
  if (stored.is_int64()) return stored.get_int64();
  if (stored.is_uint64()) return std::min<unsigned long long>(stored.get_uint64(), 1ULL << 62);
  if (stored.is_double()) {
    const double number = stored.get_double();
    if (!std::isfinite(number) || std::fabs(number) > 1e15) return std::nullopt;
    return static_cast<long long>(std::trunc(number));
  }
  if (stored.is_string()) {
    const QString text = QString::fromUtf8(stored.get_string().data(), static_cast<qsizetype>(stored.get_string().size()))
                             .trimmed();
    bool ok = false;
    const long long number = text.toLongLong(&ok, 10);
    if (ok) return number;
  }
  return std::nullopt;
}

}  // namespace

int mail_limit_from_settings_v0(const boost::json::value& stored) {
  const std::optional<long long> number = as_integer(stored);
  if (number && std::find(MAIL_LIMIT_OPTIONS_V0.begin(), MAIL_LIMIT_OPTIONS_V0.end(), *number) !=
                    MAIL_LIMIT_OPTIONS_V0.end()) {
    return static_cast<int>(*number);
  }
  return MAIL_LIMIT_DEFAULT_V0;
}

int selected_mail_limit_v0(const QString& selector_text) {
  const QStringList words = selector_text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  if (words.isEmpty()) return MAIL_LIMIT_DEFAULT_V0;
  const QByteArray first = words.first().toUtf8();
  return mail_limit_from_settings_v0(boost::json::string_view(first.constData(), static_cast<std::size_t>(first.size())));
}

}  // namespace dashboard_mail_limit
