// The screenset configuration vocabulary: the key handler of config.txt and its key table.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tessera {

struct Screenset;
struct SettingValue;

enum class KeyScope {
    Screenset,         // sets a screenset field whatever channel is addressed
    AddressedChannels, // acts on the addressed channel, or on every channel 0..maxChannel
    OneChannel,        // needs a single addressed channel
};

// One configuration key: its name, the value kinds it accepts (bits of 1 << SettingKind), its scope,
// what it sets, and the rule that applies an accepted value.
struct ScreensetKey {
    const char *name;
    uint32_t kinds;
    KeyScope scope;
    const char *sets;
    int32_t (*apply)(Screenset &screenset, const SettingValue &value);
};

// The keys in the order the handler tests them.
std::span<const ScreensetKey> screensetKeys();

// The key table as text, one key a line: name, accepted kinds, scope, what it sets.
std::string screensetKeyList();

// The SettingsHandler of config.txt; `record` is the Screenset being loaded. Called with a key and a
// value, with a table name alone, and with neither at the end of the file.
int32_t applyScreensetKey(void *record, const char *key, const SettingValue *value);

} // namespace tessera
