/*
 * Checks that the file version of a Windows program is read from its version resource, and that a
 * file broken anywhere on the way to it gives nothing instead of a wrong number. Each
 * parameterized test loads a program file, and Locate walks its headers and resource tree to find
 * the offset of each field. The tests then cut the bytes, overwrite single fields or flip bytes,
 * and hand the result to ReadPeFileVersion. Locate is a second, simpler walk, so the reader is not
 * measured against itself. The last tests use files that have no version resource or are no
 * programs.
 */
#include "platform/sim/pe_version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using mv::sim::ReadPeFileVersion;
using Version = std::array<std::uint16_t, 4>;

// The version both versioned files carry, major part first. A rebuilt file needs the same numbers.
const Version kFixtureVersion = {1, 0, 20, 26};

std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(MV_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    // EXPECT, since ASSERT works only in functions that return void. A missing file is reported
    // here and goes on as an empty string.
    EXPECT_TRUE(in) << "missing fixture " << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// PE fields are little-endian: the bytes BD 04 EF FE read as 0xFEEF04BD. at() throws past the end,
// so a wrong offset fails the test rather than reading elsewhere.
std::uint32_t Get32(const std::string& s, std::size_t off) {
    std::uint32_t v = 0;
    // Counts 3, 2, 1, 0: the test comes before the decrement, so the unsigned index stops without
    // wrapping round.
    for (std::size_t i = 4; i-- > 0;) {
        // Without the cast a byte from 0x80 up could be negative and would fill the higher bits
        // with ones.
        v = (v << 8) | static_cast<unsigned char>(s.at(off + i));
    }
    return v;
}

std::uint16_t Get16(const std::string& s, std::size_t off) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s.at(off)) |
                                      static_cast<unsigned char>(s.at(off + 1)) << 8);
}

// The cast to char keeps the low eight bits of each shifted value. The string keeps its length, so
// the offsets in a Layout stay valid after a write.
void Put32(std::string& s, std::size_t off, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        s.at(off + i) = static_cast<char>(v >> (8 * i));
    }
}

void Put16(std::string& s, std::size_t off, std::uint16_t v) {
    s.at(off) = static_cast<char>(v);
    s.at(off + 1) = static_cast<char>(v >> 8);
}

// Where the parts of a fixture sit, found the plain way (fixed header offsets, the
// ".rsrc" section by name, the first entry at each resource level), so that each
// corruption case below can aim at one field.
struct Layout {
    std::size_t coff = 0;            // COFF header
    std::size_t optional = 0;        // optional header
    std::size_t directoryCount = 0;  // NumberOfRvaAndSizes
    std::size_t resourceDir = 0;     // data directory entry 2 (RVA, size)
    // Still 0 after Locate when no section has the name; SetUp refuses such a file, as it does for
    // typeEntry.
    std::size_t rsrcHeader = 0;      // section header of .rsrc
    std::size_t rsrcData = 0;        // file offset of the resource section data
    std::size_t typeEntry = 0;       // root directory entry of RT_VERSION
    std::size_t nameDir = 0;         // directory of the version resource's names
    std::size_t languageDir = 0;     // directory of the first name's languages
    std::size_t dataEntry = 0;       // resource data entry (RVA, size)
    std::size_t versionBlock = 0;    // VS_VERSIONINFO
    std::size_t fixedInfo = 0;       // VS_FIXEDFILEINFO
};

