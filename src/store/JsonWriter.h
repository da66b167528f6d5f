// A compact JSON writer: members are appended in the caller's order, strings escaped
// ("/" as "\/"), bytes that are not UTF-8 written as U+FFFD so the text always reads back,
// and floats in their shortest exact decimal form. One writer per thread; it owns its text
// until take().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kotovane {

class JsonWriter {
  public:
    // failurePrefix starts the message of the PlatformError that number() throws.
    JsonWriter(std::size_t expectedSize, std::string failurePrefix);

    void raw(std::string_view text) { out_.append(text); }
    void raw(char c) { out_.push_back(c); }

    // A member name known to need no escaping, with its quotes and colon.
    void key(std::string_view quotedKeyColon) { out_.append(quotedKeyColon); }

    void string(std::string_view text);
    // Throws PlatformError naming `field` when value is not finite.
    void number(double value, const char* field);
    void integer(std::int64_t value);

    std::string take() { return std::move(out_); }

  private:
    bool shortDecimal(double value);
    void escape(char c);

    std::string out_;
    std::string failurePrefix_;
};

}  // namespace kotovane
