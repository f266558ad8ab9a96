// The translation catalogues shipped with the program and the lookups every
// visible text goes through.
#include <gtest/gtest.h>

#include <QStringList>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/health_texts.h"
#include "app/user_words.h"
#include "base/user_text.h"
#include "search/query_errors.h"
#include "search/query_string.h"
#include "shell/resources.h"
#include "support/assert_ok.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "widgets/i18n.h"

namespace tarnwick::shell {
namespace {

using widgets::Catalogue;

// The keys that the German and the Dutch catalogue leave out on purpose
// (their screens then show the English text given at the call), and the one
// German entry that English does not have (no screen looks it up).
const std::set<std::string> kMissingInGerman = {};
// The three sets are compared for exact equality with the catalogues' key differences, so adding
// or dropping a key in any catalogue needs a matching change here, and an empty set means the two
// catalogues must match key for key.
const std::set<std::string> kOnlyInGerman = {"moderate"};
const std::set<std::string> kMissingInDutch = {"terminator"};

// Keys that some calls give with a shorter fallback than the English text.
const std::set<std::string> kLongerInEnglish = {"outcome.placeholder", "description.placeholder",
                                                "action.placeholder", "project.placeholder"};

// Loads the catalogues from the ":/translations" resource folder once, on first call, and keeps
// them for the whole process. Tests that switch language copy the result so this shared catalogue
// keeps its state. EXPECT_TRUE is used because gtest's ASSERT macros cannot return from a lambda
// that returns a pointer, so a failed load is reported in whichever test calls this first, and the
// partly filled catalogue is still handed back.
const Catalogue& Shipped() {
  static const Catalogue* catalogue = [] {
    auto* c = new Catalogue;
    Status loaded = c->LoadFolder(":/translations");
    EXPECT_TRUE(loaded) << loaded.error().Message();
    return c;
  }();
  return *catalogue;
}

// A language without a catalogue gives an empty set rather than a failure, so callers that need
// keys must check for emptiness themselves.
std::set<std::string> KeysOf(const std::string& language) {
  std::set<std::string> keys;
  if (const auto* entries = Shipped().EntriesOf(language)) {
    for (const auto& [key, entry] : *entries) keys.insert(key);
  }
  return keys;
}

// Set difference a minus b: for a = {x, y, z} and b = {y}, the result is {x, z}.
std::set<std::string> Minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  for (const std::string& k : a) {
    if (!b.contains(k)) out.insert(k);
  }
  return out;
}

// The {{.Name}} fields of a text, in order of appearance.
std::multiset<std::string> FieldsOf(const std::string& text) {
  // Accepts optional spaces inside the braces, as in "{{ .Count }}", but only word characters in
  // the name, so "{{.Co-unt}}" is not a field. Because the result is a multiset, comparisons check
  // how often each field occurs but not the order.
  static const std::regex field(R"(\{\{\s*\.(\w+)\s*\}\})");
  std::multiset<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), field);
       it != std::sregex_iterator(); ++it) {
    out.insert((*it)[1].str());
  }
  return out;
}

// One lookup found in the code: the key and, when the call gives it as a
// single string literal, the fallback.
struct Lookup {
  // The key with its escapes removed, as the catalogue stores it.
  std::string key;
  // Set only when the second argument is one string literal directly followed by a comma or the
  // closing parenthesis; a variable or concatenated literals leave it empty.
  std::optional<std::string> fallback;
  // The file path, or any label the caller gives, shown in the failure trace.
  std::string where;
};

// Drops each backslash and keeps the character after it, so the literal text Say \"hi\" becomes
// Say "hi". A lone backslash at the very end is kept as it is.
std::string Unescape(const std::string& literal) {
  std::string out;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] == '\\' && i + 1 < literal.size()) ++i;
    out.push_back(literal[i]);
  }
  return out;
}

