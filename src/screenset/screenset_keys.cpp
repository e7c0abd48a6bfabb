// The key handler of a screenset's config.txt: a table of keys walked in a fixed order, each with
// the value kinds it accepts, its channel scope and its rule. A value that fails its check writes
// nothing; the first non-zero result ends the load.
#include "screenset/screenset_keys.h"

#include <cstring>
#include <string>

#include "frame/context.h"
#include "frame/result.h"
#include "frame/tessera.h"
#include "frame/trace.h"
#include "screenset/data_decode.h"
#include "screenset/data_files.h"
#include "screenset/screenset.h"
#include "settings/settings_reader.h"

namespace tessera {

namespace {

// Turns a SettingKind into one bit of a mask, so a key that takes several kinds ORs their bits and
// applyScreensetKey tests a value with a single AND.
constexpr uint32_t kind(SettingKind k) { return 1u << static_cast<uint32_t>(k); }
constexpr uint32_t kBool = kind(SettingKind::Bool);
constexpr uint32_t kInt = kind(SettingKind::Int);
constexpr uint32_t kFloat = kind(SettingKind::Float);
constexpr uint32_t kString = kind(SettingKind::String);
constexpr uint32_t kIntArray = kind(SettingKind::IntArray);
constexpr uint32_t kFloatArray = kind(SettingKind::FloatArray);

// Case-sensitive search that writes `index` only on a match. The result is the position in the
// array, so "Web" in kCalibrationMethodNames gives 2.
template <size_t N> bool lookUp(const char *const (&names)[N], const char *text, uint32_t &index) {
    for (size_t i = 0; i < N; ++i) {
        if (std::strcmp(names[i], text) == 0) {
            index = static_cast<uint32_t>(i);
            return true;
        }
    }
    return false;
}

// The positions are the CalibrationMethod values (Mixed is 3), so the order must follow that enum.
constexpr const char *kCalibrationMethodNames[] = {"None", "Table", "Web", "Mixed"};
// Screen types 1..7 in order.
constexpr const char *kScreenTypeNames[] = {"Hybra", "Varian", "Vitra", "Corla", "Quantize", "Sorrel", "Userset"};

// Needs currentChannel >= 0, since -1 would index before the array. The rules that call this are
// listed as OneChannel, and applyScreensetKey refuses those keys while every channel is addressed.
ChannelEntry &addressedChannel(Screenset &s) { return s.channels[s.currentChannel]; }

// Replaces the list of each addressed channel. A shorter list leaves old entries in the array, but
// failedNozzleCount marks where the valid ones end; an empty list sets it to 0.
int32_t applyFailedNozzles(Screenset &s, const SettingValue &v) {
    // failedNozzles has 255 entries, so 255 is the largest count that fits.
    if (v.count >= 256) return TesseraOk; // more than a channel records: ignored
    forEachAddressedChannel(s, [&](ChannelEntry &c) {
        c.threshold.failedNozzleCount = static_cast<uint32_t>(v.count);
        for (int32_t i = 0; i < v.count; ++i)
            c.threshold.failedNozzles[i] = v.ints[i];
    });
    return TesseraOk;
}

int32_t applyDecoherenceLimit(Screenset &s, const SettingValue &v) {
    // The low 8 bits as a signed 8-bit value: 128..255 switch the pass off, 300 gives 44.
    s.decoherenceLimit = static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(v.intValue) & 0xffu));
    return TesseraOk;
}

// The limit acts from here on: with 3, a later table header 4 is refused and "all" reaches
// channels 0..3. Keys already applied under "all" used the limit in force then, which is 255 by
// default.
int32_t applyMaxChannel(Screenset &s, const SettingValue &v) {
    if (v.intValue < 1 || v.intValue > 255) return TesseraErrBadSetting;
    s.maxChannel = static_cast<uint64_t>(v.intValue);
    return TesseraOk;
}

// Has to come before linData and webData in the file, because those rules look at the method when
// they are applied and do nothing if it does not match.
int32_t applyCalibrationMethod(Screenset &s, const SettingValue &v) {
    uint32_t method = 0;
    if (!lookUp(kCalibrationMethodNames, v.stringValue, method)) return TesseraErrBadSetting;
    s.calibrationMethod = method;
    return TesseraOk;
}

