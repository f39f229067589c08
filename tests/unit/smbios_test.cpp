// The SMBIOS table reader on hand-built tables: structures in order, string numbers,
// and damaged tables that must raise SmbiosError without reading past the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/smbios.h"
#include "platform/errors.h"

namespace {

using namespace std::string_literals;
using mv::SmbiosProcessorVersions;

// Bytes of one structure written out by hand: header, the formatted bytes after it,
// then the strings and the set's end.
std::string Raw(std::uint8_t type, std::uint8_t length, std::uint16_t handle,
                const std::string& body, const std::string& stringSet) {
    std::string s{static_cast<char>(type), static_cast<char>(length),
                  static_cast<char>(handle & 0xFF), static_cast<char>(handle >> 8)};
    return s + body + stringSet;
}

// A Processor Information structure of SMBIOS 2.0 length (0x1A) whose version field
// holds `versionNumber`; the strings are given as a ready string set.
std::string Processor(std::uint16_t handle, std::uint8_t versionNumber,
                      const std::string& stringSet) {
    std::string body(0x1A - 4, '\0');
    body[0x04 - 4] = 1;  // socket designation
    body[0x10 - 4] = static_cast<char>(versionNumber);
    return Raw(4, 0x1A, handle, body, stringSet);
}

const std::string kEnd = Raw(127, 4, 0xFEFF, "", std::string(2, '\0'));
const std::string kBios = Raw(0, 0x12, 0, "\x01\x02\x00\xF0\x03\x7F"s + std::string(8, '\0'),
                              "Vendor\0V1.2\0"
                              "01/02/2024\0\0"s);

// Two sockets, versions in the second and first string, a system structure between.
std::string TwoProcessorTable() {
    return kBios + Processor(0x400, 2, "CPU0\0Intel(R) Core(TM) i7\0\0"s) +
           Raw(1, 8, 1, "\x01\x02\x00\x00"s, "HP\0ProBook\0\0"s) +
           Processor(0x401, 1, "AMD Ryzen 5\0CPU1\0\0"s) + kEnd;
}

TEST(Smbios, WalksStructuresWithHandlesAndStrings) {
    const std::string table = TwoProcessorTable();
    const auto structures = mv::ParseSmbiosTable(table);
    ASSERT_EQ(structures.size(), 5u);
    const std::vector<std::uint8_t> types = {0, 4, 1, 4, 127};
    for (std::size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(structures[i].type, types[i]) << i;
    EXPECT_EQ(structures[1].handle, 0x400);
    EXPECT_EQ(structures[4].handle, 0xFEFF);
    EXPECT_EQ(structures[0].strings,
              (std::vector<std::string_view>{"Vendor", "V1.2", "01/02/2024"}));
    EXPECT_EQ(structures[0].String(3), "01/02/2024");
    EXPECT_EQ(structures[0].String(0), "");
    EXPECT_TRUE(structures[4].strings.empty());
    EXPECT_THROW(structures[0].String(4), mv::SmbiosError);
    EXPECT_THROW(structures[4].Byte(4), mv::SmbiosError);
}

TEST(Smbios, ProcessorVersionsInTableOrder) {
    EXPECT_EQ(SmbiosProcessorVersions(TwoProcessorTable()),
              (std::vector<std::string>{"Intel(R) Core(TM) i7", "AMD Ryzen 5"}));
}

TEST(Smbios, TablesWithoutAVersion) {
    struct Case {
        const char* name;
        std::string table;
        std::vector<std::string> versions;
    };
    const Case cases[] = {
        {"no processor structure", kBios + kEnd, {}},
        {"empty table", "", {}},
        {"version string number 0", Processor(0x400, 0, "CPU0\0\0"s) + kEnd, {""}},
        {"processor without strings", Processor(0x400, 0, std::string(2, '\0')) + kEnd, {""}},
        // Bytes after the end-of-table structure are padding, never structures.
        {"padding after the end",
         kEnd + Processor(0x400, 1, "Ghost\0\0"s) + std::string(5, '\xFF'),
         {}},
        {"ends after a structure without type 127", Processor(0x400, 1, "Intel\0\0"s), {"Intel"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SmbiosProcessorVersions(c.table), c.versions) << c.name;
}

TEST(Smbios, DamagedTablesRaiseSmbiosError) {
    struct Case {
        const char* name;
        std::string table;
    };
    const Case cases[] = {
        {"header cut off", "\x04\x1A\x00"s},
        {"length below the header", Raw(4, 3, 0, "", std::string(2, '\0')) + kEnd},
        {"length past the end", Raw(4, 0x40, 0, std::string(10, '\0'), "")},
        {"string set without end", Processor(0x400, 1, "Intel"s)},
        {"string set with one NUL at the end", Processor(0x400, 0, std::string(1, '\0'))},
        {"string set starting with an empty string", Processor(0x400, 0, "\0Intel\0\0"s) + kEnd},
        {"version refers to a missing string", Processor(0x400, 3, "CPU0\0Intel\0\0"s) + kEnd},
        {"processor structure too short for the version",
         Raw(4, 0x10, 0x400, std::string(0x0C, '\0'), std::string(2, '\0')) + kEnd},
    };
    for (const Case& c : cases)
        EXPECT_THROW(SmbiosProcessorVersions(c.table), mv::SmbiosError) << c.name;
}

// Every cut of a good table either raises SmbiosError or gives the versions of the
// processors that survived the cut, in order. Each cut is copied into a buffer of its
// own size so that AddressSanitizer sees any read past it.
TEST(Smbios, EveryTruncationFailsCleanlyOrGivesAPrefix) {
    const std::string table = TwoProcessorTable();
    const std::vector<std::string> all = SmbiosProcessorVersions(table);
    int accepted = 0;
    for (std::size_t size = 0; size < table.size(); ++size) {
        const std::vector<char> cut(table.begin(), table.begin() + size);
        try {
            const auto versions = SmbiosProcessorVersions(std::string_view(cut.data(), size));
            ASSERT_LE(versions.size(), all.size()) << size;
            EXPECT_TRUE(std::equal(versions.begin(), versions.end(), all.begin())) << size;
            ++accepted;
        } catch (const mv::SmbiosError&) {
        }
    }
    // Cuts at structure boundaries are tables of their own: the empty one and after
    // the BIOS, the first processor, the system structure and the second processor.
    EXPECT_EQ(accepted, 5);
}

// Random damage: any byte may change, the reader must raise SmbiosError or answer.
TEST(Smbios, RandomCorruptionNeverReadsOutOfBounds) {
    const std::string table = TwoProcessorTable();
    std::mt19937 random(20241215);
    std::uniform_int_distribution<std::size_t> position(0, table.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    int raised = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string damaged = table;
        for (int n = 1 + round % 4; n > 0; --n)
            damaged[position(random)] = static_cast<char>(byte(random));
        const std::vector<char> exact(damaged.begin(), damaged.end());
        try {
            SmbiosProcessorVersions(std::string_view(exact.data(), exact.size()));
        } catch (const mv::SmbiosError&) {
            ++raised;
        }
    }
    EXPECT_GT(raised, 0);  // the damage did reach the checks
}

}  // namespace
