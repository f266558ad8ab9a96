#include "search/search_engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>
#include <xapian.h>

#include "search/query_string.h"
#include "search/text_analysis.h"

namespace tarnwick::search {

// Terms of the index:
//   "Q<identifier>"          the document's identifier (one per document)
//   "F<field>:<word>"        a word of a field (field name lower-cased)
//   "<word>"                 the same word for "any field"
// Words are lower-cased, so an unprefixed term never starts with an ASCII
// capital, and the prefixed ones always do.
//
// Values: each field name gets two slots when first seen, one for sortable
// numbers and one for sortable dates.
namespace search_internal {

struct OpenIndex {
  Xapian::WritableDatabase db;
  std::unordered_map<std::string, Xapian::valueno> slots;  // field -> number slot
  Xapian::valueno next_slot = 0;

  // The number slot of `field` (the date slot is the next one), made when
  // `create` is set; nullopt for an unknown field otherwise.
  std::optional<Xapian::valueno> Slot(const std::string& field, bool create) {
    auto it = slots.find(field);
    if (it != slots.end()) return it->second;
    if (!create) return std::nullopt;
    Xapian::valueno slot = next_slot;
    next_slot += 2;
    slots.emplace(field, slot);
    return slot;
  }
};

}  // namespace search_internal

namespace {

using search_internal::OpenIndex;

// Positions left between two fields (and array elements) so that a phrase
// never reaches across.
constexpr Xapian::termpos kFieldGap = 100;
// Xapian's limit on the length of a term.
constexpr std::size_t kMaxTermBytes = 245;
// Weight of a clause that has none of its own (ranges), before its boost.
constexpr double kConstantClauseWeight = 1.0;

std::string IdTerm(std::string_view id) { return "Q" + std::string(id); }

std::string FieldPrefix(std::string_view lower_field) {
  return "F" + std::string(lower_field) + ":";
}

std::optional<double> ParseDecimal(std::string_view text) {
  double value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Dates sort as 12 bytes: the Unix seconds with the sign bit flipped and then
// the nanoseconds, both big-endian, so that byte order is time order and
// nanoseconds are kept exactly.
std::string SortableDate(int64_t seconds, uint32_t nanos) {
  std::string out(12, '\0');
  uint64_t s = static_cast<uint64_t>(seconds) ^ (uint64_t{1} << 63);
  for (int i = 7; i >= 0; --i, s >>= 8) out[i] = static_cast<char>(s & 0xff);
  for (int i = 11; i >= 8; --i, nanos >>= 8) out[i] = static_cast<char>(nanos & 0xff);
  return out;
}

std::string SortableDate(const Time& t) {
  return SortableDate(t.UnixSeconds(), static_cast<uint32_t>(t.Nanosecond()));
}

// The encoded instant one nanosecond after (or before) `t`.
std::string SortableDateStep(const Time& t, int step) {
  int64_t s = t.UnixSeconds();
  int64_t ns = t.Nanosecond() + step;
  if (ns < 0) {
    ns += 1000000000;
    --s;
  } else if (ns >= 1000000000) {
    ns -= 1000000000;
    ++s;
  }
  return SortableDate(s, static_cast<uint32_t>(ns));
}

bool LooksLikeRfc3339(std::string_view s) {
  auto digit = [&](std::size_t i) { return s[i] >= '0' && s[i] <= '9'; };
  return s.size() >= 20 && s.size() <= 40 && digit(0) && digit(1) && digit(2) && digit(3) &&
         s[4] == '-' && s[7] == '-' && (s[10] == 'T' || s[10] == 't');
}

Error IndexError(std::string_view what, const std::exception& e) {
  if (auto* xe = dynamic_cast<const Xapian::Error*>(&e)) {
    return Error(fmt::format("search index: failed to {}: {}", what, xe->get_description()));
  }
  return Error(fmt::format("search index: failed to {}: {}", what, e.what()));
}

// Turns a JSON document into a Xapian document.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(OpenIndex& index) : index_(index) {}

  Status AddObject(const Json& object, const std::string& parent, int depth) {
    if (depth > kMaxDocumentDepth) {
      return Failf("document is nested deeper than {} levels", kMaxDocumentDepth);
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
      std::string field = parent.empty() ? LowerCase(it.key()) : parent + "." + LowerCase(it.key());
      if (field.size() > kMaxFieldNameBytes) {
        return Failf("field name longer than {} bytes", kMaxFieldNameBytes);
      }
      auto s = AddValue(field, it.value(), depth);
      if (!s) return s;
    }
    return {};
  }

  Xapian::Document& Document() { return doc_; }

 private:
  Status AddValue(const std::string& field, const Json& value, int depth) {
    switch (value.type()) {
      case Json::value_t::string:
        AddString(field, value.get_ref<const std::string&>());
        return {};
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float:
        SetValue(field, /*date=*/false, Xapian::sortable_serialise(value.get<double>()));
        AddText(field, DumpJson(value));
        return {};
      case Json::value_t::boolean:
        AddText(field, value.get<bool>() ? "true" : "false");
        return {};
      case Json::value_t::array:
        if (depth + 1 > kMaxDocumentDepth) {
          return Failf("document is nested deeper than {} levels", kMaxDocumentDepth);
        }
        for (const auto& element : value) {
          auto s = AddValue(field, element, depth + 1);
          if (!s) return s;
        }
        return {};
      case Json::value_t::object:
        return AddObject(value, field, depth + 1);
      default:  // null, binary
        return {};
    }
  }

  void AddString(const std::string& field, const std::string& text) {
    if (LooksLikeRfc3339(text)) {
      if (auto t = Time::ParseRfc3339(text)) {
        if (!t->IsZero()) SetValue(field, /*date=*/true, SortableDate(*t));
        return;
      }
    }
    if (auto number = ParseDecimal(text)) {
      SetValue(field, /*date=*/false, Xapian::sortable_serialise(*number));
    }
    AddText(field, text);
  }

  void AddText(const std::string& field, std::string_view text) {
    words_.clear();
    SplitWords(text, words_);
    if (words_.empty()) return;
    std::string prefix = FieldPrefix(field);
    for (const std::string& word : words_) {
      ++pos_;
      doc_.add_posting(word, pos_);
      term_.assign(prefix).append(word);
      if (term_.size() <= kMaxTermBytes) doc_.add_posting(term_, pos_);
    }
    pos_ += kFieldGap;
  }

  // Ranges see the first number or date of a field.
  void SetValue(const std::string& field, bool date, std::string encoded) {
    Xapian::valueno slot = *index_.Slot(field, /*create=*/true) + (date ? 1 : 0);
    if (doc_.get_value(slot).empty()) doc_.add_value(slot, encoded);
  }

  OpenIndex& index_;
  Xapian::Document doc_;
  Xapian::termpos pos_ = 0;
  std::vector<std::string> words_;
  std::string term_;
};

// Optimal string alignment distance between `a` and `b` (insertions,
// deletions, substitutions and swaps of neighbours), or max + 1 when it is
// larger than `max`.
int EditDistance(const std::u32string& a, const std::u32string& b, int max) {
  const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  if (std::abs(n - m) > max) return max + 1;
  std::vector<int> prev2(m + 1), prev(m + 1), cur(m + 1);
  for (int j = 0; j <= m; ++j) prev[j] = j;
  for (int i = 1; i <= n; ++i) {
    cur[0] = i;
    int row_min = cur[0];
    for (int j = 1; j <= m; ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int v = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        v = std::min(v, prev2[j - 2] + 1);
      }
      cur[j] = v;
      row_min = std::min(row_min, v);
    }
    if (row_min > max) return max + 1;
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return std::min(prev[m], max + 1);
}

// Builds the Xapian query of a parsed query string against one index.
class QueryBuilder {
 public:
  explicit QueryBuilder(OpenIndex& index) : db_(index.db), index_(index) {}

