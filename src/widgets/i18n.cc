/*
 * Loads one JSON catalogue per language into Catalogue and answers text lookups from the chosen
 * language alone, falling back to the English template given at the call. LoadFolder reads each
 * file and hands its bytes to LoadLanguage; ChooseLanguage or SetLanguage then sets language_,
 * which Find reads for every Lookup, Plural, Count and Translate. Each result is the found or
 * fallback template rendered with the call's data, and each fallback passes through LogMissing,
 * which stays silent in English.
 */
#include "widgets/i18n.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/log.h"

namespace tarnwick::widgets {
namespace {

// The plural form of `count` in the languages the program carries: "one"
// for 1 and "other" for every other count (0 included).
std::string PluralForm(const std::string& /*language*/, int count) {
  return count == 1 ? "one" : "other";
}

// Lowercases and cuts at the first '-' or '_': "de-DE" gives "de", "pt_BR" gives "pt", "nl" stays
// "nl".
std::string PrimaryLanguage(const QString& name) {
  QString lower = name.toLower();
  qsizetype cut = lower.indexOf(QRegularExpression("[-_]"));
  return (cut < 0 ? lower : lower.left(cut)).toStdString();
}

}  // namespace

Status Catalogue::LoadFolder(const QString& folder) {
  QDir dir(folder);
  if (!dir.exists()) return Failf("failed to read translations folder: {}", folder.toStdString());
  std::optional<Error> first;
  // QDir::Name sorts the names, so files load in name order and the error kept is that of the
  // first failing file by name.
  const QStringList names = dir.entryList(QDir::Files, QDir::Name);
  for (const QString& name : names) {
    if (!name.endsWith(".json")) continue;
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
      if (!first)
        first = Error(fmt::format("failed to read translation file: {}", name.toStdString()));
      continue;
    }
    QByteArray bytes = file.readAll();
    // Drops the five characters of ".json": "de.json" gives the language "de".
    std::string language = name.left(name.size() - 5).toStdString();
    // A failing file does not stop the loop; later files still load, and only the first error is
    // kept.
    if (auto s = LoadLanguage(language, std::string_view(bytes.constData(), bytes.size()));
        !s && !first) {
      first = Error::Wrap(fmt::format("failed to load translation file {}", name.toStdString()),
                          s.error());
    }
  }
  if (first) return Fail(*first);
  return Ok();
}

Status Catalogue::LoadLanguage(const std::string& language, std::string_view json) {
  // With exceptions off, bad JSON gives a discarded value instead of throwing, which the next line
  // turns into a failure.
  nlohmann::json root = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) return Fail("catalogue is not a json object");
  // Entries are gathered in a local map and stored only after every key passes, so a file that
  // fails part-way leaves the language's earlier catalogue as it was.
  std::map<std::string, Entry> entries;
  for (const auto& [key, value] : root.items()) {
    Entry entry;
    if (value.is_string()) {
      entry.text = value.get<std::string>();
    } else if (value.is_object()) {
      for (const auto& [form, text] : value.items()) {
        if (!text.is_string()) return Failf("plural form {} of {} is not a text", form, key);
        entry.forms[form] = text.get<std::string>();
      }
      if (entry.forms.empty()) return Failf("plural entry {} has no forms", key);
      if (auto other = entry.forms.find("other"); other != entry.forms.end()) {
        entry.text = other->second;
      }
    } else {
      return Failf("entry {} is neither a text nor plural forms", key);
    }
    entries[key] = std::move(entry);
  }
  catalogues_[language] = std::move(entries);
  return Ok();
}

void Catalogue::ChooseLanguage(const QStringList& preferred) {
  for (const QString& name : preferred) {
    std::string primary = PrimaryLanguage(name);
    // Only the primary name is matched against catalogue names, so a catalogue loaded as "de-DE"
    // is never chosen here.
    if (catalogues_.contains(primary)) {
      language_ = primary;
      return;
    }
  }
  // English is chosen even when no "en" catalogue is loaded; every lookup then returns its
  // fallback, with nothing logged.
  language_ = "en";
}

std::vector<std::string> Catalogue::Languages() const {
  std::vector<std::string> out;
  for (const auto& [language, entries] : catalogues_) out.push_back(language);
  return out;
}

const std::map<std::string, Catalogue::Entry>* Catalogue::EntriesOf(
    const std::string& language) const {
  auto it = catalogues_.find(language);
  return it == catalogues_.end() ? nullptr : &it->second;
}

const Catalogue::Entry* Catalogue::Find(std::string_view key) const {
  auto lang = catalogues_.find(language_);
  if (lang == catalogues_.end()) return nullptr;
  auto it = lang->second.find(std::string(key));
  return it == lang->second.end() ? nullptr : &it->second;
}

void Catalogue::LogMissing(std::string_view key) const {
  if (language_ != "en") Logf("translation missing: {}: {}", language_, key);
}

QString Catalogue::Lookup(std::string_view key, std::string_view fallback,
                          const TemplateData& data) const {
  if (const Entry* entry = Find(key); entry != nullptr) {
    return QString::fromStdString(RenderTemplate(entry->text, data));
  }
  LogMissing(key);
  return QString::fromStdString(RenderTemplate(fallback, data));
}

QString Catalogue::Plural(std::string_view key, std::string_view fallback, int count,
                          const TemplateData& data) const {
  if (const Entry* entry = Find(key); entry != nullptr) {
    // A plain text counts as an entry with only the "other" form.
    std::string form = PluralForm(language_, count);
    // A plain text serves only counts whose form is "other": for a count of 1 the form is "one",
    // so the fallback is used and the miss logged.
    if (!entry->is_plural()) {
      if (form == "other") return QString::fromStdString(RenderTemplate(entry->text, data));
    } else if (auto it = entry->forms.find(form); it != entry->forms.end()) {
      return QString::fromStdString(RenderTemplate(it->second, data));
    }
  }
  LogMissing(key);
  return QString::fromStdString(RenderTemplate(fallback, data));
}

QString Catalogue::Count(std::string_view key, std::string_view fallback, int count,
                         const TemplateData& data) const {
  // English counts read in the general form ("Found 1 items"), as they
  // always have; the other languages say "1 Eintrag", not "1 Einträge".
  if (language_ == "en") return Lookup(key, fallback, data);
  return Plural(key, fallback, count, data);
}

QString Catalogue::Translate(const UserText& text) const {
  if (text.key.empty()) return QString::fromStdString(text.english);
  TemplateData data = text.values;
  for (const UserText& part : text.parts) {
    data.emplace_back(part.field, Translate(part).toStdString());
  }
  // A negative count marks a text without one. Counts above INT32_MAX are clamped: 5000000000
  // becomes 2147483647, which still gives "other".
  if (text.count >= 0) {
    return Plural(text.key, text.english,
                  static_cast<int>(std::min<int64_t>(text.count, INT32_MAX)), data);
  }
  return Lookup(text.key, text.english, data);
}

Catalogue& Translations() {
  // A function-local static, built on first use and shared by Tr, TrN, TrCount and Translated.
  static Catalogue catalogue;
  return catalogue;
}

}  // namespace tarnwick::widgets
