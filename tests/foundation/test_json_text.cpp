// The text form is checked byte for byte against Python's own json module, run as a child
// process on the same documents.
#include "foundation/zorva_json_text.h"

#include <QProcess>
#include <QTest>

#include <boost/json.hpp>

#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace json = boost::json;

namespace {

// Runs a Python program, isolated from the user's site packages, which it does not need, and
// returns what it wrote; a text saying why when it failed.
QByteArray python_output(const QString& program, const QByteArray& input = {}) {
  QProcess python;
  python.start(QStringLiteral("python3"), {QStringLiteral("-I"), QStringLiteral("-S"), QStringLiteral("-c"), program});
  if (!python.waitForStarted()) return "python3 did not start";
  python.write(input);
  python.closeWriteChannel();
  python.waitForFinished(60000);
  if (python.exitCode() != 0) return "python3 failed: " + python.readAllStandardError();
  return python.readAllStandardOutput();
}

// Python re-reads Boost's compact text of the document and writes it in the managed form.
QByteArray python_dumps(const json::value& document) {
  return python_output(QStringLiteral("import sys, json\n"
                                      "data = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                                      "text = json.dumps(data, indent=2, ensure_ascii=False) + '\\n'\n"
                                      "sys.stdout.buffer.write(text.encode('utf-8'))\n"),
                       QByteArray::fromStdString(json::serialize(document)));
}

// Each text read by Python as a float and written back by its repr, one per line.
QList<QByteArray> python_reprs(const QList<QByteArray>& texts) {
  return python_output(QStringLiteral("import sys\n"
                                      "for line in sys.stdin.read().split():\n"
                                      "    print(repr(float(line)))\n"),
                       texts.join('\n'))
      .trimmed()
      .split('\n');
}

json::value many_doubles() {
  std::mt19937_64 random(20240611);
  json::array values;
  while (values.size() < 4000) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) values.push_back(value);
  }
  std::uniform_real_distribution<double> amounts(0.0, 100000.0);
  for (int i = 0; i < 2000; ++i) values.push_back(std::round(amounts(random) * 100) / 100);
  for (int exponent = -30; exponent <= 30; ++exponent) {
    values.push_back(std::pow(10.0, exponent));
    values.push_back(-1.5 * std::pow(10.0, exponent));
    values.push_back(123456789.0 * std::pow(10.0, exponent));
  }
  return values;
}

}  // namespace

