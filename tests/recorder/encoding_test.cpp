// Pure parts of the recorder: sample conversions, mixdown, the loudness gate,
// the resampler, the WAV file and the JSON body.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "lib/json.h"
#include "recorder/audio_buffer.h"
#include "recorder/chunk_encoding.h"

namespace ornave::recorder {
namespace {

TEST(SampleConversion, SixteenBitFormatsMapOntoMinusOneToOne) {
  // Signed values are divided by 32768, so 16384 gives 0.5 and the largest input stays just under
  // 1. Unsigned values are first shifted down by 32768: 49152 becomes 16384 and then 0.5. Dividing
  // by a power of two is exact here, which is why the results can be compared with EXPECT_EQ.
  struct Case {
    float got;
    float want;
  } cases[] = {
      {sample_from_i16(-32768), -1.0f}, {sample_from_i16(0), 0.0f},
      {sample_from_i16(16384), 0.5f},   {sample_from_i16(32767), 32767.0f / 32768.0f},
      {sample_from_u16(0), -1.0f},      {sample_from_u16(32768), 0.0f},
      {sample_from_u16(49152), 0.5f},   {sample_from_u16(65535), 32767.0f / 32768.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  const std::int16_t i16[] = {-32768, 0, 16384};
  EXPECT_EQ(samples_from_i16(i16), (std::vector<float>{-1.0f, 0.0f, 0.5f}));
  const std::uint16_t u16[] = {0, 32768, 49152};
  EXPECT_EQ(samples_from_u16(u16), (std::vector<float>{-1.0f, 0.0f, 0.5f}));
}

TEST(Mixdown, MeansOfFramesAndAShortLastFrameStillDividedByTheChannelCount) {
  // In the case that ends mid-frame the two leftover samples sum to 1.5 and are divided by 3, not
  // by 2, giving 0.5. The infinity in the mono case shows that a single channel passes through
  // unaltered.
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::vector<float> block;
    std::vector<float> want;
  } cases[] = {
      {"stereo", 2, {0.5f, 0.25f, -1.0f, 1.0f}, {0.375f, 0.0f}},
      {"mono unchanged",
       1,
       {0.1f, std::numeric_limits<float>::infinity(), -0.3f},
       {0.1f, std::numeric_limits<float>::infinity(), -0.3f}},
      {"three channels, block ends mid-frame",
       3,
       {0.3f, 0.6f, 0.9f, 0.75f, 0.75f},
       {(0.3f + 0.6f + 0.9f) / 3.0f, 0.5f}},
      {"three channels, one sample left", 3, {0.0f, 0.0f, 0.0f, 0.9f}, {0.0f, 0.9f / 3.0f}},
      {"empty block", 2, {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<float> out{7.0f};  // earlier samples stay in front
    mix_to_mono(out, c.channels, c.block);
    std::vector<float> want{7.0f};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(out, want) << c.name;
  }
}

TEST(AudioBufferCut, TakesExactlyTheFrontAndKeepsTheRestInOrder) {
  AudioBuffer buf(100);
  const float block[] = {1, 2, 3, 4, 5};
  buf.push(1, block);
  // Asking for more than the five samples held gives nothing and must leave them in place, as the
  // next call shows by still getting 1, 2, 3.
  EXPECT_FALSE(buf.take_front(6).has_value());
  EXPECT_EQ(buf.take_front(3), (std::vector<float>{1, 2, 3}));
  buf.push(1, block);
  // The 4 and 5 left by the earlier cut come before the second block, so a cut never reorders
  // samples.
  EXPECT_EQ(buf.take_all(), (std::vector<float>{4, 5, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(buf.take_all().empty());
}

// Nothing takes chunks out (the uploads are stuck): the buffer keeps the
// newest whole chunks, at most kMaxWaitingChunks of them, and counts the
// oldest ones it lost, cut where the recorder would have cut them.
TEST(AudioBufferCut, UncutChunksPastTheBoundAreDroppedWholeOldestFirst) {
  // Ten blocks of 30 fill one chunk, so the 30000 samples pushed make exactly 100 chunks with no
  // remainder.
  constexpr std::size_t chunk = 300;
  AudioBuffer buf(chunk);
  std::size_t pushed = 0;
  for (int block = 0; block < 1000; ++block) {  // 100 chunks in blocks of 30
    std::vector<float> samples(30);
    // Each sample's value is its own index, so the first and last values held tell exactly which
    // chunks were lost. The indexes stay below 2^24, where a float still holds every integer.
    for (float& v : samples) v = static_cast<float>(pushed++);
    buf.push(1, samples);
  }
  EXPECT_EQ(buf.take_dropped(), 100 - kMaxWaitingChunks);
  // Reading the count also clears it, so a loss is reported once.
  EXPECT_EQ(buf.take_dropped(), 0u);
  const std::vector<float> held = buf.take_all();
  ASSERT_EQ(held.size(), kMaxWaitingChunks * chunk);
  EXPECT_EQ(held.front(), static_cast<float>((100 - kMaxWaitingChunks) * chunk));
  EXPECT_EQ(held.back(), static_cast<float>(pushed - 1));
}

TEST(LoudnessGate, SkipsNearlySilentChunksOnly) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The gate compares the RMS with 0.004, and the limit itself passes. Squaring removes the sign,
  // so -0.0041 counts as loud. One 0.05 among 100 samples gives sqrt(0.0025 / 100) = 0.005, enough
  // to pass. A single NaN makes the whole RMS NaN, and such a chunk is let through.
  struct Case {
    const char* name;
    std::vector<float> samples;
    bool passes;
  } cases[] = {
      {"zeros", std::vector<float>(1000, 0.0f), false},
      {"just below", std::vector<float>(1000, 0.0039f), false},
      {"just above", std::vector<float>(1000, -0.0041f), true},
      {"exactly 0.004", {0.004f}, true},
      {"one loud sample among silence",
       [] {
         std::vector<float> v(100, 0.0f);
         v[50] = 0.05f;
         return v;
       }(),
       true},
      {"NaN passes", {0.0f, nan}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(passes_loudness_gate(c.samples), c.passes) << c.name;
  // An empty chunk has to give 0 and not the NaN of a division by zero.
  EXPECT_EQ(chunk_rms({}), 0.0f);
  const float quiet[] = {0.003f, -0.004f};
  EXPECT_FLOAT_EQ(chunk_rms(quiet), std::sqrt((0.003f * 0.003f + 0.004f * 0.004f) / 2.0f));
}

// A sine with full mantissas, so a fused multiply-add or double arithmetic
// would change some outputs; the expected values come from an independent
// single-precision model of the interpolation.
const std::vector<float> kSine = {
    0.0f,          0.579795897f,  0.886904776f,  0.77688843f,   0.301489323f,  -0.315704912f, -0.784418166f,
    -0.884207368f, -0.56813997f,  0.0151325101f, 0.591287911f,  0.889351428f,  0.769138992f,  0.28718853f,
    -0.329831213f, -0.791726172f, -0.881259978f, -0.556323409f, 0.0302607417f, 0.602612793f,  0.891546607f,
    0.761172175f,  0.272806525f,  -0.343864262f, -0.798810303f, -0.878063381f, -0.544349551f, 0.0453804173f,
    0.613767266f,  0.893489778f,  0.752990067f,  0.258347392f,  -0.357800126f, -0.805668652f, -0.87461859f,
    -0.532221794f, 0.0604872666f, 0.62474823f,   0.895180285f,  0.74459511f,   0.243815213f,  -0.371634781f,
    -0.812299132f, -0.870926499f, -0.519943535f, 0.0755770132f, 0.635552526f,  0.896617711f};

// The reference conversion: clamp to -1..1, scale by 32767, then drop the fraction. 0.5 gives
// 16383.5 and so 16383; -1 gives -32767, so -32768 never occurs.
std::int16_t scaled(float x) { return static_cast<std::int16_t>(std::max(-1.0f, std::min(1.0f, x)) * 32767.0f); }

TEST(Resampler, LinearInterpolationAtTheCommonRatios) {
  std::vector<std::int16_t> every_third, unchanged;
  // At 48 kHz output j sits at input position 3j, a whole number, so nothing is interpolated and
  // the 48 inputs give 16 outputs.
  for (std::size_t j = 0; j < kSine.size() / 3; ++j) every_third.push_back(scaled(kSine[3 * j]));
  for (float s : kSine) unchanged.push_back(scaled(s));

  // At 8 kHz the positions advance by 0.5: between 0 and 0.5 lies 0.25, which scales to 8191. The
  // last position, 3.5, has no right neighbour and repeats the final sample. At 44.1 kHz the step
  // is 2.75625, so 48 inputs give 17 whole outputs.
  struct Case {
    const char* name;
    std::vector<float> in;
    std::uint32_t rate;
    std::vector<std::int16_t> want;
  } cases[] = {
      {"48 kHz: every third sample", kSine, 48000, every_third},
      {"16 kHz: scaled and truncated", kSine, 16000, unchanged},
      {"8 kHz: means in between, last repeated",
       {0.0f, 0.5f, -0.5f, 1.0f},
       8000,
       {0, 8191, 16383, 0, -16383, 8191, 32767, 32767}},
      {"44.1 kHz",
       kSine,
       44100,
       {0, 26335, -18215, -13479, 29042, -6384, -23153, 22526, 7928, -28268, 11963, 19506, -26568, -1295, 26433, -17140,
        -15085}},
      {"22.05 kHz", kSine, 22050, {0,      22803,  26335,  7161,   -18215, -28615, -13479, 12708,  29042,
                                   18836,  -6384,  -26410, -23153, -630,   22526,  26343,  7928,   -17649,
                                   -28268, -14273, 11963,  28732,  19506,  -5604,  -26568, -23574, -1295,
                                   22326,  26433,  8553,   -17140, -28003, -15085, 11249}},
      {"empty", {}, 48000, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(resample_to_16k(c.in, c.rate), c.want) << c.name;
}

TEST(Resampler, ClampsAndTruncatesTowardZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 0.99999 scales to about 32766.67 and gives 32766 where rounding would give 32767; its negative
  // mirrors that, since truncation goes toward zero on both sides.
  struct Case {
    const char* name;
    std::vector<float> in;
    std::vector<std::int16_t> want;
  } cases[] = {
      {"clamp and truncation",
       {1.5f, -1.0f, 0.99999f, -1.5f, -0.99999f, 0.5f / 32767.0f, 1.0f},
       {32767, -32767, 32766, -32767, -32766, 0, 32767}},
      // 0 x NaN is NaN: a NaN also spoils the sample before it, and NaN becomes 0.
      {"NaN", {0.5f, nan, 0.25f}, {0, 0, 8191}},
  };
  for (const auto& c : cases) EXPECT_EQ(resample_to_16k(c.in, 16000), c.want) << c.name;
}

TEST(Resampler, ThirtySecondsGive480000SamplesAtEveryCommonRate) {
  for (std::uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 88200u, 96000u, 192000u}) {
    // Only the length matters here, so the content is constant. At 11025 Hz, for example, 330750
    // inputs must give 480000 outputs, with none lost to rounding in the rate ratio.
    std::vector<float> chunk(static_cast<std::size_t>(rate) * 30, 0.25f);
    EXPECT_EQ(resample_to_16k(chunk, rate).size(), 480000u) << rate;
  }
}

TEST(Resampler, PositionsOfVeryLongChunksStayInsideTheChunk) {
  // Beyond 2^24 samples single-precision positions round up past the end;
  // they must read the last sample (the sanitizer build catches a stray read).
  std::vector<float> chunk((1u << 24) + 11, 0.0f);
  // The only nonzero sample, so an output of 16383 proves that the last input was read.
  chunk.back() = 0.5f;
  const auto out = resample_to_16k(chunk, 16000);
  // 16777227 is not a float: the count rounds up to 16777228, one past the end.
  ASSERT_EQ(out.size(), chunk.size() + 1);
  // Floats here are 2 apart. The last index, 16777227, rounds to 16777228, past the end, and must
  // fall back to the last sample. The one before, 16777226, is exact and is the last sample's own
  // index. 16777225 rounds down to 16777224, which is still silent.
  EXPECT_EQ(out[out.size() - 1], 16383);
  EXPECT_EQ(out[out.size() - 2], 16383);
  EXPECT_EQ(out[out.size() - 3], 0);
}

// Appends byte by byte because a C string literal turned into a std::string would end at the first
// zero.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

TEST(WavFile, GoldenHeaderAndLittleEndianSamples) {
  const std::int16_t pcm[] = {1, -1, 32767, -32767};
  // The four samples take 8 bytes, so the RIFF size is 36 + 8 = 44. 0x80 0x3E is 16000 samples a
  // second, and 0x00 0x7D is 32000 bytes a second, for one channel of 16 bits. The last sample,
  // -32767, is 0x8001 and is stored as 01 80.
  const std::string want = std::string("RIFF") + bytes({44, 0, 0, 0}) + "WAVE" + "fmt " + bytes({16, 0, 0, 0}) +
                           bytes({1, 0, 1, 0}) + bytes({0x80, 0x3E, 0, 0}) + bytes({0x00, 0x7D, 0, 0}) +
                           bytes({2, 0, 16, 0}) + "data" + bytes({8, 0, 0, 0}) +
                           bytes({0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x80});
  EXPECT_EQ(wav_file(pcm), want);
  EXPECT_EQ(wav_file({}).size(), 44u);
}

TEST(WavFile, ThirtySecondsAt48kHzMake960044Bytes) {
  std::vector<float> chunk(48000 * 30, 0.1f);
  const std::string wav = wav_file(resample_to_16k(chunk, 48000));
  ASSERT_EQ(wav.size(), 960044u);
  std::uint32_t riff = 0, data = 0;
  // The two sizes sit at offsets 4 and 40. Copying them into integers reads them in host order, so
  // these checks expect a little-endian machine.
  std::memcpy(&riff, wav.data() + 4, 4);
  std::memcpy(&data, wav.data() + 40, 4);
  EXPECT_EQ(riff, 960036u);
  EXPECT_EQ(data, 960000u);
  // Every started group of 3 bytes becomes 4 characters: 960044 bytes make 320015 groups.
  EXPECT_EQ(base64(wav).size(), 1280060u);
}

TEST(Base64, StandardAlphabetWithPaddingAndNoLineBreaks) {
  struct Case {
    std::string in, want;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {bytes({0xFB, 0xFF}), "+/8="}};
  for (const auto& c : cases) EXPECT_EQ(base64(c.in), c.want);
  // 100 bytes encode to 136 characters, past the 76 at which MIME encoders break lines.
  EXPECT_EQ(base64(std::string(100, 'a')).find('\n'), std::string::npos);
}

TEST(TranscriptBody, CompactSortedKeysAndStandardEscaping) {
  struct Case {
    const char* name;
    std::string wav, participant, speaker, want;
  } cases[] = {
      {"plain", "\x01\x02\x03", "p-1", "Kim", R"({"audio":"AQID","participantId":"p-1","speaker":"Kim"})"},
      {"quote, backslash, Korean", "", "", "김 \"Q\" \\", R"({"audio":"","participantId":"","speaker":"김 \"Q\" \\"})"},
      {"control characters", "ab", "a\nb\x01", "\t", R"({"audio":"YWI=","participantId":"a\nb\u0001","speaker":"\t"})"},
  };
  for (const auto& c : cases) {
    const std::string body = transcript_chunk_body(c.wav, c.participant, c.speaker);
    EXPECT_EQ(body, c.want) << c.name;
    // Parsing the body and writing it again must give the same bytes, which confirms both the key
    // order and the escaping.
    const auto parsed = parse_exactly_one(body);
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ((*parsed)["speaker"], c.speaker);
    EXPECT_EQ(to_compact(*parsed), body) << c.name;
  }
}

}  // namespace
}  // namespace ornave::recorder
