// The light script language: registry, name rules, value conversions and the
// line evaluator. See scrlang.h for the contract.
#include "bakelux/script/scrlang.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <new>
#include <system_error>

namespace {

// The cast matters where char is signed: bytes from 128 up would be negative there and be trimmed
// as blanks.
bool isControlOrBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Letters of both cases are taken here, though evaluateLine passes text already in upper case.
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Expects a name that normaliseName has already trimmed, so a name of blanks alone arrives empty
// and is refused.
bool isValidName(const std::string& normalised) {
    return !normalised.empty() && normalised.size() <= kMaxScriptNameLength;
}

// Counts the digits starting at text[at].
size_t digitRun(const std::string& text, size_t at) {
    size_t end = at;
    while (end < text.size() && isDigit(text[end])) ++end;
    return end - at;
}

// Power of ten of the leading nonzero digit of a number that matched the
// float grammar ("0.05E3" gives 1). Only its sign matters, so the exponent
// saturates instead of overflowing. Gives 0 when every digit is zero.
int64_t leadingDecimalExponent(const std::string& text) {
    // Reads text[0] unchecked and, further down, the character after E; both rely on the text
    // having passed matchesFloatGrammar.
    size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    const size_t intDigits = digitRun(text, i);
    int64_t leading = 0;
    bool found = false;
    for (size_t k = 0; k < intDigits && !found; ++k) {
        if (text[i + k] != '0') {
            // In "250" the first nonzero digit has two digits after it, so the exponent is 2.
            leading = static_cast<int64_t>(intDigits - 1 - k);
            found = true;
        }
    }
    i += intDigits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        const size_t fracDigits = digitRun(text, i);
        for (size_t k = 0; k < fracDigits && !found; ++k) {
            if (text[i + k] != '0') {
                // In "0.05" the 5 is at k = 1, which gives -2. Leading zeros of the integer part
                // leave found false, so the search goes on into the fraction.
                leading = -static_cast<int64_t>(k + 1);
                found = true;
            }
        }
        i += fracDigits;
    }
    // Zero stays zero whatever its exponent, so "0E99" needs no look at what follows.
    if (!found) return 0;
    if (i < text.size() && text[i] == 'E') {
        ++i;
        bool negative = false;
        if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
        int64_t exponent = 0;
        for (; i < text.size(); ++i) {
            // Capped on every digit, so exponent * 10 stays far inside 64 bits however many digits
            // the text has.
            exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), int64_t{1} << 40);
        }
        leading += negative ? -exponent : exponent;
    }
    return leading;
}

// True when text is [+-]digits[.digits][E[+-]digits], nothing else.
bool matchesFloatGrammar(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t intDigits = digitRun(text, i);
    // Digits are required before the point and also after it, so ".5" and "5." are both refused.
    if (intDigits == 0) return false;
    i += intDigits;
    if (i < text.size() && text[i] == '.') {
        const size_t fracDigits = digitRun(text, i + 1);
        if (fracDigits == 0) return false;
        i += 1 + fracDigits;
    }
    // Only a capital E is matched; evaluateLine turns the value text to upper case before
    // converting it.
    if (i < text.size() && text[i] == 'E') {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const size_t expDigits = digitRun(text, i);
        if (expDigits == 0) return false;
        i += expDigits;
    }
    // Anything left over fails the match, which also keeps out the words for infinity and NaN that
    // from_chars would accept.
    return i == text.size();
}

// The text after the k-th separator ("," or "=", counted from the start of
// the line) up to the next ",". Empty when the line has fewer separators.
std::string valueText(const std::string& line, size_t k) {
    size_t seen = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != ',' && line[i] != '=') continue;
        // In "A.B=1,2,3" the separators are "=", "," and ",", so k = 1 gives "1" and k = 3 gives
        // "3". Separators are counted from 1.
        if (++seen < k) continue;
        const size_t start = i + 1;
        // Only a comma ends a value, so a second "=" stays in the text: "A.B=1=2" yields "1=2" for
        // k = 1, which is then no number.
        const size_t end = line.find(',', start);
        return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return {};
}

std::string typeErrorSuffix(const ValueSlot& slot) {
    switch (slot.type) {
        case kFloatValue: return " is not a valid floating point value.";
        case kIntegerValue: return " is not a valid 32-bit integer value.";
        case kKeywordValue: {
            std::string words;
            // The word list ends with a null pointer. The words are joined with commas, so the
            // message ends like " is not one of A, B."
            for (const char* const* word = slot.keywords; *word; ++word) words += std::string(words.empty() ? "" : ", ") + *word;
            return " is not one of " + words + ".";
        }
        default: return " is not a valid boolean value.";
    }
}

// The index of text among the slot's words, or -1.
int32_t keywordIndex(const ValueSlot& slot, const std::string& text) {
    for (int32_t i = 0; slot.keywords[i]; ++i) {
        // The comparison is exact and evaluateLine passes upper-case text, so the registered words
        // must be in upper case to be found.
        if (text == slot.keywords[i]) return i;
    }
    return -1;
}

