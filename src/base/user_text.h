// Texts for the person using the program, in a form that each program puts
// in its own words: a stable key that a translation catalogue looks the
// text up by, the values and the parts that fill its template's {{.Name}}
// fields, the count that picks a plural form, and the English template,
// which is the text wherever no catalogue holds the key. The core tells
// what it has to tell in these (it knows no catalogue); the terminal
// program prints English(), the window looks the text up in its language
// (widgets::Translated).
//
//   constexpr TextKey kKeptAs{"health.kept-as", "The damaged file is kept as {{.Aside}}."};
//   constexpr TextKey kDropped{"health.dropped",
//                              "Tarnwick goes on without the {{.Count}} items ...",
//                              "Tarnwick goes on without the item ..."};
//   UserText note = UserText::Of(kDropped, {{"Count", "2"}}, 2)
//                       .With("Kept", UserText::Of(kKeptAs, {{"Aside", aside}}));
//   note.English()  -> "Tarnwick goes on without the 2 items ..."
//
// Values are the program's data (paths, names, numbers) and are never read
// as templates themselves.
#ifndef TARNWICK_BASE_USER_TEXT_H_
#define TARNWICK_BASE_USER_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

// Field names (without the leading dot) and their texts.
using TemplateValues = std::vector<std::pair<std::string, std::string>>;

// Fills every {{.Name}} field of `text` from `values`; a field without a
// value becomes empty. A text with an unclosed or malformed field is
// returned unchanged.
std::string RenderTemplate(std::string_view text, const TemplateValues& values);

// A text's key and its English words: `other` for every count but 1, and
// `one` for a count of 1 (null for a text whose words take no count).
struct TextKey {
  const char* key;
  const char* other;
  const char* one = nullptr;

  bool plural() const { return one != nullptr; }
};

struct UserText {
  // Empty: `english` is the words themselves (an error of another part of
  // the program), shown as they are in every language.
  std::string key;
  // The English template for `count`.
  std::string english;
  // The count that picks the plural form; -1 for a text without one.
  int64_t count = -1;
  TemplateValues values;
  // Texts that fill a field each: `field` names it.
  std::vector<UserText> parts;
  std::string field;

  // The text of `key` with its values, for `count` when its words take one.
  static UserText Of(const TextKey& key, TemplateValues values = {}, int64_t count = -1);
  // Words shown as they are.
  static UserText Words(std::string words);
  // Adds `part` as the text of the field `name`.
  UserText With(std::string name, UserText part) &&;
  UserText& With(std::string name, UserText part) &;

  // The English words, every part filled in.
  std::string English() const;
};

}  // namespace tarnwick

#endif  // TARNWICK_BASE_USER_TEXT_H_