class TestJsonText : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void dumps_matches_python_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("empty array") << QByteArray("[]");
    QTest::newRow("nested with empty containers")
        << QByteArray(R"({"a": {"b": [[], {}, [1, [2, {"c": {}}]]], "d": null}, "e": [true, false, null]})");
    QTest::newRow("keys keep their order") << QByteArray(R"({"z": 1, "a": 2, "m": {"y": 1, "b": 2}})");
    QTest::newRow("escapes and control characters")
        << QByteArray("{\"q\\\"uote\": \"back\\\\slash \\\" \\/ \\b\\f\\n\\r\\t \\u0000\\u0001\\u001f \\u007f end\"}");
    QTest::newRow("line and paragraph separators") << QByteArray("[\"a\\u2028b\\u2029c\", \"\xe2\x80\xa8\"]");
    QTest::newRow("non-ASCII text") << QByteArray(R"({"é": "Pièces à ranger — ünïcödé ✓ 𝄞 日本", "\u00e9t\u00e9": "\ud834\udd1e"})");
    QTest::newRow("floats") << QByteArray(
        "[0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 1.5, 100.0, 1e-4, 1e-5, 1e-7, 1.5e-7, 0.0001234, 1e15, 1e16, 1e17, "
        "9999999999999998.0, 12345678901234567890.0, 1.7976931348623157e308, 5e-324, 2.2250738585072014e-308, "
        "3.141592653589793, 123.456, 1e22, 1e21, 0.30000000000000004]");
    QTest::newRow("integer extremes")
        << QByteArray("[0, -1, 9223372036854775807, -9223372036854775808, 9223372036854775808, 18446744073709551615]");
    QTest::newRow("state-like document") << QByteArray(
        R"({"version": 1, "items": {"fp1": {"fingerprint": "fp1", "size": 12.5, "manual_mark": false, "client_name": "Société Dupont & Fils", "ranged_at": "2024-03-01T10:00:00"}}})");
  }

  void dumps_matches_python() {
    QFETCH(QByteArray, document);
    const json::value value = zorva_json_text::parse_strict(document);
    QCOMPARE(zorva_json_text::dumps(value), python_dumps(value));
  }

  void dumps_matches_python_on_many_doubles() {
    const json::value value = many_doubles();
    QCOMPARE(zorva_json_text::dumps(value), python_dumps(value));
  }

  // Numbers are read from their own text, correctly rounded: each comes back as the text
  // Python's repr gives the same double, where Boost's own reading is 1 or 2 units off.
  void numbers_read_back_to_python_repr_data() {
    QTest::addColumn<QByteArray>("text");
    for (const char* text :
         {"0.9999999999999999", "5e-324", "2.2250738585072014e-308", "2.225073858507201e-308",
          "1.7976931348623157e308", "1734567890.123456", "1734567890.654321", "1700000000.000001",
          "1734567890.1", "0.1", "9007199254740993.0", "1e23", "8.41e21", "2.4703282292062328e-324",
          "1e-400", "-1e-400", "123456789012345678901234567890", "0.30000000000000004", "4.35",
          "1.00000000000000011102230246251565404236316680908203125"})
      QTest::newRow(text) << QByteArray(text);
  }

  void numbers_read_back_to_python_repr() {
    QFETCH(QByteArray, text);
    const QByteArray repr = python_reprs({text}).value(0);
    QCOMPARE(zorva_json_text::dumps(zorva_json_text::parse_strict("[" + text + "]")), "[\n  " + repr + "\n]\n");
  }

  // Python writes the document (random bit patterns and time stamps with microseconds, a fixed
  // seed); reading and writing it again gives its text byte for byte.
  void python_float_documents_are_kept_byte_for_byte() {
    const QByteArray text = python_output(QStringLiteral(
        "import json, math, random, struct, sys\n"
        "rng = random.Random(20241227)\n"
        "values = []\n"
        "while len(values) < 100000:\n"
        "    value = struct.unpack('<d', rng.getrandbits(64).to_bytes(8, 'little'))[0]\n"
        "    if math.isfinite(value):\n"
        "        values.append(value)\n"
        "for _ in range(20000):\n"
        "    values.append(float('%d.%06d' % (rng.randrange(1500000000, 1900000000), rng.randrange(1000000))))\n"
        "sys.stdout.write(json.dumps({'stamps': values}, indent=2, ensure_ascii=False) + '\\n')\n"));
    QVERIFY2(text.startsWith("{"), text.left(200).constData());
    const QByteArray written = zorva_json_text::dumps(zorva_json_text::parse_strict(text));
    if (written != text) {
      const QList<QByteArray> expected = text.split('\n');
      const QList<QByteArray> got = written.split('\n');
      for (qsizetype i = 0; i < std::min(expected.size(), got.size()); ++i)
        QCOMPARE(got[i], expected[i]);
    }
    QCOMPARE(written.size(), text.size());
    zorva_json_text::validate_strict(text);
  }

  void numbers_beyond_the_double_range_are_refused_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("1e400") << QByteArray("[1e400]");
    QTest::newRow("-1e400") << QByteArray("{\"t\": -1e400}");
    QTest::newRow("just above the largest double") << QByteArray("[1.7976931348623159e308]");
    QTest::newRow("huge integer text") << QByteArray("[1" + QByteArray(400, '0') + "]");
  }

  void numbers_beyond_the_double_range_are_refused() {
    QFETCH(QByteArray, bytes);
    for (const auto& read : {std::function<void()>([&] { zorva_json_text::parse_strict(bytes); }),
                             std::function<void()>([&] { zorva_json_text::validate_strict(bytes); })}) {
      try {
        read();
        QFAIL("no error");
      } catch (const zorva_json_text::JsonParseError& error) {
        QVERIFY2(QByteArray(error.what()).contains("hors des limites"), error.what());
      }
    }
  }

  void lone_surrogate_escapes_are_named_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("leading half alone") << QByteArray(R"(["\ud800"])");
    QTest::newRow("leading half before text") << QByteArray(R"(["\uD83Dabc"])");
    QTest::newRow("leading half before another escape") << QByteArray(R"(["\ud800\n"])");
    QTest::newRow("leading half before a letter escape") << QByteArray(R"(["\ud800\u0041"])");
    QTest::newRow("trailing half alone") << QByteArray(R"({"\udc00": 1})");
  }

  void lone_surrogate_escapes_are_named() {
    QFETCH(QByteArray, bytes);
    try {
      zorva_json_text::parse_strict(bytes);
      QFAIL("no error");
    } catch (const zorva_json_text::JsonParseError& error) {
      QVERIFY2(QByteArray(error.what()).contains("demi-caractère UTF-16 isolé"), error.what());
    }
  }

  void dumps_refuses_non_finite_numbers() {
    QVERIFY_THROWS_EXCEPTION(zorva_json_text::JsonSerializeError,
                             zorva_json_text::dumps(json::array{std::numeric_limits<double>::infinity()}));
    QVERIFY_THROWS_EXCEPTION(zorva_json_text::JsonSerializeError,
                             zorva_json_text::dumps(json::array{std::numeric_limits<double>::quiet_NaN()}));
  }

  void parse_refuses_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf{}");
    QTest::newRow("invalid UTF-8 in a string") << QByteArray("[\"\xff\"]");
    QTest::newRow("encoded surrogate") << QByteArray("[\"\xed\xa0\x80\"]");
    QTest::newRow("overlong encoding") << QByteArray("[\"\xc0\xaf\"]");
    QTest::newRow("lone surrogate escape") << QByteArray(R"(["\ud800"])");
    QTest::newRow("raw control character") << QByteArray("[\"a\x01\"]");
    QTest::newRow("trailing data") << QByteArray("[1] x");
    QTest::newRow("two documents") << QByteArray("{} {}");
    QTest::newRow("trailing comma") << QByteArray("[1,]");
    QTest::newRow("comment") << QByteArray("[1] // note");
    QTest::newRow("NaN literal") << QByteArray("[NaN]");
    QTest::newRow("single quotes") << QByteArray("['a']");
    QTest::newRow("empty input") << QByteArray("");
    QTest::newRow("truncated") << QByteArray(R"({"a": [1, 2)");
  }

  void parse_refuses() {
    QFETCH(QByteArray, bytes);
    QVERIFY_THROWS_EXCEPTION(zorva_json_text::JsonParseError, zorva_json_text::parse_strict(bytes));
    QVERIFY_THROWS_EXCEPTION(zorva_json_text::JsonParseError, zorva_json_text::validate_strict(bytes));
  }

  void parse_accepts_what_python_reads() {
    const QByteArray deep = QByteArray(200, '[') + QByteArray(200, ']');
    QCOMPARE(zorva_json_text::dumps(zorva_json_text::parse_strict(deep)), python_dumps(zorva_json_text::parse_strict(deep)));
    zorva_json_text::validate_strict(deep);
    zorva_json_text::validate_strict(" \r\n\t{\"a\": 1}\r\n");
    QCOMPARE(zorva_json_text::parse_strict("42").as_int64(), 42);
  }

  void duplicate_key_keeps_first_position_and_last_value() {
    const json::value value = zorva_json_text::parse_strict(R"({"a": 1, "b": 2, "a": 3})");
    QCOMPARE(zorva_json_text::dumps(value), QByteArray("{\n  \"a\": 3,\n  \"b\": 2\n}\n"));
  }

  void integers_beyond_64_bits_are_read_as_doubles() {
    const json::value value = zorva_json_text::parse_strict("[18446744073709551616, -9223372036854775809]");
    QCOMPARE(zorva_json_text::dumps(value), QByteArray("[\n  1.8446744073709552e+19,\n  -9.223372036854776e+18\n]\n"));
  }
};

QTEST_GUILESS_MAIN(TestJsonText)
#include "test_json_text.moc"
