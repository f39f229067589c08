/*
 * Turns a shortcut's description into the bytes of a ".lnk" file and back. Encoding gathers the
 * counted strings first, because their presence sets flag bits in a header that stands before
 * them, then joins header, link information and strings in that order. Structures that store
 * offsets are assembled in a Block, so that the offsets are known when their headers are written.
 * Decoding walks the same order with a running position that moves past one part before the next
 * is read. Reads past the end throw std::out_of_range, which DecodeShellLink turns into nullopt.
 */
#include "platform/sim/shell_link.h"

#include <array>
#include <stdexcept>

#include "core/little_endian.h"
#include "core/utf8.h"

namespace mv::sim {

namespace {

// 76 bytes, the sum of what EncodeShellLink writes before the link information: 4 + 16 + 4 + 4 + 3
// * 8 + 4 + 4 + 4 + 2 + 10.
constexpr std::uint32_t kHeaderSize = 0x4C;
// {00021401-0000-0000-C000-000000000046}, as stored.
constexpr std::array<unsigned char, 16> kLinkClsid = {
    0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// LinkFlags.
constexpr std::uint32_t kHasLinkTargetIdList = 0x01;
constexpr std::uint32_t kHasLinkInfo = 0x02;
constexpr std::uint32_t kHasName = 0x04;
constexpr std::uint32_t kHasRelativePath = 0x08;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;

// LinkInfoFlags.
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr std::uint32_t kCommonNetworkRelativeLinkAndPathSuffix = 0x2;

// A link information header this long carries the offsets of the Unicode paths.
constexpr std::uint32_t kLinkInfoHeaderWithUnicode = 0x24;
// Seven 32-bit fields, 28 bytes. TargetOf takes a name that starts at or after this offset as the
// sign that the Unicode offset at byte 20 exists.
constexpr std::uint32_t kNetLinkHeaderWithUnicode = 0x1C;
constexpr std::uint32_t kDriveFixed = 3;
constexpr std::uint32_t kShowNormal = 1;

// ---- UTF-16 ---------------------------------------------------------------------------

char32_t NextCodePoint(std::string_view s, std::size_t& pos) {
    // Malformed input yields this character instead of an error. The position moves by at least
    // one byte per call, so a loop over any text ends; the caller must pass a position inside the
    // text.
    constexpr char32_t kReplacement = 0xFFFD;
    const auto lead = static_cast<unsigned char>(s[pos++]);
    if (lead < 0x80)
        return lead;
    // Counts the continuation bytes that the lead byte announces. 0x80 to 0xBF are continuation
    // bytes themselves and cannot lead, hence -1.
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0 || lead > 0xF4)
        return kReplacement;
    // Keeps the payload bits of the lead byte: mask 0x1F for one continuation byte, 0x0F for two,
    // 0x07 for three.
    char32_t cp = lead & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        // The byte that breaks the sequence is not consumed, so it is decoded on its own next: C3
        // 41 gives U+FFFD and then "A".
        if (pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80)
            return kReplacement;
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos++]) & 0x3F);
    }
    // The least value that needs each length, indexed by the number of continuation bytes. It
    // rejects overlong forms: C0 80 decodes to 0, which is below 0x80, and becomes U+FFFD.
    constexpr std::array<char32_t, 4> kSmallest = {0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[static_cast<std::size_t>(extra)] || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    return cp;
}

// UTF-16LE bytes of UTF-8 text, without terminator.
std::string Utf16Le(std::string_view utf8) {
    std::string out;
    for (std::size_t pos = 0; pos < utf8.size();) {
        const char32_t cp = NextCodePoint(utf8, pos);
        if (cp >= 0x10000) {
            // Beyond 16 bits a surrogate pair is needed. U+1F600 leaves 0xF600 after the
            // subtraction; its upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
            AppendLe16(out, 0xD800 + ((cp - 0x10000) >> 10));
            AppendLe16(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            AppendLe16(out, cp);
        }
    }
    return out;
}

// Reads whole 16-bit units, so an odd last byte is dropped. A surrogate without its partner
// becomes U+FFFD, which keeps the result valid UTF-8.
std::string Utf8FromUtf16Le(std::string_view bytes) {
    std::string out;
    for (std::size_t pos = 0; pos + 1 < bytes.size(); pos += 2) {
        char32_t unit = LoadLe16(bytes, pos);
        // The second unit must lie wholly inside the bytes before it is loaded. If it is no low
        // surrogate, the position stays and that unit is decoded by itself in the next round.
        if (unit >= 0xD800 && unit < 0xDC00 && pos + 3 < bytes.size()) {
            const char32_t low = LoadLe16(bytes, pos + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                pos += 2;
            }
        }
        AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
    }
    return out;
}

// ---- writing --------------------------------------------------------------------------

bool IsDrivePath(std::string_view path) {
    // The backslash is required: "C:name" and "C:/name" do not count as drive paths and end up as
    // relative paths in the link. The first character is not checked to be a letter.
    return path.size() >= 3 && path[1] == ':' && path[2] == '\\';
}
bool IsSharePath(std::string_view path) {
    // At least one character must follow the two backslashes.
    return path.size() > 2 && path.substr(0, 2) == "\\\\";
}

// The parts of a structure whose header holds the offsets of what follows it: each
// Add returns the offset at which its bytes land.
class Block {
  public:
    explicit Block(std::uint32_t headerSize) : headerSize_(headerSize) {}
    std::uint32_t Add(std::string bytes) {
        // Offsets count from the start of the structure, header included. With a 36-byte header
        // the first part lands at 36, and after a part of 17 bytes the next lands at 53.
        const auto offset = static_cast<std::uint32_t>(headerSize_ + body_.size());
        body_ += bytes;
        return offset;
    }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(headerSize_ + body_.size()); }
    // Holds the parts without the header; the caller writes exactly headerSize bytes in front of
    // it, or the returned offsets would be wrong.
    const std::string& Body() const { return body_; }

  private:
    std::uint32_t headerSize_;
    std::string body_;
};

