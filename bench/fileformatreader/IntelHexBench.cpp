// Loading a large Intel HEX file: about 1 MiB of data in 32-byte records, several MB of
// text. Reports MB of text per second (decimal megabytes, as the script prints them for
// the other tools).
//
//   fenwo_fileformatreader_bench --write-hex=FILE [--data-bytes=N]   writes the file
//   fenwo_fileformatreader_bench [--hex=FILE] [benchmark options]    measures

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fileformatreader/FileStream.h"
#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"

namespace {

using namespace fenwo;

size_t gDataBytes = 1 << 20;
std::string gHexFile;  // measured on disk when given
std::string gText;     // the file's text, for the measurements in memory

std::string Image(size_t n) {
  std::mt19937 random(42);
  std::string image(n, '\0');
  for (auto& c : image) c = static_cast<char>(random());
  return image;
}

std::string HexText(const std::string& image) {
  TMemoryStream stream;
  WriteIntelHex(stream, 8, TArrayOfByte(image.begin(), image.end()));
  return stream.Data();
}

void SetRate(benchmark::State& state, size_t textBytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * textBytes));
  state.counters["MB_text"] =
      benchmark::Counter(static_cast<double>(textBytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The reader alone, on text in memory.
void BM_ReadIntelHex_Memory(benchmark::State& state) {
  TArrayOfByte image;
  for (auto _ : state) {
    TMemoryStream stream(gText);
    if (!ReadIntelHex(image, stream, 8, {})) state.SkipWithError("not read as Intel HEX");
    benchmark::DoNotOptimize(image.data());
  }
  SetRate(state, gText.size());
}
BENCHMARK(BM_ReadIntelHex_Memory)->Unit(benchmark::kMillisecond);

// What the flash field does: open the file, detect, read through the buffered stream,
// copy out the image.
void BM_LoadImage_File(benchmark::State& state) {
  for (auto _ : state) {
    const std::string image = LoadImage(gHexFile, {});
    if (image.size() != gDataBytes) state.SkipWithError("unexpected image length");
    benchmark::DoNotOptimize(image.data());
  }
  SetRate(state, gText.size());
}
BENCHMARK(BM_LoadImage_File)->Unit(benchmark::kMillisecond);

// The writer, on the same image, for comparison.
void BM_WriteIntelHex_Memory(benchmark::State& state) {
  const std::string image = Image(gDataBytes);
  const TArrayOfByte bytes(image.begin(), image.end());
  for (auto _ : state) {
    TMemoryStream stream;
    WriteIntelHex(stream, 8, bytes);
    benchmark::DoNotOptimize(stream.Data().data());
  }
  SetRate(state, gText.size());
}
BENCHMARK(BM_WriteIntelHex_Memory)->Unit(benchmark::kMillisecond);

bool ReadWholeFile(const std::string& name, std::string& text) {
  TFileStream file;
  if (!file.OpenRead(name)) return false;
  text.resize(static_cast<size_t>(file.Size()));
  return file.Read(text.data(), static_cast<int32_t>(text.size())) == static_cast<int32_t>(text.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string writeHex;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--write-hex=", 0) == 0)
      writeHex = arg.substr(12);
    else if (arg.rfind("--hex=", 0) == 0)
      gHexFile = arg.substr(6);
    else if (arg.rfind("--data-bytes=", 0) == 0)
      gDataBytes = std::strtoul(arg.c_str() + 13, nullptr, 0);
    else
      rest.push_back(argv[i]);
  }
  if (!writeHex.empty()) {
    if (SaveImage(writeHex, Image(gDataBytes)) != 0) {
      std::perror(writeHex.c_str());
      return 1;
    }
    return 0;
  }

  std::string tempName;
  if (gHexFile.empty()) {
    gText = HexText(Image(gDataBytes));
    char pattern[] = "/tmp/fenwo-bench-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) return 1;
    std::FILE* f = ::fdopen(fd, "wb");
    std::fwrite(gText.data(), 1, gText.size(), f);
    std::fclose(f);
    tempName = gHexFile = pattern;
  } else if (!ReadWholeFile(gHexFile, gText)) {
    std::perror(gHexFile.c_str());
    return 1;
  } else {
    gDataBytes = LoadImage(gHexFile, {}).size();
  }
  std::printf("Intel HEX: %zu bytes of data, %zu bytes of text\n", gDataBytes, gText.size());

  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!tempName.empty()) std::remove(tempName.c_str());
  return 0;
}