  Result<Xapian::Query> Build(const std::vector<QueryClause>& clauses) {
    std::vector<Xapian::Query> must, should, must_not;
    for (const QueryClause& clause : clauses) {
      auto q = BuildClause(clause);
      if (!q) return std::unexpected(q.error());
      Xapian::Query query = *q;
      if (clause.boost != 1.0 && clause.occur != Occur::kMustNot) {
        query = Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, query, clause.boost);
      }
      switch (clause.occur) {
        case Occur::kMust:
          must.push_back(std::move(query));
          break;
        case Occur::kShould:
          should.push_back(std::move(query));
          break;
        case Occur::kMustNot:
          must_not.push_back(std::move(query));
          break;
      }
    }
    if (must.empty() && should.empty()) return Xapian::Query::MatchNothing;
    Xapian::Query positive;
    if (must.empty()) {
      positive = Xapian::Query(Xapian::Query::OP_OR, should.begin(), should.end());
    } else {
      positive = Xapian::Query(Xapian::Query::OP_AND, must.begin(), must.end());
      if (!should.empty()) {
        positive = Xapian::Query(Xapian::Query::OP_AND_MAYBE, positive,
                                 Xapian::Query(Xapian::Query::OP_OR, should.begin(), should.end()));
      }
    }
    if (!must_not.empty()) {
      positive = Xapian::Query(Xapian::Query::OP_AND_NOT, positive,
                               Xapian::Query(Xapian::Query::OP_OR, must_not.begin(), must_not.end()));
    }
    return positive;
  }

