// Discovery: the poll, its merging, the per-process listeners and call focus.

#include "audio/controller/AudioController.h"

#include "audio/hal/AppResolver.h"

#include <QString>

#include <algorithm>

namespace halvora::controller {

namespace AudioPermission = hal::AudioPermission;

namespace {

/// The ordering key of a row's name: lower-cased by the Unicode rules, canonically composed, as
/// code points (so that characters outside the first plane sort by their scalar value).
std::vector<char32_t> sortKey(const std::string& name) {
    const QList<uint> ucs4 =
        QString::fromStdString(name).toLower().normalized(QString::NormalizationForm_C).toUcs4();
    return {ucs4.begin(), ucs4.end()};
}

/// Names and identifiers are whatever a program chose to call itself. Kept as well-formed UTF-8
/// without control characters, they cannot start a forged line in the log, put a line break in
/// a file name, or come back from the settings file as a different key (its writer replaces
/// invalid bytes).
std::string printable(std::string text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return text;
    QString wide = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (QChar& c : wide) {
        if (c.category() == QChar::Other_Control) c = QChar::ReplacementCharacter;
    }
    return wide.toStdString();
}

std::optional<hal::RunningApplication> printableIdentity(std::optional<hal::RunningApplication> app) {
    if (app && app->bundleIdentifier) app->bundleIdentifier = printable(std::move(*app->bundleIdentifier));
    if (app && app->localizedName) app->localizedName = printable(std::move(*app->localizedName));
    return app;
}

struct Group {
    const hal::RunningApplication* owner = nullptr;
    std::vector<const hal::AudioProcess*> processes;
};

} // namespace

void AudioController::schedulePoll() {
    if (m_pollScheduled) return;
    m_pollScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pollScheduled = false;
            poll();
        },
        Qt::QueuedConnection);
}

bool AudioController::takeTapChange() {
    // The share is per turn of the event loop, whoever asks (a poll, a device chosen in the
    // panel): the first taker opens the turn's share and a queued call closes it, so that the
    // next turn starts afresh.
    if (!m_tapTurnOpen) {
        m_tapTurnOpen = true;
        m_tapChangesLeft = m_services.timing.tapChangesPerTurn;
        QMetaObject::invokeMethod(this, [this] { m_tapTurnOpen = false; }, Qt::QueuedConnection);
    }
    if (m_tapChangesLeft == 0) {
        schedulePoll();
        return false;
    }
    --m_tapChangesLeft;
    return true;
}