// Converts one value text and stores it; false when the text is not a value
// of the slot's type.
bool storeSlotValue(const ValueSlot& slot, const std::string& text) {
    switch (slot.type) {
        case kFloatValue: {
            float value = 0;
            if (!parseFloatValue(text, value)) return false;
            // get_if yields a pointer to the stored pointer, hence the double dereference. A slot
            // without a target yields null: its value is still checked, then dropped.
            if (auto target = std::get_if<float*>(&slot.target)) **target = value;
            return true;
        }
        case kIntegerValue: {
            int32_t value = 0;
            if (!parseIntegerValue(text, value)) return false;
            if (auto target = std::get_if<int32_t*>(&slot.target)) **target = value;
            // The same 32 bits go into an unsigned target, so "$FFFFFFFF" and "-1" both store
            // 4294967295.
            if (auto target = std::get_if<uint32_t*>(&slot.target)) **target = static_cast<uint32_t>(value);
            return true;
        }
        case kKeywordValue: {
            const int32_t index = keywordIndex(slot, text);
            if (index < 0) return false;
            // The position of the word is stored, not its text, so reordering a keyword list
            // changes the numbers its target receives.
            if (auto target = std::get_if<int32_t*>(&slot.target)) **target = index;
            return true;
        }
        default: {
            bool value = false;
            if (!parseBooleanValue(text, value)) return false;
            if (auto target = std::get_if<bool*>(&slot.target)) **target = value;
            return true;
        }
    }
}

bool targetFitsType(uint8_t type, const SlotTarget& target, const char* const* keywords) {
    if (type == kKeywordValue) {
        const auto p = std::get_if<int32_t*>(&target);
        // The list needs at least one word, and the target a real int32_t. Unlike the other types,
        // a keyword slot cannot go without a target.
        return keywords && keywords[0] && p && *p;
    }
    // A slot with no target only checks its value, which is allowed for the types up to
    // kBooleanValue.
    if (std::holds_alternative<std::monostate>(target)) return type <= kBooleanValue;
    switch (type) {
        // Holding the right pointer type is not enough: the pointer must be non-null, because
        // storeSlotValue writes through it without asking.
        case kFloatValue: return std::holds_alternative<float*>(target) && std::get<float*>(target);
        case kIntegerValue:
            if (auto p = std::get_if<int32_t*>(&target)) return *p != nullptr;
            if (auto p = std::get_if<uint32_t*>(&target)) return *p != nullptr;
            return false;
        case kBooleanValue: return std::holds_alternative<bool*>(target) && std::get<bool*>(target);
        default: return false;
    }
}

}  // namespace

std::string upperCaseAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string trimControls(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isControlOrBlank(text[begin])) ++begin;
    while (end > begin && isControlOrBlank(text[end - 1])) --end;
    // When all characters are blank, begin has reached end and the result is empty.
    return text.substr(begin, end - begin);
}

std::string normaliseName(const std::string& name) { return trimControls(upperCaseAscii(name)); }

bool parseFloatValue(const std::string& text, float& value) {
    // The grammar refuses empty text, so text[0] can be read below.
    if (!matchesFloatGrammar(text)) return false;
    // from_chars rounds the decimal straight to the nearest float (no double
    // rounding through a double) and never looks at the locale. It takes no
    // leading "+".
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    float parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed, std::chars_format::general);
    // Tested before the error code because an out-of-range number still has end after its last
    // character, while a partial match stops earlier.
    if (end != last) return false;
    if (error == std::errc()) {
        value = parsed;
        return true;
    }
    // Out of range covers both ends: too small becomes zero, too large fails.
    if (error == std::errc::result_out_of_range && leadingDecimalExponent(text) < 0) {
        // from_chars leaves parsed untouched when out of range, so the sign of the zero is taken
        // from the text.
        value = text[0] == '-' ? -0.0f : 0.0f;
        return true;
    }
    return false;
}

bool parseIntegerValue(const std::string& text, int32_t& value) {
    size_t hexStart = 0;
    // Three hex prefixes are known: "0XFF", "$FF" and "XFF" all give 255. A sign before a prefix
    // is not accepted, since such text goes to the decimal branch and stops at the letter or the
    // dollar sign.
    if (text.rfind("0X", 0) == 0) {
        hexStart = 2;
    } else if (!text.empty() && (text[0] == '$' || text[0] == 'X')) {
        hexStart = 1;
    }
    if (hexStart > 0) {
        if (text.size() == hexStart) return false;
        uint64_t bits = 0;
        for (size_t i = hexStart; i < text.size(); ++i) {
            const int digit = hexDigitValue(text[i]);
            if (digit < 0) return false;
            bits = bits * 16 + static_cast<uint64_t>(digit);
            // Checked after each digit, so bits stays below 2^32 before the next step and the
            // 64-bit sum cannot overflow. Leading zeros do no harm.
            if (bits > std::numeric_limits<uint32_t>::max()) return false;
        }
        // Hex text gives a bit pattern, so "$FFFFFFFF" is accepted and becomes -1, while decimal
        // text above 2147483647 is refused.
        value = static_cast<int32_t>(static_cast<uint32_t>(bits));
        return true;
    }
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) negative = text[i++] == '-';
    // Catches both empty text and a sign on its own.
    if (i == text.size()) return false;
    // The negative side reaches one further: "-2147483648" is accepted and "2147483648" is not.
    // The magnitude is kept in 64 bits so that it can be negated before narrowing.
    const int64_t limit = negative ? int64_t{2147483648} : int64_t{2147483647};
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i])) return false;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit) return false;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

