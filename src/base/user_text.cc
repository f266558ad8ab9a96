/*
 * Builds the texts shown to the user from English templates. RenderTemplate scans a text for
 * {{.Name}} fields and fills each one from name/value pairs. UserText puts a text together with
 * Of, Words and With, and English() flattens it: it renders each part on its own, then hands the
 * results to RenderTemplate along with the text's own values.
 */
#include "base/user_text.h"

namespace tarnwick {

std::string RenderTemplate(std::string_view text, const TemplateValues& values) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    size_t close = text.find("}}", open + 2);
    // An unclosed field throws away what was built so far and returns the whole input, so "a {{.X"
    // comes back as "a {{.X".
    if (close == std::string_view::npos) return std::string(text);
    std::string_view field = text.substr(open + 2, close - open - 2);
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    // Spaces inside the braces are trimmed first, so "{{ .Count }}" names Count. A field that is
    // only "." or has no leading dot stops the rendering.
    if (field.size() < 2 || field.front() != '.') return std::string(text);
    std::string_view name = field.substr(1);
    for (char c : name) {
      bool word =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!word) return std::string(text);
    }
    // The first pair whose name matches wins; when none matches, the field renders as nothing.
    for (const auto& [key, value] : values) {
      if (key == name) {
        out.append(value);
        break;
      }
    }
    pos = close + 2;
  }
  return out;
}

UserText UserText::Of(const TextKey& key, TemplateValues values, int64_t count) {
  UserText text;
  text.key = key.key;
  text.values = std::move(values);
  if (key.plural() && count >= 0) {
    text.count = count;
    text.english = count == 1 ? key.one : key.other;
  } else {
    text.english = key.other;
  }
  return text;
}

UserText UserText::Words(std::string words) {
  UserText text;
  text.english = std::move(words);
  return text;
}

UserText UserText::With(std::string name, UserText part) && {
  part.field = std::move(name);
  parts.push_back(std::move(part));
  return std::move(*this);
}

UserText& UserText::With(std::string name, UserText part) & {
  part.field = std::move(name);
  parts.push_back(std::move(part));
  return *this;
}

std::string UserText::English() const {
  // A text without a key is returned as it is, so its braces are never read as fields.
  if (key.empty()) return english;
  TemplateValues all = values;
  // Parts are appended after the text's own values, so a value with the same name as a part wins
  // the lookup.
  for (const UserText& part : parts) all.emplace_back(part.field, part.English());
  return RenderTemplate(english, all);
}

}  // namespace tarnwick
