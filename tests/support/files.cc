/*
 * Makes a fresh temporary directory for each test from a mkdtemp pattern, under a base folder
 * chosen by TempBase. The directory is removed recursively when the object is destroyed, and whole
 * files are read in binary mode. An error while asking for the system temporary directory falls
 * back to /tmp, and errors during removal are ignored.
 */
#include "support/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

fs::path BaseFolder(TempBase base) {
  std::error_code ec;
  const char* tmpdir = getenv("TMPDIR");
  bool tmpdir_set = tmpdir != nullptr && *tmpdir != '\0';
  // /dev/shm is chosen only for kMemoryFirst, only when TMPDIR is unset or empty, and only when
  // /dev/shm is a directory this process can write.
  if (base == TempBase::kMemoryFirst && !tmpdir_set && fs::is_directory("/dev/shm", ec) &&
      access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
  fs::path system = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : system;
}

}  // namespace

TempDir::TempDir(TempBase base) {
  std::string pattern = (BaseFolder(base) / "tarnwick-test-XXXXXX").string();
  // mkdtemp replaces XXXXXX in place in the buffer, so on success pattern holds the path that was
  // made.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "failed to make a temporary directory from " << pattern;
    return;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // An empty path_ means mkdtemp failed, so there is nothing to remove.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tarnwick::testing
