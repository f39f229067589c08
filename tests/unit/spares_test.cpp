// Recognising a spare laptop by its computer name and the server's spares label.
#include <gtest/gtest.h>

#include <string>

#include "core/spares.h"
#include "sim_laptop.h"

namespace mv {
namespace {

TEST(ReadPlatformInteger, AcceptsThePlatformSyntaxOnly) {
    const struct {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"012", 12},
        {"  42", 42},
        {"+7", 7},
        {"-012", -12},
        {"$1F", 31},
        {"x12", 18},
        {"X12", 18},
        {"0x12", 18},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"$FFFFFFFF", -1},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"12 ", std::nullopt},  // nothing may follow
        {"E012", std::nullopt},
        {"A12", std::nullopt},
        {"1.5", std::nullopt},
        {"+-1", std::nullopt},
        {"0X12", std::nullopt},
        {"2147483648", std::nullopt},
        {"$100000000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadPlatformInteger(c.text), c.value);
    }
}

std::string ProfileNamed(const std::string& computerName) {
    return R"({"identity": {"computerName": ")" + computerName + R"(", "userName": "jan"}})";
}

TEST(CheckSpareStatus, LabelAndComputerName) {
    const struct {
        const char* computerName;
        const char* label;
        bool spareSwitch;
        bool spare;
    } cases[] = {
        {"SPARE012", "SPARE#", false, true},
        {"SPARE", "SPARE#", false, false},  // the rest is empty
        {"SPAREA12", "SPARE#", false, false},
        {"XSPARE012", "SPARE#", false, false},  // the rest after five characters is E012
        {"XSPARE012", "SPARE#", true, true},
        {"SPARE-012", "SPARE#", false, true},
        {"SPAREX12", "SPARE#", false, true},  // X starts a hexadecimal number
        {"SPARE 12", "SPARE#", false, true},  // leading spaces are skipped
        {"spare012", "SPARE#", false, false},
        {"PC-SPARE#1", "SPARE#", false, true},  // contains the whole label
        {"LOAN-07", "LOAN", false, true},
        {"XLOANX", "LOAN", false, true},
        {"loan-07", "LOAN", false, false},
        {"PC-01", "LOAN", true, true},
        {"PC-01", "LOAN", false, false},
        {"SPARE012", "", true, false},  // an empty label, "/spare" or not
        {"SPARE012", "", false, false},
        {"LAB12", "#", false, false},  // no prefix: the whole name must be a number
        {"12", "#", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.computerName) + " / " + c.label +
                     (c.spareSwitch ? " /spare" : ""));
        test::SimLaptop laptop(ProfileNamed(c.computerName));
        EXPECT_EQ(CheckSpareStatus(c.spareSwitch, c.label), c.spare);
    }
}

}  // namespace
}  // namespace mv
