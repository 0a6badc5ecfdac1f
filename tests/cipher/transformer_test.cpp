// The block loop in process: the countdown it draws after each block, and
// the block sizes it hands to the key source.
#include <gtest/gtest.h>

#include <cstring>

#include "assets/assets.h"
#include "cipher/cipher.h"
#include "cipher_support.h"
#include "driver/driver.h"
#include "driver/state.h"
#include "inprocess.h"
#include "platform/dos.h"
#include "run.h"

namespace mirelok {
namespace {

using Band = std::vector<std::uint8_t>;

// What the status line showed each time the key source was asked, and the
// block sizes it was asked for.
std::vector<Band> seen;
std::vector<std::uint16_t> sizes;

Band StatusLine() {
  return Band(FrameBuffer + StatusLineY * ScreenWidth,
              FrameBuffer + (StatusLineY + 32) * ScreenWidth);
}

const std::uint8_t* RecordingKey(std::uint16_t n) {
  static const Block zeros{};
  seen.push_back(StatusLine());
  sizes.push_back(n);
  return zeros.bytes;
}

TEST(Transformer, CountdownAfterEachBlock) {
  struct Case {
    std::size_t size;
    std::vector<std::string> countdown;
    std::vector<std::uint16_t> blocks;
  };
  const Case cases[] = {
      {40000, {"00005C40", "00001C40", "00000000"}, {16384, 16384, 7232}},
      {16384, {"00000000"}, {16384}},
      {0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    testing::TempDir dir;
    const model::Bytes plain = model::Data(c.size);
    testing::WriteFile(dir / "F", plain);

    testing::StartRun({"F"});
    host::Options& o = host::TheHost().options;
    o.mounts = {{'C', dir.path().string()}};
    std::string error;
    ASSERT_TRUE(host::InitFiles(o, error)) << error;
    TakeFileStatus();
    State.Font.Init(FontData);
    std::memset(FrameBuffer, 0, sizeof FrameBuffer);
    seen.clear();
    sizes.clear();
    OpenSourceFile();
    OpenTargetFile();
    ASSERT_EQ(TakeFileStatus(), 0);
    EXPECT_TRUE(CryptInPlace(RecordingKey));
    seen.push_back(StatusLine());
    CloseCryptFiles();
    TakeFileStatus();

    EXPECT_EQ(sizes, c.blocks);
    ASSERT_EQ(seen.size(), c.countdown.size() + 1);
    // Nothing before the first block; then the countdown of the block before.
    const std::vector<Band> shown = seen;
    EXPECT_EQ(shown[0], screen::Rendered(StatusLineY, {}));
    for (std::size_t i = 0; i < c.countdown.size(); ++i) {
      EXPECT_EQ(shown[i + 1], screen::Rendered(StatusLineY, {c.countdown[i]})) << c.countdown[i];
    }
    EXPECT_TRUE(model::SameBytes(testing::ReadFile(dir / "F"), plain));
  }
}

}  // namespace
}  // namespace mirelok
