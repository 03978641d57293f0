#include "manifest_check.h"

#include "app/UpdateManifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <string>

namespace halvora::app::fuzzing {

namespace {

QByteArrayView view(std::string_view bytes) {
    return QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string describe(const std::optional<RemoteVersion>& version) {
    if (!version) return "nothing";
    return "{version \"" + version->version.toStdString() + "\", build " + std::to_string(version->build) +
           "}";
}

/// What the text spells as a decimal number, written the way std::to_string writes it; empty
/// when it is not a sign followed by digits.
std::string canonicalNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    const auto firstSignificant = text.find_first_not_of('0');
    if (firstSignificant == std::string_view::npos) return "0";
    return (negative ? "-" : "") + std::string(text.substr(firstSignificant));
}

} // namespace

std::vector<std::string> checkManifestInput(std::string_view bytes) {
    std::vector<std::string> problems;
    std::optional<RemoteVersion> decoded;
    try {
        decoded = parseManifest(view(bytes));
    } catch (const std::exception& e) {
        problems.push_back(std::string("parseManifest threw: ") + e.what());
        return problems;
    }

    // JSON allows white space after the value; a decoder that looked past it would be reading
    // something other than the document.
    const std::string padded = std::string(bytes) + " \r\n\t";
    if (const auto again = parseManifest(view(padded)); again != decoded)
        problems.push_back("trailing white space changes " + describe(decoded) + " into " + describe(again));
    if (!decoded) return problems;

    // A version that lost characters on its way into the QString (invalid UTF-8 turned into
    // replacement characters, a cut at a NUL) would not come back the same.
    const std::string version = decoded->version.toStdString();
    const std::string rewritten = nlohmann::json{{"version", version}, {"build", decoded->build}}.dump();
    if (const auto reread = parseManifest(view(rewritten)); reread != decoded)
        problems.push_back("written back as " + rewritten + ", " + describe(decoded) + " reads as " +
                           describe(reread));
    if (const std::int64_t local = parseLocalBuild(std::to_string(decoded->build)); local != decoded->build)
        problems.push_back("build " + std::to_string(decoded->build) + " reads back locally as " +
                           std::to_string(local));
    return problems;
}

std::vector<std::string> checkLocalBuildInput(std::string_view text) {
    std::vector<std::string> problems;
    const std::int64_t value = parseLocalBuild(text);
    if (value == 0) return problems; // malformed, out of range, or a spelled zero: all mean 0
    const std::string spelled = canonicalNumber(text);
    if (spelled != std::to_string(value))
        problems.push_back("\"" + std::string(text) + "\" parsed as " + std::to_string(value));
    return problems;
}

bool manifestDecodes(std::string_view bytes) {
    return parseManifest(view(bytes)).has_value();
}

} // namespace halvora::app::fuzzing
