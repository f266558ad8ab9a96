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
  std::lock_guard lock(mu_);
  return t.Add(review_after_ == Duration::zero() ? kDefaultReviewAfter : review_after_);
}

void AppConf::SetReviewAfterDuration(Duration d) {
  std::lock_guard lock(mu_);
  review_after_ = d;
}

Preferences::Preferences()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kAppId,
                                            "preferences")) {}

Preferences::~Preferences() = default;

int Preferences::Int(const QString& key, int fallback) const {
  bool ok = false;
  int v = settings_->value(key).toInt(&ok);
  return ok ? v : fallback;
}

double Preferences::Float(const QString& key, double fallback) const {
  bool ok = false;
  double v = settings_->value(key).toDouble(&ok);
  return ok ? v : fallback;
}

bool Preferences::Bool(const QString& key, bool fallback) const {
  QVariant v = settings_->value(key);
  if (!v.isValid()) return fallback;
  // The native format keeps booleans as the texts "true" and "false".
  QString text = v.toString().toLower();
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return fallback;
}

QString Preferences::String(const QString& key, const QString& fallback) const {
  QVariant v = settings_->value(key);
  return v.isValid() ? v.toString() : fallback;
}

bool Preferences::Contains(const QString& key) const { return settings_->contains(key); }

void Preferences::SetInt(const QString& key, int value) {
  settings_->setValue(key, value);
  Changed();
}

void Preferences::SetFloat(const QString& key, double value) {
  settings_->setValue(key, value);
  Changed();
}

void Preferences::SetBool(const QString& key, bool value) {
  settings_->setValue(key, value);
  Changed();
}

void Preferences::SetString(const QString& key, const QString& value) {
  settings_->setValue(key, value);
  Changed();
}

void Preferences::Remove(const QString& key) {
  settings_->remove(key);
  Changed();
}

void Preferences::AddChangeListener(std::function<void()> listener) {
  listeners_.push_back(std::move(listener));
}

QString Preferences::FileName() const { return settings_->fileName(); }

void Preferences::Changed() {
  settings_->sync();
  for (const auto& listener : listeners_) listener();
}

}  // namespace tarnwick::shell