// Finds every Tr("key", ...), TrN("key", ...) and TrCount("key", ...) in
// `code`, leaving out comment lines.
std::vector<Lookup> FindLookups(const std::string& code, const std::string& where) {
  // The code is rebuilt without the comment lines so the regex below never sees a lookup that is
  // commented out.
  std::string text;
  std::istringstream lines(code);
  for (std::string line; std::getline(lines, line);) {
    size_t first = line.find_first_not_of(" \t");
    // Only lines whose first non-blank characters are // are dropped. A comment that follows code
    // on the same line, or a block comment, stays in the text that is scanned.
    if (first != std::string::npos && line.compare(first, 2, "//") == 0) continue;
    text += line;
    text += '\n';
  }
  // The \b keeps names such as SetTr out, while widgets::Tr still matches. Group 1 is the key,
  // group 2 a second string literal, and group 3 the comma or parenthesis after it. In Tr("split",
  // "First " "second"), group 2 matches but group 3 does not, because a quote follows the first
  // literal.
  static const std::regex call(
      R"re(\bTr(?:N|Count)?\(\s*"((?:[^"\\]|\\.)*)"(?:\s*,\s*"((?:[^"\\]|\\.)*)"\s*([,)])?)?)re");
  std::vector<Lookup> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator();
       ++it) {
    Lookup lookup{Unescape((*it)[1].str()), std::nullopt, where};
    // A fallback counts only when it stands alone as the whole argument. This is why
    // Tr("computed", fallback) and the split literal both leave it unset.
    if ((*it)[2].matched && (*it)[3].matched) lookup.fallback = Unescape((*it)[2].str());
    out.push_back(std::move(lookup));
  }
  return out;
}

// Walks TARNWICK_SOURCE_DIR recursively and scans each regular .cc and .h file. The order of the
// results follows the directory iteration.
std::vector<Lookup> LookupsInSources() {
  std::vector<Lookup> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TARNWICK_SOURCE_DIR)) {
    std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cc" && ext != ".h")) continue;
    std::ifstream in(entry.path());
    std::stringstream code;
    code << in.rdbuf();
    for (Lookup& l : FindLookups(code.str(), entry.path().string())) out.push_back(std::move(l));
  }
  return out;
}

// Checks the scanner against a snippet of typical calls, including cases it must leave out or
// treat as having no fallback.
TEST(CatalogueScanTest, FindsKeysAndLiteralFallbacks) {
  std::vector<Lookup> found = FindLookups(R"(
    label->setText(widgets::Tr("clarify.title", "Clarify"));
    // widgets::Tr("commented.out", "Never")
    auto n = TrN("review-interval.days", "{{.Count}} days", 30, {{"Count", "30"}});
    auto t = Tr("quoted", "Say \"hi\"");
    auto v = Tr("computed", fallback);
    auto s = Tr("split", "First " "second");
    auto u = SetTr("not.a.lookup", "x");
    auto c = TrCount("search.result.found-n-items", "Found {{.Count}} items", 2, data);
  )",
                                          "snippet");
  // Eight call-like lines, but the commented one and SetTr are not matched, which leaves six
  // lookups in the order they appear.
  ASSERT_EQ(found.size(), 6u);
  EXPECT_EQ(found[0].key, "clarify.title");
  EXPECT_EQ(found[0].fallback, "Clarify");
  EXPECT_EQ(found[1].key, "review-interval.days");
  EXPECT_EQ(found[1].fallback, "{{.Count}} days");
  EXPECT_EQ(found[2].fallback, "Say \"hi\"");
  EXPECT_EQ(found[3].key, "computed");
  EXPECT_FALSE(found[3].fallback.has_value());
  EXPECT_EQ(found[4].key, "split");
  EXPECT_FALSE(found[4].fallback.has_value());
  EXPECT_EQ(found[5].key, "search.result.found-n-items");
  EXPECT_EQ(found[5].fallback, "Found {{.Count}} items");
}

// Every key the code looks up has its English entry with the call's
// fallback as its text, so a new screen cannot ship an untranslatable text.
TEST(CatalogueTest, EveryKeyLookedUpInTheCodeHasItsEnglishEntry) {
  // Without this check, a wrong source path would give no lookups, and the test would pass without
  // checking anything.
  ASSERT_TRUE(std::filesystem::is_directory(TARNWICK_SOURCE_DIR));
  const auto* english = Shipped().EntriesOf("en");
  ASSERT_NE(english, nullptr);
  for (const Lookup& lookup : LookupsInSources()) {
    SCOPED_TRACE(lookup.where + ": " + lookup.key);
    auto it = english->find(lookup.key);
    ASSERT_NE(it, english->end()) << "no English entry";
    // The placeholder keys still need an English entry, but their call's shorter fallback is not
    // compared with it.
    if (lookup.fallback && !kLongerInEnglish.contains(lookup.key)) {
      EXPECT_EQ(it->second.text, *lookup.fallback);
    }
  }
}

