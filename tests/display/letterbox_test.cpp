// The picture scaled into a window's own pixels, against SDL's software
// renderer drawing the same picture at the same logical size with integer
// scaling: the two must agree to the pixel, border included, at every window
// size, so the window looks the same whichever of them draws it.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "display/render.h"

namespace mirelok::host {
namespace {

// A picture of `width` x `height` random 0xRRGGBB pixels, none black, so
// that black is the border alone.
std::vector<std::uint32_t> RandomPicture(int width, int height) {
  std::mt19937 random(static_cast<unsigned>(width * 7919 + height));
  std::vector<std::uint32_t> picture(static_cast<std::size_t>(width) * height);
  for (std::uint32_t& pixel : picture) pixel = random() % 0xFFFFFF + 1;
  return picture;
}

// What SDL's software renderer shows of `picture` in a window of the given
// size: cleared to black, then the picture copied over the logical size.
std::vector<std::uint32_t> DrawnBySdl(const std::vector<std::uint32_t>& picture, int width,
                                      int height, int logicalHeight, int windowWidth,
                                      int windowHeight) {
  SDL_Surface* window =
      SDL_CreateRGBSurfaceWithFormat(0, windowWidth, windowHeight, 32, SDL_PIXELFORMAT_RGB888);
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(window);
  SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                           SDL_TEXTUREACCESS_STREAMING, width, height);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
  std::vector<std::uint32_t> opaque(picture);
  for (std::uint32_t& pixel : opaque) pixel |= 0xFF000000u;
  SDL_UpdateTexture(texture, nullptr, opaque.data(), width * 4);
  SDL_RenderSetLogicalSize(renderer, width, logicalHeight);
  SDL_RenderSetIntegerScale(renderer, SDL_TRUE);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, texture, nullptr, nullptr);
  SDL_RenderPresent(renderer);
  std::vector<std::uint32_t> shown(static_cast<std::size_t>(windowWidth) * windowHeight);
  for (int y = 0; y < windowHeight; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        static_cast<const std::uint8_t*>(window->pixels) + y * window->pitch);
    for (int x = 0; x < windowWidth; ++x) {
      shown[static_cast<std::size_t>(y) * windowWidth + x] = row[x] & 0xFFFFFF;
    }
  }
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_FreeSurface(window);
  return shown;
}

TEST(Letterbox, ShowsWhatSdlsRendererShowsAtEveryWindowSize) {
  struct Picture {
    const char* name;
    int width, height, logicalHeight;
  };
  const Picture pictures[] = {{"mode 13h", 320, 200, 240}, {"text", 720, 400, 400}};
  // The default window, whole multiples, sizes just off them, wide and tall
  // windows, full screens, and windows smaller than the picture.
  const int sizes[][2] = {{960, 720},   {320, 240},   {640, 480},  {720, 400},   {721, 401},
                          {959, 719},   {1000, 700},  {1366, 768}, {1920, 1080}, {2560, 1600},
                          {3840, 2160}, {1600, 300},  {400, 1200}, {333, 251},   {300, 200},
                          {719, 399},   {1439, 1199}, {641, 481}};
  for (const Picture& p : pictures) {
    const std::vector<std::uint32_t> picture = RandomPicture(p.width, p.height);
    for (const auto& size : sizes) {
      const int windowWidth = size[0], windowHeight = size[1];
      const int pitch = windowWidth * 4 + 12;  // rows of a window surface may be padded
      std::vector<std::uint32_t> window(static_cast<std::size_t>(pitch / 4) * windowHeight, 0);
      Letterbox box;
      box.Place(windowWidth, windowHeight, p.width, p.height, p.width, p.logicalHeight);
      box.Draw(picture.data(), window.data(), pitch);
      const std::vector<std::uint32_t> expected =
          DrawnBySdl(picture, p.width, p.height, p.logicalHeight, windowWidth, windowHeight);
      int differences = 0, firstX = -1, firstY = -1;
      int coveredX0 = windowWidth, coveredY0 = windowHeight, coveredX1 = 0, coveredY1 = 0;
      for (int y = 0; y < windowHeight; ++y) {
        for (int x = 0; x < windowWidth; ++x) {
          const std::uint32_t want = expected[static_cast<std::size_t>(y) * windowWidth + x];
          if (want != 0) {
            coveredX0 = std::min(coveredX0, x), coveredY0 = std::min(coveredY0, y);
            coveredX1 = std::max(coveredX1, x + 1), coveredY1 = std::max(coveredY1, y + 1);
          }
          if (window[static_cast<std::size_t>(y) * (pitch / 4) + x] != want && differences++ == 0) {
            firstX = x, firstY = y;
          }
        }
      }
      EXPECT_EQ(differences, 0) << p.name << " in " << windowWidth << " x " << windowHeight
                                << ", first at " << firstX << ", " << firstY;
      // The part it reports covered is the part SDL draws on.
      EXPECT_EQ((std::vector<int>{box.x, box.y, box.x + box.width, box.y + box.height}),
                (std::vector<int>{coveredX0, coveredY0, coveredX1, coveredY1}))
          << p.name << " in " << windowWidth << " x " << windowHeight;
      // Nothing is written past the end of a row.
      for (int y = 0; y < windowHeight; ++y) {
        for (int x = windowWidth; x < pitch / 4; ++x) {
          ASSERT_EQ(window[static_cast<std::size_t>(y) * (pitch / 4) + x], 0u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace mirelok::host
