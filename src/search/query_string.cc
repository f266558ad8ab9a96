/*
 * Turns the search field's text into a list of QueryClause values with a single-pass parser that
 * moves one byte position through the text. Parse checks the length and the clause count, and
 * ParseClause reads an optional "+" or "-", an optional field name and a value. ParseValue picks
 * the phrase, pattern, range or word reader from the value's first character, and each reader ends
 * in ParseBoost. Errors are InvalidQuery results; ErrorAt turns their byte position into a
 * character column. The Parser keeps only a string_view, so the text must outlive it;
 * ParseQueryString makes a new one for each call.
 */
#include "search/query_string.h"

#include <re2/re2.h>

#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "base/user_text.h"
#include "search/query_errors.h"
#include "search/text_analysis.h"

namespace tarnwick::search {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length in bytes of the UTF-8 sequence that starts with `lead` (1 for bytes
// that cannot start one, so that invalid text still advances).
std::size_t SequenceLength(unsigned char lead) {
  // Continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and 0xF5 to 0xFF give 1. For example 0xE2 gives
  // 3 and 0xC1 gives 1.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// Reads a whole number of decimal digits; nullopt when `text` is not one.
std::optional<int> ParseWholeNumber(std::string_view text) {
  int value = 0;
  // An overflowing run of digits fails here with result_out_of_range, so the caller sees nullopt.
  // Callers pass only digit runs, so from_chars never meets a sign.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads exactly `width` digits at `pos`.
std::optional<int> Digits(std::string_view text, std::size_t pos, std::size_t width) {
  // Each Digits call checks its bounds. After the day is read at offset 8 the text has at least 10
  // bytes, so text[4] and text[7] below are in range.
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (!IsDigit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// A date bound of a range: RFC 3339, or a calendar date with an optional time
// of day and no zone, read in the local zone.
std::optional<Time> ParseDate(std::string_view text) {
  // Text with a zone is read here. Only the zoneless forms "YYYY-MM-DD", "YYYY-MM-DDThh:mm" and
  // "YYYY-MM-DD hh:mm:ss" reach the code below.
  if (auto t = Time::ParseRfc3339(text)) return *t;
  auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  if (text.size() > 10) {
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
    auto h = Digits(text, 11, 2), m = Digits(text, 14, 2);
    // The minutes at offset 14 have already shown that the text has at least 16 bytes, so text[13]
    // is in range.
    if (!h || !m || text.size() < 16 || text[13] != ':' || *h > 23 || *m > 59) return std::nullopt;
    hour = *h;
    minute = *m;
    if (text.size() > 16) {
      auto s = Digits(text, 17, 2);
      // Seconds at offset 17 imply at least 19 bytes, so the size check allows exactly 19 and
      // refuses anything after the seconds.
      if (!s || text.size() != 19 || text[16] != ':' || *s > 59) return std::nullopt;
      second = *s;
    }
  }
  Time t = Time::FromDate(*year, *month, *day, hour, minute, second, 0, Zone::Local());
  if (t.Day() != *day) return std::nullopt;  // 31 April and the like
  return t;
}

struct Word {
  std::string text;
  std::vector<std::size_t> wildcards;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<std::vector<QueryClause>> Parse() {
    // Every clause may cost a pass over the index's words: the size of a
    // query is bounded before any of it is read.
    static_assert(kMaxQueryChars == 1000, "the message below names the limit");
    // A text of at most kMaxQueryChars bytes cannot have more characters than that, so characters
    // are only counted when the byte length is over the limit.
    if (text_.size() > kMaxQueryChars && CountChars(text_, kMaxQueryChars) > kMaxQueryChars) {
      return Fail(InvalidQuery(
          UserText::Of(query_text::kTooLong, {{"Limit", std::to_string(kMaxQueryChars)}}),
          "the query is longer than 1,000 characters"));
    }
    std::vector<QueryClause> clauses;
    SkipSpace();
    while (!AtEnd()) {
      // The check runs before a clause is read, so exactly kMaxQueryClauses clauses pass and the
      // next one fails.
      if (clauses.size() == kMaxQueryClauses) {
        return Fail(InvalidQuery(UserText::Of(query_text::kTooManyClauses,
                                              {{"Limit", std::to_string(kMaxQueryClauses)}})));
      }
      auto clause = ParseClause();
      if (!clause) return std::unexpected(clause.error());
      clauses.push_back(std::move(*clause));
      // A clause must end at white space or at the end of the text. In `"a"b` the reader stops at
      // b, and b is reported as unexpected.
      if (!AtEnd() && !IsSpace(Peek())) return Unexpected();
      SkipSpace();
    }
    return clauses;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }
  bool AtClauseEnd() const { return AtEnd() || IsSpace(Peek()); }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(Peek())) ++pos_;
  }

  // The error `key` found at the byte `at`, with `values` and the position.
  std::unexpected<Error> ErrorAt(std::size_t at, const TextKey& key,
                                 TemplateValues values = {}) const {
    // Positions are counted in characters, not bytes.
    std::size_t column = 1;
    // Columns start at 1 and count the characters before `at`. In "éa" (é is two bytes) with at =
    // 2, the loop visits i = 0 only, so 'a' is column 2.
    for (std::size_t i = 0; i < at && i < text_.size(); i += SequenceLength(text_[i])) ++column;
    values.emplace_back("Position", std::to_string(column));
    return Fail(InvalidQuery(UserText::Of(key, std::move(values))));
  }

  std::unexpected<Error> Unexpected() const {
    // A quote inside quotes reads as none at all: it is named.
    if (Peek() == '"') return ErrorAt(pos_, query_text::kUnexpectedQuote);
    // The min keeps a multi-byte sequence cut off by the end of the text from reading past it.
    std::size_t len = std::min(SequenceLength(Peek()), text_.size() - pos_);
    return ErrorAt(pos_, query_text::kUnexpected, {{"Text", std::string(text_.substr(pos_, len))}});
  }

  // Copies the character at pos_ (all of its UTF-8 bytes) to `out`.
  void TakeChar(std::string& out) {
    std::size_t len = std::min(SequenceLength(Peek()), text_.size() - pos_);
    out.append(text_.substr(pos_, len));
    pos_ += len;
  }

  // Reads a backslash escape at pos_ into `out`.
  Status TakeEscape(std::string& out) {
    // The error points at the backslash, which is dropped; only the character after it is kept.
    std::size_t at = pos_++;
    if (AtEnd()) return ErrorAt(at, query_text::kBackslashAtEnd);
    TakeChar(out);
    return {};
  }

  Result<QueryClause> ParseClause() {
    QueryClause clause;
    std::size_t start = pos_;
    // "+" or "-" with nothing after it names the operator in the error, and a doubled operator
    // such as "+-x" is unexpected.
    if (Peek() == '+' || Peek() == '-') {
      clause.occur = Peek() == '+' ? Occur::kMust : Occur::kMustNot;
      ++pos_;
      if (AtClauseEnd())
        return ErrorAt(start, query_text::kOperatorAlone,
                       {{"Operator", std::string(1, text_[start])}});
      if (Peek() == '+' || Peek() == '-') return Unexpected();
    }

    // A value that cannot be a field name starts the clause.
    char c = Peek();
    // These characters cannot begin a field name. A range always needs a field, so ">5" on its own
    // is an error.
    if (c == '"' || c == '/' || c == '>' || c == '<') {
      if (c == '>' || c == '<') {
        return ErrorAt(pos_, query_text::kRangeWithoutField);
      }
      auto s = ParseValue(clause);
      if (!s) return std::unexpected(s.error());
      return clause;
    }
    if (c == ':') return ErrorAt(pos_, query_text::kMissingField);
    if (c == '^' || c == '~') return Unexpected();

    std::size_t word_start = pos_;
    // Only this read stops at ":". ParseValue reads on past colons, so "a:b:c" is field "a" with
    // the word "b:c".
    auto word = ReadWord(/*stop_at_colon=*/true);
    if (!word) return std::unexpected(word.error());
    if (!AtEnd() && Peek() == ':') {
      clause.field = std::move(word->text);
      ++pos_;
      // "title:" followed by space or the end of the text fails at the field's start.
      if (AtClauseEnd()) {
        return ErrorAt(word_start, query_text::kMissingValue, {{"Field", clause.field}});
      }
      auto s = ParseValue(clause);
      if (!s) return std::unexpected(s.error());
      return clause;
    }
    auto s = FinishWord(clause, std::move(*word), word_start);
    if (!s) return std::unexpected(s.error());
    return clause;
  }

  // The value of a clause at pos_: a phrase, a regular expression, a range
  // (only with a field) or a word, with its modifiers.
  Status ParseValue(QueryClause& clause) {
    char c = Peek();
    if (c == '"') return ParsePhrase(clause);
    if (c == '/') return ParseRegex(clause);
    if (c == '>' || c == '<') return ParseRange(clause);
    if (c == '^' || c == '~' || c == ':') return Unexpected();
    std::size_t word_start = pos_;
    auto word = ReadWord(/*stop_at_colon=*/false);
    if (!word) return std::unexpected(word.error());
    return FinishWord(clause, std::move(*word), word_start);
  }

  // Reads a word up to white space or a modifier. Unescaped "*" and "?" are
  // noted as wildcards.
  Result<Word> ReadWord(bool stop_at_colon) {
    Word word;
    while (!AtEnd()) {
      char c = Peek();
      // A quote ends the word, and Parse then reports it. For example `ab"c"` fails at the quote
      // with kUnexpectedQuote.
      if (IsSpace(c) || c == '^' || c == '~' || c == '"' || (stop_at_colon && c == ':')) break;
      if (c == '\\') {
        auto s = TakeEscape(word.text);
        if (!s) return std::unexpected(s.error());
        continue;
      }
      // The offset is taken before the character is appended, so it points at the wildcard itself.
      // Escaped "*" and "?" go through TakeEscape and are never recorded.
      if (c == '*' || c == '?') word.wildcards.push_back(word.text.size());
      TakeChar(word.text);
    }
    return word;
  }

  Status FinishWord(QueryClause& clause, Word word, std::size_t word_start) {
    clause.text = std::move(word.text);
    clause.wildcards = std::move(word.wildcards);
    clause.kind = clause.wildcards.empty() ? ClauseKind::kWord : ClauseKind::kWildcard;
    // A word with wildcards cannot also be fuzzy, so "wo*d~" fails at the word's start.
    if (!AtEnd() && Peek() == '~') {
      if (clause.kind == ClauseKind::kWildcard) {
        return ErrorAt(word_start, query_text::kFuzzyWildcards);
      }
      clause.kind = ClauseKind::kFuzzy;
      auto distance =
          ReadTilde(/*default_value=*/1, kMaxFuzziness, query_text::kEditDistanceNotNumber,
                    query_text::kEditDistanceTooBig);
      if (!distance) return std::unexpected(distance.error());
      clause.distance = *distance;
    }
    return ParseBoost(clause);
  }

  // Reads "~" and the optional whole number after it; `not_number` and
  // `too_big` say what is wrong with another one.
  Result<int> ReadTilde(int default_value, int max_value, const TextKey& not_number,
                        const TextKey& too_big) {
    std::size_t at = pos_++;
    std::size_t digits_start = pos_;
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
    // After the digits only white space, "^" or the end of the text may follow. For example
    // "word~x" and "word~1.5" both fail as not a number.
    if (!AtEnd() && !IsSpace(Peek()) && Peek() != '^') {
      return ErrorAt(at, not_number);
    }
    // A bare "~" takes the default, which is 1 for both callers.
    if (pos_ == digits_start) return default_value;
    auto value = ParseWholeNumber(text_.substr(digits_start, pos_ - digits_start));
    // "word~3" is over kMaxFuzziness (2) and names the limit, and so does a run of digits too long
    // for an int.
    if (!value || *value > max_value) {
      return ErrorAt(at, too_big, {{"Limit", std::to_string(max_value)}});
    }
    return *value;
  }

  Status ParseBoost(QueryClause& clause) {
    if (AtEnd() || Peek() != '^') return {};
    std::size_t at = pos_++;
    std::size_t start = pos_;
    while (!AtEnd() && (IsDigit(Peek()) || Peek() == '.')) ++pos_;
    auto boost = ParseDecimal(text_.substr(start, pos_ - start));
    if (!boost) return ErrorAt(at, query_text::kBadBoost);
    clause.boost = *boost;
    return {};
  }

  Status ParsePhrase(QueryClause& clause) {
    std::size_t start = pos_++;
    std::string text;
    while (true) {
      if (AtEnd()) return ErrorAt(start, query_text::kUnbalancedQuote);
      char c = Peek();
      if (c == '"') break;
      // Inside a phrase a backslash keeps the next character as it is, so \" puts a quote into the
      // phrase.
      if (c == '\\') {
        auto s = TakeEscape(text);
        if (!s) return s;
        continue;
      }
      TakeChar(text);
    }
    ++pos_;
    clause.kind = ClauseKind::kPhrase;
    clause.text = std::move(text);
    if (!AtEnd() && Peek() == '~') {
      auto slop = ReadTilde(/*default_value=*/1, kMaxPhraseSlop, query_text::kWordDistanceNotNumber,
                            query_text::kWordDistanceTooBig);
      if (!slop) return std::unexpected(slop.error());
      clause.distance = *slop;
    }
    return ParseBoost(clause);
  }

  Status ParseRegex(QueryClause& clause) {
    std::size_t start = pos_++;
    std::string pattern;
    while (true) {
      if (AtEnd()) return ErrorAt(start, query_text::kUnclosedPattern);
      char c = Peek();
      if (c == '/') break;
      // Only "\/" loses its backslash; any other escape keeps both bytes so that RE2 reads it as
      // written.
      if (c == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        pattern.push_back('/');
        pos_ += 2;
        continue;
      }
      // The backslash is copied here and TakeChar copies the character after it, so "\d" reaches
      // RE2 as "\d".
      if (c == '\\' && pos_ + 1 < text_.size()) pattern.push_back(text_[pos_++]);
      TakeChar(pattern);
    }
    ++pos_;
    // "//" gives an empty pattern, which is refused before RE2 sees it.
    if (pattern.empty()) return ErrorAt(start, query_text::kEmptyPattern);
    RE2::Options options;
    // The pattern comes from the user, so RE2 is kept from logging its errors; the error text goes
    // into the message instead.
    options.set_log_errors(false);
    // The pattern is compiled here only to check it; the clause stores the text, not the compiled
    // expression.
    RE2 re(pattern, options);
    if (!re.ok()) {
      return ErrorAt(start, query_text::kBadPatternAt, {{"Cause", re.error()}});
    }
    clause.kind = ClauseKind::kRegex;
    clause.text = std::move(pattern);
    return ParseBoost(clause);
  }

  Status ParseRange(QueryClause& clause) {
    std::size_t start = pos_;
    std::string op(1, Peek());
    ++pos_;
    if (!AtEnd() && Peek() == '=') {
      op.push_back('=');
      ++pos_;
    }
    clause.kind = ClauseKind::kRange;
    // Any operator other than the three named here must be "<=", because only one "=" can follow
    // ">" or "<".
    clause.range_op = op == ">"    ? RangeOp::kGreater
                      : op == ">=" ? RangeOp::kGreaterOrEqual
                      : op == "<"  ? RangeOp::kLess
                                   : RangeOp::kLessOrEqual;
    // The bound must follow the operator at once, so "> 5" and ">=^2" fail with the operator
    // named.
    if (AtEnd() || IsSpace(Peek()) || Peek() == '^') {
      return ErrorAt(start, query_text::kMissingBound, {{"Operator", op}});
    }
    std::size_t value_start = pos_;
    std::string value;
    if (Peek() == '"') {
      ++pos_;
      while (true) {
        if (AtEnd()) return ErrorAt(value_start, query_text::kUnbalancedQuote);
        if (Peek() == '"') break;
        if (Peek() == '\\') {
          auto s = TakeEscape(value);
          if (!s) return s;
          continue;
        }
        TakeChar(value);
      }
      ++pos_;
    } else {
      // An unquoted bound runs up to white space or "^", with escapes resolved as in words.
      while (!AtEnd() && !IsSpace(Peek()) && Peek() != '^') {
        if (Peek() == '\\') {
          auto s = TakeEscape(value);
          if (!s) return s;
          continue;
        }
        TakeChar(value);
      }
    }
    // A bound that ParseDecimal accepts is a number whatever the field. It is read as a date only
    // otherwise, and a bound that is neither fails.
    if (auto number = ParseDecimal(value)) {
      clause.range_number = *number;
    } else if (auto date = ParseDate(value)) {
      clause.range_is_date = true;
      clause.range_date = *date;
    } else {
      return ErrorAt(value_start, query_text::kBadBound, {{"Value", value}});
    }
    return ParseBoost(clause);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Each call gets a new Parser starting at position 0, so no state carries over between queries.
Result<std::vector<QueryClause>> ParseQueryString(std::string_view text) {
  return Parser(text).Parse();
}

}  // namespace tarnwick::search
