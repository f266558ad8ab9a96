#include "search/query_words.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "search/document.h"
#include "search/document_reading.h"
#include "search/query_string.h"
#include "search/search_engine.h"
#include "search/text_analysis.h"

namespace tarnwick::search {

Result<std::optional<QueryWords>> QueryWords::Of(std::string_view text) {
  auto clauses = ParseQueryString(text);
  if (!clauses) return std::unexpected(clauses.error());
  QueryWords out;
  for (const QueryClause& clause : *clauses) {
    switch (clause.kind) {
      case ClauseKind::kWord:
      case ClauseKind::kPhrase:
        break;
      case ClauseKind::kFuzzy:
        if (clause.distance == 0) break;  // the word itself
        return std::optional<QueryWords>();
      default:
        return std::optional<QueryWords>();
    }
    if (clause.occur == Occur::kMustNot) continue;
    std::vector<std::string> words = SplitWords(LowerCase(clause.text));
    out.words_.insert(std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
  }
  return std::optional<QueryWords>(std::move(out));
}

namespace {

using search_internal::IndexedDate;
using search_internal::kMaxTermBytes;

// Counts the words the index keeps of a document's texts and looks for the
// query's words among them, as a shard adds a text (DocumentBuilder).
class WordCounter {
 public:
  explicit WordCounter(const QueryWords& query) : query_(query) {}

  // A text of the field `field_bytes` long (not a date).
  void Add(std::string_view text, std::size_t field_bytes) {
    const std::size_t prefix = field_bytes + 2;  // FieldPrefix: "F<field>:"
    if (std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; })) {
      words_.clear();
      SplitWords(text, words_);
      for (const std::string& word : words_) Word(word, prefix);
      return;
    }
    // ASCII: SplitWords' words are the runs of letters, digits and "_",
    // lower-cased.
    word_.clear();
    for (const char c : text) {
      if (c >= 'A' && c <= 'Z') {
        word_.push_back(static_cast<char>(c - 'A' + 'a'));
        continue;
      }
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
        word_.push_back(c);
        continue;
      }
      if (!word_.empty()) Word(word_, prefix);
      word_.clear();
    }
    if (!word_.empty()) Word(word_, prefix);
  }

  const DocumentWords& result() const { return result_; }

 private:
  void Word(std::string_view word, std::size_t prefix) {
    if (word.size() > kMaxWordBytes) return;  // SplitWords drops it
    if (prefix + word.size() <= kMaxTermBytes) ++result_.words;
    if (!result_.may_match && query_.Contains(word)) result_.may_match = true;
  }

  const QueryWords& query_;
  std::vector<std::string> words_;
  std::string word_;
  DocumentWords result_;
};

