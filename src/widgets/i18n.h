// Translations: every visible text is looked up by a key, with the English
// text given at the call as the fallback.
//
//   widgets::Tr("login.open", "Open")                        -> "Öffnen" in German
//   widgets::Tr("daily-review.next-actions.context", "Context: {{.Context}}",
//               {{"Context", "home"}})
//   widgets::TrN("review-interval.days", "{{.Count}} days", 1, {{"Count", "1"}})
//
// A catalogue is one JSON object per language: keys to texts, or for a
// plural entry to an object of forms ("one", "other", maybe "zero"). Texts
// may hold template fields {{.Name}}, filled from the data of the call.
//
// Key lookup: the chosen language's entry (a plural entry gives its "other"
// form), else the fallback; the English catalogue is never consulted for
// another language. Plural lookup: the form that the language's plural rule
// gives for the count ("one" for 1, "other" for every other count in
// English, German and Dutch); an entry without that form gives the
// fallback. A lookup that falls back while the language is not English logs
// "translation missing: <language>: <key>".
//
// The core's texts (base/user_text.h) carry their key, values and count:
//
//   widgets::Translated(core.health().Refusal()->text)
//
// Count lookup, for a text that tells how many things there are: the plural
// lookup in every language but English, where every count shows the entry's
// general form:
//
//   widgets::TrCount("search.result.found-n-items", "Found {{.Count}} items", 1,
//                    {{"Count", "1"}})
//     -> "1 Eintrag gefunden" in German, "Found 1 items" in English
#ifndef TARNWICK_WIDGETS_I18N_H_
#define TARNWICK_WIDGETS_I18N_H_

#include <QString>
#include <QStringList>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/user_text.h"

namespace tarnwick::widgets {

// Template data: field names (without the leading dot) and their texts.
using TemplateData = TemplateValues;

// Fills every {{.Name}} field of a text from the data (base/user_text.h).
using ::tarnwick::RenderTemplate;

class Catalogue {
 public:
  // One catalogue entry: a text, or plural forms by name.
  struct Entry {
    std::string text;                          // the text, or the "other" form
    std::map<std::string, std::string> forms;  // plural forms; empty for a text
    bool is_plural() const { return !forms.empty(); }
  };

  // Reads every file of `folder` (a path on disk or a ":/" resource path)
  // whose name ends in ".json" as the catalogue of the language named by the
  // part before ".json"; other files are skipped. Returns the first error
  // (an unreadable folder or file, a file that is not a JSON object of texts
  // and plural objects) after loading what it could.
  Status LoadFolder(const QString& folder);

  // Adds or replaces the catalogue of `language` from JSON text.
  Status LoadLanguage(const std::string& language, std::string_view json);

  // Takes the first of the preferred languages (BCP 47 names such as
  // "de-DE" or "nl") whose primary language has a catalogue; English when
  // none has.
  void ChooseLanguage(const QStringList& preferred);
  void SetLanguage(std::string language) { language_ = std::move(language); }
  const std::string& language() const { return language_; }

  // The languages with a catalogue, and the entries of one (for tests).
  std::vector<std::string> Languages() const;
  const std::map<std::string, Entry>* EntriesOf(const std::string& language) const;

  QString Lookup(std::string_view key, std::string_view fallback,
                 const TemplateData& data = {}) const;
  QString Plural(std::string_view key, std::string_view fallback, int count,
                 const TemplateData& data = {}) const;
  QString Count(std::string_view key, std::string_view fallback, int count,
                const TemplateData& data = {}) const;
  // A text of the core in the chosen language: its parts translated first,
  // then its key looked up (the plural lookup when it has a count) with its
  // English template as the fallback; words without a key as they are.
  QString Translate(const UserText& text) const;

 private:
  const Entry* Find(std::string_view key) const;
  void LogMissing(std::string_view key) const;

  std::map<std::string, std::map<std::string, Entry>> catalogues_;
  std::string language_ = "en";
};

// The process-wide catalogue that Tr and TrN read. Filled once at start-up,
// before the window is shown, and only read afterwards.
Catalogue& Translations();

inline QString Tr(std::string_view key, std::string_view fallback, const TemplateData& data = {}) {
  return Translations().Lookup(key, fallback, data);
}
inline QString TrN(std::string_view key, std::string_view fallback, int count,
                   const TemplateData& data = {}) {
  return Translations().Plural(key, fallback, count, data);
}
inline QString TrCount(std::string_view key, std::string_view fallback, int count,
                       const TemplateData& data = {}) {
  return Translations().Count(key, fallback, count, data);
}
inline QString Translated(const UserText& text) { return Translations().Translate(text); }

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_I18N_H_
