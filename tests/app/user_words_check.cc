#include "app/user_words_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string_view>
#include <vector>

namespace tarnwick::app::testing {
namespace {

// Words of the page store, the cipher and the system that no user is told
// (in lower case: a message is looked at in lower case).
constexpr const char* kInnerWords[] = {
    "page",   "bucket", "assertion", "freelist", "meta",           "txid",
    "keeldb", "tx ",    "cipher",    "decrypt",  "authentication", "chacha",
    "mmap",   "flock",  "errno",     "checksum", "no space left",  "input/output",
};

// What a user may be told to do where something keeps Tarnwick from saving.
constexpr const char* kWhatToDo[] = {"try again",     "Try again",      "start Tarnwick again",
                                     "from a backup", "Free some room", "Free at least",
                                     "go on without", "tries again"};

// The data files a message may name.
constexpr const char* kFiles[] = {"events.db",   "models.db", "commands.db",
                                  "settings.db", "data.key",  "data folder"};

bool HoldsAny(const std::string& text, const std::vector<std::string_view>& words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void ExpectWordsForAUser(const std::string& text, bool refuses, Program program) {
  SCOPED_TRACE(text);
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : kInnerWords) {
    EXPECT_EQ(lower.find(word), std::string::npos) << "says \"" << word << "\"";
  }
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text.front()))) << "no capital";
  EXPECT_EQ(text.back(), '.') << "no full stop";
  if (!refuses) return;
  std::vector<std::string_view> files(std::begin(kFiles), std::end(kFiles));
  std::vector<std::string_view> to_do(std::begin(kWhatToDo), std::end(kWhatToDo));
  if (program == Program::kTerminal) {
    files.push_back("scrub.state");
    to_do.push_back("drop-unreadable");
  }
  EXPECT_TRUE(HoldsAny(text, files)) << "names no file";
  EXPECT_TRUE(HoldsAny(text, to_do)) << "says not what to do";
}

}  // namespace tarnwick::app::testing
