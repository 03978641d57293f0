#pragma once

#include <cstddef>
#include <string>

namespace halvora::testing {

/// The text of a settings file of about `bytes`, as years of use build it up: half application
/// entries ("org.example.applicationN", each with an equalizer), half remembered names.
inline std::string largeSettingsJson(std::size_t bytes) {
    std::string apps;
    std::string names;
    for (int i = 0; apps.size() + names.size() < bytes; ++i) {
        const std::string id = "org.example.application" + std::to_string(i);
        if (!apps.empty()) apps += ',';
        apps += "\"" + id + R"(":{"eqEnabled":true,"eqGains":[1,2,3,4,5,6,5,4,3,2],"eqPreamp":-3,)" +
                R"("eqPresetName":null,"muted":false,"volume":0.8})";
        if (!names.empty()) names += ',';
        names += "\"" + id + "\":\"Example Application Number " + std::to_string(i) +
                 " With A Long Descriptive Name\"";
    }
    return "{\"apps\":{" + apps + "},\"knownAppNames\":{" + names + "}}";
}

} // namespace halvora::testing
