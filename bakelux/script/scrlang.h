// The light script language: a registry of named objects whose named
// properties bind typed value slots to program variables, and whose methods
// (properties with a callback) run program code; plus the evaluator that
// applies one script line to a registry.
//
// A line is empty, a comment, or OBJECT.PROPERTY [= value, value, ...].
// Values are stored into their targets as soon as each one converts, so a
// line that fails half-way keeps what its earlier slots stored. Nothing here
// prints or stops the program: failures come back as an error text (lines)
// or as a null result (registration and lookup).
//
// Names are normalised (a to z upper-cased, bytes 0 to 32 trimmed from both
// ends) and hold 1 to 32 characters; a property has at most 256 slots.
// Numbers always use "." as the decimal point, whatever the locale.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <variant>

enum ScriptValueType : uint8_t {
    kFloatValue = 0,    // 32-bit float
    kIntegerValue = 1,  // 32-bit signed integer (decimal or hexadecimal)
    kBooleanValue = 2,  // TRUE / YES / FALSE / NO
    kKeywordValue = 3,  // one of the slot's words, stored as its index in a 32-bit signed integer
};

// A method runs after all of its line's values were stored. It returns an
// error text that fails the line, or the empty text.
using ScriptMethod = std::function<std::string()>;

// Where a slot stores its value. Float slots take a float, integer slots a
// 32-bit signed or unsigned variable (the bit pattern is stored, so colours
// such as $FFFFFFFF fit an unsigned field), boolean slots a bool. A slot
// without a target converts its value (which must be valid) and drops it.
using SlotTarget = std::variant<std::monostate, float*, int32_t*, uint32_t*, bool*>;

struct ValueSlot {
    uint8_t type = kFloatValue;
    SlotTarget target;
    // kKeywordValue: the words the slot takes (upper case), null-terminated;
    // static storage, never owned.
    const char* const* keywords = nullptr;
};

constexpr size_t kMaxScriptNameLength = 32;
constexpr size_t kMaxValueSlots = 256;

// Lists are deques so that the pointers handed out by the add functions stay
// valid while later entries are appended.
struct ScriptProperty {
    std::string name;  // normalised
    std::deque<ValueSlot> slots;
    ScriptMethod method = nullptr;
};

struct ScriptObject {
    std::string name;  // normalised
    std::deque<ScriptProperty> properties;
};

struct ScriptRegistry {
    char commentChar = ';';
    std::deque<ScriptObject> objects;
};

ScriptRegistry createRegistry(char commentChar);

// Each gives null when the normalised name is empty or too long, already
// taken in its list, when the parent is null, or when memory runs out.
ScriptObject* addObject(ScriptRegistry& registry, const std::string& name);
ScriptProperty* addProperty(ScriptObject* object, const std::string& name, ScriptMethod method);
// Null when the property is null or full, memory runs out, or the target
// does not fit the type (a keyword slot needs its words and an int32_t
// target).
ValueSlot* addValueSlot(ScriptProperty* property, uint8_t type, SlotTarget target,
                        const char* const* keywords = nullptr);

ScriptObject* findObject(ScriptRegistry& registry, const std::string& name);
ScriptProperty* findProperty(ScriptObject* object, const std::string& name);

// Applies one line; the empty text means success.
std::string evaluateLine(ScriptRegistry& registry, const std::string& line);

// Frees every object, property and slot; the registry is empty afterwards.
void releaseRegistry(ScriptRegistry& registry);

// The pieces of the language, for the vocabulary and its tests.
std::string upperCaseAscii(std::string text);
std::string trimControls(const std::string& text);  // drops bytes 0..32 at both ends
std::string normaliseName(const std::string& name);
// The texts are already trimmed and upper-cased; value is written only on
// success.
bool parseFloatValue(const std::string& text, float& value);
bool parseIntegerValue(const std::string& text, int32_t& value);
bool parseBooleanValue(const std::string& text, bool& value);