// Each difference is checked in both directions, so an extra key is caught as well as a missing
// one.
TEST(CatalogueTest, GermanAndDutchLackOnlyTheNamedKeys) {
  std::set<std::string> en = KeysOf("en"), de = KeysOf("de"), nl = KeysOf("nl");
  ASSERT_FALSE(en.empty());
  EXPECT_EQ(Minus(en, de), kMissingInGerman);
  EXPECT_EQ(Minus(de, en), kOnlyInGerman);
  EXPECT_EQ(Minus(en, nl), kMissingInDutch);
  EXPECT_EQ(Minus(nl, en), std::set<std::string>{});
  // Languages() is expected to list exactly these three, in this order.
  EXPECT_EQ(Shipped().Languages(), (std::vector<std::string>{"de", "en", "nl"}));
}

// A translation keeps the entry's shape and its template fields: a lost
// {{.Count}} would show a number-less label, a plain text in place of a
// plural entry would make the plural lookup fall back.
TEST(CatalogueTest, TranslationsKeepPluralFormsAndTemplateFields) {
  const auto* english = Shipped().EntriesOf("en");
  ASSERT_NE(english, nullptr);
  // Only de and nl are walked; their keys that English lacks, such as "moderate", are skipped.
  for (const std::string language : {"de", "nl"}) {
    const auto* entries = Shipped().EntriesOf(language);
    ASSERT_NE(entries, nullptr);
    for (const auto& [key, entry] : *entries) {
      SCOPED_TRACE(language + ": " + key);
      auto en = english->find(key);
      if (en == english->end()) continue;
      EXPECT_EQ(entry.is_plural(), en->second.is_plural());
      // Only the empty key and "terminator" may have an empty text.
      if (!key.empty() && key != "terminator") {
        EXPECT_FALSE(entry.text.empty());
      }
      // The English general text sets the fields every form must carry. For example, "{{.Count}}
      // items" gives {Count}.
      std::multiset<std::string> fields = FieldsOf(en->second.text);
      EXPECT_EQ(FieldsOf(entry.text), fields);
      // The form for one may say "the item" without the number.
      std::multiset<std::string> without_count = fields;
      if (auto count = without_count.find("Count"); count != without_count.end()) {
        without_count.erase(count);
      }
      for (const auto& [form, text] : entry.forms) {
        if (form == "zero") continue;  // may say "no items" without the number
        if (form == "one" && FieldsOf(text) == without_count) continue;
        EXPECT_EQ(FieldsOf(text), fields) << form;
      }
      // A plural entry needs at least the "one" and "other" forms, the forms that the count
      // lookups below fall back on.
      if (entry.is_plural()) {
        EXPECT_TRUE(entry.forms.contains("one"));
        EXPECT_TRUE(entry.forms.contains("other"));
      }
    }
  }
  // English and Dutch give found-n-items a "zero" form and German does not, so a German count of 0
  // uses "other", which the count tests expect as "0 Einträge gefunden".
  for (const auto& [language, has_zero] :
       std::vector<std::pair<std::string, bool>>{{"en", true}, {"de", false}, {"nl", true}}) {
    const auto* entries = Shipped().EntriesOf(language);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries->at("search.result.found-n-items").forms.contains("zero"), has_zero)
        << language;
  }
}

// The core's texts about damaged data files, which it names by key: each
// has its English entry in the core's words (its form for one too), and the
// German and Dutch entries of the same shape (checked above for every
// entry). Those that are messages of their own start with a capital (or a
// number) and end with a full stop, filled in as the core fills them.
std::vector<TextKey> CoreTexts() {
  // Joins the health texts and the user-words texts into one list, in that order.
  std::vector<TextKey> keys;
  for (const auto& all : {app::health_text::All(), app::user_words_text::All()}) {
    keys.insert(keys.end(), all.begin(), all.end());
  }
  return keys;
}