// Does no checking of its own beyond at(), so it is meant for whole files. Each offset builds on
// the ones before it, and the order of the steps matters.
Layout Locate(const std::string& file) {
    Layout l;
    // The field at 0x3C holds the offset of the "PE\0\0" signature; the COFF header follows its
    // four bytes.
    l.coff = Get32(file, 0x3C) + 4;
    l.optional = l.coff + 20;
    // Magic 0x20B means PE32+. There the count sits 16 bytes further on, because four stack and
    // heap sizes take eight bytes each instead of four.
    l.directoryCount = l.optional + (Get16(file, l.optional) == 0x20B ? 108 : 92);
    // Steps over the count and the export and import entries, eight bytes each.
    l.resourceDir = l.directoryCount + 4 + 2 * 8;
    // The section table starts where the optional header ends, and that length is stored in the
    // COFF header.
    const std::size_t table = l.optional + Get16(file, l.coff + 16);
    for (std::size_t i = 0; i < Get16(file, l.coff + 2); ++i) {
        // Section headers are 40 bytes. The explicit length 6 takes the zero into the comparison,
        // so a longer name that begins with .rsrc does not match.
        if (file.compare(table + i * 40, 6, std::string(".rsrc\0", 6)) == 0) {
            l.rsrcHeader = table + i * 40;
            l.rsrcData = Get32(file, l.rsrcHeader + 20);
        }
    }
    // A resource directory counts its named and its numbered entries separately; both kinds follow
    // its 16-byte header, eight bytes each.
    const std::size_t rootCount = Get16(file, l.rsrcData + 12) + Get16(file, l.rsrcData + 14);
    for (std::size_t i = 0; i < rootCount; ++i) {
        // 16 is the number of the type RT_VERSION.
        if (Get32(file, l.rsrcData + 16 + i * 8) == 16) {
            l.typeEntry = l.rsrcData + 16 + i * 8;
        }
    }
    // The second half of an entry is an offset from the start of the resource section, not of the
    // file. Its top bit only says that a further directory follows, so it is masked off.
    const auto target = [&](std::size_t entry) {
        return l.rsrcData + (Get32(file, entry + 4) & 0x7FFFFFFF);
    };
    l.nameDir = target(l.typeEntry);
    l.languageDir = target(l.nameDir + 16);
    l.dataEntry = target(l.languageDir + 16);
    const std::size_t rsrcRva = Get32(file, l.rsrcHeader + 12);
    // The data entry holds an RVA, unlike the offsets above it. With a section at RVA 0x4000 and
    // data at 0x40A0, the block lies 0xA0 bytes into the section's data.
    l.versionBlock = l.rsrcData + Get32(file, l.dataEntry) - rsrcRva;
    // Three 16-bit fields take 6 bytes and the key "VS_VERSION_INFO" with its zero 32 in UTF-16.
    // That makes 38, padded to a multiple of four: 40.
    l.fixedInfo = l.versionBlock + 40;
    return l;
}

class PeVersionFixture : public ::testing::TestWithParam<const char*> {
  protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on a valid
    // layout. The zero checks come before the fields derived from them are used.
    void SetUp() override {
        file_ = ReadFixture(GetParam());
        ASSERT_GT(file_.size(), 1024u);
        layout_ = Locate(file_);
        ASSERT_NE(layout_.rsrcHeader, 0u);
        ASSERT_NE(layout_.typeEntry, 0u);
        // The walk above found the version block: its key and fixed-info signature.
        ASSERT_EQ(file_.substr(layout_.versionBlock + 6, 4), std::string("V\0S\0", 4));
        ASSERT_EQ(Get32(file_, layout_.fixedInfo), 0xFEEF04BDu);
    }
    // Loaded anew for each test, so a test may write into it.
    std::string file_;
    Layout layout_;
};

TEST_P(PeVersionFixture, ReadsTheFileVersion) {
    EXPECT_EQ(ReadPeFileVersion(file_), kFixtureVersion);
}

// The high word of each half comes first: 0x00070003 gives 7 and 3. 0xFFFE checks that a part
// above 32767 is not taken as negative. Nothing else in the file changes, so the answer can come
// only from these eight bytes.
TEST_P(PeVersionFixture, VersionComesFromTheFixedFileInfo) {
    Put32(file_, layout_.fixedInfo + 8, 0x00070003);   // dwFileVersionMS
    Put32(file_, layout_.fixedInfo + 12, 0xFFFE0009);  // dwFileVersionLS
    EXPECT_EQ(ReadPeFileVersion(file_), (Version{7, 3, 0xFFFE, 9}));
}

TEST_P(PeVersionFixture, EveryTruncationGivesNothing) {
    // Starts with the empty file and ends one byte short of the whole one, which must be refused
    // as well.
    for (std::size_t len = 0; len < file_.size(); ++len) {
        // A copy of exactly `len` bytes, so a read past its end is caught by the sanitizer.
        const std::vector<char> cut(file_.begin(),
                                    file_.begin() + static_cast<std::ptrdiff_t>(len));
        ASSERT_EQ(ReadPeFileVersion(std::string_view(cut.data(), cut.size())), std::nullopt)
            << "length " << len;
    }
}

