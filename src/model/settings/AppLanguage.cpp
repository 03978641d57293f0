/*
 * Keeps the interface language choice as one key in a JSON preferences file and restarts the
 * program so that it takes effect. Nothing is cached: current() and set() each read the file
 * afresh through readPreferences(), and set() writes the whole document back atomically.
 * relaunch() touches no file, so a new choice must be stored with set() first.
 */
#include "model/settings/AppLanguage.h"

#include "model/settings/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace halvora::settings {

using nlohmann::json;

namespace {

constexpr const char* kLanguagesKey = "AppleLanguages";

/// The preferences as an object; empty when the file is missing or not a JSON object.
json readPreferences(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return json::object();
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // ends as the empty object below.
    json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    return document.is_object() ? document : json::object();
}

} // namespace

std::filesystem::path AppLanguage::defaultPreferencesURL(const log::EnvironmentReader& environment) {
    return log::configFolder(environment) / "preferences.json";
}

AppLanguage::AppLanguage(Relauncher relauncher, std::filesystem::path preferencesFile)
    : m_relauncher(std::move(relauncher))
    , m_file(std::move(preferencesFile)) {}

std::string AppLanguage::current() const {
    const json preferences = readPreferences(m_file);
    const auto it = preferences.find(kLanguagesKey);
    if (it == preferences.end() || !it->is_array() || it->empty()) return "system";
    // Every element must be a string, though only the first is used: ["pl", "en"] gives "pl",
    // while ["pl", 5] gives "system".
    if (!std::all_of(it->begin(), it->end(), [](const json& element) { return element.is_string(); })) {
        return "system";
    }
    const std::string& first = it->front().get_ref<const std::string&>();
    const bool supported =
        std::find(supportedCodes.begin(), supportedCodes.end(), first) != supportedCodes.end();
    return supported ? first : "system";
}

std::error_code AppLanguage::set(std::string_view code) {
    json preferences = readPreferences(m_file);
    if (code == "system") {
        preferences.erase(kLanguagesKey);
    } else {
        preferences[kLanguagesKey] = json::array({std::string(code)});
    }
    std::error_code error;
    // The atomic write puts its temporary file beside the target, so the folder has to exist
    // first.
    std::filesystem::create_directories(m_file.parent_path(), error);
    if (error) return error;
    // The replace handler substitutes invalid UTF-8 in a string; the default strict handler would
    // throw here.
    const std::string text = preferences.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    return writeFileAtomically(m_file, text);
}

void AppLanguage::relaunch() {
    // Copied so that the callback holds no reference to this object and can still run if it
    // outlives it.
    auto terminate = m_relauncher.terminate;
    const auto done = [terminate] {
        if (terminate) terminate();
    };
    if (m_relauncher.openNewInstance) {
        m_relauncher.openNewInstance(done);
    } else {
        done();
    }
}

} // namespace halvora::settings