std::string AnsiZ(const AnsiConverter& toAnsi, std::string_view text) {
    return toAnsi(text) + '\0';
}
std::string UnicodeZ(std::string_view text) {
    // The terminator is a whole 16-bit unit, so even an empty text takes two bytes.
    return Utf16Le(text) + std::string(2, '\0');
}

// A fixed drive without a volume label.
std::string VolumeId() {
    std::string v;
    // Size of the whole structure: four 32-bit fields and one zero byte, 17 in all. The label
    // offset 0x10 points at that zero byte, an empty label.
    AppendLe32(v, 0x11);
    AppendLe32(v, kDriveFixed);
    AppendLe32(v, 0);     // serial number
    AppendLe32(v, 0x10);  // label offset
    v += '\0';
    return v;
}

std::string NetworkLink(std::string_view netName, const AnsiConverter& toAnsi) {
    Block body(kNetLinkHeaderWithUnicode);
    // The ANSI name goes first so that it starts at 0x1C. For "\\srv\pub" in a single-byte code
    // page it takes 28 to 37, the Unicode name starts at 38 and the size is 58.
    const std::uint32_t ansiAt = body.Add(AnsiZ(toAnsi, netName));
    const std::uint32_t unicodeAt = body.Add(UnicodeZ(netName));
    std::string out;
    // Size() is read after both parts were added. The zeros stand for flags, device name, provider
    // type and Unicode device name, none of which is recorded.
    for (std::uint32_t field : {body.Size(), 0u, ansiAt, 0u, 0u, unicodeAt, 0u})
        AppendLe32(out, field);
    return out + body.Body();
}

// The link information for a path on a drive ("C:\...") or a share ("\\server\share\...").
std::string LinkInfo(std::string_view target, const AnsiConverter& toAnsi) {
    Block body(kLinkInfoHeaderWithUnicode);
    std::uint32_t flags = 0, volumeAt = 0, localAt = 0, networkAt = 0, localUnicodeAt = 0;
    std::string_view suffix;
    // Whatever is not a drive path is treated as a share, so the caller must have checked that the
    // target is one of the two.
    if (IsDrivePath(target)) {
        flags = kVolumeIdAndLocalBasePath;
        volumeAt = body.Add(VolumeId());
        localAt = body.Add(AnsiZ(toAnsi, target));
    } else {
        flags = kCommonNetworkRelativeLinkAndPathSuffix;
        // The search starts behind the leading backslashes. "\\srv\pub\a\b.txt" has its separators
        // at 5 and 9, which gives the network name "\\srv\pub" and the suffix "a\b.txt".
        const std::size_t share = target.find('\\', 2);
        const std::size_t end =
            share == std::string_view::npos ? share : target.find('\\', share + 1);
        // Without a second separator `end` is npos: the whole target becomes the network name and
        // the suffix stays empty.
        networkAt = body.Add(NetworkLink(target.substr(0, end), toAnsi));
        suffix = end == std::string_view::npos ? std::string_view{} : target.substr(end + 1);
    }
    // A drive path has an empty suffix, yet its terminator is written, so that the offset points
    // at a valid empty string.
    const std::uint32_t suffixAt = body.Add(AnsiZ(toAnsi, suffix));
    if (flags == kVolumeIdAndLocalBasePath)
        localUnicodeAt = body.Add(UnicodeZ(target));
    const std::uint32_t suffixUnicodeAt = body.Add(UnicodeZ(suffix));
    std::string out;
    // The order fixes the byte positions that TargetOf reads: flags at 8, local path at 16,
    // network part at 20, suffix at 24, and the Unicode paths at 28 and 32. An offset of 0 means
    // the part is absent.
    for (std::uint32_t field : {body.Size(), kLinkInfoHeaderWithUnicode, flags, volumeAt, localAt,
                                networkAt, suffixAt, localUnicodeAt, suffixUnicodeAt})
        AppendLe32(out, field);
    return out + body.Body();
}

