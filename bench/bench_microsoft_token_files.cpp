// Cost of a Microsoft token file: the save then the load of a 4 KB record, and each step on its
// own (key derivation, encryption, synced write with its read-back, read, decryption). Goal: a
// save and a load together within 100 ms.
//
// The program works in a data folder of its own (HOME and XDG_DATA_HOME point into a temporary
// folder), never in the user's.
#include "mail/connectors/oauth/microsoft_oauth.h"

#include "bench_home.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>
#include <boost/json/serialize.hpp>

namespace mo = microsoft_oauth;

namespace {

const QString ACCOUNT = QStringLiteral("microsoft:banc@cabinet.example");
const QString SECRET = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// A token record of about 4 KB, shaped like the endpoint's answer.
boost::json::object record() {
  boost::json::object tokens;
  tokens["token_type"] = "Bearer";
  tokens["scope"] = "https://outlook.office.com/IMAP.AccessAsUser.All";
  tokens["expires_in"] = 3600;
  tokens["access_token"] = std::string(2200, 'a');
  tokens["refresh_token"] = std::string(900, 'r');
  tokens["id_token"] = std::string(850, 'i');
  tokens["_obtained_at"] = 1700000000;
  tokens["_expires_at"] = 1700003600;
  tokens["_tenant_used"] = "common";
  return tokens;
}

QByteArray plaintext() { return QByteArray::fromStdString(boost::json::serialize(record())); }
QByteArray salt() { return mo::read_or_create_salt(mo::microsoft_tokens_dir()); }
QString path() { return QDir(mo::microsoft_tokens_dir()).filePath(mo::safe_account_token_filename(ACCOUNT)); }

void BM_SaveThenLoad(benchmark::State& state) {
  const boost::json::object tokens = record();
  for (auto _ : state) {
    mo::save_tokens_encrypted_for_account(ACCOUNT, tokens, SECRET);
    benchmark::DoNotOptimize(mo::load_tokens_encrypted_for_account(ACCOUNT, SECRET));
  }
  state.counters["record_bytes"] = static_cast<double>(plaintext().size());
}

void BM_StepKeyDerivation(benchmark::State& state) {
  const QByteArray bytes = salt();
  for (auto _ : state) benchmark::DoNotOptimize(mo::derive_key(SECRET, bytes));
}

void BM_StepEncryption(benchmark::State& state) {
  const QByteArray key = mo::derive_key(SECRET, salt()), text = plaintext();
  for (auto _ : state) benchmark::DoNotOptimize(mo::encrypt_bytes(key, text));
}

void BM_StepSyncedWriteWithReadBack(benchmark::State& state) {
  const QByteArray blob = mo::encrypt_bytes(mo::derive_key(SECRET, salt()), plaintext());
  const QString destination = path();
  for (auto _ : state) mo::atomic_write_bytes(destination, blob);
}

void BM_StepRead(benchmark::State& state) {
  mo::save_tokens_encrypted_for_account(ACCOUNT, record(), SECRET);
  const QString source = path();
  for (auto _ : state) {
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) std::abort();
    benchmark::DoNotOptimize(file.readAll());
  }
}

void BM_StepDecryption(benchmark::State& state) {
  const QByteArray key = mo::derive_key(SECRET, salt());
  const QByteArray blob = mo::encrypt_bytes(key, plaintext());
  for (auto _ : state) benchmark::DoNotOptimize(mo::decrypt_bytes(key, blob));
}

BENCHMARK(BM_SaveThenLoad)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepKeyDerivation)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepEncryption)->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepSyncedWriteWithReadBack)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepRead)->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepDecryption)->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const BenchHome home;
  if (!home.valid()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