void AudioController::poll() {
    if (m_demo || m_shutDown || m_services.hardware == nullptr) return;
    ++m_pollCount;
    if (m_devicesStale) {
        m_devicesStale = false;
        refreshDevices();
    }

    // The capture permission, which decides below whether there are taps at all.
    const auto state = AudioPermission::current(*m_services.permission);
    if (state != m_permission) {
        notice("permission: " + std::string(AudioPermission::name(state)));
        assignPermission(state);
    }

    // The processes; microphone use only matters while call ducking is on.
    const std::vector<hal::AudioProcess> processes = m_processes->all(m_settings.focus.enabled);

    // Group them by owning application; the running-application list is fetched at most once.
    std::optional<std::vector<hal::RunningApplication>> running;
    // Keys point into m_owners, whose entries stay put while this poll runs.
    std::map<std::string_view, Group> groups;
    std::vector<std::int32_t> pids;
    std::vector<hal::AudioObjectID> objects;
    pids.reserve(processes.size());
    objects.reserve(processes.size());
    for (const auto& process : processes) {
        pids.push_back(process.pid);
        objects.push_back(process.objectID);
        if (process.pid == m_services.ownPID || process.pid < 1) continue;
        auto owner = m_owners.find(process.pid);
        if (owner == m_owners.end()) {
            if (!running) running = m_services.workspace->runningApplications();
            owner = m_owners
                        .emplace(process.pid,
                                 printableIdentity(hal::AppResolver::owningApp(
                                     *m_services.workspace, process.pid, process.bundleID, *running)))
                        .first;
        }
        if (!owner->second) continue;
        const hal::RunningApplication& app = *owner->second;
        if (app.isTerminated || !app.bundleIdentifier || *app.bundleIdentifier == m_services.ownBundleID)
            continue;
        Group& group = groups[std::string_view(*app.bundleIdentifier)];
        if (group.owner == nullptr) group.owner = &app;
        group.processes.push_back(&process);
    }

    // Caches and listeners follow every process of this run, also the skipped ones.
    std::sort(pids.begin(), pids.end());
    std::sort(objects.begin(), objects.end());
    objects.erase(std::unique(objects.begin(), objects.end()), objects.end());
    std::erase_if(m_owners, [&](const auto& entry) {
        return !std::binary_search(pids.begin(), pids.end(), entry.first);
    });
    // The groups point into m_owners; erasing other entries of a std::map leaves them valid.
    syncProcessListeners(objects);

    // Rows appear once an application has played; they stay while it has processes or a
    // recording in progress.
    for (const auto& [bundleID, group] : groups) {
        if (std::any_of(group.processes.begin(), group.processes.end(), [](auto* p) { return p->isPlaying; }))
            m_seen.emplace(bundleID);
    }
    std::erase_if(m_seen, [&](const std::string& b) { return !groups.contains(b) && !m_active.contains(b); });

    // The rows, from the groups of the applications that have played.
    std::vector<AppEntry> rows;
    std::vector<std::pair<std::string, std::string>> names;
    for (const std::string& bundleID : m_seen) {
        const auto groupIt = groups.find(bundleID);
        if (groupIt == groups.end()) continue;
        const Group& group = groupIt->second;
        AppEntry row;
        row.bundleID = bundleID;
        row.name = group.owner->localizedName.value_or(bundleID);
        names.emplace_back(bundleID, row.name);
        auto icon = m_icons.find(bundleID);
        if (icon == m_icons.end()) icon = m_icons.emplace(bundleID, group.owner->iconName).first;
        row.icon = icon->second;
        std::uint64_t titleOrder = 0;
        std::uint32_t titles = 0;
        for (const auto* process : group.processes) {
            row.isPlaying = row.isPlaying || process->isPlaying;
            row.isUsingMic = row.isUsingMic || process->isUsingMic;
            row.processIDs.push_back(process->objectID);
            if (row.ownOutputUID.empty() && process->ownOutputDevice != hal::kUnknownObject) {
                const auto own = std::find_if(m_devices.begin(), m_devices.end(),
                                              [&](const auto& d) { return d.id == process->ownOutputDevice; });
                if (own != m_devices.end()) row.ownOutputUID = own->uid;
            }
            if (process->mediaTitle.empty()) continue;
            titles += process->mediaTitleCount;
            if (row.mediaTitle.empty() || process->mediaTitleOrder > titleOrder) {
                row.mediaTitle = printable(process->mediaTitle);
                titleOrder = process->mediaTitleOrder;
            }
        }
        row.moreMediaTitles = titles > 0 ? titles - 1 : 0;
        std::sort(row.processIDs.begin(), row.processIDs.end());
        rows.push_back(std::move(row));
    }
    // Every row counts as seen, so the names that go when the cache is full are those of the
    // applications not seen for longest; a new or changed name is saved, nothing else.
    recordKnownNames(names);

    // Playing rows first, then by name.
    {
        std::vector<std::pair<std::vector<char32_t>, AppEntry>> keyed;
        keyed.reserve(rows.size());
        for (auto& row : rows)
            keyed.emplace_back(sortKey(row.name), std::move(row));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            if (a.second.isPlaying != b.second.isPlaying) return a.second.isPlaying;
            return a.first < b.first;
        });
        rows.clear();
        for (auto& entry : keyed)
            rows.push_back(std::move(entry.second));
    }

    // A change of the rows is published and logged.
    if (rows != m_apps) {
        std::string line = "apps: ";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) line += ", ";
            line += rows[i].bundleID;
            if (rows[i].isPlaying) line += "\u25B6";
        }
        assignApps(std::move(rows));
        // A new title alone changes the rows but not this line: the log keeps no titles, and no
        // line per track.
        if (line != m_appsLine) notice(line);
        m_appsLine = std::move(line);
    }

    // Taps of applications that have no process left. One the user has set up (muted,
    // lowered, equalised, sent elsewhere) stays, emptied, for the application's next stream: the
    // layer places a new stream of the same program into it the moment the stream appears,
    // where a tap built once the new process is identified lets the stream's start play on its
    // own sink, unprocessed (a notification sound, a beep from a new process each time).
    std::vector<std::string> vanished;
    for (const auto& [bundleID, tap] : m_taps) {
        if (!groups.contains(bundleID)) vanished.push_back(bundleID);
    }
    // Teardowns past this turn's share wait for a later poll (an ordered list, as m_taps).
    std::vector<std::string> leaving;
    for (const auto& bundleID : vanished) {
        if (m_active.contains(bundleID)) stopRecording(bundleID);
        m_audioConfirmed.erase(bundleID);
        if (binding(bundleID) != settings::AppAudioSettings{}) {
            engine::AppTap& kept = *m_taps.at(bundleID);
            if (kept.processIDs().empty()) continue;
            if (kept.update({})) {
                notice("tap kept for the next stream: " + bundleID);
                continue;
            }
        }
        if (!takeTapChange()) {
            leaving.push_back(bundleID);
            continue;
        }
        m_taps.erase(bundleID);
        notice("tap removed (app quit): " + bundleID);
    }

    // Per-application state (parameters, headroom, icons, failures, errors) follows the
    // applications that are still there.
    std::erase_if(m_params,
                  [&](const auto& e) { return !groups.contains(e.first) && !m_taps.contains(e.first); });
    std::erase_if(m_headroom, [&](const auto& e) { return !m_params.contains(e.first); });
    std::erase_if(m_icons, [&](const auto& e) { return !groups.contains(e.first); });
    std::erase_if(m_failed, [&](const auto& e) { return !groups.contains(e.first); });
    if (std::any_of(m_tapErrors.begin(), m_tapErrors.end(),
                    [&](const auto& e) { return !groups.contains(e.first); })) {
        auto errors = m_tapErrors;
        std::erase_if(errors, [&](const auto& e) { return !groups.contains(e.first); });
        assignTapErrors(std::move(errors));
    }
    releaseRetiredRecordings();

    // Applications whose chosen device is gone are muted until it returns.
    std::set<std::string> missing;
    for (const auto& row : m_apps) {
        if (isOutputMissing(row.bundleID)) missing.insert(row.bundleID);
    }
    if (missing != m_missingOutput) {
        const std::set<std::string> old = m_missingOutput;
        assignMissingOutput(missing);
        std::vector<std::string> changed;
        std::set_symmetric_difference(old.begin(), old.end(), missing.begin(), missing.end(),
                                      std::back_inserter(changed));
        for (const auto& bundleID : changed) {
            notice(std::string("output ") + (missing.contains(bundleID) ? "missing, muting" : "back") + ": " +
                   bundleID);
            pushSettings(bundleID, std::nullopt);
        }
    }

    // One line per tap once audio has flowed through it.
    for (const auto& [bundleID, params] : m_params) {
        if (!m_taps.contains(bundleID) || m_audioConfirmed.contains(bundleID)) continue;
        if (params->audioSeen()) {
            m_audioConfirmed.insert(bundleID);
            notice("audio flowing through tap: " + bundleID);
        }
    }

    // Call focus, then the taps: every row has one while the permission is granted, none
    // without it.
    updateFocus();
    if (m_permission != AudioPermission::State::granted) {
        if (!m_taps.empty()) {
            std::vector<std::string> recording;
            for (const auto& [bundleID, r] : m_active)
                recording.push_back(bundleID);
            for (const auto& bundleID : recording)
                stopRecording(bundleID);
            m_taps.clear();
            releaseRetiredRecordings();
        }
    } else {
        // ensureTap may stop a recording but never changes the rows.
        for (std::size_t i = 0; i < m_apps.size(); ++i)
            ensureTap(m_apps[i]);
        // A tap kept for an application's next stream follows its device as a row's does, so
        // that the stream starts where the application is heard.
        std::vector<std::string> kept;
        for (const auto& [bundleID, tap] : m_taps)
            if (!groups.contains(bundleID) && !std::binary_search(leaving.begin(), leaving.end(), bundleID))
                kept.push_back(bundleID);
        for (const auto& bundleID : kept) {
            AppEntry waiting;
            waiting.bundleID = bundleID;
            waiting.name = bundleID;
            ensureTap(waiting);
        }
    }

    // Streams of a tapped application that stay on their own device: its volume, equalizer
    // and recording miss that part of its sound, so the row says so.
    std::map<std::string, std::uint32_t> unmoved;
    for (const auto& row : m_apps) {
        auto tap = m_taps.find(row.bundleID);
        if (tap == m_taps.end()) continue;
        if (const std::uint32_t count = tap->second->unmovedStreams(); count > 0)
            unmoved[row.bundleID] = count;
    }
    if (unmoved != m_unmovedStreams) {
        for (const auto& [bundleID, count] : unmoved) {
            if (!m_unmovedStreams.contains(bundleID))
                notice("tap: " + std::to_string(count) + " stream(s) of " + bundleID + " refuse to be moved");
        }
        assignUnmovedStreams(std::move(unmoved));
    }
}

