// A multipart/form-data body (RFC 7578, framed as RFC 2046 says) read as a stream: the
// bytes go in as they arrive, in pieces of any size, and each part's header and data come
// out as soon as they are known, so nothing of a part is held in memory but a boundary's
// length. What the parser keeps is bounded whatever the body holds.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mv::server {

// What a part's header says about it.
struct PartHead {
    std::string field;     // the Content-Disposition "name"
    std::string fileName;  // its "filename" as sent; empty when there is none
    std::string contentType;
};

class MultipartParser {
  public:
    // A part begins; false stops the parser (the part is refused).
    using OnPart = std::function<bool(const PartHead&)>;
    // Bytes of the current part, in order; false stops the parser.
    using OnData = std::function<bool(std::string_view)>;

    // The longest header of one part; more is a malformed body.
    static constexpr std::size_t kMaxPartHead = 8 * 1024;

    // The boundary named by a Content-Type header ("multipart/form-data; boundary=..."),
    // or nothing when the type is another or the boundary is missing or unusable.
    static std::optional<std::string> BoundaryOf(std::string_view contentType);

    MultipartParser(std::string boundary, OnPart onPart, OnData onData);

    // The next bytes of the body. False once the body is malformed (Error says why) or
    // a callback stopped the parser; every later call is false as well.
    bool Feed(std::string_view data);
    // True once the closing boundary has been read; what follows it is ignored.
    bool Done() const { return state_ == State::Epilogue; }
    // Why Feed stopped; empty when a callback stopped it or nothing went wrong.
    const std::string& Error() const { return error_; }

  private:
    enum class State { Preamble, AfterBoundary, Headers, Body, Epilogue, Failed };

    // Each step consumes from `rest`; false when it needs more bytes.
    bool Step(std::string_view& rest);
    bool HeadersStep(std::string_view& rest);
    bool Fail(std::string why);
    bool BeginPart(std::string_view head);

    std::string delimiter_;  // CRLF "--" boundary
    OnPart onPart_;
    OnData onData_;
    State state_ = State::Preamble;
    std::string pending_;  // bytes that may still start a delimiter or a header
    std::size_t padding_ = 0;
    std::string error_;
};

}  // namespace mv::server