// The cases follow the reader's path from the DOS signature to the fixed info, one break each.
// Some values sit just under a limit: an optional header of 0x70, or 112, bytes ends before the
// resource entry, which reaches to 120 in PE32 and 136 in PE32+. A fixed info of 51 bytes is one
// short of 52, and a block of 60 cannot hold 40 + 52.
TEST_P(PeVersionFixture, TargetedCorruptionsGiveNothing) {
    const Layout& l = layout_;
    const auto size = static_cast<std::uint32_t>(file_.size());
    struct Case {
        const char* name;
        // Many of these capture the layout by reference, so they can be used only while this test
        // runs.
        std::function<void(std::string&)> damage;
    };
    const std::vector<Case> cases = {
        {"DOS signature", [](std::string& f) { f[0] = 'Z'; }},
        {"e_lfanew at end of file", [&](std::string& f) { Put32(f, 0x3C, size); }},
        {"e_lfanew leaves no room for headers", [&](std::string& f) { Put32(f, 0x3C, size - 8); }},
        {"e_lfanew huge", [](std::string& f) { Put32(f, 0x3C, 0xFFFFFFF0u); }},
        {"PE signature", [&](std::string& f) { f[l.coff - 2] = 'X'; }},
        {"optional header magic", [&](std::string& f) { Put16(f, l.optional, 0x107); }},
        {"optional header longer than file",
         [&](std::string& f) { Put16(f, l.coff + 16, 0xFFFF); }},
        {"optional header too short for directory 2",
         [&](std::string& f) { Put16(f, l.coff + 16, 0x70); }},
        {"too few data directories", [&](std::string& f) { Put32(f, l.directoryCount, 2); }},
        {"no resource table", [&](std::string& f) { Put32(f, l.resourceDir, 0); }},
        {"resource RVA outside sections",
         [&](std::string& f) { Put32(f, l.resourceDir, 0x00F00000); }},
        {"resource RVA just past its section",
         [&](std::string& f) {
             // Start of the section plus the size of its data is the first address past it: 0x4000
             // + 0x600 gives 0x4600, which must already count as outside.
             Put32(f, l.resourceDir, Get32(f, l.rsrcHeader + 12) + Get32(f, l.rsrcHeader + 16));
         }},
        {"section table past end of file", [&](std::string& f) { Put16(f, l.coff + 2, 0xFFFF); }},
        {"resource section data past end of file",
         [&](std::string& f) { Put32(f, l.rsrcHeader + 16, 0x7FFFFFF0); }},
        {"resource section data far outside file",
         [&](std::string& f) { Put32(f, l.rsrcHeader + 20, 0xFFFFFE00u); }},
        {"root directory entry count beyond section",
         [&](std::string& f) { Put16(f, l.rsrcData + 14, 0xFFFF); }},
        {"no RT_VERSION type", [&](std::string& f) { Put32(f, l.typeEntry, 17); }},
        {"RT_VERSION entry is not a directory",
         [&](std::string& f) {
             // With the top bit cleared the entry claims to lead to data, though the offset itself
             // is still right.
             Put32(f, l.typeEntry + 4, Get32(f, l.typeEntry + 4) & 0x7FFFFFFF);
         }},
        {"RT_VERSION directory offset outside section",
         [&](std::string& f) { Put32(f, l.typeEntry + 4, 0xFFFFFFF0u); }},
        {"version resource has no names",
         [&](std::string& f) {
             // Both counts have to be zero, as an entry may be counted under either.
             Put16(f, l.nameDir + 12, 0);
             Put16(f, l.nameDir + 14, 0);
         }},
        {"name entry is not a directory",
         [&](std::string& f) { Put32(f, l.nameDir + 20, Get32(f, l.nameDir + 20) & 0x7FFFFFFF); }},
        {"version resource has no languages",
         [&](std::string& f) {
             Put16(f, l.languageDir + 12, 0);
             Put16(f, l.languageDir + 14, 0);
         }},
        {"language entry is a directory",
         [&](std::string& f) {
             // The reverse of the cases above: at the third level data is expected, so a directory
             // bit has to be refused.
             Put32(f, l.languageDir + 20, Get32(f, l.languageDir + 20) | 0x80000000u);
         }},
        {"data entry outside section",
         [&](std::string& f) { Put32(f, l.languageDir + 20, 0x7FFFFFF0); }},
        {"version data RVA outside sections",
         [&](std::string& f) { Put32(f, l.dataEntry, 0x00F00000); }},
        {"version data runs past its section",
         [&](std::string& f) { Put32(f, l.dataEntry + 4, 0x7FFFFFF0); }},
        {"version data shorter than its block",
         [&](std::string& f) { Put32(f, l.dataEntry + 4, 60); }},
        {"version block length beyond its data",
         [&](std::string& f) { Put16(f, l.versionBlock, 0xFFFF); }},
        {"version block length shorter than its fixed info",
         [&](std::string& f) { Put16(f, l.versionBlock, 60); }},
        {"version block key", [&](std::string& f) { f[l.versionBlock + 6] = 'W'; }},
        {"version key terminator", [&](std::string& f) { f[l.versionBlock + 36] = 'X'; }},
        {"no fixed file info", [&](std::string& f) { Put16(f, l.versionBlock + 2, 0); }},
        {"fixed file info too short", [&](std::string& f) { Put16(f, l.versionBlock + 2, 51); }},
        {"fixed file info signature", [&](std::string& f) { Put32(f, l.fixedInfo, 0xFEEF04BC); }},
    };
    for (const auto& c : cases) {
        std::string damaged = file_;
        c.damage(damaged);
        // A case that writes what the file already holds would test nothing; this stops it from
        // passing unnoticed.
        ASSERT_NE(damaged, file_) << c.name;
        EXPECT_EQ(ReadPeFileVersion(damaged), std::nullopt) << c.name;
    }
}