int32_t applyScreenProportion(Screenset &s, const SettingValue &v) {
    const float proportion = static_cast<float>(v.floatValue);
    forEachAddressedChannel(s, [&](ChannelEntry &c) { c.threshold.screenProportion = proportion; });
    return TesseraOk;
}

// A bool switches the enhancement on or off and resets the scale to 1.0 either way. A float always
// switches it on, even when it is 0.0.
int32_t applyDetailScale(Screenset &s, const SettingValue &v) {
    if (v.kind == SettingKind::Bool) {
        s.detailEnhance = v.boolValue;
        s.detailScale = 1.0f;
    } else {
        s.detailEnhance = true;
        s.detailScale = static_cast<float>(v.floatValue);
    }
    return TesseraOk;
}

int32_t applyScreenType(Screenset &s, const SettingValue &v) {
    uint32_t index = 0;
    if (!lookUp(kScreenTypeNames, v.stringValue, index)) return TesseraErrBadSetting;
    // The names start at type 1 because 0 is ScreenTypeNone, which no name selects: "Vitra" is
    // found at index 2 and stored as 3.
    forEachAddressedChannel(s, [&](ChannelEntry &c) { c.screenType = static_cast<int32_t>(index + 1); });
    return TesseraOk;
}

// Not compared with the drop levels here, so maxDrops and dropLevels may come in either order;
// checkThresholdChannels compares them at the end of the file.
int32_t applyMaxDrops(Screenset &s, const SettingValue &v) {
    forEachAddressedChannel(s, [&](ChannelEntry &c) { c.maxDrops = v.intValue; });
    return TesseraOk;
}

// Threshold data of one channel: a plane bin file for plane screens, a (decoded) text cell file for
// threshold screens; the screen type must be set before.
int32_t applyBinfile(Screenset &s, const SettingValue &v) {
    ChannelEntry &channel = addressedChannel(s);
    TracedPtr<uint8_t> file;
    size_t length = 0;
    TESSERA_TRY(readScreensetFile(s, v.stringValue, file, length));
    const int32_t type = channel.screenType;
    // Plane files go to their parser as read; only threshold cell files pass through plaintextOf.
    if (isPlaneScreen(type)) return parsePlaneBinFile(channel, reinterpret_cast<const char *>(file.get()), length);
    // Reached when no screen type has been set yet or the type is Quantize, neither of which takes
    // a bin file.
    if (!isThresholdScreen(type)) return TesseraErrBadThresholdFile;
    // After plaintextOf, `bytes` may point into `file` or into `plain`, so both buffers must stay
    // alive until parseCellFile has returned.
    const uint8_t *bytes = file.get();
    TracedPtr<uint8_t> plain;
    TESSERA_TRY(plaintextOf(*s.settings, DataKind::ThresholdCell, s.settings->unencryptedMLT, bytes, length, plain));
    const int32_t result = parseCellFile(channel, reinterpret_cast<const char *>(bytes), length);
    file.reset();
    plain.reset();
    return result;
}

int32_t applyDropFile(Screenset &s, const SettingValue &v) {
    TracedPtr<uint8_t> table;
    size_t length = 0;
    TESSERA_TRY(readScreensetFile(s, v.stringValue, table, length));
    // Engines index the table at any row and column up to 1023.
    if (length != kDropTableBytes) return TesseraErrBadThresholdFile;
    // The raw pointer is taken before the move because `table` no longer owns the bytes
    // afterwards, while the dump below still reads them.
    const uint8_t *stored = table.get();
    storeDropTable(s, std::move(table));
    if (s.outputDropTable) writeDropTableDump(s.directory, v.stringValue, stored);
    return TesseraOk;
}

// Reads the array as low, high pairs: 0, 10, 10, 20 gives two levels with lows 0, 10 and highs 10,
// 20. An odd count would leave a low without its high and is refused before a channel is touched.
int32_t applyDropLevels(Screenset &s, const SettingValue &v) {
    if (v.count % 2 != 0) return TesseraErrBadSetting;
    forEachAddressedChannel(s, [&](ChannelEntry &c) {
        c.threshold.dropLevelCount = v.count / 2;
        for (int32_t k = 0; k < v.count / 2; ++k) {
            c.threshold.dropLevelLow[k] = static_cast<float>(v.floats[2 * k]);
            c.threshold.dropLevelHigh[k] = static_cast<float>(v.floats[2 * k + 1]);
        }
    });
    return TesseraOk;
}

