// Which Mac the program runs on: architecture, macOS version and the probes behind them.
#include "foundation/zorva_macos_platform.h"

#include <algorithm>

namespace zorva_macos_platform {

namespace {

// Works out which Mac build to install from sysctl answers and the process's own machine name.
// detect_macos_platform parses the version, probes for Rosetta and the hardware, then takes the
// hardware's architecture when translated and the process's own otherwise. A result outside the
// two supported names gives way to the hardware's, and last to x86_64. Nothing is cached, so each
// detection runs sysctl again.
constexpr double SYSCTL_TIMEOUT_SECONDS = 5.0;

const QString AARCH64 = QStringLiteral("aarch64");
const QString X86_64 = QStringLiteral("x86_64");

// One "sysctl -n <name>" value, trimmed; the empty text when the query fails in any way.
QString system_value(const ProcessRunner& runner, const QString& name) {
  if (!runner) return {};
  try {
    const auto result = runner({QStringLiteral("sysctl"), QStringLiteral("-n"), name},
                               {.timeout = SYSCTL_TIMEOUT_SECONDS});
    // A reported technical error voids the answer even when some output arrived.
    if (!result.technical.isEmpty()) return {};
    return result.stdout_text.trimmed();
  } catch (const std::exception&) {
    return {};
  }
}

bool is_supported(const QString& architecture) { return architecture == AARCH64 || architecture == X86_64; }

// The piece at index when it is made of digits only, else 0.
int number_piece(const QStringList& pieces, int index) {
  const QString piece = pieces.value(index);
  // Only ASCII digits count, so "2b" or "-1" gives 0; value() yields an empty piece past the end,
  // so "14" has minor 0.
  const bool digits_only =
      !piece.isEmpty() && std::all_of(piece.begin(), piece.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  return digits_only ? piece.toInt() : 0;
}

}  // namespace

QString normalize_architecture(const QString& token) {
  const QString value = token.trimmed().toLower();
  if (value.isEmpty()) return QStringLiteral("unknown");
  if (value == QLatin1String("arm64") || value == AARCH64) return AARCH64;
  if (value == QLatin1String("x64") || value == QLatin1String("i386") || value == QLatin1String("amd64") ||
      value == X86_64) {
    return X86_64;
  }
  // An unknown token comes back as it is, so detect_macos_platform still has to test it with
  // is_supported.
  return value;
}

MacosVersion parse_macos_version(const QString& raw) {
  QString text = raw.trimmed();
  if (text.isEmpty()) text = QStringLiteral("0.0");
  const QStringList pieces = text.split(QLatin1Char('.'));
  return {text, number_piece(pieces, 0), number_piece(pieces, 1)};
}

bool version_at_least(int major, int minor, int min_major, int min_minor) {
  // The minor counts only between equal majors: 14.0 meets 13.5 because 14 > 13, although 0 < 5.
  if (major != min_major) return major > min_major;
  return minor >= min_minor;
}

bool detect_rosetta(const ProcessRunner& runner, const QString& process_machine) {
  if (system_value(runner, QStringLiteral("sysctl.proc_translated")) == QLatin1String("1")) return true;
  // Second evidence when the first query fails: an ARM processor under a process that names itself
  // Intel means translation.
  return system_value(runner, QStringLiteral("hw.optional.arm64")) == QLatin1String("1") &&
         normalize_architecture(process_machine) == X86_64;
}

QString detect_hardware_architecture(const ProcessRunner& runner, const QString& process_machine) {
  // Asked before the process's machine name, which reads x86_64 under Rosetta even on ARM
  // hardware.
  if (system_value(runner, QStringLiteral("hw.optional.arm64")) == QLatin1String("1")) return AARCH64;
  const QString cpu_type = system_value(runner, QStringLiteral("hw.cputype"));
  return normalize_architecture(process_machine.trimmed().isEmpty() ? cpu_type : process_machine);
}

MacPlatformInfo detect_macos_platform(const ProcessRunner& runner, const ProcessFacts& facts) {
  const MacosVersion version = parse_macos_version(facts.macos_version);
  const bool under_rosetta = detect_rosetta(runner, facts.machine);
  const QString hardware = detect_hardware_architecture(runner, facts.machine);
  // With machine "x86_64" and hw.optional.arm64 "1", under_rosetta is true and hardware is
  // aarch64, so aarch64 is chosen.
  QString architecture = under_rosetta ? hardware : normalize_architecture(facts.machine);
  if (!is_supported(architecture)) architecture = is_supported(hardware) ? hardware : X86_64;
  return {architecture, version.text, version.major, version.minor, under_rosetta, hardware};
}

}  // namespace zorva_macos_platform