// First, every language must have each core key with the same plural shape. Only English must also
// match the core's own words, both the general text and the form for one.
TEST(CatalogueTest, TheCoresTextsHaveTheirEntriesInTheCoresWords) {
  for (const std::string language : {"en", "de", "nl"}) {
    const auto* entries = Shipped().EntriesOf(language);
    ASSERT_NE(entries, nullptr);
    for (const TextKey& key : CoreTexts()) {
      SCOPED_TRACE(language + ": " + key.key);
      auto it = entries->find(key.key);
      ASSERT_NE(it, entries->end()) << "no entry";
      EXPECT_EQ(it->second.is_plural(), key.plural());
      if (language != "en") continue;
      EXPECT_EQ(it->second.text, key.other);
      if (key.plural()) EXPECT_EQ(it->second.forms.at("one"), key.one);
    }
  }
  // These keys are pieces that other messages fill into their fields, not sentences of their own,
  // so they are left out of the capital-letter and full-stop check.
  const std::set<std::string> parts = {"health.items.more",
                                       "health.items.and-changes",
                                       "health.items.changes",
                                       "health.items.newest-uncounted",
                                       "health.items.and-newest-uncounted",
                                       "health.kept-as",
                                       "health.kept-replaced",
                                       "health.holds.events",
                                       "health.holds.views",
                                       "health.holds.commands",
                                       "health.holds.settings",
                                       "health.then.views-rebuilt",
                                       "health.then.commands-started",
                                       "health.then.settings-started",
                                       "words.file.events",
                                       "words.file.views",
                                       "words.file.commands",
                                       "words.file.settings",
                                       "words.file.key",
                                       "words.file.scrub"};
  // One value per field name that the messages use. A field not listed here renders empty, as
  // RenderTemplate shows below, and "Kept" is empty on purpose.
  const TemplateValues values = {{"Path", "/data/events.db"},
                                 {"File", "models.db"},
                                 {"Cause", "a page does not read"},
                                 {"Count", "2"},
                                 {"Items", "\"Book the ferry\""},
                                 {"Holds", "the lists"},
                                 {"Then", "they are rebuilt"},
                                 {"Aside", "models.db.damaged"},
                                 {"Kept", ""},
                                 {"Folder", "/data"},
                                 {"What", "a folder"}};
  for (const std::string language : {"en", "de", "nl"}) {
    Catalogue catalogue = Shipped();
    catalogue.SetLanguage(language);
    for (const TextKey& key : CoreTexts()) {
      if (parts.contains(key.key)) continue;
      // Plural keys are rendered for 1 and for 2 so both forms are checked. A non-plural key gets
      // 2 both times.
      for (const int count : {1, 2}) {
        SCOPED_TRACE(language + ": " + key.key + " for " + std::to_string(count));
        const std::string text =
            catalogue.Plural(key.key, key.other, key.plural() ? count : 2, values).toStdString();
        ASSERT_FALSE(text.empty());
        // The first character is taken from a QString so a multi-byte letter counts as one
        // character for the isUpper check.
        const QChar first = QString::fromStdString(text).front();
        EXPECT_TRUE(first.isUpper() || first.isDigit()) << text;
        // This checks the last byte of the UTF-8 text, which is enough because the full stop is
        // ASCII.
        EXPECT_EQ(text.back(), '.') << text;
      }
    }
  }
}

// The window's words for a text of the core: its parts put in its
// template, the form of its count, in the chosen language; English where a
// language lacks the key; words without a key as they are.
TEST(CatalogueTest, ACoreTextIsTranslatedWithItsPartsAndCount) {
  // This catalogue holds only German, so any key German lacks can only show the English words of
  // its TextKey.
  Catalogue catalogue;
  TARNWICK_ASSERT_OK(catalogue.LoadLanguage("de", R"({
    "refused": {"one": "{{.Count}} Eintrag: {{.Items}}.", "other": "{{.Count}} Einträge: {{.Items}}."},
    "more": "{{.Names}} und {{.Count}} weitere"
  })"));
  catalogue.SetLanguage("de");
  // The TextKey holds the key, the general English text, and the English form for one.
  constexpr TextKey kRefused{"refused", "{{.Count}} items: {{.Items}}.",
                             "{{.Count}} item: {{.Items}}."};
  constexpr TextKey kMore{"more", "{{.Names}} and {{.Count}} more"};
  constexpr TextKey kMissing{"missing", "Only in English: {{.Path}}."};
  // The count is given both as a field value and as the number that chooses the plural form. The
  // items come in as a nested text under "Items".
  auto refused = [&](int64_t count, UserText items) {
    return UserText::Of(kRefused, {{"Count", std::to_string(count)}}, count)
        .With("Items", std::move(items));
  };
  // The nested text is plain words containing {{.Count}}. The expected output keeps those braces,
  // so an inserted part is not rendered again with the outer fields.
  const UserText one = refused(1, UserText::Words("\"{{.Count}} ferries\""));
  EXPECT_EQ(catalogue.Translate(one), "1 Eintrag: \"{{.Count}} ferries\".");
  EXPECT_EQ(one.English(), "1 item: \"{{.Count}} ferries\".");
  const UserText many =
      refused(7, UserText::Of(kMore, {{"Names", "\"a\", \"b\""}, {"Count", "5"}}));
  // The nested text is translated too, and with its own Count of 5, not the outer 7.
  EXPECT_EQ(catalogue.Translate(many), "7 Einträge: \"a\", \"b\" und 5 weitere.");
  EXPECT_EQ(many.English(), "7 items: \"a\", \"b\" and 5 more.");
  // German lacks "missing", so the TextKey's English is used, and the braces inside the Path value
  // stay as given.
  EXPECT_EQ(catalogue.Translate(UserText::Of(kMissing, {{"Path", "/x/{{.Path}}"}})),
            "Only in English: /x/{{.Path}}.");
  // Plain words are never looked up or filled in.
  EXPECT_EQ(catalogue.Translate(UserText::Words("disk full {{.Count}}")), "disk full {{.Count}}");
}

