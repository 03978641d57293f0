#pragma once

#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <map>
#include <string>

namespace halvora::controller {

/// Live level meters: turns the raw peaks that each tap leaves in its parameter block into
/// meter levels for the panel's bars, sampling 20 times a second while the panel is open and
/// meters are switched on. A closed panel or switched-off meters cost no timer at all.
///
/// A separate object from the controller so that the meters' frequent updates redraw only the
/// views that watch them. GUI thread only.
class LevelStore : public QObject {
    Q_OBJECT
    /// Bundle identifier → level 0 … 1, linear in dB from −60 dB (0) to 0 dBFS (1).
    Q_PROPERTY(QVariantMap levels READ levelsForQml NOTIFY levelsChanged)
    /// True while the sampling timer runs.
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)

public:
    using Levels = std::map<std::string, float>;
    /// Returns the linear peak of every parameter block and resets each block's peak to 0.
    using Provider = std::function<Levels()>;

    static constexpr int kTickIntervalMs = 50;
    static constexpr float kPeakFloor = 0.000001f; // −120 dB: silence still gives a finite dB value
    static constexpr float kRangeDB = 60.0f;       // the bar spans −60 dB … 0 dB
    static constexpr float kDecayPerTick = 0.85f;  // peak hold falling ≈ 1.4 dB every 50 ms

    explicit LevelStore(QObject* parent = nullptr);

    const Levels& levels() const { return m_levels; }
    QVariantMap levelsForQml() const;
    /// The level of one application, 0 when it has none.
    Q_INVOKABLE float level(const QString& bundleID) const;

    void setProvider(Provider provider) { m_provider = std::move(provider); }
    bool hasProvider() const { return static_cast<bool>(m_provider); }

    bool wanted() const { return m_wanted; }
    bool enabled() const { return m_enabled; }
    bool isRunning() const { return m_timer.isActive(); }

    /// The panel is about to open: sample while meters are enabled.
    Q_INVOKABLE void start();
    /// The panel closed: stop sampling and drop all levels at once.
    Q_INVOKABLE void stop();
    /// Stops and forgets the timer and empties the levels; `wanted` stays as it is.
    void pause();
    /// One sampling step: convert the provider's peaks, hold with decay, publish once.
    void tick();

    /// Records the meter switch of the settings. Starting or pausing is the caller's decision.
    void setEnabled(bool enabled) { m_enabled = enabled; }
    /// Publishes a fixed set of levels (demonstration controllers).
    void setLevels(Levels levels);

    /// The meter level of one peak, without hold: linear in dB over −60 … 0 dB, clamped to 0 … 1.
    static float levelForPeak(float peak);

Q_SIGNALS:
    /// Emitted on every assignment of the levels, also when nothing changed.
    void levelsChanged();
    void runningChanged();

private:
    void assignLevels(Levels levels);

    Levels m_levels;
    Provider m_provider;
    QTimer m_timer;
    bool m_wanted = false;
    bool m_enabled = true;
};

} // namespace halvora::controller