// Records only which file to use; loadInto calls loadCalibrations after the whole config has been
// read. A channel has one source and one path, so under Mixed the last linData or webData line for
// it wins.
int32_t setCalibrationFile(Screenset &s, uint32_t source, const char *name) {
    ChannelEntry &channel = addressedChannel(s);
    char path[kMaxScreensetPathLength + 1];
    // The path is built in a local buffer first, so a name that is too long leaves the channel's
    // source and path as they were.
    if (!screensetFilePath(s, name, path)) return TesseraErrBadSetting;
    channel.calibrationSource = source;
    std::memcpy(channel.calibrationPath, path, sizeof path);
    return TesseraOk;
}

// Under method None or Web the line is accepted without effect, and its file name is not checked
// either.
int32_t applyLinData(Screenset &s, const SettingValue &v) {
    if (s.calibrationMethod == CalibrationTable || s.calibrationMethod == CalibrationMixed) {
        return setCalibrationFile(s, CalibrationKindTable, v.stringValue);
    }
    return TesseraOk;
}

int32_t applyWebData(Screenset &s, const SettingValue &v) {
    if (s.calibrationMethod == CalibrationWeb || s.calibrationMethod == CalibrationMixed) {
        return setCalibrationFile(s, CalibrationKindWeb, v.stringValue);
    }
    return TesseraOk;
}

// A screenset-wide switch.
template <bool Screenset::*Field> int32_t applySwitch(Screenset &s, const SettingValue &v) {
    // The field is a template argument, so each switch becomes a plain function that fits the
    // `apply` pointer in the key table.
    s.*Field = v.boolValue;
    return TesseraOk;
}

// Of the scopes, the handler enforces only OneChannel; for the others the rule itself decides
// which channels it writes. `sets` is descriptive text for screensetKeyList, so a change to a rule
// needs its text changed by hand.
const ScreensetKey kScreensetKeys[] = {
    {"failedNozzles", kIntArray, KeyScope::AddressedChannels, "failedNozzleCount, failedNozzles", applyFailedNozzles},
    {"nozzlesInXDim", kBool, KeyScope::Screenset, "nozzlesInXDim", applySwitch<&Screenset::nozzlesInXDim>},
    {"screenInXDim", kBool, KeyScope::Screenset, "screenInXDim", applySwitch<&Screenset::screenInXDim>},
    {"tileCalibration", kBool, KeyScope::Screenset, "tileCalibration", applySwitch<&Screenset::tileCalibration>},
    {"imageFiltering", kBool, KeyScope::Screenset, "imageFiltering", applySwitch<&Screenset::imageFiltering>},
    {"decoherenceLimit", kInt, KeyScope::Screenset, "decoherenceLimit (low 8 bits, signed)", applyDecoherenceLimit},
    {"black100", kBool, KeyScope::Screenset, "black100", applySwitch<&Screenset::black100>},
    {"serpentine", kBool, KeyScope::Screenset, "serpentine", applySwitch<&Screenset::serpentine>},
    {"serpentineByStep", kBool, KeyScope::Screenset, "serpentineByStep", applySwitch<&Screenset::serpentineByStep>},
    {"maxChannel", kInt, KeyScope::Screenset, "maxChannel (1..255)", applyMaxChannel},
    {"calibrationMethod", kString, KeyScope::Screenset, "calibrationMethod (None, Table, Web, Mixed)",
     applyCalibrationMethod},
    {"screenProportion", kFloat, KeyScope::AddressedChannels, "screenProportion", applyScreenProportion},
    {"detailScale", kBool | kFloat, KeyScope::Screenset, "detailEnhance, detailScale", applyDetailScale},
    {"screenType", kString, KeyScope::AddressedChannels,
     "screenType (Hybra, Varian, Vitra, Corla, Quantize, Sorrel, Userset)", applyScreenType},
    {"maxDrops", kInt, KeyScope::AddressedChannels, "maxDrops", applyMaxDrops},
    {"binfile", kString, KeyScope::OneChannel, "plane part or thresholds, from the named file", applyBinfile},
    {"dropFile", kString, KeyScope::AddressedChannels, "dropTable (shared under all channels), from the named file",
     applyDropFile},
    {"outputDropTable", kBool, KeyScope::Screenset, "outputDropTable (dumps of the drop files that follow)",
     applySwitch<&Screenset::outputDropTable>},
    {"dropLevels", kFloatArray, KeyScope::AddressedChannels, "dropLevelCount, dropLevelLow, dropLevelHigh (pairs)",
     applyDropLevels},
    {"tiffCalibration", kBool, KeyScope::Screenset, "tiffCalibration", applySwitch<&Screenset::tiffCalibration>},
    {"linData", kString, KeyScope::OneChannel, "calibrationSource 1, calibrationPath (Table or Mixed)", applyLinData},
    {"webData", kString, KeyScope::OneChannel, "calibrationSource 2, calibrationPath (Web or Mixed)", applyWebData},
};

