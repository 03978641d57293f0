// Recording control: start, stop with a delayed close, the folder and the last file.

#include "audio/controller/AudioController.h"
#include "audio/controller/TapErrorText.h"

#include <QCoreApplication>

#include <ctime>
#include <system_error>

namespace halvora::controller {

namespace {

/// "yyyy-MM-dd HH.mm.ss" in local time.
std::string timestamp(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &local);
    return text;
}

/// Room for the name in a file name of at most 255 bytes, leaving the timestamp, a counter and
/// the extension their place.
constexpr std::size_t kMaxNameBytes = 200;

/// The length of the UTF-8 encoding at `at` of a character that changes how the text around it
/// is shown without showing itself, or 0 for any other: bidirectional controls (U+061C, U+200E/F, U+202A–E, U+2066–9),
/// zero-width characters (U+200B–D, U+2060, U+FEFF) and the invisible operators (U+2061–4). In a
/// file name they can reverse what follows ("Song\u202Evaw.exe" shows as "Songexe.wav") or hide
/// the real extension.
std::size_t invisibleFormatBytes(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const std::size_t left = text.size() - at;
    if (left >= 2 && byte(0) == 0xD8 && byte(1) == 0x9C) return 2; // U+061C
    if (left < 3) return 0;
    if (byte(0) == 0xE2 && byte(1) == 0x80 &&
        ((byte(2) >= 0x8B && byte(2) <= 0x8F) || (byte(2) >= 0xAA && byte(2) <= 0xAE)))
        return 3; // U+200B–U+200F, U+202A–U+202E
    // U+2060–U+2064, U+2066–U+2069
    if (byte(0) == 0xE2 && byte(1) == 0x81 && byte(2) >= 0xA0 && byte(2) <= 0xA9 && byte(2) != 0xA5) return 3;
    // U+FEFF
    if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return 3;
    return 0;
}

std::string safeFileName(std::string_view raw) {
    std::string name;
    name.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        if (const std::size_t skip = invisibleFormatBytes(raw, i)) {
            i += skip;
        } else {
            name += raw[i++];
        }
    }
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == ':' || byte < 0x20 || byte == 0x7F) c = '-';
    }
    // Leading dots would hide the file; a name that is only dots would name the folder itself
    // or its parent.
    name.erase(0, name.find_first_not_of('.'));
    if (name.empty()) name = "Recording";
    // A longer name fails with "file name too long"; cut it at a character boundary.
    if (name.size() > kMaxNameBytes) {
        std::size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name;
}

std::string rowName(const std::vector<AppEntry>& rows, const std::string& bundleID) {
    for (const auto& row : rows) {
        if (row.bundleID == bundleID) return row.name;
    }
    return bundleID;
}

} // namespace

std::filesystem::path AudioController::recordingsFolder() const {
    if (m_settings.recordingsFolder) return std::filesystem::path(*m_settings.recordingsFolder);
    return m_services.musicFolder / "Halvora Recordings";
}

void AudioController::startRecording(const std::string& bundleID) {
    if (m_active.contains(bundleID)) return;
    const auto tap = m_taps.find(bundleID);
    const auto params = m_params.find(bundleID);
    if (tap == m_taps.end() || params == m_params.end()) {
        setErrorMessage(tr("Start playback in this app first, then press record.").toStdString());
        return;
    }
    const std::string name = rowName(m_apps, bundleID);
    const auto now = m_services.now ? m_services.now() : Clock::now();
    const std::string stem = safeFileName(name) + " " + timestamp(now);

    const std::filesystem::path folder = recordingsFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        setErrorMessage(
            tr("Could not start recording: %1").arg(QString::fromStdString(ec.message())).toStdString());
        return;
    }
    // Two applications with the same name started within one second would otherwise share a
    // file, and the second would erase the first while it is still being written.
    std::filesystem::path file = folder / (stem + ".wav");
    for (int n = 2; std::filesystem::exists(file, ec); ++n)
        file = folder / (stem + " " + std::to_string(n) + ".wav");

    std::shared_ptr<engine::Recording> recording;
    try {
        recording =
            std::make_shared<engine::Recording>(file, tap->second->sampleRate(), m_services.recordingHooks);
    } catch (const engine::TapError& e) {
        setErrorMessage(tr("Could not start recording: %1").arg(tapErrorText(e)).toStdString());
        return;
    }
    m_active[bundleID] = recording;
    m_recordingEndedBy.erase(bundleID);
    if (!m_recordingWatch.isActive()) m_recordingWatch.start(m_services.timing.recordingWatchInterval);
    auto recordings = m_recordings;
    recordings[bundleID] = recording->startedAt();
    assignRecordings(std::move(recordings));
    params->second->setRecorder(recording.get());
}

