// The initial flash of a simulated device from a flash file specification.

#include "sim/SimFlashImage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <stdexcept>

#if defined(FENWO_SIM_HAVE_LOADIMAGE)
#include "fileformatreader/FileStream.h"
#include "fileformatreader/fileformatreader.h"
#endif

namespace fenwo {

namespace {

#if !defined(FENWO_SIM_HAVE_LOADIMAGE)
std::string ReadWholeFile(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read the flash file \"" + name + "\": " + std::strerror(errno));
  }
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw std::runtime_error("cannot read the flash file \"" + name + "\"");
  return bytes;
}
#endif

std::string LoadSpecification(const std::string& spec) {
#if defined(FENWO_SIM_HAVE_LOADIMAGE)
  // The loader's own rule reads an unreadable file as an empty image without a word;
  // for the simulator that would hide a typing error, so the file must open.
  if (!IsFillForm(spec)) {
    const std::string name = ResolveFileName(spec);
    TFileStream probe;  // as the image code opens it (wide names on Windows)
    if (!probe.OpenRead(name)) {
      throw std::runtime_error("cannot read the flash file \"" + name + "\": " + std::strerror(errno));
    }
  }
  bool checksumError = false;
  std::string image;
  try {
    image = LoadImage(spec, [&](int) {
      checksumError = true;
      return false;
    });
  } catch (const std::exception& error) {
    throw std::runtime_error("bad flash specification \"" + spec + "\": " + error.what());
  }
  if (checksumError) {
    throw std::runtime_error("the flash file of \"" + spec + "\" has a checksum error");
  }
  return image;
#else
  // Built without the image-file code: the file is taken byte for byte.
  return ReadWholeFile(spec);
#endif
}

}  // namespace

std::vector<uint8_t> SimFlashFromSpecification(const TDeviceProfile& profile, const std::string& spec) {
  std::vector<uint8_t> flash = InitialFlash(profile);
  if (spec.empty()) return flash;
  const std::string image = LoadSpecification(spec);
  if (image.size() > profile.flashBytes) {
    throw std::runtime_error("the flash image of " + std::to_string(image.size()) + " bytes does not fit the " +
                             std::to_string(profile.flashBytes) + "-byte flash of " + profile.name);
  }
  // The loader's own area keeps the loader.
  const size_t n = std::min<size_t>(image.size(), profile.LoaderStart());
  std::copy_n(reinterpret_cast<const uint8_t*>(image.data()), n, flash.begin());
  return flash;
}

}  // namespace fenwo