 private:
  Result<Xapian::Query> BuildClause(const QueryClause& clause) {
    std::string prefix = clause.field.empty() ? std::string() : FieldPrefix(LowerCase(clause.field));
    switch (clause.kind) {
      case ClauseKind::kWord:
        return Words(prefix, clause.text, 0);
      case ClauseKind::kPhrase:
        return Words(prefix, clause.text, clause.distance);
      case ClauseKind::kFuzzy:
        return Fuzzy(prefix, clause.text, clause.distance);
      case ClauseKind::kWildcard:
        return Wildcard(prefix, clause);
      case ClauseKind::kRegex: {
        RE2::Options options;
        options.set_log_errors(false);
        options.set_case_sensitive(false);
        RE2 re(clause.text, options);
        if (!re.ok()) {
          return Fail(Error::WithDetail(ErrInvalidQuery,
                                        fmt::format("bad regular expression ({})", re.error())));
        }
        return Expand(prefix, re);
      }
      case ClauseKind::kRange:
        return Range(clause);
    }
    return Xapian::Query::MatchNothing;
  }

  Xapian::Query Term(const std::string& prefix, const std::string& word) {
    std::string term = prefix + word;
    if (term.size() > kMaxTermBytes) return Xapian::Query::MatchNothing;
    return Xapian::Query(term);
  }

  // The words of `text` in order; a single word is a plain term.
  Xapian::Query Words(const std::string& prefix, std::string_view text, int slop) {
    std::vector<std::string> words = SplitWords(text);
    if (words.empty()) return Xapian::Query::MatchNothing;
    if (words.size() == 1) return Term(prefix, words[0]);
    std::vector<Xapian::Query> terms;
    for (const auto& w : words) terms.push_back(Term(prefix, w));
    return Xapian::Query(Xapian::Query::OP_PHRASE, terms.begin(), terms.end(),
                         static_cast<Xapian::termcount>(words.size() + slop));
  }

  Result<Xapian::Query> Wildcard(const std::string& prefix, const QueryClause& clause) {
    const std::string& text = clause.text;
    bool only_stars = std::all_of(text.begin(), text.end(), [](char c) { return c == '*'; }) &&
                      clause.wildcards.size() == text.size();
    if (only_stars && prefix.empty()) return Xapian::Query::MatchAll;
    std::string pattern;
    std::size_t literal_start = 0;
    auto add_literal = [&](std::size_t end) {
      if (end > literal_start) {
        pattern += RE2::QuoteMeta(LowerCase(text.substr(literal_start, end - literal_start)));
      }
    };
    for (std::size_t at : clause.wildcards) {
      add_literal(at);
      pattern += text[at] == '*' ? ".*" : ".";
      literal_start = at + 1;
    }
    add_literal(text.size());
    RE2::Options options;
    options.set_log_errors(false);
    options.set_dot_nl(true);
    RE2 re(pattern, options);
    if (!re.ok()) return Failf("search index: bad wildcard pattern: {}", re.error());
    return Expand(prefix, re);
  }

