/*
 * Case-insensitive ordering: each key is the text passed through search::LowerCase, then compared
 * byte by byte.
 */
#include "views/sorting.h"

#include "search/text_analysis.h"

namespace tarnwick::views {

std::string LowerCaseKey(std::string_view text) { return search::LowerCase(text); }

bool LowerLess(std::string_view a, std::string_view b) { return LowerCaseKey(a) < LowerCaseKey(b); }

void SortByLowerCase(std::vector<std::string>& texts) {
  // Each text is lowered once, not on every comparison.
  SortByKey(texts, [](const std::string& t) { return LowerCaseKey(t); });
}

}  // namespace tarnwick::views
