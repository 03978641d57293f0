#include "app/UpdateManifest.h"

#include "ui/PlatformTexts.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>

namespace halvora::app {

namespace {
// The translation context of these texts, in a form lupdate reads as well as the program.
struct UpdateTexts {
    Q_DECLARE_TR_FUNCTIONS(UpdateChecker)
};
} // namespace

std::optional<RemoteVersion> parseManifest(QByteArrayView body) {
    const auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    const auto version = json.find("version");
    const auto build = json.find("build");
    if (version == json.end() || build == json.end() || !version->is_string()) return std::nullopt;
    // nlohmann keeps integers exact (a double would round builds above 2^53); numbers past the
    // signed range arrive as unsigned and are refused like fractions.
    if (!build->is_number_integer()) return std::nullopt;
    constexpr auto kMaxBuild = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (build->is_number_unsigned() && build->get<std::uint64_t>() > kMaxBuild) return std::nullopt;
    // QString::fromUtf8 drops a byte order mark at the start of its input, which here is the
    // start of the version text, not of a document: the text is taken as it stands.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const auto& text = version->get_ref<const std::string&>();
    return RemoteVersion{utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size()))),
                         build->get<std::int64_t>()};
}

std::int64_t parseLocalBuild(std::optional<std::string_view> text) {
    if (!text || text->empty()) return 0;
    std::string_view digits = *text;
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || negative) digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return 0;
    // Parse sign and digits together so that the most negative value is representable.
    std::string signedDigits = negative ? "-" : "";
    signedDigits.append(digits);
    std::int64_t value = 0;
    const auto [end, error] =
        std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (error != std::errc{} || end != signedDigits.data() + signedDigits.size()) return 0;
    return value;
}

UpdateAlert updateAlertFor(bool checkSucceeded, const std::optional<RemoteVersion>& available,
                           const QString& localShortVersion) {
    if (available) {
        return {UpdateTexts::tr("Halvora %1 is available").arg(available->version),
                ui::platformText(ui::PlatformText::updateInstructions).arg(localShortVersion),
                {UpdateTexts::tr("Download"), UpdateTexts::tr("Later")},
                true};
    }
    if (checkSucceeded)
        return {UpdateTexts::tr("Halvora is up to date"),
                UpdateTexts::tr("You have the latest version."),
                {},
                false};
    return {UpdateTexts::tr("Could not check for updates"),
            UpdateTexts::tr("Check your internet connection and try again."),
            {},
            false};
}

} // namespace halvora::app
