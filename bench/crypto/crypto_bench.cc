// Costs of the key file and of sealing one record.
//
// KeyFileOpen is what an unlock waits for: reading "data.key" and unwrapping
// the content key with the production Argon2id costs (1 iteration, 64 MiB,
// 4 threads). The cipher benchmarks give the per-record cost every store
// pays: one HKDF derivation and one XChaCha20-Poly1305 operation; the record
// key and the associated-data digest are also timed alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "crypto/cipher.h"
#include "crypto/hkdf.h"
#include "crypto/keydata.h"
#include "crypto/keyset.h"
#include "crypto/labels.h"

namespace tarnwick::crypto {
namespace {

namespace fs = std::filesystem;

const std::string kPassword = "benchmark password";

// A directory of its own for the benchmark's key files, removed at exit.
// Never destroyed, so the exit handler can still use it.
const fs::path& BenchDir() {
  static const fs::path* dir = [] {
    auto* d = new fs::path(fs::temp_directory_path() /
                           ("tarnwick-crypto-bench-" + std::to_string(::getpid())));
    fs::create_directories(*d);
    std::atexit([] { fs::remove_all(BenchDir()); });
    return d;
  }();
  return *dir;
}

// A key file with the production costs, written once.
std::string KeyFilePath() {
  static const std::string path = [] {
    std::string p = (BenchDir() / kKeyFileName).string();
    Result<KeyData> data = NewKeyDataFromPassword(AsBytes(kPassword));
    if (!data || !data->WriteFile(p)) std::abort();
    return p;
  }();
  return path;
}

void BM_KeyFileOpen(benchmark::State& state) {
  const std::string path = KeyFilePath();
  for (auto _ : state) {
    Result<KeyData> data = GetKeyDataFromFile(path);
    if (!data) state.SkipWithError(data.error().Message().c_str());
    Result<Key> key = data->GetContentKey(AsBytes(kPassword));
    if (!key) state.SkipWithError(key.error().Message().c_str());
    benchmark::DoNotOptimize(key->Bytes().data());
  }
}
BENCHMARK(BM_KeyFileOpen)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_KeyFileCreate(benchmark::State& state) {
  const std::string path = KeyFilePath() + ".new";
  for (auto _ : state) {
    Result<KeyData> data = NewKeyDataFromPassword(AsBytes(kPassword));
    if (!data || !data->WriteFile(path)) state.SkipWithError("create failed");
  }
}
BENCHMARK(BM_KeyFileCreate)->Unit(benchmark::kMillisecond)->MinTime(2.0);

std::shared_ptr<KeySet> StoreKeys() {
  auto content = *NewKeySetFromBytes(Bytes(32, 7));
  return *content->DeriveKeySet(AsBytes(kEventStoreKeyLabel));
}

void BM_ChachaSeal(benchmark::State& state) {
  ChachaCipher cipher(StoreKeys());
  Bytes record(static_cast<std::size_t>(state.range(0)), 'x');
  Digest ad = HashByteVector({AsBytes("Events"), AsBytes("0123456789abcdefghijkl")});
  for (auto _ : state) {
    Result<Bytes> sealed = cipher.Encrypt(record, ad);
    benchmark::DoNotOptimize(sealed->data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChachaSeal)->Arg(256)->Arg(4096);

void BM_ChachaOpen(benchmark::State& state) {
  ChachaCipher cipher(StoreKeys());
  Bytes record(static_cast<std::size_t>(state.range(0)), 'x');
  Digest ad = HashByteVector({AsBytes("Events"), AsBytes("0123456789abcdefghijkl")});
  Bytes sealed = *cipher.Encrypt(record, ad);
  for (auto _ : state) {
    Result<Bytes> opened = cipher.Decrypt(sealed, ad);
    benchmark::DoNotOptimize(opened->data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChachaOpen)->Arg(256)->Arg(4096);

// The two per-record steps of every seal and open besides the cipher itself:
// the record key and the associated-data digest of a view record.
void BM_DeriveRecordKey(benchmark::State& state) {
  auto keys = StoreKeys();
  Digest ad = HashByteVector(
      {AsBytes("OrganizeEngageItemTree"), AsBytes("6f1d7a52-3c7e-4d8e-9a51-0b3c8f2d4e61")});
  for (auto _ : state) {
    Result<Key> key = keys->DeriveKey(ad);
    benchmark::DoNotOptimize(key->Bytes().data());
  }
}
BENCHMARK(BM_DeriveRecordKey);

// For comparison: the same key with both HKDF steps done for the record, as
// a key set without its kept extract would.
void BM_DeriveRecordKeyBothSteps(benchmark::State& state) {
  Key store_key = *StoreKeys()->Bytes();
  Digest ad = HashByteVector(
      {AsBytes("OrganizeEngageItemTree"), AsBytes("6f1d7a52-3c7e-4d8e-9a51-0b3c8f2d4e61")});
  for (auto _ : state) {
    Key prk = HkdfSha256Extract({}, store_key.Bytes());
    Key key;
    if (!HkdfSha256Expand(prk, ad, key.Bytes())) state.SkipWithError("expand failed");
    benchmark::DoNotOptimize(key.Bytes().data());
  }
}
BENCHMARK(BM_DeriveRecordKeyBothSteps);

void BM_AssociatedData(benchmark::State& state) {
  for (auto _ : state) {
    Digest ad = HashByteVector(
        {AsBytes("OrganizeEngageItemTree"), AsBytes("6f1d7a52-3c7e-4d8e-9a51-0b3c8f2d4e61")});
    benchmark::DoNotOptimize(ad.data());
  }
}
BENCHMARK(BM_AssociatedData);

// The digest of one more key of a bucket whose name was hashed once.
void BM_AssociatedDataSameBucket(benchmark::State& state) {
  PairDigest bucket(AsBytes("OrganizeEngageItemTree"));
  for (auto _ : state) {
    Digest ad = bucket.With(AsBytes("6f1d7a52-3c7e-4d8e-9a51-0b3c8f2d4e61"));
    benchmark::DoNotOptimize(ad.data());
  }
}
BENCHMARK(BM_AssociatedDataSameBucket);

}  // namespace
}  // namespace tarnwick::crypto
