// Windows-1252 text: how the password fields' texts become the bytes clients must send.
#include <gtest/gtest.h>

#include "platform/win32/Windows1252.h"

namespace {

struct TEncodingCase {
  const char* utf8;
  std::optional<std::string> windows1252;
};

TEST(Windows1252, EncodesWhatTheCodePageHoldsAndRefusesTheRest) {
  const TEncodingCase cases[] = {
      {"QVK", std::string("QVK")},
      {"WBN/RX", std::string("WBN/RX")},
      {"", std::string()},
      {"Grüße", std::string("Gr\xFC\xDF"
                            "e")},
      {"€uro", std::string("\x80uro")},
      {"„zitiert“", std::string("\x84zitiert\x93")},
      {"Ÿ", std::string("\x9F")},
      {"‚ƒ„…†‡ˆ‰Š‹ŒŽ", std::string("\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E")},
      {"‘’“”•–—˜™š›œžŸ", std::string("\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9E\x9F")},
      {"\xC2\xA0", std::string("\xA0")},  // no-break space, the first of the Latin-1 half
      {"Ω", std::nullopt},                // Greek: not in the code page
      {"\xC2\x81", std::nullopt},         // U+0081: the byte 0x81 is unassigned
      {"\xC3\x28", std::nullopt},         // bad continuation byte
      {"\xC0\xA1", std::nullopt},         // overlong '!'
      {"\xED\xA0\x80", std::nullopt},     // a surrogate
      {"\xFF", std::nullopt},
      {"a\xC2", std::nullopt},     // truncated UTF-8
      {"\xE2\x82", std::nullopt},  // truncated three-byte sequence
      {"漢字", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::ToWindows1252(c.utf8), c.windows1252) << c.utf8;
  }
}

TEST(Windows1252, DecodesEveryByteAndRoundTrips) {
  for (int byte = 1; byte < 256; ++byte) {
    const std::string single(1, static_cast<char>(byte));
    const std::string utf8 = win32::FromWindows1252(single);
    const bool unassigned =
        byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
    if (unassigned) {
      EXPECT_EQ(utf8, "\xEF\xBF\xBD") << byte;
    } else {
      EXPECT_EQ(win32::ToWindows1252(utf8), single) << byte;
    }
  }
}

}  // namespace
