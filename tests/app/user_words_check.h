// What every message that damage or a fault brings to a user must be, in
// either program: no words of the page store, the cipher or the system; a
// capital first and a full stop last; and where it refuses to save, the
// file it is about and what the user can do.
//
//   ExpectWordsForAUser(text, /*refuses=*/true, Program::kTerminal);
#ifndef TARNWICK_TESTS_APP_USER_WORDS_CHECK_H_
#define TARNWICK_TESTS_APP_USER_WORDS_CHECK_H_

#include <string>

namespace tarnwick::app::testing {

// Which program tells it: the terminal program may also name a command to
// type ("drop-unreadable") and scrub.state.
enum class Program { kTerminal, kWindow };

void ExpectWordsForAUser(const std::string& text, bool refuses, Program program);

}  // namespace tarnwick::app::testing

#endif  // TARNWICK_TESTS_APP_USER_WORDS_CHECK_H_