// A counted Unicode string; nullopt when it is longer than the count can say.
std::optional<std::string> StringData(std::string_view text) {
    const std::string units = Utf16Le(text);
    // The count is in UTF-16 units, not bytes or characters; a character outside the 16-bit range
    // counts as two.
    if (units.size() / 2 > 0xFFFF)
        return std::nullopt;
    std::string out;
    AppendLe16(out, static_cast<std::uint32_t>(units.size() / 2));
    return out + units;
}

void AppendLe64(std::string& out, std::uint64_t value) {
    // The low half goes first, which makes the eight bytes little-endian as a whole.
    AppendLe32(out, value & 0xFFFFFFFFu);
    AppendLe32(out, value >> 32);
}

// ---- reading --------------------------------------------------------------------------

// Bounds-checked reads; running past the end raises std::out_of_range.
std::uint32_t U16(std::string_view b, std::size_t pos) {
    // Testing the position first keeps the subtraction from wrapping around when it lies past the
    // end.
    if (pos > b.size() || b.size() - pos < 2)
        throw std::out_of_range("shell link");
    return LoadLe16(b, pos);
}
std::uint32_t U32(std::string_view b, std::size_t pos) {
    if (pos > b.size() || b.size() - pos < 4)
        throw std::out_of_range("shell link");
    return LoadLe32(b, pos);
}

std::string AnsiAt(std::string_view b, std::size_t pos, const AnsiConverter& fromAnsi) {
    // substr itself throws std::out_of_range for an offset past the end, the same exception that a
    // missing terminator raises below.
    const std::string_view rest = b.substr(pos);
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos)
        throw std::out_of_range("shell link");
    return fromAnsi(rest.substr(0, end));
}

std::string UnicodeAt(std::string_view b, std::size_t pos) {
    // Steps by whole units, so a zero byte inside a character does not end the text. U16 throws if
    // the bytes run out before a zero unit; a zero unit at the very start gives the empty string.
    for (std::size_t end = pos; U16(b, end) != 0; end += 2) {
        if (U16(b, end + 2) == 0)
            return Utf8FromUtf16Le(b.substr(pos, end + 2 - pos));
    }
    return {};
}

// A path kept twice, in the ANSI code page and (when its offset is given) in Unicode.
std::string PathAt(std::string_view b, std::uint32_t ansiAt, std::uint32_t unicodeAt,
                   const AnsiConverter& fromAnsi) {
    // The Unicode copy wins, since the ANSI one may have lost characters that its code page lacks.
    if (unicodeAt != 0)
        return UnicodeAt(b, unicodeAt);
    return ansiAt != 0 ? AnsiAt(b, ansiAt, fromAnsi) : std::string{};
}

std::string JoinPath(std::string base, const std::string& suffix) {
    // Adds a backslash just where both sides have text and the base does not end in one, so "C:\"
    // and "a" give "C:\a".
    if (!suffix.empty() && !base.empty() && base.back() != '\\')
        base += '\\';
    return base + suffix;
}

std::string TargetOf(std::string_view info, const AnsiConverter& fromAnsi) {
    const std::uint32_t headerSize = U32(info, 4);
    const std::uint32_t flags = U32(info, 8);
    // A shorter header has no fields at 28 and 32; what stands there would be path data, so the
    // offsets count as absent.
    const bool unicode = headerSize >= kLinkInfoHeaderWithUnicode;
    const std::string suffix = PathAt(info, U32(info, 24), unicode ? U32(info, 32) : 0, fromAnsi);
    // If both flags are set, the local path is taken and the network part is ignored.
    if (flags & kVolumeIdAndLocalBasePath)
        return JoinPath(PathAt(info, U32(info, 16), unicode ? U32(info, 28) : 0, fromAnsi), suffix);
    if (flags & kCommonNetworkRelativeLinkAndPathSuffix) {
        // Offsets inside the network part count from its own start, hence the narrowed view.
        const std::string_view net = info.substr(U32(info, 20));
        const std::uint32_t nameAt = U32(net, 8);
        const bool netUnicode = nameAt >= kNetLinkHeaderWithUnicode;
        return JoinPath(PathAt(net, nameAt, netUnicode ? U32(net, 20) : 0, fromAnsi), suffix);
    }
    return {};
}

}  // namespace

