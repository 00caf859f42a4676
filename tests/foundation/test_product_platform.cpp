// Product identity and the macOS platform probe.
#include "foundation/zorva_macos_platform.h"
#include "foundation/zorva_product_identity.h"

#include <QMap>
#include <QTest>

using namespace zorva_macos_platform;
using zorva_windows_external_process::ExternalProcessResultV0;
using zorva_windows_external_process::ProcessRunOptions;

namespace {

// Answers "sysctl -n <name>" from a table; a name outside it fails as a missing value would.
struct SysctlStandIn {
  // Maps a sysctl name to the text the command would print for it, without the line break.
  QMap<QString, QString> values;
  QStringList* seen = nullptr;

  ExternalProcessResultV0 operator()(const QStringList& argv, const ProcessRunOptions& options) const {
    // Recorded before the lookup, so queries that go on to fail are logged too.
    if (seen) seen->append(argv.join(QLatin1Char(' ')) + QStringLiteral(" timeout=%1").arg(options.timeout));
    ExternalProcessResultV0 result;
    if (argv.size() == 3 && argv[0] == QLatin1String("sysctl") && argv[1] == QLatin1String("-n") &&
        values.contains(argv[2])) {
      result.returncode = 0;
      // The line break mimics real command output, so the code under test has to strip it before
      // comparing values.
      result.stdout_text = values.value(argv[2]) + QLatin1Char('\n');
    } else {
      result.returncode = 1;
      result.stderr_text = QStringLiteral("unknown oid");
    }
    return result;
  }
};

ExternalProcessResultV0 failing_runner(const QStringList&, const ProcessRunOptions&) {
  ExternalProcessResultV0 result;
  result.technical = QStringLiteral("os_error:No such file or directory");
  return result;
}

using Values = QMap<QString, QString>;

}  // namespace