  // Calls `visit(term, rest)` for each term of the field (each unprefixed term
  // when `prefix` is empty) from `from` on, `rest` being the word without
  // the prefix. `visit` returns false to stop.
  template <typename Visit>
  void ForEachWord(const std::string& prefix, const std::string& from, Visit visit) {
    Xapian::TermIterator it = db_.allterms_begin(prefix);
    const Xapian::TermIterator end = db_.allterms_end(prefix);
    if (!from.empty()) it.skip_to(prefix + from);
    while (it != end) {
      std::string term = *it;
      std::string_view rest = std::string_view(term).substr(prefix.size());
      if (prefix.empty() && !rest.empty() && rest[0] >= 'A' && rest[0] <= 'Z') {
        it.skip_to("[");  // past every prefixed term
        continue;
      }
      if (!prefix.empty() && rest.find(':') != std::string_view::npos) {
        ++it;  // a field whose name continues with ":"
        continue;
      }
      if (!visit(term, rest)) return;
      ++it;
    }
  }

  Result<Xapian::Query> Synonyms(std::vector<std::string> terms) {
    if (terms.size() > kMaxExpansion) {
      return Fail(Error::WithDetail(
          ErrInvalidQuery,
          fmt::format("the pattern matches more than {} words; make it narrower", kMaxExpansion)));
    }
    if (terms.empty()) return Xapian::Query::MatchNothing;
    if (terms.size() == 1) return Xapian::Query(terms[0]);
    return Xapian::Query(Xapian::Query::OP_SYNONYM, terms.begin(), terms.end());
  }

  // Every word that the whole of `re` matches.
  Result<Xapian::Query> Expand(const std::string& prefix, const RE2& re) {
    std::string min, max;
    bool bounded = re.PossibleMatchRange(&min, &max, 16);
    if (!bounded) min.clear();
    std::vector<std::string> terms;
    ForEachWord(prefix, min, [&](const std::string& term, std::string_view rest) {
      if (bounded && rest > max) return false;
      if (RE2::FullMatch(rest, re)) terms.push_back(term);
      return terms.size() <= kMaxExpansion;
    });
    return Synonyms(std::move(terms));
  }

  // Every word within `distance` edits of `word`; the word itself weighs
  // extra, so exact matches rank first.
  Result<Xapian::Query> Fuzzy(const std::string& prefix, std::string_view word, int distance) {
    std::string lower = LowerCase(word);
    if (distance == 0 || lower.empty()) return Words(prefix, lower, 0);
    std::u32string target = CodePoints(lower);
    std::vector<std::string> terms;
    bool exact = false;
    ForEachWord(prefix, "", [&](const std::string& term, std::string_view rest) {
      // Cheap filter: every character takes 1 to 4 bytes.
      if (rest.size() + 4 * distance < target.size() ||
          rest.size() > 4 * (target.size() + distance)) {
        return true;
      }
      if (EditDistance(target, CodePoints(rest), distance) <= distance) {
        terms.push_back(term);
        exact = exact || rest == lower;
      }
      return terms.size() <= kMaxExpansion;
    });
    auto variants = Synonyms(std::move(terms));
    if (!variants || !exact) return variants;
    return Xapian::Query(Xapian::Query::OP_OR, Xapian::Query(prefix + lower), *variants);
  }

  Result<Xapian::Query> Range(const QueryClause& clause) {
    auto base = index_.Slot(LowerCase(clause.field), /*create=*/false);
    if (!base) return Xapian::Query::MatchNothing;
    Xapian::valueno slot = *base + (clause.range_is_date ? 1 : 0);
    auto bound = [&](int step) {
      if (clause.range_is_date) {
        return step == 0 ? SortableDate(clause.range_date)
                         : SortableDateStep(clause.range_date, step);
      }
      double v = clause.range_number;
      if (step > 0) v = std::nextafter(v, HUGE_VAL);
      if (step < 0) v = std::nextafter(v, -HUGE_VAL);
      return Xapian::sortable_serialise(v);
    };
    Xapian::Query range;
    switch (clause.range_op) {
      case RangeOp::kGreater:
        range = Xapian::Query(Xapian::Query::OP_VALUE_GE, slot, bound(+1));
        break;
      case RangeOp::kGreaterOrEqual:
        range = Xapian::Query(Xapian::Query::OP_VALUE_GE, slot, bound(0));
        break;
      case RangeOp::kLess:
        range = Xapian::Query(Xapian::Query::OP_VALUE_LE, slot, bound(-1));
        break;
      case RangeOp::kLessOrEqual:
        range = Xapian::Query(Xapian::Query::OP_VALUE_LE, slot, bound(0));
        break;
    }
    // Value ranges carry no weight; give the clause a constant one so that
    // matching it ranks a document higher, as any other clause does.
    Xapian::Query weight((new Xapian::FixedWeightPostingSource(kConstantClauseWeight))->release());
    return Xapian::Query(Xapian::Query::OP_AND, range, weight);
  }