TEST_P(PeVersionFixture, FlippedBytesNeverGiveAWrongVersion) {
    // Flipping one byte either breaks the file or leaves the version as it was, unless the
    // byte is part of the version numbers themselves.
    const std::size_t versionStart = layout_.fixedInfo + 8;
    // Exclusive: the two 32-bit halves of the version fill eight bytes.
    const std::size_t versionEnd = versionStart + 8;
    std::size_t broken = 0;
    for (std::size_t pos = 0; pos < file_.size(); ++pos) {
        std::string damaged = file_;
        // XOR with 0xFF inverts all eight bits, so the byte is certain to change.
        damaged[pos] = static_cast<char>(damaged[pos] ^ 0xFF);
        const auto version = ReadPeFileVersion(damaged);
        if (pos >= versionStart && pos < versionEnd) {
            // Any number is a valid version, so a flip here must still give a result, and a
            // different one.
            ASSERT_TRUE(version.has_value()) << "byte " << pos;
            ASSERT_NE(*version, kFixtureVersion) << "byte " << pos;
        } else if (version) {
            // Many bytes have no bearing on the version, so an unchanged result is as good as
            // none.
            ASSERT_EQ(*version, kFixtureVersion) << "byte " << pos;
        } else {
            ++broken;
        }
    }
    // The headers and the resource path are checked, so some flips must be refused.
    EXPECT_GT(broken, 0u);
}

// Runs each TEST_P once per file. The last argument names the runs: a dot is not allowed in a test
// name, so the first 11 characters are kept, "versioned64". A file name of another length needs
// another rule.
INSTANTIATE_TEST_SUITE_P(Fixtures, PeVersionFixture,
                         ::testing::Values("versioned64.exe", "versioned32.exe"),
                         [](const auto& info) { return std::string(info.param).substr(0, 11); });

TEST(PeVersion, FixturesHaveTheExpectedFormats) {
    // Guards the fixtures themselves: one PE32+ and one PE32 file.
    for (const auto& [name, magic] :
         {std::pair{"versioned64.exe", 0x20B}, std::pair{"versioned32.exe", 0x10B}}) {
        const std::string file = ReadFixture(name);
        // The optional header starts with its magic. Two files of the same format would pass the
        // other tests and leave the second layout untried.
        EXPECT_EQ(Get16(file, Locate(file).optional), magic) << name;
    }
}

TEST(PeVersion, FilesWithoutAVersionResourceGiveNothing) {
    EXPECT_EQ(ReadPeFileVersion(ReadFixture("plain64.exe")), std::nullopt);
    // The last entry goes furthest: 2 + 0x3A bytes lead up to 0x3C, where 0x40 points at a correct
    // signature, but the file ends right after it, at 68 bytes. Its tail is built with a length
    // because a plain literal would stop at the first zero.
    const std::vector<std::string> notPe = {
        "",
        "MZ",
        "This is a text file, not a program.\r\n",
        std::string(4096, '\0'),
        "MZ" + std::string(0x3A, '\0') + std::string("\x40\0\0\0PE\0\0", 8),
    };
    for (const auto& bytes : notPe) {
        // The message gives the size, since the contents may be empty or full of zeros.
        EXPECT_EQ(ReadPeFileVersion(bytes), std::nullopt) << bytes.size() << " bytes";
    }
}

}  // namespace
