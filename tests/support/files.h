// Temporary directories and whole-file reads for tests.
//
//   tarnwick::testing::TempDir dir;
//   auto db = Open(dir.File("data.db"));
//   std::string bytes = tarnwick::testing::ReadFile(dir.File("data.db"));
#ifndef TARNWICK_TESTS_SUPPORT_FILES_H_
#define TARNWICK_TESTS_SUPPORT_FILES_H_

#include <string>
#include <string_view>

namespace tarnwick::testing {

// Where a TempDir is made.
enum class TempBase {
  // $TMPDIR, else the system's temporary directory.
  kSystem,
  // $TMPDIR when set; else /dev/shm where it is writable, since stores that
  // sync every commit cost nearly nothing on a memory file system; else the
  // system's temporary directory.
  kMemoryFirst,
};

// A new directory, removed with everything in it when the object goes. When
// it cannot be made the test fails and path() is empty.
class TempDir {
 public:
  explicit TempDir(TempBase base = TempBase::kSystem);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SUPPORT_FILES_H_
