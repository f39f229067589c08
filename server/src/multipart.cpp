#include "multipart.h"

#include <algorithm>
#include <utility>

#include "core/text.h"

namespace mv::server {

namespace {

// RFC 2046: a boundary is 1 to 70 characters.
constexpr std::size_t kMaxBoundary = 70;
// Spaces and tabs a sender may put after a boundary before its line end.
constexpr std::size_t kMaxPadding = 64;
// How much of a piece is copied to join it with the bytes kept from the one before: more
// than any step waits for (a part's header at most), so one join is enough.
constexpr std::size_t kJoinBytes = 2 * MultipartParser::kMaxPartHead;

// The parameters of a header value after its first ';': name=token or name="quoted".
// Quoted values end at the next quote: browsers and the programs write a quote inside a
// name as %22 and never escape with a backslash, so "C:\logs\x.log" is taken as it is.
template <typename F>
void ForEachParameter(std::string_view value, F each) {
    constexpr auto npos = std::string_view::npos;
    const std::size_t first = value.find(';');
    if (first == npos)
        return;
    std::string_view rest = value.substr(first + 1);
    const auto skipPast = [&rest](std::size_t at) {
        rest.remove_prefix(at == npos ? rest.size() : at + 1);
    };
    while (!rest.empty()) {
        const std::size_t eq = rest.find_first_of("=;");
        if (eq == npos)
            return;
        if (rest[eq] == ';') {
            skipPast(eq);
            continue;
        }
        const std::string_view name = TrimView(rest.substr(0, eq), IsHttpSpace);
        skipPast(eq);
        rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t")));
        std::string_view parameter;
        if (!rest.empty() && rest.front() == '"') {
            const std::size_t close = rest.find('"', 1);
            parameter = rest.substr(1, close == npos ? npos : close - 1);
            skipPast(close);
            skipPast(rest.find(';'));
        } else {
            const std::size_t semi = rest.find(';');
            parameter = TrimView(rest.substr(0, semi), IsHttpSpace);
            skipPast(semi);
        }
        each(name, parameter);
    }
}

}  // namespace

std::optional<std::string> MultipartParser::BoundaryOf(std::string_view contentType) {
    if (!SameText(TrimView(contentType.substr(0, contentType.find(';')), IsHttpSpace),
                  "multipart/form-data"))
        return std::nullopt;
    std::optional<std::string> boundary;
    ForEachParameter(contentType, [&](std::string_view name, std::string_view value) {
        if (!boundary && SameText(name, "boundary"))
            boundary = std::string(value);
    });
    if (!boundary || boundary->empty() || boundary->size() > kMaxBoundary)
        return std::nullopt;
    for (const char c : *boundary) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::nullopt;
    }
    return boundary;
}

MultipartParser::MultipartParser(std::string boundary, OnPart onPart, OnData onData)
    : delimiter_("\r\n--" + std::move(boundary)),
      onPart_(std::move(onPart)),
      onData_(std::move(onData)),
      // The first boundary may start the body without a line end before it.
      pending_("\r\n") {}

bool MultipartParser::Fail(std::string why) {
    state_ = State::Failed;
    error_ = std::move(why);
    return false;
}

bool MultipartParser::Feed(std::string_view data) {
    if (state_ == State::Failed)
        return false;
    while (!data.empty() && state_ != State::Epilogue) {
        if (pending_.empty()) {
            // Parsed where it lies; only what must wait for the next piece is kept.
            std::string_view rest = data;
            while (Step(rest)) {
            }
            if (state_ == State::Failed)
                return false;
            pending_.assign(rest);
            return true;
        }
        // The bytes kept from before joined with the start of this piece: a bounded copy.
        const std::size_t take = std::min(data.size(), kJoinBytes);
        pending_.append(data.substr(0, take));
        std::string_view rest = pending_;
        while (Step(rest)) {
        }
        if (state_ == State::Failed) {
            pending_.clear();
            return false;
        }
        if (rest.size() <= take) {
            // All that was kept is used up: go on in the piece itself.
            data.remove_prefix(take - rest.size());
            pending_.clear();
        } else {
            pending_.erase(0, pending_.size() - rest.size());
            data.remove_prefix(take);
        }
    }
    return true;
}