// Selects the channel for the keys that follow. resetScreenset starts at -1, so keys ahead of the
// first header address every channel, just as after "all".
int32_t applyTableHeader(Screenset &s, const char *name) {
    if (std::strcmp(name, "all") == 0) {
        s.currentChannel = -1;
        return TesseraOk;
    }
    int32_t channel = 0;
    // The number is checked against maxChannel as set so far, so a config that lowers the limit
    // must do so before the headers it is meant to restrict.
    if (!scanInt(name, &channel) || channel < 0 || static_cast<uint64_t>(channel) > s.maxChannel) {
        return TesseraErrBadSetting;
    }
    s.currentChannel = channel;
    return TesseraOk;
}

// Every threshold channel 0..maxChannel needs one drop-level range per drop level 0..maxDrops.
int32_t checkThresholdChannels(const Screenset &s) {
    for (uint64_t c = 0; c <= s.maxChannel && c < kChannelCount; ++c) {
        const ChannelEntry &channel = s.channels[c];
        if (!isThresholdScreen(channel.screenType)) continue;
        // maxDrops 3 has drop levels 0 to 3 and so needs four ranges, eight numbers in dropLevels.
        // Both sides are widened to 64 bits so that adding 1 to the largest maxDrops cannot
        // overflow.
        if (static_cast<int64_t>(channel.threshold.dropLevelCount) != static_cast<int64_t>(channel.maxDrops) + 1) {
            return TesseraErrBadSetting;
        }
    }
    return TesseraOk;
}

// Matches whole masks, not single bits, so a key with a new combination of kinds needs its own
// case here or it is listed as "?".
const char *kindsText(uint32_t kinds) {
    switch (kinds) {
    case kBool: return "bool";
    case kInt: return "integer";
    case kFloat: return "float";
    case kString: return "string";
    case kIntArray: return "integer array";
    case kFloatArray: return "float array";
    case kBool | kFloat: return "bool or float";
    default: return "?";
    }
}

const char *scopeText(KeyScope scope) {
    switch (scope) {
    case KeyScope::Screenset: return "screenset";
    case KeyScope::AddressedChannels: return "addressed channels";
    case KeyScope::OneChannel: return "one channel";
    }
    return "?";
}

} // namespace

// The span views the static table, so it stays valid for the life of the program.
std::span<const ScreensetKey> screensetKeys() { return kScreensetKeys; }

std::string screensetKeyList() {
    std::string text;
    for (const ScreensetKey &k : kScreensetKeys) {
        text += k.name;
        text += '\t';
        text += kindsText(k.kinds);
        text += '\t';
        text += scopeText(k.scope);
        text += '\t';
        text += k.sets;
        text += '\n';
    }
    return text;
}

// Tells the reader's three calls apart by null pointers. The key must be tested first, because the
// end-of-file call has neither key nor value and a table header has only a key.
int32_t applyScreensetKey(void *record, const char *key, const SettingValue *value) {
    Screenset &s = *static_cast<Screenset *>(record);
    if (!key) return checkThresholdChannels(s);
    if (!value) return applyTableHeader(s, key);
    for (const ScreensetKey &k : kScreensetKeys) {
        if (std::strcmp(k.name, key) != 0) continue;
        // Checked before the rule runs, so a rule can read the field of its kind without testing
        // it. applyDetailScale accepts two kinds and is the one rule that looks at v.kind.
        if ((k.kinds & kind(value->kind)) == 0) {
            // failedNozzles ignores a value it cannot use; every other key refuses it.
            return k.apply == applyFailedNozzles ? TesseraOk : TesseraErrBadSetting;
        }
        // Keeps addressedChannel from indexing with -1 when no single channel has been selected.
        if (k.scope == KeyScope::OneChannel && s.currentChannel < 0) return TesseraErrBadSetting;
        return k.apply(s, *value);
    }
    return TesseraErrUnknownKey;
}

} // namespace tessera