// A query that cannot run is told in the user's language: every error of
// the parser gives its text, whose entries exist in each catalogue (the
// English one in the search engine's words), filled with its position or
// limit, never the English words.
TEST(CatalogueTest, AQueryErrorIsToldInTheUsersLanguage) {
  for (const std::string language : {"en", "de", "nl"}) {
    const auto* entries = Shipped().EntriesOf(language);
    ASSERT_NE(entries, nullptr);
    for (const TextKey& key : search::query_text::All()) {
      SCOPED_TRACE(language + ": " + key.key);
      auto it = entries->find(key.key);
      ASSERT_NE(it, entries->end()) << "no entry";
      // Only English is compared with the search engine's own words; other languages just need the
      // entry to exist.
      if (language == "en") EXPECT_EQ(it->second.text, key.other);
    }
  }
  // Sixty-five clauses, one more than the 64 the message names.
  std::string clauses;
  for (int i = 0; i < 65; ++i) clauses += "a ";
  struct Case {
    std::string query;
    std::string de;  // after "Ungültige Suchanfrage: "
    std::string nl;  // after "Ongeldige zoekopdracht: "
  };
  // Positions count from 1: in ok "open the quote is the fourth character. The detail in
  // parentheses for /[a-/ is the same in German and in Dutch, so it is inserted as given, not
  // translated.
  const Case cases[] = {
      {std::string(1001, 'm'), "sie ist länger als 1000 Zeichen", "deze is langer dan 1000 tekens"},
      {clauses, "sie hat mehr als 64 Suchbegriffe", "deze heeft meer dan 64 zoektermen"},
      {"ok \"open", "nicht geschlossenes Anführungszeichen an Position 4",
       "niet gesloten aanhalingsteken op positie 4"},
      {"foo\"bar\"", "unerwartetes Anführungszeichen an Position 4",
       "onverwacht aanhalingsteken op positie 4"},
      {"+-foo", "unerwartetes \"-\" an Position 2", "onverwachte \"-\" op positie 2"},
      {"foo\\", "Backslash am Ende des Textes an Position 4",
       "backslash aan het einde van de tekst op positie 4"},
      {"foo -", "nichts nach \"-\" an Position 5", "niets na \"-\" op positie 5"},
      {">5", "ein Bereich braucht einen Feldnamen, etwa Feld:>5, an Position 1",
       "een bereik heeft een veldnaam nodig, zoals Veld:>5, op positie 1"},
      {":foo", "Feldname vor \":\" fehlt an Position 1",
       "veldnaam ontbreekt voor \":\" op positie 1"},
      {"Outcome: foo", "Wert nach \"Outcome:\" fehlt an Position 1",
       "waarde ontbreekt na \"Outcome:\" op positie 1"},
      {"ä fo*~1", "unscharfes Wort mit Platzhaltern an Position 3",
       "vaag woord met jokertekens op positie 3"},
      {"foo~x", "Abstand nach \"~\" ist keine ganze Zahl an Position 4",
       "afstand na \"~\" is geen geheel getal op positie 4"},
      {"foo~3", "Abstand nach \"~\" größer als 2 an Position 4",
       "afstand na \"~\" groter dan 2 op positie 4"},
      {"\"a b\"~x", "Wortabstand nach \"~\" ist keine ganze Zahl an Position 6",
       "woordafstand na \"~\" is geen geheel getal op positie 6"},
      {"\"a b\"~1001", "Wortabstand nach \"~\" größer als 1000 an Position 6",
       "woordafstand na \"~\" groter dan 1000 op positie 6"},
      {"foo^x", "nach \"^\" fehlt eine Zahl ab 0 an Position 4",
       "na \"^\" ontbreekt een getal vanaf 0 op positie 4"},
      {"a /open", "Muster ohne schließendes \"/\" an Position 3",
       "patroon zonder afsluitende \"/\" op positie 3"},
      {"//", "leeres Muster an Position 1", "leeg patroon op positie 1"},
      {"/[a-/", "ungültiges Muster (missing ]: [a-) an Position 1",
       "ongeldig patroon (missing ]: [a-) op positie 1"},
      {"Time:>= 3", "Zahl oder Datum nach \">=\" fehlt an Position 6",
       "getal of datum ontbreekt na \">=\" op positie 6"},
      {"Time:>abc", "\"abc\" ist weder Zahl noch Datum an Position 7",
       "\"abc\" is geen getal en geen datum op positie 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 40));
    // Each query must fail to parse and carry a text that can be translated.
    auto parsed = search::ParseQueryString(c.query);
    ASSERT_FALSE(parsed);
    const UserText* text = parsed.error().Text();
    ASSERT_NE(text, nullptr);
    for (const auto& [language, shown] : std::vector<std::pair<std::string, std::string>>{
             {"de", "Ungültige Suchanfrage: " + c.de}, {"nl", "Ongeldige zoekopdracht: " + c.nl}}) {
      // The log capture fails the case when a key falls back to English, even if the output
      // happened to look right.
      testing::LogCapture log;
      Catalogue catalogue = Shipped();
      catalogue.SetLanguage(language);
      EXPECT_EQ(catalogue.Translate(*text).toStdString(), shown) << language;
      EXPECT_FALSE(log.Has("translation missing")) << log.All();
    }
    // In English the translation must match the text's own English rendering word for word.
    Catalogue english = Shipped();
    english.SetLanguage("en");
    EXPECT_EQ(english.Translate(*text).toStdString(), text->English());
  }
}

// The "Move to ..." select finds its target by the translated name, so the
// seven names must differ within each language.
TEST(CatalogueTest, ReclassifyTargetsHaveDistinctNamesInEveryLanguage) {
  // Each name is looked up with its own key as the fallback. Collecting them in a set means any
  // two equal names make the size drop below seven.
  for (const std::string& language : Shipped().Languages()) {
    Catalogue catalogue = Shipped();
    catalogue.SetLanguage(language);
    std::set<QString> names;
    for (const char* key :
         {"trash", "calendar", "next-actions", "waiting-for", "maybe", "archive", "finish"}) {
      names.insert(catalogue.Lookup(key, key));
    }
    EXPECT_EQ(names.size(), 7u) << language;
  }
}

// Lookup ignores plural forms and always renders the general text, so it reads "Found 1 items".
// Plural picks the form for the count: English 1 uses "one", and 0 uses English's "zero" form.
TEST(CatalogueTest, FoundItemsCountUsesTheGeneralFormUnlessAskedForAPlural) {
  Catalogue catalogue = Shipped();
  catalogue.SetLanguage("en");
  auto data = [](int n) { return widgets::TemplateData{{"Count", std::to_string(n)}}; };
  const char* key = "search.result.found-n-items";
  const char* fallback = "Found {{.Count}} items";
  EXPECT_EQ(catalogue.Lookup(key, fallback, data(1)), "Found 1 items");
  EXPECT_EQ(catalogue.Lookup(key, fallback, data(0)), "Found 0 items");
  EXPECT_EQ(catalogue.Plural(key, fallback, 1, data(1)), "Found 1 item");
  EXPECT_EQ(catalogue.Plural(key, fallback, 0, data(0)), "Found 0 items");
  EXPECT_EQ(catalogue.Plural(key, fallback, 7, data(7)), "Found 7 items");
  catalogue.SetLanguage("de");
  // German has no "zero" form, so 0 falls to "other", as in "0 Einträge".
  EXPECT_EQ(catalogue.Plural(key, fallback, 1, data(1)), "1 Eintrag gefunden");
  EXPECT_EQ(catalogue.Plural(key, fallback, 0, data(0)), "0 Einträge gefunden");
  catalogue.SetLanguage("nl");
  EXPECT_EQ(catalogue.Plural(key, fallback, 0, data(0)), "0 items gevonden");
}

// A count says "1 Eintrag" where the language has a form for one; English
// keeps the general form for every count.
TEST(CatalogueTest, CountsTakeTheLanguagesPluralFormsButEnglishKeepsTheGeneralOne) {
  // Count follows the language's plural forms, except in English, which keeps the general text for
  // every count, as the "Found 1 items" case shows.
  const char* key = "search.result.found-n-items";
  const char* fallback = "Found {{.Count}} items";
  struct Case {
    std::string language;
    int count;
    QString shown;
  };
  const Case cases[] = {
      {"en", 0, "Found 0 items"},      {"en", 1, "Found 1 items"},
      {"en", 2, "Found 2 items"},      {"de", 0, "0 Einträge gefunden"},
      {"de", 1, "1 Eintrag gefunden"}, {"de", 2, "2 Einträge gefunden"},
      {"nl", 0, "0 items gevonden"},   {"nl", 1, "1 item gevonden"},
      {"nl", 7, "7 items gevonden"},
  };
  // One copy serves every case, since each case sets its language before the lookup.
  Catalogue catalogue = Shipped();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language + " " + std::to_string(c.count));
    catalogue.SetLanguage(c.language);
    EXPECT_EQ(catalogue.Count(key, fallback, c.count, {{"Count", std::to_string(c.count)}}),
              c.shown);
  }
}

