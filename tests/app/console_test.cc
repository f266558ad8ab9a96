// The terminal program end to end: a session on a new data directory, and a
// second one that unlocks it after a wrong password.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnwick-console-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the program with `input` on its standard input; returns what it
  // printed on standard output and its exit code. Its log (standard error)
  // goes to `log` when given.
  std::pair<std::string, int> Run(const std::string& input, std::string* log = nullptr) {
    auto in_path = dir_.string() + ".in";
    auto log_path = dir_.string() + ".log";
    std::ofstream(in_path) << input;
    std::string command = std::string(TARNWICK_CONSOLE) + " --dir " + dir_.string() + " < " +
                          in_path + " 2>" + (log != nullptr ? log_path : "/dev/null");
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    int status = ::pclose(pipe);
    std::filesystem::remove(in_path);
    if (log != nullptr) {
      std::ifstream in(log_path);
      log->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      std::filesystem::remove(log_path);
    }
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  std::filesystem::path dir_;
};

TEST_F(ConsoleTest, WalksAnItemFromCaptureToDone) {
  auto [out, code] =
      Run("secret\nsecret\n"
          "capture Call Alice about the offer\n"
          "clarify engage\n"
          "next\n"
          "context 1 calls\n"
          "engage\n"
          "done 1\n"
          "search alice\n"
          "done 7\n"
          "frobnicate\n"
          "quit\n");
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("clarified as engage"), std::string::npos) << out;
  EXPECT_NE(out.find("@calls (1)\n  1. Call Alice about the offer"), std::string::npos) << out;
  EXPECT_NE(out.find("done: Call Alice about the offer"), std::string::npos) << out;
  EXPECT_NE(out.find("[reflect] Call Alice about the offer"), std::string::npos) << out;
  EXPECT_NE(out.find("error: no row 7 in the last list"), std::string::npos) << out;
  EXPECT_NE(out.find("error: unknown command: frobnicate"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "data.key"));
}

TEST_F(ConsoleTest, WrongPasswordIsAskedAgain) {
  ASSERT_EQ(Run("secret\nsecret\ncapture Water the plants\nquit\n").second, 0);
  auto [out, code] = Run("wrong\nsecret\nsearch plants\nquit\n");
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("wrong password; try again"), std::string::npos) << out;
  // The search finds what was stored before.
  EXPECT_NE(out.find("[clarify] Water the plants"), std::string::npos) << out;
}

// The whole index is built only when a run searches a second time (the
// first search reads the items without it), and then follows the commands
// that come after.
TEST_F(ConsoleTest, TheIndexIsBuiltOnlyForASecondSearch) {
  std::string log;
  ASSERT_EQ(Run("secret\nsecret\ncapture Water the plants\ninbox\nquit\n", &log).second, 0);
  EXPECT_EQ(log.find("indexing all item events"), std::string::npos) << log;

  auto [once, once_code] = Run("secret\nsearch plants\nquit\n", &log);
  EXPECT_EQ(once_code, 0);
  EXPECT_NE(once.find("  [clarify] Water the plants\n> "), std::string::npos) << once;
  EXPECT_EQ(log.find("indexing all item events"), std::string::npos) << log;

  auto [out, code] = Run(
      "secret\nsearch plants\nsearch water\ncapture Plants for the balcony\nsearch plants\nquit\n",
      &log);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("  [clarify] Water the plants\n> "), std::string::npos) << out;
  EXPECT_NE(out.find("[clarify] Plants for the balcony"), std::string::npos) << out;
  size_t first = log.find("indexing all item events");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("indexing all item events", first + 1), std::string::npos) << log;
}

TEST_F(ConsoleTest, EndOfInputBeforeAPasswordFails) {
  auto [out, code] = Run("");
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data.key"));
}

// Stored control characters reach the terminal as escapes: a title-setting
// sequence, an 8-bit CSI and a byte that is not UTF-8, in every list.
TEST_F(ConsoleTest, StoredControlCharactersAreShownEscaped) {
  const std::string outcome =
      "Plan \x1b]0;pwned\x07 trip \xc2\x9b"
      "2J \xff end \u00e4";
  auto [out, code] = Run("secret\nsecret\ncapture " + outcome +
                         "\ninbox\nsearch trip\nclarify engage\nnext\ncontext 1 "
                         "\x1b[31mred\nengage\nquit\n");
  EXPECT_EQ(code, 0);
  // The store keeps text as UTF-8: the stray byte became U+FFFD.
  const std::string shown = "Plan \\e]0;pwned\\a trip \\u009b2J \ufffd end \u00e4";
  EXPECT_NE(out.find(shown + "  (captured "), std::string::npos) << out;
  EXPECT_NE(out.find("] " + shown + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("1. " + shown + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("@\\e[31mred (1)"), std::string::npos) << out;
  for (char c : {'\x1b', '\x07'}) EXPECT_EQ(out.find(c), std::string::npos) << out;
  EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << out;
  EXPECT_EQ(out.find('\xff'), std::string::npos) << out;
}

}  // namespace
