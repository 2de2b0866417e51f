/*
 * Finds the folder of the running executable, loads the writer's module from there and calls its
 * one entry point. The entry takes pointers and answers false with a text, which becomes an
 * IoError here.
 */
#include "recording/matroskamodule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "errors.h"

namespace tolvek {
namespace {

constexpr const char* kModuleName = "tolvek-matroska.so";

std::string ownFolder() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the length n.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<std::size_t>(n));
  // The folder comes without its slash: /opt/t/tolvek.exe gives /opt/t.
  return exe.substr(0, exe.rfind('/'));
}

}  // namespace

MatroskaResult runMatroskaWriter(RandomAccessInput& in, const Container& c,
                                 const std::vector<RepairedTrack>& tracks, const std::string& scratchFolder,
                                 FrameOutput& out) {
  const std::string module = ownFolder() + "/" + kModuleName;
  // Loaded once, for the rest of the process: unloading libavformat gains nothing at its end.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The path holds a slash, so dlopen searches no library folders.
  if (!handle) throw IoError(std::string("cannot load the Matroska writer: ") + dlerror());
  const auto entry = reinterpret_cast<MatroskaEntry>(dlsym(handle, kMatroskaEntry));
  if (!entry) throw IoError(std::string("cannot load the Matroska writer: ") + dlerror());
  MatroskaResult result;
  std::string error;
  if (!entry(&in, &c, &tracks, &scratchFolder, &out, &result, &error)) throw IoError(error);
  return result;
}

}  // namespace tolvek