bool MultipartParser::Step(std::string_view& rest) {
    // Bytes that could still be the start of a delimiter stay for the next piece.
    const std::size_t keep = delimiter_.size() - 1;
    switch (state_) {
        case State::Preamble: {
            const std::size_t at = rest.find(delimiter_);
            if (at == std::string_view::npos) {
                if (rest.size() > keep)
                    rest.remove_prefix(rest.size() - keep);
                return false;
            }
            rest.remove_prefix(at + delimiter_.size());
            state_ = State::AfterBoundary;
            return true;
        }
        case State::AfterBoundary: {
            if (padding_ == 0 && rest.size() >= 2 && rest.starts_with("--")) {
                state_ = State::Epilogue;
                rest = {};
                return false;
            }
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
                rest.remove_prefix(1);
                if (++padding_ > kMaxPadding)
                    return Fail("A boundary line is padded with too many spaces.");
            }
            if (rest.size() < 2)
                return false;
            if (!rest.starts_with("\r\n"))
                return Fail("A boundary is followed by something other than a line end.");
            rest.remove_prefix(2);
            padding_ = 0;
            state_ = State::Headers;
            return true;
        }
        case State::Headers:
            return HeadersStep(rest);
        case State::Body: {
            const std::size_t at = rest.find(delimiter_);
            if (at == std::string_view::npos) {
                if (rest.size() > keep) {
                    const std::string_view data = rest.substr(0, rest.size() - keep);
                    rest.remove_prefix(data.size());
                    if (!onData_(data)) {
                        state_ = State::Failed;
                        return false;
                    }
                }
                return false;
            }
            if (at > 0 && !onData_(rest.substr(0, at))) {
                state_ = State::Failed;
                return false;
            }
            rest.remove_prefix(at + delimiter_.size());
            state_ = State::AfterBoundary;
            return true;
        }
        case State::Epilogue:
            rest = {};
            return false;
        case State::Failed:
            return false;
    }
    return false;
}

// A part's header, once it is all in.
bool MultipartParser::HeadersStep(std::string_view& rest) {
    if (rest.size() < 2)
        return false;
    std::size_t end = 0;
    if (!rest.starts_with("\r\n")) {
        const std::size_t at = rest.find("\r\n\r\n");
        if (at == std::string_view::npos) {
            // Past this no end can come soon enough.
            if (rest.size() >= kMaxPartHead + 2)
                return Fail("A part's header is longer than " + std::to_string(kMaxPartHead) +
                            " bytes.");
            return false;
        }
        end = at + 2;
    }
    if (end > kMaxPartHead)
        return Fail("A part's header is longer than " + std::to_string(kMaxPartHead) + " bytes.");
    const std::string_view head = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    if (!BeginPart(head))
        return false;
    state_ = State::Body;
    return true;
}

bool MultipartParser::BeginPart(std::string_view head) {
    PartHead part;
    bool disposed = false;
    bool named = false;
    while (!head.empty()) {
        const std::size_t end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' ||
            line.front() == '\t')
            return Fail("A part's header has a malformed line.");
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = TrimView(line.substr(colon + 1), IsHttpSpace);
        if (SameText(name, "Content-Disposition") && !disposed) {
            disposed = true;
            if (!SameText(TrimView(value.substr(0, value.find(';')), IsHttpSpace), "form-data"))
                return Fail("A part is not form-data.");
            ForEachParameter(value, [&](std::string_view key, std::string_view parameter) {
                if (SameText(key, "name") && !named) {
                    named = true;
                    part.field = std::string(parameter);
                } else if (SameText(key, "filename") && part.fileName.empty()) {
                    part.fileName = std::string(parameter);
                }
            });
        } else if (SameText(name, "Content-Type") && part.contentType.empty()) {
            part.contentType = std::string(value);
        }
    }
    if (!disposed)
        return Fail("A part has no Content-Disposition.");
    if (!named)
        return Fail("A part has no field name.");
    if (!onPart_(part)) {
        state_ = State::Failed;
        return false;
    }
    return true;
}

}  // namespace mv::server
