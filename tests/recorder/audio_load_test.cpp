// A process that links the capture has no PulseAudio client library in it
// until the first input device is asked for: the client that never records
// never loads them. (Its own binary: any earlier request would load them.)
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/audio_capture.h"
#include "recorder/private_pulse.h"

namespace ornave::audio {
namespace {

bool mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/" + library) != std::string::npos) return true;
  }
  return false;
}

TEST(PulseLoading, TheClientLibrariesAreOpenedAtTheFirstDeviceRequest) {
  for (const char* lib : {"libpulse.so", "libpulse-simple.so", "libsndfile.so"}) EXPECT_FALSE(mapped(lib)) << lib;
  testing::PrivatePulse pa(testing::PrivatePulse::Source::Microphone);
  ASSERT_TRUE(pa.up());
  EXPECT_NE(default_input_device(), nullptr);
  for (const char* lib : {"libpulse.so.0", "libpulse-simple.so.0"}) EXPECT_TRUE(mapped(lib)) << lib;
}

}  // namespace
}  // namespace ornave::audio
