// The pure rules of media access: message ids, address paths, header filters,
// proposed file names, the dialog's answer as a path, and the log switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "dm_media/file_name.h"
#include "dm_media/media_log.h"
#include "dm_media/media_rules.h"
#include "dm_media/repeated.h"

namespace ornave {
namespace {

using Opt = std::optional<std::string>;
using testing::repeated;

TEST(MessageId, CheckedAsItStands) {
  struct Case {
    std::string text;
    Opt want;
  } cases[] = {
      {"abc-DEF_019", "abc-DEF_019"},
      {std::string(128, 'a'), std::string(128, 'a')},
      {std::string(129, 'a'), std::nullopt},
      {"", std::nullopt},
      {"ab%2Dcd", std::nullopt},  // no decoding here
      {"ab.cd", std::nullopt},
      {"ab cd", std::nullopt},
      {"ab/cd", std::nullopt},
      {"\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(checked_message_id(c.text), c.want) << c.text;
}

TEST(MessageId, FromAddressPath) {
  struct Case {
    std::string path;
    Opt want;
  } cases[] = {
      {"", std::nullopt},
      {"/", std::nullopt},
      {"///", std::nullopt},
      {"/abc", "abc"},
      {"//abc", "abc"},
      {"/ab%2Dcd", "ab-cd"},
      {"/ab%2dcd", "ab-cd"},
      {"/abc?x=1", "abc"},
      {"/abc/def", std::nullopt},
      {"/ab.cd", std::nullopt},
      {"/%C3%A9", std::nullopt},
      {"/ab%2", std::nullopt},
      {"/ab%zz", std::nullopt},
      {"/a+b", std::nullopt},  // "+" stays "+"
      {"/%FF%FE", std::nullopt},
      {"/" + std::string(128, 'x'), std::string(128, 'x')},
      {"/" + std::string(129, 'x'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(message_id_from_path(c.path), c.want) << c.path;
}

TEST(HeaderFilter, OnlyTabAndVisibleAsciiPass) {
  EXPECT_EQ(printable_header_value("bytes=0-"), "bytes=0-");
  EXPECT_EQ(printable_header_value(""), "");
  EXPECT_EQ(printable_header_value("a\tb ~"), "a\tb ~");
  EXPECT_EQ(printable_header_value("null"), "null");
  EXPECT_EQ(printable_header_value("bytes=\x80-"), std::nullopt);
  EXPECT_EQ(printable_header_value("a\x7F"), std::nullopt);
  EXPECT_EQ(printable_header_value("a\x01"), std::nullopt);
}

TEST(MediaAddress, ServicePathAndErrorAnswer) {
  EXPECT_EQ(media_image_url("https://svc", "m-1_A"), "https://svc/api/dm/messages/image?msg=m-1_A");
  MediaAnswer a = media_response(502, "null");
  EXPECT_EQ(a.status, 502);
  ASSERT_EQ(a.headers.size(), 1u);
  EXPECT_EQ(a.headers[0].name, "Access-Control-Allow-Origin");
  EXPECT_EQ(a.headers[0].value, "null");
  EXPECT_TRUE(a.body.empty());
}

TEST(FileName, Cleaning) {
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"", "voice.m4a"},
      {"...", "voice.m4a"},
      {" \t\x01\x1F ", "voice.m4a"},
      {"..\\a:b.m4a", "_a_b.m4a"},
      {"a|b?c*.m4a", "a_b_c_.m4a"},
      {"\"<x>\"/y", "__x___y"},
      // A proposed name is never ".", ".." or hidden, whatever blanks stand
      // between its dots: what would come first after the blanks is a dot too.
      {" .x", "x"},
      {"..  .x", "x"},
      {" .bashrc", "bashrc"},
      {"\xC2\xA0.bashrc", "bashrc"},  // after a no-break space
      {" \t.bashrc", "bashrc"},       // after a tab among the blanks
      {"\t .bashrc", "bashrc"},
      {"\xE3\x80\x80. .config", "config"},
      {". .", "voice.m4a"},
      {".. ..", "voice.m4a"},
      {" . . . ", "voice.m4a"},
      {"\t.\xC2\xA0..", "voice.m4a"},
      {". \xE2\x80\x8B", "voice.m4a"},
      {"a .b", "a .b"},  // a dot inside the name stays
      {"a\x7F"
       "b\xC2\x85"
       "c\xC2\x9F"
       "d",
       "abcd"},                                                  // C0, DEL and C1 controls dropped
      {"\xE3\x80\x80\xE3\x81\x82\xE2\x80\x83", "\xE3\x81\x82"},  // ideographic and em spaces trimmed
      {"\xC2\xA0x\xC2\xA0", "x"},
      {"\xEC\x9D\x8C\xEC\x84\xB1 \xEB\xA9\x94\xEB\xAA\xA8.m4a",
       "\xEC\x9D\x8C\xEC\x84\xB1 \xEB\xA9\x94\xEB\xAA\xA8.m4a"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_file_name(c.name), c.want) << c.name;

  EXPECT_EQ(clean_file_name(std::string(200, 'a')), std::string(120, 'a'));
  // 120 characters, not bytes: a two-byte "é" counts once.
  EXPECT_EQ(clean_file_name(repeated("\xC3\xA9", 130)), repeated("\xC3\xA9", 120));
  // Trimmed again after the cut.
  EXPECT_EQ(clean_file_name(std::string(119, 'a') + " b"), std::string(119, 'a'));
}

// A Linux file name holds at most 255 bytes: longer names are cut at a
// character boundary, the extension kept; bidirectional controls, which can
// make "gpj.exe" read as an image's name, are dropped.
TEST(FileName, FitsTheSystemsLimitAndShowsItsTrueOrder) {
  const std::string ga = "\xEA\xB0\x80";        // a Hangul syllable, 3 bytes
  const std::string face = "\xF0\x9F\x98\x80";  // U+1F600, 4 bytes
  struct Case {
    const char* what;
    std::string name;
    std::string want;
  } cases[] = {
      {"80 syllables and an extension fit", repeated(ga, 80) + ".m4a", repeated(ga, 80) + ".m4a"},
      {"120 syllables: 85 are 255 bytes", repeated(ga, 120), repeated(ga, 85)},
      {"the extension stays", repeated(ga, 100) + ".m4a", repeated(ga, 83) + ".m4a"},
      {"never half a character", repeated(face, 70) + ".m4a", repeated(face, 62) + ".m4a"},
      {"exactly 255 bytes stay", "xx" + repeated(ga, 83) + ".m4a", "xx" + repeated(ga, 83) + ".m4a"},
      {"an extension too long for any stem is cut with the rest", "a." + repeated(ga, 110), "a." + repeated(ga, 84)},
      {"right-to-left override", "photo\xE2\x80\xAEgpj.exe", "photogpj.exe"},
      {"every embedding, override and isolate",
       "\xE2\x80\xAA"
       "a\xE2\x80\xAB"
       "b\xE2\x80\xAC"
       "c\xE2\x80\xAD"
       "d\xE2\x81\xA6"
       "e\xE2\x81\xA7"
       "f\xE2\x81\xA8"
       "g\xE2\x81\xA9.m4a",
       "abcdefg.m4a"},
      {"the left-to-right, right-to-left and Arabic letter marks",
       "a\xE2\x80\x8E"
       "b\xE2\x80\x8F"
       "c\xD8\x9C.m4a",
       "abc.m4a"},
      {"an unassigned neighbour stays", "a\xE2\x81\xA5.m4a", "a\xE2\x81\xA5.m4a"},
      {"only controls", "\xE2\x80\xAE\xE2\x81\xA6", "voice.m4a"},
      {"only marks", "\xE2\x80\x8F\xD8\x9C", "voice.m4a"},
      // Names that show nothing are no names.
      {"only zero-width spaces", "\xE2\x80\x8B\xE2\x80\x8B", "voice.m4a"},
      {"only byte order marks", "\xEF\xBB\xBF", "voice.m4a"},
      {"zero-width space and byte order mark between blanks", " \xE2\x80\x8B\xEF\xBB\xBF ", "voice.m4a"},
      {"a dot and zero-width spaces", ".\xE2\x80\x8B", "voice.m4a"},
      {"a zero-width space inside a name stays",
       "a\xE2\x80\x8B"
       "b.m4a",
       "a\xE2\x80\x8B"
       "b.m4a"},
      // The 120-character cut already left only the dot of the extension:
      // an empty extension is no extension.
      {"a bare dot left by the character cut", repeated(ga, 119) + ".m4a", repeated(ga, 85)},
  };
  for (const auto& c : cases) {
    const std::string got = clean_file_name(c.name);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_LE(got.size(), 255u) << c.what;
  }
}

// The page proposes the same name for an attachment as the dialog does: a
// cut through the extension leaves no bare dot behind it on either side.
TEST(FileName, TheCutLeavesNoBareDotAsOnThePage) {
  struct Case {
    const char* what;
    std::string name;
    std::string want;
  } cases[] = {
      {"the extension's dot at the cut", std::string(119, 'x') + ".m4a", std::string(119, 'x')},
      {"dots before the cut, a blank before them", std::string(117, 'x') + " ...m4a", std::string(117, 'x')},
      {"a dotted name cut after a dot", repeated("x.", 70), repeated("x.", 59) + "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_file_name(c.name), c.want) << c.what;
}

TEST(FileName, DialogAnswerAsPath) {
  struct Case {
    std::string answer;
    Opt want;
  } cases[] = {
      {"/home/u/voice.m4a", "/home/u/voice.m4a"},
      {"/home/u/a:b%20c", "/home/u/a:b%20c"},  // a path is taken unchanged
      {"file:///home/u/a%20b.m4a", "/home/u/a b.m4a"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"FILE://LOCALHOST/tmp/x", "/tmp/x"},
      {"file:/tmp/x", "/tmp/x"},
      {"file://server/share/x", std::nullopt},
      {"https://example.com/x", std::nullopt},
      {"file:///tmp/a%00b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(save_target_path(c.answer), c.want) << c.answer;
}

class LogSwitch : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("ORNAVE_MEDIA_LOG"); }
};

TEST_F(LogSwitch, ValuesThatTurnItOnAndOff) {
  unsetenv("ORNAVE_MEDIA_LOG");
  EXPECT_FALSE(media_log_enabled());
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"0", false}, {"1", true}, {"", true}, {"false", true}, {"00", true}, {"\xFF", false}};
  for (const auto& c : cases) {
    setenv("ORNAVE_MEDIA_LOG", c.value, 1);
    EXPECT_EQ(media_log_enabled(), c.on) << c.value;
  }
}

TEST_F(LogSwitch, LinesFollowTheSwitchAtEachCall) {
  setenv("ORNAVE_MEDIA_LOG", "0", 1);
  ::testing::internal::CaptureStderr();
  media_log_line("[dmmedia] off");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  setenv("ORNAVE_MEDIA_LOG", "1", 1);
  ::testing::internal::CaptureStderr();
  media_log_line("[dmmedia] on");
  unsetenv("ORNAVE_MEDIA_LOG");
  media_log_line("[dmmedia] unset again");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[dmmedia] on\n");
}

TEST(LogText, RangeMarkersAndLossyPaths) {
  EXPECT_EQ(range_for_log(std::nullopt), "None");
  EXPECT_EQ(range_for_log(std::string("bytes=0-")), "Some(\"bytes=0-\")");
  EXPECT_EQ(range_for_log(std::string("a\"b\\c\td")), "Some(\"a\\\"b\\\\c\\td\")");
  EXPECT_EQ(range_for_log(std::string("")), "Some(\"\")");
}

}  // namespace
}  // namespace ornave