bool parseBooleanValue(const std::string& text, bool& value) {
    if (text == "TRUE" || text == "YES") {
        value = true;
        return true;
    }
    if (text == "FALSE" || text == "NO") {
        value = false;
        return true;
    }
    return false;
}

ScriptRegistry createRegistry(char commentChar) {
    ScriptRegistry registry;
    registry.commentChar = commentChar;
    return registry;
}

ScriptObject* addObject(ScriptRegistry& registry, const std::string& name) {
    const std::string normalised = normaliseName(name);
    // Names are compared in normalised form, so " omni " is refused as a duplicate of "OMNI". Null
    // therefore stands for a bad name, a duplicate or a lack of memory alike.
    if (!isValidName(normalised) || findObject(registry, normalised)) return nullptr;
    try {
        registry.objects.push_back(ScriptObject{normalised, {}});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &registry.objects.back();
}

ScriptProperty* addProperty(ScriptObject* object, const std::string& name, ScriptMethod method) {
    // Accepts the null that a failed addObject returns, so registration calls can be chained and
    // checked at the end.
    if (!object) return nullptr;
    const std::string normalised = normaliseName(name);
    if (!isValidName(normalised) || findProperty(object, normalised)) return nullptr;
    try {
        object->properties.push_back(ScriptProperty{normalised, {}, method});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &object->properties.back();
}

ValueSlot* addValueSlot(ScriptProperty* property, uint8_t type, SlotTarget target, const char* const* keywords) {
    if (!property || property->slots.size() >= kMaxValueSlots) return nullptr;
    if (!targetFitsType(type, target, keywords)) return nullptr;
    try {
        // Slots are filled in the order they are added: the first takes the first value on the
        // line. The keyword pointer is kept, not the words, so the list must outlive the registry.
        property->slots.push_back(ValueSlot{type, target, type == kKeywordValue ? keywords : nullptr});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &property->slots.back();
}

ScriptObject* findObject(ScriptRegistry& registry, const std::string& name) {
    const std::string normalised = normaliseName(name);
    if (!isValidName(normalised)) return nullptr;
    for (ScriptObject& object : registry.objects) {
        if (object.name == normalised) return &object;
    }
    return nullptr;
}

ScriptProperty* findProperty(ScriptObject* object, const std::string& name) {
    if (!object) return nullptr;
    const std::string normalised = normaliseName(name);
    if (!isValidName(normalised)) return nullptr;
    for (ScriptProperty& property : object->properties) {
        if (property.name == normalised) return &property;
    }
    return nullptr;
}

std::string evaluateLine(ScriptRegistry& registry, const std::string& rawLine) {
    // Trimmed before the comment is cut, so an indented comment line starts with the comment
    // character and ends up empty, which is no error.
    std::string line = trimControls(rawLine);
    if (line.empty()) return {};
    // What follows the comment character is dropped; the rest is not trimmed
    // again, each extracted piece is trimmed on its own.
    const size_t comment = line.find(registry.commentChar);
    if (comment != std::string::npos) line.resize(comment);
    if (line.empty()) return {};

    const size_t dot = line.find('.');
    // Without a dot the whole line is taken as the object name, so an unknown name is reported
    // before the missing property is.
    const std::string objectText = upperCaseAscii(line.substr(0, dot));
    ScriptObject* object = findObject(registry, objectText);
    if (!object) return "Object does not exists: " + objectText;

    std::string propertyText;
    if (dot != std::string::npos) {
        const size_t equals = line.find('=', dot + 1);
        // The name runs up to the first "=" after the dot, or to the end of the line for a method
        // called without values. Blanks around it are removed by findProperty.
        propertyText = upperCaseAscii(
            line.substr(dot + 1, equals == std::string::npos ? std::string::npos : equals - dot - 1));
    }
    if (propertyText.empty()) return "Property|Method not specified.";
    ScriptProperty* property = findProperty(object, propertyText);
    if (!property) return "Property|Method does not exists: " + propertyText;

    size_t k = 1;
    for (const ValueSlot& slot : property->slots) {
        // A missing value arrives as empty text, which no numeric or boolean slot accepts; values
        // beyond the last slot are not looked at.
        const std::string text = trimControls(upperCaseAscii(valueText(line, k++)));
        // Values are stored one by one, so the slots before a failing one keep their new values,
        // and the method is not called.
        if (!storeSlotValue(slot, text)) return text + typeErrorSuffix(slot);
    }
    // Runs after all slots are stored, so a method sees the values of its own line; its text
    // becomes the result of the line.
    if (property->method) return property->method();
    return {};
}

// Pointers handed out by addObject, addProperty and addValueSlot are dead after this. The comment
// character is kept.
void releaseRegistry(ScriptRegistry& registry) { registry.objects.clear(); }
