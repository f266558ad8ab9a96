// The shell's configuration objects: the build's feature flags, the review
// interval of maybe items, and the preferences with the table of their keys.
#ifndef TARNWICK_SHELL_CONFIG_H_
#define TARNWICK_SHELL_CONFIG_H_

#include <QObject>
#include <QString>
#include <QVariant>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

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
// due for review again this long after the decision. Used only on the
// interface thread (start-up, the preference listener and the screens), so
// it takes no lock.
class AppConf {
 public:
  static constexpr Duration kDefaultReviewAfter = 720 * kHour;

  // t plus the review-after duration, or plus 720 hours while it is zero.
  Time GetReviewAfter(Time t) const;
  void SetReviewAfterDuration(Duration d);

 private:
  Duration review_after_{};
};

// A preference: its key in the store, its type T (int, double, bool or
// QString) and the value read while the key holds none, or holds something
// that does not read as a T.
template <typename T>
struct PrefKey {
  using Value = T;
  const char* name;
  // Texts keep their default as a C string (QString is not a literal type).
  std::conditional_t<std::is_same_v<T, QString>, const char*, T> fallback;
};

// Every preference of the program, with its type and default.
inline constexpr PrefKey<int> kWindowWidth{"window-width", 640};
inline constexpr PrefKey<int> kWindowHeight{"window-height", 480};
// "default", "dark" or "light".
inline constexpr PrefKey<QString> kThemeName{"themeName", "default"};
// 0.6, 0.8, 1.0, 1.2 or 1.4; applied only with the theme "dark" or "light".
inline constexpr PrefKey<double> kThemeScale{"themeScale", 1.0};
// Where the phase tab bar is: "top", "left", "bottom" or "right".
inline constexpr PrefKey<QString> kToolbarLocation{"toolbarlocation", "top"};
// Whether the phase tabs show their names.
inline constexpr PrefKey<bool> kTabLabels{"tablabels", true};
// "off" or a text duration such as "5 minutes".
inline constexpr PrefKey<QString> kSyncInterval{"syncInterval", "off"};
// 0 (Sunday) to 6 (Saturday).
inline constexpr PrefKey<int> kWeeklyReviewWeekday{"weeklyReviewWeekday", 5};
// A duration such as "720h"; empty (or zero, or unreadable) means 720 hours.
inline constexpr PrefKey<QString> kReviewAfterDuration{"reviewAfterDuration", ""};

// The preference store (QSettings, native format: an INI file) of the keys
// above. Every write is saved at once and then announced with Changed.
// Interface thread only.
//
//   double scale = app.preferences().Get(kThemeScale);   // 1.0 when unset
//   app.preferences().Set(kThemeName, QStringLiteral("dark"));
//   connect(&app.preferences(), &Preferences::Changed, this, [](const QString& key) {
//     if (key == kThemeName.name) ...
//   });
class Preferences final : public QObject {
  Q_OBJECT
 public:
  // The user's preference store of the application.
  Preferences();
  ~Preferences() override;

  int Get(const PrefKey<int>& key) const;
  double Get(const PrefKey<double>& key) const;
  bool Get(const PrefKey<bool>& key) const;
  QString Get(const PrefKey<QString>& key) const;

  void Set(const PrefKey<int>& key, int value);
  void Set(const PrefKey<double>& key, double value);
  void Set(const PrefKey<bool>& key, bool value);
  void Set(const PrefKey<QString>& key, const QString& value);

  // Whether the key holds a value, and forgetting it (its default applies
  // again).
  template <typename T>
  bool Contains(const PrefKey<T>& key) const {
    return Contains(key.name);
  }
  template <typename T>
  void Remove(const PrefKey<T>& key) {
    Remove(key.name);
  }

  // Where the values live (for the README and tests).
  QString FileName() const;

 signals:
  // After every write through this object; `key` is the name of the key
  // written or removed.
  void Changed(const QString& key);

 private:
  bool Contains(const char* key) const;
  void Remove(const char* key);
  void Write(const char* key, const QVariant& value);

  std::unique_ptr<QSettings> settings_;
};

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_CONFIG_H_
