/*
 * Keeps scripted answers in two maps keyed by object, selector and scope, one for raw bytes and
 * one for strings, and serves the AudioHardware property queries from them. A test fills the maps
 * through the set functions, hands the object to the code under test, then asks reads() and
 * lastCapacity() what was queried. A query without an entry gives kStatusUnknownProperty, and a
 * later set for the same key replaces the earlier one. Nothing here is locked, so calls from
 * several threads must not overlap.
 */
#pragma once

// A hardware layer that answers property queries exactly as a test scripts them, including in
// ways no well-behaved backend would (short answers, sizes that are not whole values, claims of
// more bytes than the buffer holds). Everything but properties is unsupported. It also records
// which queries were made, so a test can tell whether a value came from a cache.

#include "audio/hal/AudioHardware.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace halvora::hal::testing {

// Answers last until they are replaced or removed. The read log is never cleared, so counts cover
// the object's whole life.
class ScriptedHardware final : public AudioHardware {
public:
    /// The answer to a size query and a data query of one property.
    struct Answer {
        // Looked at by getPropertyDataSize alone; a data query on the same answer can still
        // succeed.
        OSStatus sizeStatus = kStatusOk;
        // Looked at by getPropertyData alone, so the size query before it still reports a size.
        OSStatus dataStatus = kStatusOk;
        std::vector<std::byte> data;
        /// Size reported by the size query; defaults to data.size().
        std::optional<std::uint32_t> reportedSize;
        /// Bytes the data query claims to have written; defaults to what it copied.
        std::optional<std::uint32_t> claimedDelivered;

        static Answer of(std::vector<std::byte> data) {
            Answer a;
            a.data = std::move(data);
            return a;
        }
        static Answer sizeFails(OSStatus status) {
            Answer a;
            a.sizeStatus = status;
            return a;
        }
        // `data` sets the size that the size query reports, but its bytes are not copied out,
        // because a failing data query returns before the copy. Without `data` the reported size
        // is 0.
        static Answer dataFails(OSStatus status, std::vector<std::byte> data = {}) {
            Answer a;
            a.dataStatus = status;
            a.data = std::move(data);
            return a;
        }
        // Returns a changed copy, so calls can be chained and a shared answer stays as it was.
        // With 4 bytes of data, reporting(12) announces 12 while the data query still copies at
        // most 4.
        Answer reporting(std::uint32_t size) const {
            Answer a = *this;
            a.reportedSize = size;
            return a;
        }
        // Changes the count written back, not the bytes copied. With 8 bytes of data, an 8-byte
        // buffer and claiming(4096), 8 bytes are copied and ioDataSize becomes 4096.
        Answer claiming(std::uint32_t delivered) const {
            Answer a = *this;
            a.claimedDelivered = delivered;
            return a;
        }
    };

    // An absent `text` with kStatusOk is a success without a string, which differs from a present
    // but empty string.
    struct StringAnswer {
        OSStatus status = kStatusOk;
        std::optional<std::string> text;
    };

    // Copies the values as they lie in memory, in the machine's own byte order, so T must be
    // trivially copyable.
    template <typename T> static std::vector<std::byte> bytesOf(const std::vector<T>& values) {
        std::vector<std::byte> bytes(values.size() * sizeof(T));
        // data() of an empty vector may be null, and memcpy must not get a null pointer even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
        return bytes;
    }

    // T fixes the number of bytes per value, so it has to match the type that the code under test
    // reads.
    template <typename T>
    void setValues(AudioObjectID object, PropertySelector selector, PropertyScope scope,
                   const std::vector<T>& values) {
        Answer a;
        a.data = bytesOf(values);
        m_answers[{object, selector, scope}] = std::move(a);
    }
    template <typename T>
    void setValue(AudioObjectID object, PropertySelector selector, PropertyScope scope, const T& value) {
        // A std::array of two uint32_t passed as one value becomes 8 bytes, the same as a list of
        // two uint32_t.
        setValues(object, selector, scope, std::vector<T>{value});
    }
    void setAnswer(AudioObjectID object, PropertySelector selector, PropertyScope scope, Answer answer) {
        m_answers[{object, selector, scope}] = std::move(answer);
    }
    // Strings are stored under kScopeGlobal, so a string query in another scope finds nothing.
    // They are kept apart from m_answers, so a size or data query does not see them.
    void setString(AudioObjectID object, PropertySelector selector, StringAnswer answer) {
        m_strings[{object, selector, kScopeGlobal}] = std::move(answer);
    }
    void setString(AudioObjectID object, PropertySelector selector, std::string text) {
        setString(object, selector, StringAnswer{kStatusOk, std::move(text)});
    }
    // Clears the key from both maps; the read log and the recorded capacities stay.
    void remove(AudioObjectID object, PropertySelector selector, PropertyScope scope) {
        m_answers.erase({object, selector, scope});
        m_strings.erase({object, selector, scope});
    }

