// Fuzz target: the settings reader. Each input is parsed twice: once with a handler that checks what the
// reader promises every handler, once with the start-up key handler on a scratch context.
#include <cstring>
#include <memory>
#include <vector>

#include "frame/context.h"
#include "fuzz_support.h"
#include "settings/settings_reader.h"

using namespace tessera;

namespace {

// Gives parseSettingsText a zero-terminated copy of the input twice and aborts through FUZZ_CHECK
// when a promise is broken. In the first pass checkDelivery receives the calls; the Delivery
// passed along as its record holds the buffer's bounds and whether the closing call has come. In
// the second pass applyStartupKey fills a new LibraryContext, whose text fields and limits are
// then checked.
struct Delivery {
    const char *begin;
    const char *end;
    bool ended = false;
};

// A text handed to a handler lies inside the buffer and is zero-terminated there.
bool insideBuffer(const Delivery &d, const char *text) {
    // The range test must come first: it makes d.end - text positive, so memchr stays within the
    // buffer. In a 10-byte buffer a text at offset 9 passes when that last byte is zero.
    return text >= d.begin && text < d.end && std::memchr(text, '\0', static_cast<size_t>(d.end - text)) != nullptr;
}

int32_t checkDelivery(void *record, const char *key, const SettingValue *value) {
    auto &d = *static_cast<Delivery *>(record);
    FUZZ_CHECK(!d.ended);
    // A null key is the closing call; a key with a null value announces a table.
    if (!key) {
        FUZZ_CHECK(!value);
        d.ended = true;
        return TesseraOk;
    }
    FUZZ_CHECK(insideBuffer(d, key));
    if (!value) {
        // A table name is never empty and never holds "[" or ".".
        FUZZ_CHECK(key[0] != '\0' && !std::strpbrk(key, "[."));
        return TesseraOk;
    }
    switch (value->kind) {
    case SettingKind::String: FUZZ_CHECK(insideBuffer(d, value->stringValue)); break;
    case SettingKind::IntArray: FUZZ_CHECK(value->count >= 0 && value->count <= kMaxSettingArray); break;
    // Count 0 passes for integer arrays alone; float and string arrays need an element.
    case SettingKind::FloatArray: FUZZ_CHECK(value->count >= 1 && value->count <= kMaxSettingArray); break;
    case SettingKind::StringArray:
        FUZZ_CHECK(value->count >= 1 && value->count <= kMaxSettingArray);
        for (int32_t i = 0; i < value->count; ++i)
            FUZZ_CHECK(insideBuffer(d, value->strings[i]));
        break;
    case SettingKind::Int:
    case SettingKind::Float:
    case SettingKind::Bool: break;
    default: FUZZ_CHECK(!"unknown kind");
    }
    return TesseraOk;
}

bool terminatedWithin(const char *field, size_t capacity) { return std::memchr(field, '\0', capacity) != nullptr; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::startLibraryOnce();

    std::vector<char> text(data, data + size);
    text.push_back('\0');
    Delivery delivery{text.data(), text.data() + text.size()};
    const int32_t parsed = parseSettingsText(text.data(), checkDelivery, &delivery);
    FUZZ_CHECK(parsed == TesseraOk || parsed == TesseraErrBadSetting);
    // The closing call must come exactly when the parse succeeds; a refused text stops without it.
    FUZZ_CHECK(delivery.ended == (parsed == TesseraOk));

    // The first parse had a writable buffer, so the text is copied anew. This may move the storage
    // and leave delivery's pointers stale, so delivery must not be used from here on.
    text.assign(data, data + size);
    text.push_back('\0');
    auto scratch = std::make_unique<LibraryContext>();
    const int32_t applied = parseSettingsText(text.data(), applyStartupKey, scratch.get());
    FUZZ_CHECK(applied == TesseraOk || applied == TesseraErrBadSetting || applied == TesseraErrUnknownKey);
    const LibrarySettings &s = scratch->settings;
    FUZZ_CHECK(terminatedWithin(scratch->debugFilename, sizeof scratch->debugFilename));
    FUZZ_CHECK(terminatedWithin(s.calibrationKeyWord, sizeof s.calibrationKeyWord));
    FUZZ_CHECK(terminatedWithin(s.thresholdKeyWord, sizeof s.thresholdKeyWord));
    FUZZ_CHECK(terminatedWithin(s.passphraseSuffix, sizeof s.passphraseSuffix));
    FUZZ_CHECK(terminatedWithin(s.cipherName, sizeof s.cipherName));
    FUZZ_CHECK(terminatedWithin(s.digestName, sizeof s.digestName));
    FUZZ_CHECK(scratch->maxScreensets >= 0 && s.maxThreads >= 0);
    return 0;
}
