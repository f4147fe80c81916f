// The script language on a small registry of its own: name rules and
// registration limits, line evaluation with its error texts, and the float,
// integer and boolean conversions.
#include "bakelux/script/scrlang.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstring>
#include <limits>

namespace {

// Targets of the test registry. GRID mirrors the shapes of the generator's
// vocabulary: single slots of each type, a three-float slot, pure methods
// and a slot followed by a method.
struct Targets {
    float size = 0;
    int32_t count = 0;
    uint32_t color = 0;
    bool flag = false;
    float pos[3] = {0, 0, 0};
    int32_t marked = 0;
};
// Slots hold the addresses of these members, so the object must outlive every registry built on
// it. It sits at namespace scope because the methods below take no arguments and have to reach it
// directly.
Targets vars;
int addCalls = 0;
int markCalls = 0;

std::string countAdd() {
    ++addCalls;
    return {};
}
// Takes its input from vars.marked, so it relies on evaluateLine having stored the slot's value
// before the call. The returned text becomes the result of the line: "GRID.MARK = -1" stores -1,
// and the line then yields "negative mark". An empty text means success.
std::string markAndCount() {
    ++markCalls;
    return vars.marked < 0 ? "negative mark" : "";
}

// Builds the registry and resets the shared targets and counters. Two instances alive at once
// would write to the same variables, and constructing the second would wipe what the first had
// stored.
struct TestRegistry {
    ScriptRegistry registry = createRegistry(';');
    TestRegistry() {
        // Assigning in place clears the values but keeps the member addresses that the slots are
        // about to take.
        vars = Targets{};
        addCalls = 0;
        markCalls = 0;
        ScriptObject* grid = addObject(registry, "GRID");
        // A refused addProperty returns null, and addValueSlot answers a null property with null,
        // so a failure at either level ends the chain and turns ok false.
        bool ok = addValueSlot(addProperty(grid, "SIZE", nullptr), kFloatValue, &vars.size) &&
                  addValueSlot(addProperty(grid, "COUNT", nullptr), kIntegerValue, &vars.count) &&
                  addValueSlot(addProperty(grid, "COLOR", nullptr), kIntegerValue, &vars.color) &&
                  addValueSlot(addProperty(grid, "FLAG", nullptr), kBooleanValue, &vars.flag) &&
                  addProperty(grid, "ADD", countAdd) &&
                  addValueSlot(addProperty(grid, "MARK", markAndCount), kIntegerValue, &vars.marked);
        ScriptProperty* pos = addProperty(grid, "POS", nullptr);
        // Slots take the values of a line in the order they were added, so pos[0] gets the first
        // one. The loop variable must be a reference, or &p would be the address of a temporary
        // copy.
        for (float& p : vars.pos) ok = ok && addValueSlot(pos, kFloatValue, &p);
        ScriptProperty* check = addProperty(addObject(registry, "CHECK"), "ANY", nullptr);
        // With an empty target the text is still converted and can still be refused, but no
        // variable is registered to receive it. The CHECK.ANY lines depend on this.
        ok = ok && addValueSlot(check, kIntegerValue, SlotTarget{});
        // A fatal ASSERT cannot be used in a constructor, since it expands to a return with a
        // value-like expression; EXPECT records the failure and carries on.
        EXPECT_TRUE(ok);
    }
    ~TestRegistry() { releaseRegistry(registry); }
};

// Comparing bits tells -0 from +0, which the == operator treats as equal.
uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

TEST(EvaluateLine, ReturnsTheErrorTextOfEachKindOfLine) {
    struct Case {
        const char* line;
        const char* error;
    };
    // The object name is everything before the first dot, so "grid = 5" looks up an object called
    // "GRID = 5". Error texts quote the upper-cased text, and blanks can survive in it: "GRID = 5
    // " keeps the one before the comment. Only the first = separates name from values, which
    // leaves "1 = 2" as a single value. Commas split values: surplus ones are ignored, while a
    // slot without one converts an empty text, hence the message that starts with a blank.
    const Case cases[] = {
        {"", ""},
        {" \t  \t", ""},
        {"; only a comment", ""},
        {"   ; indented comment", ""},
        {"   grid.size = 12.5   ; grid of 12.5 units", ""},
        {"GRID.SIZE = 3 ; a comment, with = separators", ""},
        {"GRID.SIZE = 2\r", ""},
        {"GRID.SIZE =\t7", ""},
        {"GRID.SIZE = 1.5 , 7", ""},
        {"GRID.POS = 1, 2, 3, 4", ""},
        {"grid.flag = yes", ""},
        {"GRID.ADD", ""},
        {"GRID.ADD = anything, at all", ""},
        {"FOO.BAR = 1", "Object does not exists: FOO"},
        {"grid = 5", "Object does not exists: GRID = 5"},
        {"grid = 5 ; note", "Object does not exists: GRID = 5 "},
        {".SIZE = 1", "Object does not exists: "},
        {"GRIDGRIDGRIDGRIDGRIDGRIDGRIDGRIDG.SIZE = 1",
         "Object does not exists: GRIDGRIDGRIDGRIDGRIDGRIDGRIDGRIDG"},
        {"GRID", "Property|Method not specified."},
        {"grid.", "Property|Method not specified."},
        {"GRID.= 4", "Property|Method not specified."},
        {"grid.sise = 5", "Property|Method does not exists: SISE "},
        {"GRID. = 5", "Property|Method does not exists:  "},
        {"GRID.SIZE = 1 = 2", "1 = 2 is not a valid floating point value."},
        {"GRID.SIZE = 1e39", "1E39 is not a valid floating point value."},
        {"GRID.SIZE =", " is not a valid floating point value."},
        {"GRID.SIZE", " is not a valid floating point value."},
        {"GRID.SIZE = 1,5", ""},
        {"GRID.POS = 1, 2", " is not a valid floating point value."},
        {"GRID.POS = 1, x, 3", "X is not a valid floating point value."},
        {"GRID.COUNT = -$10", "-$10 is not a valid 32-bit integer value."},
        {"GRID.COUNT = 2147483648", "2147483648 is not a valid 32-bit integer value."},
        {"GRID.FLAG = 1", "1 is not a valid boolean value."},
        {"CHECK.ANY = 12", ""},
        {"CHECK.ANY = twelve", "TWELVE is not a valid 32-bit integer value."},
        {"GRID.MARK = -1", "negative mark"},
    };
    for (const Case& c : cases) {
        // A fresh registry for each line keeps stored values and call counts from carrying over to
        // the next case.
        TestRegistry t;
        EXPECT_EQ(evaluateLine(t.registry, c.line), c.error) << "line: " << c.line;
    }
}

TEST(EvaluateLine, StoresValuesIntoTheirTargets) {
    TestRegistry t;
    EXPECT_EQ(evaluateLine(t.registry, "   grid.size = 12.5   ; grid of 12.5 units"), "");
    EXPECT_EQ(vars.size, 12.5f);
    EXPECT_EQ(evaluateLine(t.registry, "grid.color = $ffffffff"), "");
    EXPECT_EQ(vars.color, 0xFFFFFFFFu);
    // The same eight digits fill all 32 bits of either target: 4294967295 in the unsigned color,
    // -1 in the signed count.
    EXPECT_EQ(evaluateLine(t.registry, "grid.count = $ffffffff"), "");
    EXPECT_EQ(vars.count, -1);
    // POS has three slots, so the fourth value is dropped without an error.
    EXPECT_EQ(evaluateLine(t.registry, "GRID.POS = -1, 2.5, 3E2, 4"), "");
    EXPECT_EQ(vars.pos[0], -1.0f);
    EXPECT_EQ(vars.pos[1], 2.5f);
    EXPECT_EQ(vars.pos[2], 300.0f);
    EXPECT_EQ(evaluateLine(t.registry, "GRID.FLAG = True"), "");
    EXPECT_TRUE(vars.flag);
    // The last assignment wins.
    EXPECT_EQ(evaluateLine(t.registry, "GRID.FLAG = no"), "");
    EXPECT_FALSE(vars.flag);
}

// Slots are converted and stored one after another, with no rollback. The short line writes 1 and
// 2, then fails on the empty text for the third slot, which keeps the 9 from the line before.
TEST(EvaluateLine, KeepsValuesStoredBeforeAFailingSlot) {
    TestRegistry t;
    EXPECT_EQ(evaluateLine(t.registry, "GRID.POS = 7, 8, 9"), "");
    EXPECT_NE(evaluateLine(t.registry, "GRID.POS = 1, 2"), "");
    EXPECT_EQ(vars.pos[0], 1.0f);
    EXPECT_EQ(vars.pos[1], 2.0f);
    EXPECT_EQ(vars.pos[2], 9.0f);
}

TEST(EvaluateLine, RunsTheMethodOnlyAfterAllValuesConverted) {
    TestRegistry t;
    EXPECT_EQ(evaluateLine(t.registry, "GRID.ADD"), "");
    // ADD has no slots, so the text after = is never converted and the method runs just as it does
    // without it.
    EXPECT_EQ(evaluateLine(t.registry, "grid.add = 1"), "");
    EXPECT_EQ(addCalls, 2);

    EXPECT_EQ(evaluateLine(t.registry, "GRID.MARK = 5"), "");
    EXPECT_EQ(vars.marked, 5);
    EXPECT_EQ(markCalls, 1);
    // The failed conversion ends the line before the method is reached, so both the call count and
    // the earlier 5 stay as they were.
    EXPECT_NE(evaluateLine(t.registry, "GRID.MARK = five"), "");
    EXPECT_EQ(markCalls, 1);
    EXPECT_EQ(vars.marked, 5);

    // Lines that fail before the property is known run nothing.
    EXPECT_NE(evaluateLine(t.registry, "GRID"), "");
    // Names must match in full; the prefix AD does not find ADD.
    EXPECT_NE(evaluateLine(t.registry, "GRID.AD"), "");
    EXPECT_EQ(addCalls, 2);
}

TEST(EvaluateLine, UsesTheRegistrysCommentCharacter) {
    TestRegistry t;
    // The character is read from the registry when a line is evaluated, so a change after creation
    // takes effect.
    t.registry.commentChar = '#';
    EXPECT_EQ(evaluateLine(t.registry, "# nothing"), "");
    EXPECT_EQ(evaluateLine(t.registry, "GRID.SIZE = 4 # four"), "");
    EXPECT_EQ(vars.size, 4.0f);
    // The semicolon is now ordinary text, so nothing is cut off and the object name runs from it
    // up to the first dot.
    EXPECT_EQ(evaluateLine(t.registry, "; GRID.SIZE = 4"), "Object does not exists: ; GRID");
}

TEST(ParseFloatValue, AcceptsOnlyPlainDecimalNumbers) {
    struct Case {
        const char* text;
        bool ok;
        float value;
    };
    const float denormalMin = std::numeric_limits<float>::denorm_min();
    // A number needs digits on both sides of a point and after an E. Values too small for a float
    // become zero and are accepted, but values that round past FLT_MAX are refused: 3.4028235E38
    // still rounds down to it, while 3.40282357E38 lies just beyond the halfway point to 2^128. A
    // zero mantissa stays zero whatever its exponent.
    const Case cases[] = {
        {"0", true, 0.0f},
        {"12.5", true, 12.5f},
        {"-3", true, -3.0f},
        {"+2.5E2", true, 250.0f},
        {"1E-2", true, 0.01f},
        {"1E+2", true, 100.0f},
        {"0.1", true, 0.1f},
        {"007.50", true, 7.5f},
        {"3.4028235E38", true, FLT_MAX},
        {"-3.4028235E38", true, -FLT_MAX},
        {"1E-45", true, denormalMin},
        {"1E-50", true, 0.0f},
        {"0.0000000000000000000000000000000000000000000000000001", true, 0.0f},
        {"1E-99999999999999999999", true, 0.0f},
        {"0E99999999999999999999", true, 0.0f},
        // Halfway between 1 and the next float plus a little: a parse through
        // double would land exactly on the tie and round to 1.
        {"1.0000000596046448", true, 1.00000012f},
        {"1E39", false, 0},
        {"-1E39", false, 0},
        {"3.40282357E38", false, 0},
        {"1E99999999999999999999", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {".5", false, 0},
        {"5.", false, 0},
        {"-.5", false, 0},
        {"1E", false, 0},
        {"1E+", false, 0},
        {"E5", false, 0},
        {"1.2.3", false, 0},
        {"--1", false, 0},
        {"+-1", false, 0},
        {"1 2", false, 0},
        {" 1", false, 0},
        {"1,5", false, 0},
        {"INF", false, 0},
        {"-INFINITY", false, 0},
        {"NAN", false, 0},
        {"0X1P3", false, 0},
        {"1e5", false, 0},  // texts arrive upper-cased; evaluateLine accepts 1e5
        {"1F", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects -99, so it shows both that a successful parse wrote its result and that a
        // refused text left the output untouched.
        float value = -99.0f;
        EXPECT_EQ(parseFloatValue(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bitsOf(value), bitsOf(c.value)) << c.text;
        } else {
            EXPECT_EQ(value, -99.0f) << c.text;
        }
    }
    // The value underflows to zero but keeps its sign, leaving only the top bit set. Starting from
    // 1 makes the write visible.
    float negativeZero = 1.0f;
    ASSERT_TRUE(parseFloatValue("-1E-60", negativeZero));
    EXPECT_EQ(bitsOf(negativeZero), 0x80000000u);
}

TEST(ParseIntegerValue, AcceptsDecimalAndHexadecimalIn32Bits) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Hexadecimal takes the prefix $, X or 0X and no sign, and its 32 bits are reinterpreted as
    // signed, so $80000000 is the minimum. The limit applies to the value, not the digit count:
    // $0000000000FF passes, $100000000 does not. Decimal must fit the signed range.
    const Case cases[] = {
        {"0", true, 0},
        {"+5", true, 5},
        {"-0", true, 0},
        {"00012", true, 12},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, std::numeric_limits<int32_t>::min()},
        {"$FF", true, 255},
        {"0X10", true, 16},
        {"X1F", true, 31},
        {"$00FFFFFF", true, 0x00FFFFFF},
        {"$FFFFFFFF", true, -1},
        {"$80000000", true, std::numeric_limits<int32_t>::min()},
        {"$0000000000FF", true, 255},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"$100000000", false, 0},
        {"-$10", false, 0},
        {"+$10", false, 0},
        {"0X-1", false, 0},
        {"$", false, 0},
        {"X", false, 0},
        {"0X", false, 0},
        {"$G", false, 0},
        {"$ff", true, 255},  // hexadecimal digits in either case
        {"", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"1.0", false, 0},
        {"1E3", false, 0},
        {"1 2", false, 0},
        {"12A", false, 0},
        {"0B101", false, 0},
    };
    for (const Case& c : cases) {
        int32_t value = -99;
        EXPECT_EQ(parseIntegerValue(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : -99) << c.text;
    }
}

TEST(ParseBooleanValue, AcceptsTrueYesFalseNo) {
    struct Case {
        const char* text;
        bool ok;
        bool value;
    };
    const Case cases[] = {
        {"TRUE", true, true}, {"YES", true, true}, {"FALSE", true, false}, {"NO", true, false},
        {"1", false, false},  {"0", false, false}, {"Y", false, false},    {"", false, false},
        {"TRUE1", false, false}, {"ON", false, false},
    };
    for (const Case& c : cases) {
        // Starting from true makes the write visible in the FALSE and NO rows.
        bool value = true;
        EXPECT_EQ(parseBooleanValue(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(NormaliseName, UpperCasesAndTrimsControlCharacters) {
    EXPECT_EQ(normaliseName("  lightmap\t"), "LIGHTMAP");
    EXPECT_EQ(normaliseName("\r\nmax_size \x01"), "MAX_SIZE");
    EXPECT_EQ(normaliseName("Omni Point"), "OMNI POINT");
    // A hexadecimal escape continues as long as hexadecimal digits follow; t is not one, so the
    // literal holds three bytes.
    EXPECT_EQ(normaliseName("\xe9t\xe9"), "\xe9T\xe9");  // only a to z change
    EXPECT_EQ(normaliseName(" \t "), "");
}

TEST(AddObject, RefusesEmptyLongAndDuplicateNames) {
    ScriptRegistry registry = createRegistry(';');
    // The longest name allowed. Length counts after trimming, so the padded 34-character form
    // below is accepted and 33 letters are refused.
    const std::string name32(32, 'A');
    EXPECT_NE(addObject(registry, "lightmap"), nullptr);
    EXPECT_NE(addObject(registry, " " + name32 + "\t"), nullptr);
    EXPECT_EQ(addObject(registry, name32 + "A"), nullptr);
    EXPECT_EQ(addObject(registry, ""), nullptr);
    EXPECT_EQ(addObject(registry, "  \t"), nullptr);
    EXPECT_EQ(addObject(registry, " LightMap "), nullptr);
    // Fatal on failure, because the next lines index into the list.
    ASSERT_EQ(registry.objects.size(), 2u);
    EXPECT_EQ(registry.objects[0].name, "LIGHTMAP");
    EXPECT_EQ(findObject(registry, "  lightMAP\t"), &registry.objects[0]);
    EXPECT_EQ(findObject(registry, name32 + "A"), nullptr);
    EXPECT_EQ(findObject(registry, ""), nullptr);
    releaseRegistry(registry);
    EXPECT_TRUE(registry.objects.empty());
    EXPECT_EQ(findObject(registry, "LIGHTMAP"), nullptr);
}

TEST(AddProperty, NamesAreUniqueWithinTheirObjectOnly) {
    ScriptRegistry registry = createRegistry(';');
    ScriptObject* a = addObject(registry, "A");
    ScriptObject* b = addObject(registry, "B");
    ScriptProperty* color = addProperty(a, "color", nullptr);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(addProperty(a, "COLOR ", nullptr), nullptr);
    EXPECT_NE(addProperty(b, "COLOR", nullptr), nullptr);
    EXPECT_EQ(addProperty(a, std::string(33, 'P'), nullptr), nullptr);
    // Passing null through lets calls be nested, as in addProperty(addObject(...)), with a single
    // check on the final result.
    EXPECT_EQ(addProperty(nullptr, "X", nullptr), nullptr);
    EXPECT_EQ(findProperty(a, " Color"), color);
    EXPECT_EQ(findProperty(nullptr, "COLOR"), nullptr);
    // Earlier pointers stay valid while the lists grow.
    for (int i = 0; i < 100; ++i) addObject(registry, std::string(1, 'O').append(std::to_string(i)));
    EXPECT_EQ(findObject(registry, "A"), a);
    EXPECT_EQ(a->name, "A");
}

TEST(AddValueSlot, HoldsAtMost256SlotsOfAFittingTarget) {
    ScriptRegistry registry = createRegistry(';');
    ScriptProperty* property = addProperty(addObject(registry, "O"), "P", nullptr);
    float f = 0;
    int32_t i = 0;
    uint32_t u = 0;
    bool b = false;
    EXPECT_EQ(addValueSlot(property, kFloatValue, &i), nullptr);
    EXPECT_EQ(addValueSlot(property, kIntegerValue, &f), nullptr);
    EXPECT_EQ(addValueSlot(property, kBooleanValue, &u), nullptr);
    // The empty target is accepted for an integer slot in TestRegistry, so here it is the type
    // number 3 that gets refused.
    EXPECT_EQ(addValueSlot(property, 3, SlotTarget{}), nullptr);
    // The cast gives the null a float pointer type, making it a null target of the fitting type
    // rather than an empty SlotTarget.
    EXPECT_EQ(addValueSlot(property, kFloatValue, static_cast<float*>(nullptr)), nullptr);
    EXPECT_EQ(addValueSlot(nullptr, kFloatValue, &f), nullptr);
    // Integer slots take signed and unsigned targets alike.
    EXPECT_NE(addValueSlot(property, kIntegerValue, &u), nullptr);
    EXPECT_NE(addValueSlot(property, kBooleanValue, &b), nullptr);
    // Two slots exist already, so this adds 254 more. The ASSERT also ends the loop on a refusal;
    // otherwise the size would stop growing and the loop would never finish.
    while (property->slots.size() < kMaxValueSlots) {
        ASSERT_NE(addValueSlot(property, kFloatValue, &f), nullptr);
    }
    EXPECT_EQ(addValueSlot(property, kFloatValue, &f), nullptr);
    EXPECT_EQ(property->slots.size(), 256u);
}

}  // namespace