TEST(CatalogueTest, TemplatesAreFilledFromTheCallsData) {
  struct Case {
    std::string language, key, fallback;
    // A case with a count of -1 goes through Lookup. Any other count goes through Plural with that
    // count.
    int count;  // -1: the plain lookup
    widgets::TemplateData data;
    QString want;
  };
  const std::vector<Case> cases = {
      {"en",
       "daily-review.next-actions.context",
       "Daily Review: Next Actions: {{.Context}}",
       -1,
       {{"Context", "Home"}},
       "Daily Review: Next Actions: Home"},
      {"en",
       "reflect.history.retrospective",
       "History: Retrospective: {{.Week}} ({{.Date}})",
       -1,
       {{"Week", "2024-W11"}, {"Date", "Fri 15 Mar"}},
       "History: Retrospective: 2024-W11 (Fri 15 Mar)"},
      {"en", "settings.intervals.hours", "{{.Number}} hours", 1, {{"Number", "1"}}, "1 hour"},
      {"en",
       "settings.intervals.minutes",
       "{{.Number}} minutes",
       15,
       {{"Number", "15"}},
       "15 minutes"},
      {"en", "review-interval.days", "{{.Count}} days", 30, {{"Count", "30"}}, "30 days"},
      {"de", "settings.intervals.off", "off", -1, {}, "aus"},
      {"de", "review-interval.weeks", "{{.Count}} weeks", 1, {{"Count", "1"}}, "1 Woche"},
      {"nl", "review-interval.years", "{{.Count}} years", 2, {{"Count", "2"}}, "2 jaar"},
      // A plain-text entry has no "one" form: the count 1 shows the fallback.
      {"en", "settings.intervals.off", "{{.Number}} off", 1, {{"Number", "1"}}, "1 off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language + ": " + c.key);
    Catalogue catalogue = Shipped();
    catalogue.SetLanguage(c.language);
    // For example, hours with a count of 1 picks English's "one" form, "1 hour", rather than the
    // fallback.
    QString got = c.count < 0 ? catalogue.Lookup(c.key, c.fallback, c.data)
                              : catalogue.Plural(c.key, c.fallback, c.count, c.data);
    EXPECT_EQ(got, c.want);
  }
}

// A key missing from the chosen language shows the call's fallback, not the English catalogue's
// entry, and logs a "translation missing" line naming the language and the key.
TEST(CatalogueTest, MissingKeysShowTheCallsTextNotTheEnglishCatalogues) {
  Catalogue catalogue = Shipped();
  catalogue.SetLanguage("nl");
  testing::LogCapture log;
  // Dutch leaves this filler out; the English catalogue has it (empty).
  EXPECT_EQ(catalogue.Lookup("terminator", "The end"), "The end");
  EXPECT_TRUE(log.Has("translation missing: nl: terminator")) << log.All();
  // A key that no catalogue has shows its fallback in every language.
  for (const std::string& language : Shipped().Languages()) {
    catalogue.SetLanguage(language);
    EXPECT_EQ(catalogue.Lookup("brand.new.text", "Brand {{.What}}", {{"What", "new"}}), "Brand new")
        << language;
  }
}

// The first preferred entry whose language part has a catalogue wins. The part before "-" or "_"
// is compared without regard to case, so "NL-nl" picks nl and "de_AT" picks de. With no match, or
// an empty list, the choice is "en".
TEST(CatalogueTest, LanguageIsTheFirstPreferredOneWithACatalogue) {
  struct Case {
    QStringList preferred;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"de-DE", "en-US"}, "de"}, {{"nl"}, "nl"},    {{"fr-FR", "nl-BE", "de"}, "nl"},
      {{"en-GB", "de"}, "en"},    {{"de_AT"}, "de"}, {{"NL-nl"}, "nl"},
      {{"fr", "es"}, "en"},       {{}, "en"},
  };
  for (const Case& c : cases) {
    Catalogue catalogue = Shipped();
    // Starting from "nl" shows that a choice with no match resets the language to "en" rather than
    // keeping the earlier one.
    catalogue.SetLanguage("nl");
    catalogue.ChooseLanguage(c.preferred);
    EXPECT_EQ(catalogue.language(), c.want) << c.preferred.join(",").toStdString();
  }
}