  Xapian::Database& db_;
  OpenIndex& index_;
};

}  // namespace

RiffleMemorySearchEngine::RiffleMemorySearchEngine() = default;
RiffleMemorySearchEngine::~RiffleMemorySearchEngine() = default;

Status RiffleMemorySearchEngine::Open() {
  std::lock_guard lock(mu_);
  try {
    auto index = std::make_unique<search_internal::OpenIndex>();
    index->db = Xapian::WritableDatabase(std::string(), Xapian::DB_BACKEND_INMEMORY);
    index_ = std::move(index);
    return {};
  } catch (const std::exception& e) {
    return Fail(IndexError("open", e));
  }
}

Status RiffleMemorySearchEngine::Close() {
  std::lock_guard lock(mu_);
  std::unique_ptr<search_internal::OpenIndex> index = std::move(index_);
  if (!index) return {};
  try {
    index->db.close();
    return {};
  } catch (const std::exception& e) {
    return Fail(IndexError("close", e));
  }
}

Status RiffleMemorySearchEngine::Index(std::string_view id, const Json& document) {
  std::lock_guard lock(mu_);
  if (!index_) return {};
  if (id.empty()) return Fail("search index: empty identifier");
  if (id.size() > kMaxIdentifierBytes) {
    return Failf("search index: identifier longer than {} bytes", kMaxIdentifierBytes);
  }
  if (!document.is_object()) {
    return Failf("search index: document is {}, not an object", document.type_name());
  }
  try {
    DocumentBuilder builder(*index_);
    auto s = builder.AddObject(document, "", 0);
    if (!s) return FailWrap("search index", s.error());
    Xapian::Document& doc = builder.Document();
    std::string id_term = IdTerm(id);
    doc.add_boolean_term(id_term);
    doc.set_data(std::string(id));
    index_->db.replace_document(id_term, doc);
    return {};
  } catch (const std::exception& e) {
    return Fail(IndexError("index a document", e));
  }
}

Status RiffleMemorySearchEngine::Delete(std::string_view id) {
  std::lock_guard lock(mu_);
  if (!index_ || id.empty() || id.size() > kMaxIdentifierBytes) return {};
  try {
    index_->db.delete_document(IdTerm(id));
    return {};
  } catch (const std::exception& e) {
    return Fail(IndexError("delete a document", e));
  }
}

Result<std::vector<std::string>> RiffleMemorySearchEngine::Query(std::string_view text) {
  std::lock_guard lock(mu_);
  if (!index_) return std::vector<std::string>{};
  auto clauses = ParseQueryString(text);
  if (!clauses) return std::unexpected(clauses.error());
  try {
    QueryBuilder builder(*index_);
    auto query = builder.Build(*clauses);
    if (!query) return std::unexpected(query.error());
    std::vector<std::string> ids;
    if (query->empty()) return ids;
    Xapian::Enquire enquire(index_->db);
    enquire.set_query(*query);
    Xapian::MSet mset = enquire.get_mset(0, kMaxHits);
    ids.reserve(mset.size());
    for (auto it = mset.begin(); it != mset.end(); ++it) ids.push_back(it.get_document().get_data());
    return ids;
  } catch (const std::exception& e) {
    return Fail(IndexError("run the query", e));
  }
}

bool RiffleMemorySearchEngine::IsOpen() const {
  std::lock_guard lock(mu_);
  return index_ != nullptr;
}

std::size_t RiffleMemorySearchEngine::DocumentCount() const {
  std::lock_guard lock(mu_);
  if (!index_) return 0;
  try {
    return index_->db.get_doccount();
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace tarnwick::search