void AudioController::stopRecording(const std::string& bundleID) {
    const auto found = m_active.find(bundleID);
    if (found == m_active.end()) return;
    const std::shared_ptr<engine::Recording> recording = found->second;
    m_active.erase(found);
    if (m_active.empty()) m_recordingWatch.stop();
    auto recordings = m_recordings;
    recordings.erase(bundleID);
    assignRecordings(std::move(recordings));
    std::shared_ptr<engine::TapParameters> params;
    std::uint64_t readsAtWithdrawal = 0;
    if (const auto found = m_params.find(bundleID); found != m_params.end()) {
        params = found->second;
        readsAtWithdrawal = params->setRecorder(nullptr);
    }
    assignLastRecording(recording->url());
    m_closing.push_back(recording);

    // A renderer that copied the old recorder before the withdrawal may still be writing this
    // cycle; the grace period lets it finish. After the close the object itself stays alive
    // until the renderer of the tap that was live now has read its parameters again (it lets go
    // of the pointer at that read) or that tap is gone.
    std::weak_ptr<engine::AppTap> liveTap;
    if (const auto tap = m_taps.find(bundleID); tap != m_taps.end()) liveTap = tap->second;
    QTimer::singleShot(
        m_services.timing.recordingCloseDelay, this,
        [this, recording, liveTap, params, readsAtWithdrawal, bundleID, name = rowName(m_apps, bundleID)] {
            if (!recording->finished()) recording->close();
            reportDroppedFrames(bundleID, name, *recording);
            std::erase_if(m_closing, [&](const auto& r) { return r == recording; });
            m_retired.push_back({recording, liveTap, params, readsAtWithdrawal});
            releaseRetiredRecordings();
        });
}

std::optional<std::string> AudioController::recordingEndedBy(const std::string& bundleID) const {
    const auto found = m_recordingEndedBy.find(bundleID);
    if (found == m_recordingEndedBy.end()) return std::nullopt;
    return found->second;
}

void AudioController::watchRecordings() {
    std::vector<std::pair<std::string, int>> ended;
    for (const auto& [bundleID, recording] : m_active) {
        if (const int error = recording->writeError(); error != 0) ended.emplace_back(bundleID, error);
    }
    for (const auto& [bundleID, error] : ended) {
        const std::string path = m_active.at(bundleID)->url().string();
        const std::string name = rowName(m_apps, bundleID);
        stopRecording(bundleID);
        const std::string message = tr("Recording of %1 stopped: %2")
                                        .arg(QString::fromStdString(name),
                                             QString::fromStdString(std::generic_category().message(error)))
                                        .toStdString();
        m_recordingEndedBy[bundleID] = message;
        this->error("recording of " + bundleID + " stopped: " + std::generic_category().message(error) +
                    " (" + path + ")");
        setErrorMessage(message);
    }
}

void AudioController::reportDroppedFrames(const std::string& bundleID, const std::string& name,
                                          const engine::Recording& recording) {
    const std::uint64_t dropped = recording.droppedFrames();
    if (dropped == 0) return;
    const double seconds = recording.sampleRate() > 0 ? double(dropped) / recording.sampleRate() : 0.0;
    notice("recording of " + bundleID + " closed with " + std::to_string(dropped) + " of " +
           std::to_string(dropped + recording.writtenFrames()) + " frames dropped (" +
           recording.url().string() + ")");
    // A recording the disk refused has said why already; the frames after that are its own loss.
    if (recording.writeError() != 0) return;
    setErrorMessage(tr("Recording of %1 is missing %2 s of sound: the disk did not keep up.")
                        .arg(QString::fromStdString(name))
                        .arg(seconds, 0, 'f', 1)
                        .toStdString());
}

void AudioController::revealLastRecording() {
    if (m_lastRecording && m_services.fileReveal != nullptr) m_services.fileReveal->reveal(*m_lastRecording);
}

void AudioController::chooseRecordingsFolder() {
    if (m_services.folderChooser == nullptr) return;
    const auto chosen =
        m_services.folderChooser->chooseFolder(recordingsFolder(), tr("Choose").toStdString());
    if (!chosen || chosen->empty()) return;
    editSettings([&](settings::SettingsData& s) { s.recordingsFolder = chosen->string(); });
}

} // namespace halvora::controller
