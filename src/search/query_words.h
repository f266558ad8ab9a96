// Which documents can match a query of words and phrases, told from their
// JSON text without indexing them: for a program that answers one query and
// would otherwise index every document first (tarnwick-cli's search).
//
// A document can match such a query only if it holds a word of one of the
// clauses that are not excluded ("-"). QueryWords lists those words;
// ReadDocumentWords reads a document's JSON text as Index reads it (the same
// field leaves, dates, numbers and text analysis) and tells how many words
// the index would keep of it and whether one of the listed words is among
// them:
//
//   auto words = QueryWords::Of(text);           // the parse error as Query's
//   if (words && *words) {
//     for (...each document...) {
//       auto read = ReadDocumentWords(json_text, **words);
//       if (!read || read->may_match) engine.Index(id, document);  // whole
//       else left_out += 1, left_out_words += read->words;
//     }
//     engine.AddStandIns(left_out, left_out_words);
//     auto ids = engine.Query(text);
//   }
//
// An index of only the documents that can match, with stand-ins for the
// others (RiffleMemorySearchEngine::AddStandIns), answers the query as the
// whole index does and ranks alike: BM25 weighs a word by the number of
// documents, their total length and the number of documents that hold the
// word, and only documents that hold it add to that. A query that needs more
// than its words (wildcards, fuzzy words, regular expressions, ranges, and
// "*") expands over every word of the index or reads every document's values:
// it needs the whole index, and QueryWords::Of gives none for it.
#ifndef TARNWICK_SEARCH_QUERY_WORDS_H_
#define TARNWICK_SEARCH_QUERY_WORDS_H_

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::search {

class QueryWords {
 public:
  // The words of the query `text`; none when it needs the whole index. A
  // malformed text fails as RiffleMemorySearchEngine::Query fails for it.
  static Result<std::optional<QueryWords>> Of(std::string_view text);

  // Whether `word` (as the text analysis gives it) is one of the words.
  bool Contains(std::string_view word) const { return words_.contains(word); }
  bool empty() const { return words_.empty(); }

 private:
  std::set<std::string, std::less<>> words_;
};

struct DocumentWords {
  std::size_t words = 0;   // the words the index would keep (its length)
  bool may_match = false;  // one of them is a query word
};

// Reads a document's JSON text as Index reads the document; none when the
// text is not a JSON object that Index would take (invalid JSON, nested too
// deep, a field name too long), which the caller then indexes (or lets
// Index refuse) as usual.
std::optional<DocumentWords> ReadDocumentWords(std::string_view json_text, const QueryWords& query);

}  // namespace tarnwick::search

#endif  // TARNWICK_SEARCH_QUERY_WORDS_H_
