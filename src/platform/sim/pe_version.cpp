#include "platform/sim/pe_version.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/little_endian.h"

namespace mv::sim {
namespace {

using Version = std::array<std::uint16_t, 4>;

// Every read goes through these. A read that would leave the view fails.
bool Has(std::string_view s, std::size_t off, std::size_t len) {
    return off <= s.size() && len <= s.size() - off;
}

std::optional<std::uint16_t> Le16(std::string_view s, std::size_t off) {
    if (!Has(s, off, 2)) {
        return std::nullopt;
    }
    return LoadLe16(s, off);
}

std::optional<std::uint32_t> Le32(std::string_view s, std::size_t off) {
    if (!Has(s, off, 4)) {
        return std::nullopt;
    }
    return LoadLe32(s, off);
}

// Layout of the headers, from the PE/COFF format.
constexpr std::size_t kDosHeaderSize = 0x40;
constexpr std::size_t kLfanewOffset = 0x3C;
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
constexpr std::size_t kFixedFileInfoSize = 52;

struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t mappedSize;  // bytes of the section backed by the file
    std::uint32_t rawPointer;
};

class PeImage {
  public:
    explicit PeImage(std::string_view file) : file_(file) {}

    // Reads the headers and the section table; false when they are damaged.
    bool Load();

    std::uint32_t ResourceRva() const { return resourceRva_; }

    // The file bytes at [rva, rva + len) when one section holds all of them.
    std::optional<std::string_view> Map(std::uint32_t rva, std::uint32_t len) const;
    // The file bytes from `rva` to the end of the section holding it.
    std::optional<std::string_view> MapToSectionEnd(std::uint32_t rva) const;

  private:
    const Section* SectionOf(std::uint32_t rva) const;

    std::string_view file_;
    std::vector<Section> sections_;
    std::uint32_t resourceRva_ = 0;
};

bool PeImage::Load() {
    if (!Has(file_, 0, kDosHeaderSize) || file_.substr(0, 2) != "MZ") {
        return false;
    }
    const std::size_t pe = *Le32(file_, kLfanewOffset);
    if (!Has(file_, pe, 4 + kCoffHeaderSize) ||
        file_.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
        return false;
    }
    const std::size_t coff = pe + 4;
    const std::uint16_t sectionCount = *Le16(file_, coff + 2);
    const std::uint16_t optionalSize = *Le16(file_, coff + 16);
    const std::size_t optionalStart = coff + kCoffHeaderSize;
    if (!Has(file_, optionalStart, optionalSize)) {
        return false;
    }
    const std::string_view optional = file_.substr(optionalStart, optionalSize);

    const auto magic = Le16(optional, 0);
    std::size_t countOffset = 0;  // NumberOfRvaAndSizes
    if (magic == kMagicPe32) {
        countOffset = 92;
    } else if (magic == kMagicPe32Plus) {
        countOffset = 108;
    } else {
        return false;
    }
    const auto directoryCount = Le32(optional, countOffset);
    if (!directoryCount || *directoryCount <= kResourceDirectoryIndex) {
        return false;
    }
    const std::size_t resourceEntry = countOffset + 4 + kResourceDirectoryIndex * 8;
    const auto rva = Le32(optional, resourceEntry);
    if (!rva || *rva == 0) {
        return false;  // no resource table
    }
    resourceRva_ = *rva;

    const std::size_t table = optionalStart + optionalSize;
    if (!Has(file_, table, std::size_t{sectionCount} * kSectionHeaderSize)) {
        return false;
    }
    sections_.reserve(sectionCount);
    for (std::size_t i = 0; i < sectionCount; ++i) {
        const std::size_t h = table + i * kSectionHeaderSize;
        const std::uint32_t virtualSize = *Le32(file_, h + 8);
        const std::uint32_t virtualAddress = *Le32(file_, h + 12);
        const std::uint32_t rawSize = *Le32(file_, h + 16);
        const std::uint32_t rawPointer = *Le32(file_, h + 20);
        // A section whose data runs past the end of the file means the file was cut
        // short; such a file is not a loadable program.
        if (rawSize != 0 && !Has(file_, rawPointer, rawSize)) {
            return false;
        }
        // Bytes past the section's virtual size are file padding, not section data.
        const std::uint32_t mapped = virtualSize == 0 ? rawSize : std::min(virtualSize, rawSize);
        sections_.push_back({virtualAddress, mapped, rawPointer});
    }
    return true;
}

const Section* PeImage::SectionOf(std::uint32_t rva) const {
    for (const auto& s : sections_) {
        if (rva >= s.virtualAddress && rva - s.virtualAddress < s.mappedSize) {
            return &s;
        }
    }
    return nullptr;
}

std::optional<std::string_view> PeImage::Map(std::uint32_t rva, std::uint32_t len) const {
    const Section* s = SectionOf(rva);
    if (s == nullptr) {
        return std::nullopt;
    }
    const std::uint32_t into = rva - s->virtualAddress;
    if (len > s->mappedSize - into) {
        return std::nullopt;
    }
    // Load() checked that the section's data lies within the file.
    return file_.substr(std::size_t{s->rawPointer} + into, len);
}

std::optional<std::string_view> PeImage::MapToSectionEnd(std::uint32_t rva) const {
    const Section* s = SectionOf(rva);
    if (s == nullptr) {
        return std::nullopt;
    }
    return Map(rva, s->mappedSize - (rva - s->virtualAddress));
}

// One entry of a resource directory: the name or id word and the offset word.
struct ResourceEntry {
    std::uint32_t name;
    std::uint32_t offset;
    bool IsDirectory() const { return (offset & kHighBit) != 0; }
    std::uint32_t Target() const { return offset & ~kHighBit; }
};

// The entries of the resource directory at `dirOffset` within the resource section.
std::optional<std::vector<ResourceEntry>> ReadDirectory(std::string_view rsrc,
                                                        std::uint32_t dirOffset) {
    const auto named = Le16(rsrc, std::size_t{dirOffset} + 12);
    const auto ids = Le16(rsrc, std::size_t{dirOffset} + 14);
    if (!named || !ids) {
        return std::nullopt;
    }
    const std::size_t count = std::size_t{*named} + *ids;
    const std::size_t first = std::size_t{dirOffset} + 16;
    if (!Has(rsrc, first, count * 8)) {
        return std::nullopt;
    }
    std::vector<ResourceEntry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back({*Le32(rsrc, first + i * 8), *Le32(rsrc, first + i * 8 + 4)});
    }
    return entries;
}

