/*
 * Implements the feature flags, the review interval and the preference store. Features keeps its
 * flags in a sorted map that Defaults fills. AppConf adds its duration, or the 720-hour default
 * while that is zero. Preferences reads each typed key and falls back to the key's default when
 * the stored value is missing or does not convert. Every Set and Remove saves the store at once
 * and then emits Changed with the key's name.
 */
#include "shell/config.h"

#include <QSettings>
#include <QVariant>

#include "shell/resources.h"

namespace tarnwick::shell {

Features Features::Defaults() {
  Features f;
  f.Set("synchronization", false);
  f.Set("rebuilding", false);
  f.Set("encryption", true);
  return f;
}

bool Features::IsEnabled(const std::string& name) const {
  auto it = flags_.find(name);
  return it != flags_.end() && it->second;
}

std::string Features::String() const {
  std::string out;
  for (const auto& [name, on] : flags_) {  // std::map: sorted by bytes
    if (!out.empty()) out += ", ";
    out += name;
    out += on ? "=yes" : "=no";
  }
  return out;
}

Time AppConf::GetReviewAfter(Time t) const {
  // Example: a zero duration turns t into t + 720h; a duration of 48h turns it into t + 48h.
  return t.Add(review_after_ == Duration::zero() ? kDefaultReviewAfter : review_after_);
}

void AppConf::SetReviewAfterDuration(Duration d) { review_after_ = d; }

Preferences::Preferences()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kAppId,
                                            "preferences")) {}

Preferences::~Preferences() = default;

int Preferences::Get(const PrefKey<int>& key) const {
  bool ok = false;
  // ok is false for text that is not a number, so a stored "wide" under window-width reads as 640.
  int v = settings_->value(key.name).toInt(&ok);
  return ok ? v : key.fallback;
}

double Preferences::Get(const PrefKey<double>& key) const {
  bool ok = false;
  double v = settings_->value(key.name).toDouble(&ok);
  return ok ? v : key.fallback;
}

bool Preferences::Get(const PrefKey<bool>& key) const {
  QVariant v = settings_->value(key.name);
  if (!v.isValid()) return key.fallback;
  // The native format keeps booleans as the texts "true" and "false".
  QString text = v.toString().toLower();
  // "1" and "0" are accepted as well. Any other text, such as "yes", gives the key's default.
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return key.fallback;
}

QString Preferences::Get(const PrefKey<QString>& key) const {
  QVariant v = settings_->value(key.name);
  // Text defaults are kept as UTF-8 C strings and converted only when the key holds nothing.
  return v.isValid() ? v.toString() : QString::fromUtf8(key.fallback);
}

void Preferences::Set(const PrefKey<int>& key, int value) { Write(key.name, value); }

void Preferences::Set(const PrefKey<double>& key, double value) { Write(key.name, value); }

void Preferences::Set(const PrefKey<bool>& key, bool value) { Write(key.name, value); }

void Preferences::Set(const PrefKey<QString>& key, const QString& value) { Write(key.name, value); }

bool Preferences::Contains(const char* key) const { return settings_->contains(key); }

void Preferences::Remove(const char* key) {
  settings_->remove(key);
  // The store is saved before Changed, so a listener that reads the file already finds the
  // removal.
  settings_->sync();
  emit Changed(QString::fromLatin1(key));
}

QString Preferences::FileName() const { return settings_->fileName(); }

void Preferences::Write(const char* key, const QVariant& value) {
  settings_->setValue(key, value);
  settings_->sync();
  emit Changed(QString::fromLatin1(key));
}

}  // namespace tarnwick::shell