// The end (the closing quote) of the JSON string whose text starts at `p`,
// when it is plain: no escape, no control character, well-formed UTF-8;
// npos otherwise.
std::size_t PlainStringEnd(std::string_view t, std::size_t p) {
  while (p < t.size()) {
    const auto byte = static_cast<unsigned char>(t[p]);
    if (byte == '"') return p;
    if (byte == '\\' || byte < 0x20) return std::string_view::npos;
    if (byte < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = Utf8CharAt(t, p);
    if (n == 0) return std::string_view::npos;
    p += n;
  }
  return std::string_view::npos;
}

std::size_t SkipBlanks(std::string_view t, std::size_t p) {
  while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r')) ++p;
  return p;
}

// A document in the plain form the application writes: one object of
// members with ASCII names and plain string values, read without a parser;
// none for anything else.
std::optional<DocumentWords> ReadPlainDocument(std::string_view t, const QueryWords& query) {
  WordCounter counter(query);
  std::size_t p = SkipBlanks(t, 0);
  if (p >= t.size() || t[p] != '{') return std::nullopt;
  p = SkipBlanks(t, p + 1);
  if (p < t.size() && t[p] == '}')
    return SkipBlanks(t, p + 1) == t.size() ? std::optional(counter.result()) : std::nullopt;
  while (true) {
    if (p >= t.size() || t[p] != '"') return std::nullopt;
    const std::size_t key_end = PlainStringEnd(t, p + 1);
    if (key_end == std::string_view::npos) return std::nullopt;
    const std::string_view key = t.substr(p + 1, key_end - p - 1);
    // Lower-casing keeps the length of an ASCII name.
    if (std::any_of(key.begin(), key.end(), [](char c) { return (c & 0x80) != 0; }) ||
        key.size() > kMaxFieldNameBytes) {
      return std::nullopt;
    }
    p = SkipBlanks(t, key_end + 1);
    if (p >= t.size() || t[p] != ':') return std::nullopt;
    p = SkipBlanks(t, p + 1);
    if (p >= t.size() || t[p] != '"') return std::nullopt;
    const std::size_t value_end = PlainStringEnd(t, p + 1);
    if (value_end == std::string_view::npos) return std::nullopt;
    const std::string_view value = t.substr(p + 1, value_end - p - 1);
    if (!IndexedDate(value)) counter.Add(value, key.size());
    p = SkipBlanks(t, value_end + 1);
    if (p < t.size() && t[p] == ',') {
      p = SkipBlanks(t, p + 1);
      continue;
    }
    if (p < t.size() && t[p] == '}' && SkipBlanks(t, p + 1) == t.size()) return counter.result();
    return std::nullopt;
  }
}

// Reads a document as the engine's flattening and its shards do: every
// value of the top-level object under its lower-cased field name (nested
// names joined with "."), arrays under their field, texts that are dates
// without words, numbers as their JSON text, true and false as words.
class DocumentReader final : public nlohmann::json_sax<Json> {
 public:
  explicit DocumentReader(const QueryWords& query) : counter_(query) {}

  bool ok() const { return !refused_ && started_ && frames_.empty(); }
  const DocumentWords& result() const { return counter_.result(); }

  bool null() override { return Value(); }
  bool boolean(bool value) override { return Text(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return Text(DumpJson(Json(value))); }
  bool number_unsigned(number_unsigned_t value) override { return Text(DumpJson(Json(value))); }
  bool number_float(number_float_t value, const string_t& /*text*/) override {
    return Text(DumpJson(Json(value)));
  }
  bool string(string_t& value) override {
    if (!Value()) return false;
    if (!IndexedDate(value)) counter_.Add(value, field_.size());
    return true;
  }
  bool binary(binary_t& /*value*/) override { return Value(); }

  bool start_object(std::size_t /*elements*/) override {
    if (!started_) {  // the document: AddObject(document, "", 0)
      started_ = true;
      frames_.push_back({.object = true, .field = {}, .depth = 0});
      return true;
    }
    if (!Value()) return false;
    // AddObject(value, field, depth + 1)
    const int depth = frames_.back().depth + 1;
    if (depth > kMaxDocumentDepth) return Refuse();
    frames_.push_back({.object = true, .field = field_, .depth = depth});
    return true;
  }
  bool key(string_t& key) override {
    const std::string& parent = frames_.back().field;
    field_ = parent.empty() ? LowerCase(key) : parent + "." + LowerCase(key);
    if (field_.size() > kMaxFieldNameBytes) return Refuse();
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    Resume();
    return true;
  }
  bool start_array(std::size_t /*elements*/) override {
    if (!started_ || !Value()) return Refuse();  // not an object
    // AddValue(field, element, depth + 1) for each element.
    const int depth = frames_.back().depth + 1;
    if (depth > kMaxDocumentDepth) return Refuse();
    frames_.push_back({.object = false, .field = field_, .depth = depth});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    Resume();
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    return Refuse();
  }

 private:
  struct Frame {
    bool object = true;
    std::string field;  // an object's own field (its members' parent), an array's
    int depth = 0;      // what AddValue gets for the frame's values
  };

  // A value: only inside the document object.
  bool Value() { return started_ && !frames_.empty() ? true : Refuse(); }

  // After a nested value: the next element of an array goes under the
  // array's field (a member of an object under its own key).
  void Resume() {
    if (!frames_.empty() && !frames_.back().object) field_ = frames_.back().field;
  }

  bool Refuse() {
    refused_ = true;
    return false;
  }

  bool Text(const std::string& text) {
    if (!Value()) return false;
    counter_.Add(text, field_.size());
    return true;
  }

  WordCounter counter_;
  std::vector<Frame> frames_;
  std::string field_;  // of the value being read
  bool started_ = false;
  bool refused_ = false;
};

}  // namespace

std::optional<DocumentWords> ReadDocumentWords(std::string_view json_text,
                                               const QueryWords& query) {
  // ParseJson refuses a NUL byte, which the parser would take for the end.
  if (json_text.find('\0') != std::string_view::npos) return std::nullopt;
  if (auto plain = ReadPlainDocument(json_text, query)) return plain;
  DocumentReader reader(query);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(json_text.begin(), json_text.end(), &reader);
  } catch (...) {
    return std::nullopt;
  }
  if (!parsed || !reader.ok()) return std::nullopt;
  return reader.result();
}

}  // namespace tarnwick::search
