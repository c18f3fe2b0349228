// The switch forms the faces over the network share: every accepted spelling of one line's
// switch and of several lines, and what is refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/OutputForms.h"

namespace {

// One row of the single-line table: an empty Expected means that ParseLineSwitch must refuse the
// payload.
struct TLineCase {
  std::string Payload;
  std::optional<TLineSwitch> Expected;
};

TEST(OutputForms, OneLineTakesTheWordsUsersSendInAnyCaseAndNothingElse) {
  // Blanks and tabs around the word are dropped, and so is one line end, "\n" or "\r\n"; a second
  // line end or a blank inside the word refuses it. Numbers are matched as text: "01" is refused
  // though "1" passes.
  const TLineCase cases[] = {
      {"1", TLineSwitch::On},
      {"0", TLineSwitch::Off},
      {"ON", TLineSwitch::On},
      {"on", TLineSwitch::On},
      {"Off", TLineSwitch::Off},
      {"true", TLineSwitch::On},
      {"FALSE", TLineSwitch::Off},
      {"TOGGLE", TLineSwitch::Toggle},
      {"toggle", TLineSwitch::Toggle},
      {" 1", TLineSwitch::On},
      {"ON\n", TLineSwitch::On},
      {"\toff \r\n", TLineSwitch::Off},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"2", std::nullopt},
      {"01", std::nullopt},
      {"ein", std::nullopt},
      {"ON\n\n", std::nullopt},
      {"O N", std::nullopt},
      {"onn", std::nullopt},
      {"{\"on\":true}", std::nullopt},
  };
  // EXPECT lets the remaining rows run after a failure, and the brackets make leading and trailing
  // blanks visible.
  for (const TLineCase& c : cases) {
    EXPECT_EQ(ParseLineSwitch(c.Payload), c.Expected) << "[" << c.Payload << "]";
  }
}

// Expected holds two bytes, bit n standing for line n: first the lines to be switched, then their
// new states.
struct TWishCase {
  std::string Payload;
  std::optional<TOutputWish> Expected;
};

TEST(OutputForms, SeveralLinesTakeAByteOrOneOfTwoJsonObjects) {
  const TWishCase cases[] = {
      {"129", TOutputWish{0xFF, 0x81}},
      {"0", TOutputWish{0xFF, 0x00}},
      {" 255\n", TOutputWish{0xFF, 0xFF}},
      {"{\"outputs\": 129}", TOutputWish{0xFF, 0x81}},
      {"{\"0\": true, \"7\": false}", TOutputWish{0x81, 0x01}},
      {"{\"3\":true}", TOutputWish{0x08, 0x08}},
      {"256", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"0x81", std::nullopt},
      {"", std::nullopt},
      {"{}", std::nullopt},
      {"{\"outputs\": 256}", std::nullopt},
      {"{\"outputs\": 1.5}", std::nullopt},
      {"{\"outputs\": \"129\"}", std::nullopt},
      {"{\"outputs\": 129, \"0\": true}", std::nullopt},
      {"{\"8\": true}", std::nullopt},
      {"{\"01\": true}", std::nullopt},
      {"{\"0\": 1}", std::nullopt},
      {"{\"0\": \"ON\"}", std::nullopt},
      {"[true]", std::nullopt},
      {"{\"0\": true", std::nullopt},
  };
  for (const TWishCase& c : cases) {
    EXPECT_EQ(ParseOutputWish(c.Payload), c.Expected) << "[" << c.Payload << "]";
  }
}

}  // namespace