// The platform functions take the command runner, the process machine and the system version as
// arguments, so these tests can describe any Mac and run on another system. Most slots are driven
// by tables with one row per case.
class TestProductPlatform : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void display_label() {
    QCOMPARE(zorva_product_identity::product_display_label(), QStringLiteral("Zorva Juvane 2.2.0"));
  }

  // Each row combines the sysctl answers with what the process says about itself. A name left out
  // of the table makes that query fail, which is how missing values are tested.
  void platform_detection_data() {
    QTest::addColumn<Values>("values");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<bool>("rosetta");
    QTest::addColumn<QString>("hardware");
    QTest::addColumn<QString>("architecture");
    QTest::newRow("intel build under rosetta")
        << Values{{"sysctl.proc_translated", "1"}, {"hw.optional.arm64", "1"}} << "x86_64" << true << "aarch64"
        << "aarch64";
    // Without the translation flag, Rosetta is still recognised from the contradiction between an
    // x86_64 process and hardware that reports ARM support.
    QTest::newRow("intel process on apple silicon, translation flag missing")
        << Values{{"hw.optional.arm64", "1"}} << "x86_64" << true << "aarch64" << "aarch64";
    QTest::newRow("native apple silicon")
        << Values{{"sysctl.proc_translated", "0"}, {"hw.optional.arm64", "1"}} << "arm64" << false << "aarch64"
        << "aarch64";
    QTest::newRow("intel mac") << Values{{"sysctl.proc_translated", "0"}, {"hw.optional.arm64", "0"}, {"hw.cputype", "7"}}
                               << "x86_64" << false << "x86_64" << "x86_64";
    // ARM hardware alone does not mean Rosetta. The process has to be an Intel one, and "ppc" is
    // not, so the flag stays false while the hardware decides the architecture.
    QTest::newRow("unknown process, arm hardware") << Values{{"hw.optional.arm64", "1"}} << "ppc" << false
                                                   << "aarch64" << "aarch64";
    // With no process name and no ARM answer, hw.cputype is what remains. It may be a name, as
    // here, or a number, as in the row for the Intel Mac.
    QTest::newRow("process reports nothing") << Values{{"hw.cputype", "i386"}} << "" << false << "x86_64"
                                             << "x86_64";
  }
  void platform_detection() {
    QFETCH(Values, values);
    QFETCH(QString, machine);
    QFETCH(bool, rosetta);
    QFETCH(QString, hardware);
    QFETCH(QString, architecture);
    const MacPlatformInfo info =
        detect_macos_platform(SysctlStandIn{values}, {.machine = machine, .macos_version = QStringLiteral("14.2.1")});
    QCOMPARE(info.under_rosetta, rosetta);
    QCOMPARE(info.hardware_architecture, hardware);
    QCOMPARE(info.architecture, architecture);
    QCOMPARE(info.macos_version, QStringLiteral("14.2.1"));
    // Only the first two numbers of "14.2.1" are split out, as 14 and 2; the third survives in the
    // text alone.
    QCOMPARE(info.macos_major, 14);
    QCOMPARE(info.macos_minor, 2);
  }

  void system_values_are_read_through_sysctl_with_five_seconds() {
    QStringList seen;
    // The empty table makes both queries fail. The log therefore shows the order, with the ARM
    // query made only after the translation flag, and the timeout of 5 passed with each.
    detect_rosetta(SysctlStandIn{{}, &seen}, QStringLiteral("x86_64"));
    QCOMPARE(seen, QStringList({QStringLiteral("sysctl -n sysctl.proc_translated timeout=5"),
                                QStringLiteral("sysctl -n hw.optional.arm64 timeout=5")}));
  }

  // When no query can be answered, the process name alone decides. A name that is unknown or empty
  // falls back to x86_64, whereas normalize_architecture would hand back "sparc" or "unknown".
  void failing_runner_falls_back_to_the_process_architecture_data() {
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("architecture");
    QTest::newRow("intel process") << "x86_64" << "x86_64";
    QTest::newRow("arm process") << "arm64" << "aarch64";
    QTest::newRow("unrecognised process") << "sparc" << "x86_64";
    QTest::newRow("no process machine") << "" << "x86_64";
  }
  void failing_runner_falls_back_to_the_process_architecture() {
    QFETCH(QString, machine);
    QFETCH(QString, architecture);
    // The return type has to be written out. A lambda that only throws would be deduced as
    // returning void and would not fit ProcessRunner.
    const ProcessRunner throwing = [](const QStringList&, const ProcessRunOptions&) -> ExternalProcessResultV0 {
      throw std::runtime_error("runner broken");
    };
    // Covers a runner that reports failure, one that throws and a default-constructed one. None of
    // them may let an exception out of detect_macos_platform.
    for (const ProcessRunner& runner : {ProcessRunner(failing_runner), throwing, ProcessRunner()}) {
      const MacPlatformInfo info = detect_macos_platform(runner, {.machine = machine, .macos_version = QString()});
      QVERIFY(!info.under_rosetta);
      QCOMPARE(info.architecture, architecture);
      // An empty version becomes "0.0", so callers have a comparable version even when nothing is
      // known.
      QCOMPARE(info.macos_version, QStringLiteral("0.0"));
    }
  }

  // Text and numbers are handled apart: the text is only trimmed, while a piece that is not a
  // plain number counts as 0 and a missing minor is 0 as well.
  void version_text_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::newRow("three numbers") << "14.2.1" << "14.2.1" << 14 << 2;
    QTest::newRow("major only") << "15" << "15" << 15 << 0;
    // An unreadable piece keeps its place, so "beta.2" gives 0 and 2 instead of moving 2 up to
    // major.
    QTest::newRow("beta") << "beta.2" << "beta.2" << 0 << 2;
    QTest::newRow("empty") << "  " << "0.0" << 0 << 0;
    QTest::newRow("blanks trimmed") << " 13.6 \n" << "13.6" << 13 << 6;
    // QString::toInt accepts a sign, so "+13" and "-1" would become numbers if the pieces were
    // converted without checking for digits first.
    QTest::newRow("signed piece") << "+13.-1" << "+13.-1" << 0 << 0;
  }
  void version_text() {
    QFETCH(QString, raw);
    QFETCH(QString, text);
    QFETCH(int, major);
    QFETCH(int, minor);
    const MacosVersion version = parse_macos_version(raw);
    QCOMPARE(version.text, text);
    QCOMPARE(version.major, major);
    QCOMPARE(version.minor, minor);
  }

  // Names are trimmed and lowercased before the known aliases are looked up. An unknown name comes
  // back in that cleaned form, and only an empty one becomes "unknown".
  void architecture_names_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("arm64") << " ARM64 " << "aarch64";
    QTest::newRow("aarch64") << "aarch64" << "aarch64";
    QTest::newRow("x64") << "x64" << "x86_64";
    QTest::newRow("i386") << "i386" << "x86_64";
    QTest::newRow("amd64") << "AMD64" << "x86_64";
    QTest::newRow("x86_64") << "x86_64" << "x86_64";
    QTest::newRow("other") << " PowerPC " << "powerpc";
    QTest::newRow("empty") << "" << "unknown";
  }
  void architecture_names() {
    QFETCH(QString, token);
    QFETCH(QString, normalized);
    QCOMPARE(normalize_architecture(token), normalized);
  }

  // Every row is compared with 12.5. Major decides first: 13.0 passes despite its smaller minor
  // and 11.9 fails despite its greater one. Minor counts only when the majors are equal, and
  // equality passes.
  void version_comparison_data() {
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("at_least");
    QTest::newRow("greater major, smaller minor") << 13 << 0 << true;
    QTest::newRow("smaller minor") << 12 << 4 << false;
    QTest::newRow("equal") << 12 << 5 << true;
    QTest::newRow("smaller major, greater minor") << 11 << 9 << false;
  }
  void version_comparison() {
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(bool, at_least);
    QCOMPARE(version_at_least(major, minor, 12, 5), at_least);
  }
};

QTEST_GUILESS_MAIN(TestProductPlatform)
#include "test_product_platform.moc"