// This fills the process-wide widgets::Translations(), which stays loaded for the tests that run
// after it in the same process.
TEST(CatalogueTest, LoadTranslationsFillsTheProcessCatalogue) {
  TARNWICK_ASSERT_OK(LoadTranslations());
  EXPECT_EQ(widgets::Translations().Languages(), (std::vector<std::string>{"de", "en", "nl"}));
}

// The folder holds a good en.json, an fr.json whose entry is an array, and two files that do not
// end in ".json".
TEST(CatalogueTest, FolderLoadSkipsOtherFilesAndReportsABrokenCatalogue) {
  testing::TempDir dir;
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.File(name)) << text;
  };
  write("en.json",
        R"({"save": "Save", "n": {"one": "{{.Count}} item", "other": "{{.Count}} items"}})");
  write("fr.json", R"({"save": ["not", "a", "text"]})");
  write("README.txt", "not a catalogue");
  write("de.json.bak", R"({"save": "Sichern"})");
  Catalogue catalogue;
  Status loaded = catalogue.LoadFolder(QString::fromStdString(dir.path()));
  // The broken fr.json makes the load fail, and the error names that file. English is still loaded
  // and French is not added, so one bad file does not drop the good ones.
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().Message().find("fr.json"), std::string::npos)
      << loaded.error().Message();
  EXPECT_EQ(catalogue.Languages(), std::vector<std::string>{"en"});
  EXPECT_EQ(catalogue.Plural("n", "x", 2, {{"Count", "2"}}), "2 items");

  Catalogue none;
  // A folder that does not exist is a failure, not an empty catalogue.
  EXPECT_FALSE(none.LoadFolder(QString::fromStdString(dir.File("missing"))));
}

// Well-formed fields are filled, with spaces inside the braces allowed, and an unknown field
// becomes empty. An unclosed field, one without a dot, or a name with other than word characters
// is left as written.
TEST(RenderTemplateTest, FillsFieldsAndLeavesBrokenTemplatesAlone) {
  struct Case {
    std::string text;
    std::string want;
  };
  const widgets::TemplateData data = {{"Count", "3"}, {"Week", "2024-W11"}};
  const std::vector<Case> cases = {
      {"Found {{.Count}} items", "Found 3 items"},
      {"{{ .Count }}/{{.Count}}", "3/3"},
      {"week {{.Week}}, {{.Missing}}!", "week 2024-W11, !"},
      {"no fields", "no fields"},
      {"open {{.Count", "open {{.Count"},
      {"no dot {{Count}}", "no dot {{Count}}"},
      {"bad {{.Co-unt}} name", "bad {{.Co-unt}} name"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(widgets::RenderTemplate(c.text, data), c.want) << c.text;
}

}  // namespace
}  // namespace tarnwick::shell