    /// How many data or string reads of this property were made.
    int reads(AudioObjectID object, PropertySelector selector) const {
        // The log holds no scope, so reads of one selector in different scopes add up. Size
        // queries are not counted.
        return static_cast<int>(std::count(m_reads.begin(), m_reads.end(), std::pair{object, selector}));
    }
    /// The capacity the last data read of `selector` offered, in bytes.
    std::optional<std::uint32_t> lastCapacity(PropertySelector selector) const {
        // Kept by selector alone, so a read on another object overwrites it.
        const auto found = m_capacity.find(selector);
        if (found == m_capacity.end()) return std::nullopt;
        return found->second;
    }

    OSStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                 std::uint32_t& outDataSize) override {
        const Answer* a = find(object, address);
        if (!a) return kStatusUnknownProperty;
        if (a->sizeStatus != kStatusOk) return a->sizeStatus;
        // Written only on success; after a failure the caller's variable keeps its old value.
        outDataSize = a->reportedSize.value_or(static_cast<std::uint32_t>(a->data.size()));
        return kStatusOk;
    }

    OSStatus getPropertyData(AudioObjectID object, const PropertyAddress& address, std::uint32_t& ioDataSize,
                             void* outData) override {
        // Logged before any check, so unknown and failing reads count too. Tests that expect zero
        // reads rely on this.
        m_reads.emplace_back(object, address.selector);
        m_capacity[address.selector] = ioDataSize;
        const Answer* a = find(object, address);
        if (!a) return kStatusUnknownProperty;
        if (a->dataStatus != kStatusOk) return a->dataStatus;
        if (!outData) return kStatusParamError;
        // Never copies more than the caller's capacity, whatever size was announced.
        const auto copied = std::min<std::uint32_t>(ioDataSize, static_cast<std::uint32_t>(a->data.size()));
        if (copied > 0) std::memcpy(outData, a->data.data(), copied);
        // Reached only on success, so a failed read leaves ioDataSize at the capacity passed in.
        ioDataSize = a->claimedDelivered.value_or(copied);
        return kStatusOk;
    }

    OSStatus setPropertyData(AudioObjectID, const PropertyAddress&, std::uint32_t, const void*) override {
        return kStatusUnsupportedOperation;
    }

    OSStatus getPropertyString(AudioObjectID object, const PropertyAddress& address,
                               std::optional<std::string>& out) override {
        m_reads.emplace_back(object, address.selector);
        const auto found = m_strings.find({object, address.selector, address.scope});
        if (found == m_strings.end()) return kStatusUnknownProperty;
        if (found->second.status != kStatusOk) return found->second.status;
        // Assigned even when there is no text, which clears whatever the caller's optional held.
        out = found->second.text;
        return kStatusOk;
    }

    OSStatus addPropertyListener(AudioObjectID, const PropertyAddress&, PropertyListener,
                                 ListenerToken&) override {
        return kStatusUnsupportedOperation;
    }
    OSStatus removePropertyListener(ListenerToken) override { return kStatusUnsupportedOperation; }
    OSStatus createProcessTap(const TapDescription&, AudioObjectID&) override {
        return kStatusUnsupportedOperation;
    }
    OSStatus destroyProcessTap(AudioObjectID) override { return kStatusUnsupportedOperation; }
    OSStatus setTapDescription(AudioObjectID, const TapDescription&) override {
        return kStatusUnsupportedOperation;
    }
    OSStatus getTapDescription(AudioObjectID, TapDescription&) override {
        return kStatusUnsupportedOperation;
    }
    OSStatus createAggregateDevice(const AggregateDescription&, AudioObjectID&) override {
        return kStatusUnsupportedOperation;
    }
    OSStatus destroyAggregateDevice(AudioObjectID) override { return kStatusUnsupportedOperation; }
    OSStatus createIOProcID(AudioObjectID, IOProc, IOProcID&) override { return kStatusUnsupportedOperation; }
    OSStatus destroyIOProcID(AudioObjectID, IOProcID) override { return kStatusUnsupportedOperation; }
    OSStatus deviceStart(AudioObjectID, IOProcID) override { return kStatusUnsupportedOperation; }
    OSStatus deviceStop(AudioObjectID, IOProcID) override { return kStatusUnsupportedOperation; }

private:
    using Key = std::tuple<AudioObjectID, PropertySelector, PropertyScope>;

    // The pointer leads into m_answers and is valid until that entry is erased. Null means that
    // nothing was scripted for the key.
    const Answer* find(AudioObjectID object, const PropertyAddress& address) const {
        const auto found = m_answers.find({object, address.selector, address.scope});
        return found == m_answers.end() ? nullptr : &found->second;
    }

    std::map<Key, Answer> m_answers;
    std::map<Key, StringAnswer> m_strings;
    std::vector<std::pair<AudioObjectID, PropertySelector>> m_reads;
    std::map<PropertySelector, std::uint32_t> m_capacity;
};

} // namespace halvora::hal::testing
