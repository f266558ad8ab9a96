// The shell's configuration objects: the build's feature flags, the review
// interval of maybe items, and the preferences.
#ifndef TARNWICK_SHELL_CONFIG_H_
#define TARNWICK_SHELL_CONFIG_H_

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/time.h"

class QSettings;

namespace tarnwick::shell {

// The build's feature flags. As built: "encryption" on, "rebuilding" and
// "synchronization" off.
class Features {
 public:
  // The build's defaults.
  static Features Defaults();

  // The flag's value; off for a name that is not a flag.
  bool IsEnabled(const std::string& name) const;
  void Set(const std::string& name, bool on) { flags_[name] = on; }

  // "encryption=yes, rebuilding=no, synchronization=no": the flags sorted by
  // name, each with "=yes" or "=no", joined by ", ".
  std::string String() const;

 private:
  std::map<std::string, bool> flags_;
};

// The review interval of maybe items: a clarified or organized maybe item is
// due for review again this long after the decision.
class AppConf {
 public:
  static constexpr Duration kDefaultReviewAfter = 720 * kHour;

  // t plus the review-after duration, or plus 720 hours while it is zero.
  Time GetReviewAfter(Time t) const;
  void SetReviewAfterDuration(Duration d);

 private:
  mutable std::mutex mu_;
  Duration review_after_{};
};

// The preference store (QSettings, native format) with a typed getter per
// key that takes the default, setters, and change listeners that run after
// every write through this object.
//
// Keys: "window-width", "window-height", "themeName", "themeScale",
// "toolbarlocation", "tablabels", "syncInterval", "weeklyReviewWeekday",
// "reviewAfterDuration".
class Preferences {
 public:
  // The user's preference store of the application.
  Preferences();
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  int Int(const QString& key, int fallback) const;
  double Float(const QString& key, double fallback) const;
  bool Bool(const QString& key, bool fallback) const;
  QString String(const QString& key, const QString& fallback) const;
  // Whether the key holds a value.
  bool Contains(const QString& key) const;

  void SetInt(const QString& key, int value);
  void SetFloat(const QString& key, double value);
  void SetBool(const QString& key, bool value);
  void SetString(const QString& key, const QString& value);
  void Remove(const QString& key);

  // Runs after every change made through this object.
  void AddChangeListener(std::function<void()> listener);

  // Where the values live (for the README and tests).
  QString FileName() const;

 private:
  void Changed();

  std::unique_ptr<QSettings> settings_;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_CONFIG_H_