// Follows type RT_VERSION, its first name and that name's first language to the
// resource data entry; returns the data's RVA and size.
std::optional<std::pair<std::uint32_t, std::uint32_t>> FindVersionData(std::string_view rsrc) {
    const auto types = ReadDirectory(rsrc, 0);
    if (!types) {
        return std::nullopt;
    }
    const auto type = std::find_if(types->begin(), types->end(),
                                   [](const ResourceEntry& e) { return e.name == kRtVersion; });
    if (type == types->end() || !type->IsDirectory()) {
        return std::nullopt;
    }
    const auto names = ReadDirectory(rsrc, type->Target());
    if (!names || names->empty() || !names->front().IsDirectory()) {
        return std::nullopt;
    }
    const auto languages = ReadDirectory(rsrc, names->front().Target());
    if (!languages || languages->empty() || languages->front().IsDirectory()) {
        return std::nullopt;
    }
    const std::size_t dataEntry = languages->front().Target();
    const auto rva = Le32(rsrc, dataEntry);
    const auto size = Le32(rsrc, dataEntry + 4);
    if (!rva || !size) {
        return std::nullopt;
    }
    return std::pair{*rva, *size};
}

// The fixed file version from a VS_VERSIONINFO block.
std::optional<Version> ReadVersionInfo(std::string_view block) {
    const auto length = Le16(block, 0);
    const auto valueLength = Le16(block, 2);
    if (!length || !valueLength || *length > block.size()) {
        return std::nullopt;
    }
    block = block.substr(0, *length);
    static constexpr char16_t kKey[] = u"VS_VERSION_INFO";  // compared with its terminator
    std::size_t pos = 6;
    for (const char16_t c : kKey) {
        if (Le16(block, pos) != c) {
            return std::nullopt;
        }
        pos += 2;
    }
    pos = (pos + 3) & ~std::size_t{3};  // the value starts on a 32-bit boundary
    if (*valueLength < kFixedFileInfoSize || !Has(block, pos, kFixedFileInfoSize) ||
        Le32(block, pos) != kFixedFileInfoSignature) {
        return std::nullopt;
    }
    const std::uint32_t ms = *Le32(block, pos + 8);   // dwFileVersionMS
    const std::uint32_t ls = *Le32(block, pos + 12);  // dwFileVersionLS
    return Version{static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms & 0xFFFF),
                   static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls & 0xFFFF)};
}

}  // namespace

std::optional<Version> ReadPeFileVersion(std::string_view fileBytes) {
    PeImage image(fileBytes);
    if (!image.Load()) {
        return std::nullopt;
    }
    const auto rsrc = image.MapToSectionEnd(image.ResourceRva());
    if (!rsrc) {
        return std::nullopt;
    }
    const auto data = FindVersionData(*rsrc);
    if (!data) {
        return std::nullopt;
    }
    const auto block = image.Map(data->first, data->second);
    if (!block) {
        return std::nullopt;
    }
    return ReadVersionInfo(*block);
}

}  // namespace mv::sim
