/*
 * Checks the drawing, fade and colour table routines by running them in process and looking at
 * what they leave behind. The drawing tests set a video mode and read the frame buffer or text
 * buffer directly. The fade tests read the captured trace instead, since it shows each colour
 * table load and retrace in order, which the final state could not. The machine is shared by all
 * tests, so each calls StartRun before it acts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/draw.h"
#include "graphics/palette.h"
#include "inprocess.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "run.h"

namespace mirelok {
namespace {

std::uint8_t& Pixel(int x, int y) {
  return FrameBuffer[y * ScreenWidth + x];
}

int CountNot(std::uint8_t value) {
  int n = 0;
  for (std::uint8_t p : FrameBuffer) n += p != value;
  return n;
}

TEST(Draw, BoxesLinesAndPicturesStayInTheirRectangles) {
  testing::StartRun();
  SetVideoMode(0x13);
  EXPECT_EQ(CountNot(0), 0);
  FillBox(10, 20, 1, 1, 9);
  EXPECT_EQ(Pixel(10, 20), 9);
  EXPECT_EQ(CountNot(0), 1);

  // A box touching column 319 wraps to column x of each next row.
  FillBox(300, 50, 20, 3, 4);
  for (int y = 50; y < 53; ++y) {
    EXPECT_EQ(Pixel(299, y), 0);
    for (int x = 300; x < 320; ++x) EXPECT_EQ(Pixel(x, y), 4);
  }
  // The first box's pixel is still there, as the mode was not set again, and the second box adds
  // 20 * 3 = 60; a larger count would mean a row spilled over.
  EXPECT_EQ(CountNot(0), 1 + 60);

  SetVideoMode(0x13);
  VLine(7, 155, 32, 3);
  EXPECT_EQ(CountNot(0), 32);
  EXPECT_EQ(Pixel(7, 155), 3);
  EXPECT_EQ(Pixel(7, 186), 3);
  EXPECT_EQ(Pixel(7, 187), 0);
}

TEST(Draw, MaskedPictureSkipsZeroPixels) {
  testing::StartRun();
  SetVideoMode(0x13);
  // Width 3 and height 2 come first as 16-bit little-endian words, then the pixels by row: 1 0 2
  // and 0 3 0. Drawn at (2, 2), the zero of the top row falls on (3, 2), where the box's 5 must
  // survive.
  const std::uint8_t picture[] = {3, 0, 2, 0, 1, 0, 2, 0, 3, 0};
  FillBox(0, 0, 10, 10, 5);
  PutPictureMasked(picture, 2, 2);
  EXPECT_EQ(Pixel(2, 2), 1);
  EXPECT_EQ(Pixel(3, 2), 5);
  EXPECT_EQ(Pixel(4, 2), 2);
  EXPECT_EQ(Pixel(2, 3), 5);
  EXPECT_EQ(Pixel(3, 3), 3);
  PutPicture(picture, 2, 2);
  // The opaque copy writes the zero that the masked one skipped, and ends after three columns, so
  // x = 5 keeps the box colour.
  EXPECT_EQ(Pixel(3, 2), 0);
  EXPECT_EQ(Pixel(5, 2), 5);
}

TEST(Draw, CopyTextScreenReplacesEveryCell) {
  testing::StartRun();
  SetVideoMode(0x03);
  std::uint8_t cells[TextBytes];
  for (int i = 0; i < TextBytes; ++i) cells[i] = static_cast<std::uint8_t>(i * 7);
  CopyTextScreen(cells);
  EXPECT_EQ(std::memcmp(TextBuffer, cells, TextBytes), 0);
}

// Loads of the colour table seen through the trace, and the retraces waited for.
struct Fade {
  int loads = 0, retraces = 0;
  std::vector<std::string> dacs;
};
// Runs one fade under a capture of its own, so the counts cover that fade alone. The rfind at
// position 0 is a prefix test.
Fade Observe(void (*fade)(const std::uint8_t*), const std::uint8_t* palette) {
  testing::TraceCapture trace;
  fade(palette);
  Fade f;
  for (const std::string& line : trace.Lines()) {
    if (line.rfind("dac ", 0) == 0) {
      ++f.loads;
      f.dacs.push_back(line);
    }
    f.retraces += line == "retrace";
  }
  return f;
}

TEST(Fades, FadeInStepsEveryComponentByOne) {
  testing::StartRun();
  SetVideoMode(0x13);
  Palette target = {};
  EXPECT_EQ(Observe(FadeIn, target).loads, 0);  // black: one pass, no wait, no load

  target[100] = 5;
  Fade f = Observe(FadeIn, target);
  EXPECT_EQ(f.loads, 5);
  EXPECT_EQ(f.retraces, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(testing::DacOf(f.dacs[i])[100], i + 1);

  target[100] = 10;
  target[7] = 63;
  // The largest component sets the length, 63 loads here. Entry 9 is the tenth load, where both
  // components stand at 10; from there component 100 holds while component 7 climbs on to 63.
  f = Observe(FadeIn, target);
  EXPECT_EQ(f.loads, 63);
  EXPECT_EQ(testing::DacOf(f.dacs[9])[100], 10);
  EXPECT_EQ(testing::DacOf(f.dacs[62])[100], 10);
  EXPECT_EQ(testing::DacOf(f.dacs[9])[7], 10);
  EXPECT_EQ(testing::DacOf(f.dacs[62])[7], 63);
}

TEST(Fades, FadeOutAlwaysTakes64StepsAndLeavesItsArgument) {
  testing::StartRun();
  SetVideoMode(0x13);
  Palette black = {};
  Fade f = Observe(FadeOut, black);
  EXPECT_EQ(f.loads, 64);
  EXPECT_EQ(f.retraces, 64);

  Palette colours;
  for (int i = 0; i < 768; ++i) colours[i] = static_cast<std::uint8_t>(i % 64);
  Palette copy;
  std::memcpy(copy, colours, sizeof copy);
  f = Observe(FadeOut, colours);
  EXPECT_EQ(f.loads, 64);
  EXPECT_EQ(std::memcmp(copy, colours, sizeof copy), 0);
  // Component 63 starts at 63 % 64 = 63, and the first load already shows it one lower.
  EXPECT_EQ(testing::DacOf(f.dacs[0])[63], 62);
  EXPECT_EQ(testing::DacOf(f.dacs.back()), std::vector<std::uint8_t>(768, 0));
}

TEST(Fades, AStringOfDacWritesIsTheWritesOneByOne) {
  // From any start index, over the end of the table and past a table
  // completed from index 0: the same colours, index and "dac" lines.
  struct Case {
    std::uint8_t index;
    int count;
  };
  // The index counts colours and each colour takes three writes: {255, 3} fills exactly the last
  // colour, {1, 768} runs one colour past the end, and {0, 700} stops inside a colour, as 700 =
  // 233 * 3 + 1.
  const Case cases[] = {{0, 768}, {0, 700}, {0, 2000}, {1, 768}, {255, 3}, {200, 1500}};
  std::uint8_t values[2000];
  for (int i = 0; i < 2000; ++i) values[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (const Case& c : cases) {
    std::vector<std::string> lines[2];
    host::Adapter after[2];
    for (int way = 0; way < 2; ++way) {
      testing::StartRun();
      SetVideoMode(0x13);
      testing::TraceCapture trace;
      SetDacWriteIndex(c.index);
      if (way == 0) {
        for (int i = 0; i < c.count; ++i) WriteDacData(values[i]);
      } else {
        WriteDacDataBlock(values, c.count);
      }
      // A write after the string continues from where it left off.
      WriteDacData(0x2A);
      lines[way] = trace.Lines();
      // Copied out here because the second pass runs on the same machine.
      after[way] = host::ThePc().adapter;
    }
    EXPECT_EQ(lines[0], lines[1]) << int{c.index} << " " << c.count;
    EXPECT_EQ(std::memcmp(after[0].dac, after[1].dac, sizeof after[0].dac), 0) << c.count;
    EXPECT_EQ(after[0].dacIndex, after[1].dacIndex) << c.count;
    EXPECT_EQ(after[0].dacWritesSinceZero, after[1].dacWritesSinceZero) << c.count;
  }
}

TEST(Fades, WaitRetraceDuringARetraceWaitsForTheNextOne) {
  testing::StartRun();
  testing::TraceCapture trace;
  WaitRetrace();  // returns at the very start of a retrace
  WaitRetrace();  // lets that one go by and waits for the next
  int retraces = 0;
  for (const std::string& line : trace.Lines()) retraces += line == "retrace";
  EXPECT_EQ(retraces, 2);
}

}  // namespace
}  // namespace mirelok