void AudioController::syncProcessListeners(const std::vector<hal::AudioObjectID>& objects) {
    auto& hw = *m_services.hardware;
    const auto listed = [&](hal::AudioObjectID id) {
        return std::binary_search(objects.begin(), objects.end(), id);
    };
    for (auto it = m_processListeners.begin(); it != m_processListeners.end();) {
        if (listed(it->first)) {
            ++it;
            continue;
        }
        for (const auto token : it->second)
            hw.removePropertyListener(token);
        it = m_processListeners.erase(it);
    }
    QPointer<AudioController> weak(this);
    // Both are in ascending order: one walk finds the objects that have no listener yet.
    auto known = m_processListeners.begin();
    for (const auto object : objects) {
        while (known != m_processListeners.end() && known->first < object)
            ++known;
        if (known != m_processListeners.end() && known->first == object) continue;
        auto listener = [weak](hal::AudioObjectID, const hal::PropertyAddress&) {
            if (weak) weak->schedulePoll();
        };
        std::vector<hal::ListenerToken> tokens;
        for (const auto selector : {hal::kPropertyProcessIsRunningOutput, hal::kPropertyProcessIsRunningInput,
                                    hal::kPropertyProcessMediaTitle}) {
            hal::ListenerToken token = hal::kNoListener;
            if (hw.addPropertyListener(object, {selector}, listener, token) == hal::kStatusOk)
                tokens.push_back(token);
        }
        known = m_processListeners.emplace_hint(known, object, std::move(tokens));
    }
}

void AudioController::updateFocus() {
    std::optional<std::string> next;
    if (m_settings.focus.enabled) {
        const auto& callApps = m_settings.focus.callApps;
        for (const auto& row : m_apps) {
            if (row.isUsingMic &&
                std::find(callApps.begin(), callApps.end(), row.bundleID) != callApps.end()) {
                next = row.bundleID;
                break;
            }
        }
    }
    if (next == m_callApp) return;
    assignCallApp(std::move(next));
    for (const auto& [bundleID, params] : m_params)
        pushSettings(bundleID, std::nullopt);
}

} // namespace halvora::controller