std::optional<std::string> EncodeShellLink(const platform::ShellLinkSpec& link,
                                           const LinkTargetFacts& facts,
                                           const AnsiConverter& toAnsi) {
    const bool hasInfo = IsDrivePath(link.target) || IsSharePath(link.target);
    // String data in the order the format prescribes; a path that is neither on a drive
    // nor on a share is kept as the relative path.
    const std::array<std::pair<std::uint32_t, const std::string*>, 4> strings = {{
        {hasInfo ? 0 : kHasRelativePath, &link.target},
        {link.workingDirectory.empty() ? 0 : kHasWorkingDir, &link.workingDirectory},
        {link.arguments.empty() ? 0 : kHasArguments, &link.arguments},
        {link.iconLocation.empty() ? 0 : kHasIconLocation, &link.iconLocation},
    }};
    // String data is written in UTF-16, so the Unicode flag is set even when no string follows.
    std::uint32_t flags = kIsUnicode | (hasInfo ? kHasLinkInfo : 0);
    std::string stringData;
    for (const auto& [flag, text] : strings) {
        if (flag == 0)
            continue;
        const auto counted = StringData(*text);
        if (!counted)
            return std::nullopt;
        // A flag is set together with its string; the decoder finds the strings by these bits
        // alone, and a mismatch would shift whatever follows.
        flags |= flag;
        stringData += *counted;
    }

    std::string out;
    AppendLe32(out, kHeaderSize);
    out.append(reinterpret_cast<const char*>(kLinkClsid.data()), kLinkClsid.size());
    AppendLe32(out, flags);
    AppendLe32(out, facts.attributes);
    for (int i = 0; i < 3; ++i)  // created, accessed, written
        AppendLe64(out, facts.writeTime);
    AppendLe32(out, facts.size);
    // A negative icon index keeps its bit pattern, -5 becoming 0xFFFFFFFB, and the decoder's cast
    // to a signed type restores it.
    AppendLe32(out, static_cast<std::uint32_t>(link.iconIndex));
    AppendLe32(out, kShowNormal);
    AppendLe16(out, 0);  // no hot key
    // Reserved bytes that bring the header to its full 76.
    out.append(10, '\0');
    if (hasInfo)
        out += LinkInfo(link.target, toAnsi);
    out += stringData;
    AppendLe32(out, 0);  // no extra data blocks
    return out;
}

std::optional<platform::ShellLinkSpec> DecodeShellLink(std::string_view bytes,
                                                       const AnsiConverter& fromAnsi) {
    try {
        // The length is checked before the class identifier is compared, so substr cannot throw
        // there. Fewer than four bytes make U32 throw, which ends in nullopt as well.
        if (U32(bytes, 0) != kHeaderSize || bytes.size() < kHeaderSize ||
            bytes.substr(4, 16) !=
                std::string_view(reinterpret_cast<const char*>(kLinkClsid.data()), 16))
            return std::nullopt;
        const std::uint32_t flags = U32(bytes, 20);
        platform::ShellLinkSpec link;
        link.iconIndex = static_cast<std::int32_t>(U32(bytes, 56));
        std::size_t pos = kHeaderSize;
        // The item list is skipped unread: a 16-bit count and then that many bytes.
        if (flags & kHasLinkTargetIdList)
            pos += 2 + U16(bytes, pos);
        if (flags & kHasLinkInfo) {
            const std::uint32_t size = U32(bytes, pos);
            // U32 has just succeeded at this position, so the subtraction cannot wrap around.
            if (size > bytes.size() - pos)
                return std::nullopt;
            link.target = TargetOf(bytes.substr(pos, size), fromAnsi);
            pos += size;
        }
        // The name has no place in the result, but it must be read to move the position to the
        // string after it.
        std::string name, relative;
        const std::array<std::pair<std::uint32_t, std::string*>, 5> strings = {{
            {kHasName, &name},
            {kHasRelativePath, &relative},
            {kHasWorkingDir, &link.workingDirectory},
            {kHasArguments, &link.arguments},
            {kHasIconLocation, &link.iconLocation},
        }};
        const std::size_t unitSize = (flags & kIsUnicode) ? 2 : 1;
        for (const auto& [flag, text] : strings) {
            if (!(flags & flag))
                continue;
            const std::size_t length = U16(bytes, pos) * unitSize;
            const std::string_view units = bytes.substr(pos + 2, length);
            // substr shortens a view that reaches past the end instead of throwing, so a string
            // cut short shows in its size.
            if (units.size() != length)
                return std::nullopt;
            *text = unitSize == 2 ? Utf8FromUtf16Le(units) : fromAnsi(units);
            pos += 2 + length;
        }
        // The counterpart of the encoder's choice to keep a target that is on neither drive nor
        // share as the relative path.
        if (link.target.empty())
            link.target = relative;
        return link;
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

}  // namespace mv::sim
